// quorvane: the always-on-top status panel of the pulse instrument.
#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibrary>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_text.h"
#include "check/device_check.h"
#include "platform/process_end.h"
#include "status/help_text.h"
#include "status/panel_core.h"
#include "ui/qt/display_platform.h"
#include "ui/qt/end_signals.h"
#include "ui/qt/form_main.h"
#include "ui/qt/start_limits.h"
#include "ui/qt/startup_words.h"
#include "ui/qt/toolkit_environment.h"

namespace {

using quorvane::help::kExitOutputLost;
using quorvane::help::kExitUsage;
constexpr int kExitCannotStart = quorvane::PanelCore::kExitCannotStart;

// Qt's own options for a widgets program. They are accepted, as any Qt program accepts them, and
// left in the arguments for QApplication; --help-all lists them.
struct QtOption {
  const char* name;
  const char* valueName;  // nullptr for a switch
  const char* description;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "name[:options]", "Qt platform plugin, for example offscreen."},
    {"platformpluginpath", "path", "Where Qt looks for platform plugins."},
    {"platformtheme", "name", "Qt platform theme."},
    {"plugin", "plugin", "Loads another Qt plugin."},
    {"qwindowgeometry", "geometry", "Geometry of the window, as in -geometry."},
    {"qwindowicon", "icon", "Icon of the window."},
    {"qwindowtitle", "title", "Title of the window."},
    {"reverse", nullptr, "Right-to-left layout."},
    {"session", "session", "Session to restore."},
    {"display", "display", "X11 display to show the window on."},
    {"geometry", "geometry", "X11 window geometry."},
    {"style", "style", "Qt widget style."},
    {"stylesheet", "file", "Qt style sheet."},
    {"widgetcount", nullptr, "Prints the number of widgets left at exit."},
    {"qmljsdebugger", "options", "QML debugger options."},
};

// The panel's options; listQtOptions: --help-all shows Qt's own options too.
void addOptions(QCommandLineParser& parser, bool listQtOptions) {
  parser.setApplicationDescription(QString::fromStdString(quorvane::help::description(quorvane::help::Registry::File)));
  // "-platform offscreen", as Qt spells its own options, next to "--help".
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(QCommandLineOption(QStringLiteral("check"), QString::fromLatin1(quorvane::help::kCheckDescription)));
  for (const QtOption& qt : kQtOptions) {
    QCommandLineOption option(QString::fromLatin1(qt.name), QString::fromLatin1(qt.description));
    if (qt.valueName != nullptr) option.setValueName(QString::fromLatin1(qt.valueName));
    if (!listQtOptions) option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

QString exitStatusHelp() {
  return QString::fromStdString("\n" + quorvane::help::panelExitStatusHelp(true) + quorvane::check::exitStatusHelp());
}

// False when the text could not all be written (a full disk, a closed pipe).
bool print(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  const auto size = static_cast<std::size_t>(bytes.size());
  const bool written = std::fwrite(bytes.constData(), 1, size, stream) == size;
  return std::fflush(stream) == 0 && written;
}

// Output that was asked for and lost is a failure, and says so where it still can.
int outputLost() {
  platform::writeStandardError(std::string("quorvane: the output could not be written: ") + std::strerror(errno) +
                               "\n");
  return kExitOutputLost;
}

// The display the panel was started for, as the environment and the command line name it.
quorvane::display::Environment displayEnvironment(const QCommandLineParser& parser) {
  auto value = [](const char* name) { return qEnvironmentVariable(name).toStdString(); };
  return {value("XDG_SESSION_TYPE"), value("WAYLAND_DISPLAY"), value("DISPLAY"), value("QT_QPA_PLATFORM"),
          parser.isSet(QStringLiteral("platform")) ? parser.value(QStringLiteral("platform")).toStdString() : ""};
}

// While the application starts: Qt ends a program whose display it cannot open with a fatal
// message and abort(). What Qt says on the way there is kept; the panel then says plainly what is
// wrong instead, with those of Qt's words that name the cause, and exits 2. When the start
// succeeds, only the words that are not the platform plugins' own are passed on.
struct StartupWord {
  bool platforms;  // a platform plugin's, said only if the start fails
  std::string text;
};
quorvane::display::Environment startingEnvironment;
std::vector<StartupWord> startupWords;

void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    std::vector<std::string> words;
    for (const StartupWord& word : startupWords) words.push_back(word.text);
    const bool xcbCursorThere = QLibrary(QStringLiteral("xcb-cursor"), 0).load();
    const std::string text = quorvane::display::startupFailureText(startingEnvironment, words, xcbCursorThere);
    std::fwrite(text.data(), 1, text.size(), stderr);
    platform::endProcessNow(kExitUsage);
  }
  if (quorvane::display::isLocaleSwitchNote(message.toStdString())) return;
  const bool platforms = context.category == nullptr || std::string_view(context.category).starts_with("qt.qpa");
  startupWords.push_back({platforms, message.toLocal8Bit().toStdString()});
}

void passOnStartupWords() {
  for (const StartupWord& word : startupWords) {
    if (!word.platforms) std::fprintf(stderr, "%s\n", word.text.c_str());
  }
  startupWords.clear();
}

// Before the panel's own handler and after it, Qt's other words go out as Qt writes them, but for
// its note on the locale (startup_words.h).
QtMessageHandler qtsOwnHandler = nullptr;
void withoutLocaleNote(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!quorvane::display::isLocaleSwitchNote(message.toStdString())) qtsOwnHandler(type, context, message);
}

// The panel from its start to its end. The window and its lock go when this returns, then the
// application and its display connection: nothing of it stays on screen or in the way of a new
// panel, even while one of its threads is stuck in the kernel and keeps the process from ending.
int runPanel(int argc, char** argv, const quorvane::display::Plan& plan) {
  // The panel repaints a few small labels ten times a second. Through X shared memory every repaint
  // waits for a round trip to the X server before the next may draw; sent on the connection, a
  // label's pixels cost no round trip. A value the user set stays.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
  if (!plan.platformRequest.empty()) qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(plan.platformRequest));
  quorvane::toolkit::prepareToolkitEnvironment();
  const QtMessageHandler usual = qInstallMessageHandler(startupMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(usual);
  passOnStartupWords();
  QApplication::setApplicationDisplayName("Quorvane");
  QApplication::setDesktopFileName("quorvane");

  quorvane::formMain window;
  if (!window.Form_Load()) {
    return 0;  // another instance runs; this one ends before any window shows
  }
  QObject::connect(&window, &quorvane::formMain::programEndRequested, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  // A signal takes the close box's way out, read on a thread of its own (showPanel started it):
  // if this thread is held up by its display, that one ends the process.
  quorvane::EndSignals endSignals;
  QObject::connect(&endSignals, &quorvane::EndSignals::received, &window, &QWidget::close);
  window.show();
  return QApplication::exec();
}

int showPanel(int argc, char** argv, const QCommandLineParser& parser) {
  startingEnvironment = displayEnvironment(parser);
  const quorvane::display::Plan plan = quorvane::display::choosePlatform(startingEnvironment);
  if (plan.kind == quorvane::display::Plan::Kind::NoDisplay) {
    const std::string text = quorvane::display::noDisplayText();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return kExitUsage;
  }
  if (const std::string shortage = quorvane::limits::startShortage(); !shortage.empty()) {
    platform::writeStandardError(shortage);
    return kExitCannotStart;
  }
  // Before Qt makes any thread, so that each of them leaves the ending signals to that one.
  if (!quorvane::EndSignals::readOnOwnThread()) {
    platform::writeStandardError("quorvane: cannot start: no thread can be made for the ending signals\n");
    return kExitCannotStart;
  }
  // The window, its lock and the display have gone when runPanel returns (PanelCore's order);
  // a command thread may still be stuck in the kernel, and nothing is left open between commands.
  platform::endProcessNow(runPanel(argc, argv, plan));
}

}  // namespace

int main(int argc, char** argv) {
  qtsOwnHandler = qInstallMessageHandler(withoutLocaleNote);
  QCoreApplication::setApplicationName("quorvane");
  QCoreApplication::setApplicationVersion(QUORVANE_VERSION);

  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  addOptions(parser, false);
  const bool understood = parser.parse(arguments);
  const QStringList stray = parser.positionalArguments();
  if (!understood || !stray.isEmpty()) {
    // An application object gives the usage line the program's name as it was started.
    QCoreApplication app(argc, argv);
    const QString why = understood ? QStringLiteral("Unexpected argument '%1'.").arg(stray.first())
                                   : parser.errorText();
    print(stderr, QStringLiteral("quorvane: %1\n\n%2").arg(why, parser.helpText()));
    return kExitUsage;
  }
  if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
    QCoreApplication app(argc, argv);
    QCommandLineParser shown;
    addOptions(shown, parser.isSet(QStringLiteral("help-all")));
    return print(stdout, shown.helpText() + exitStatusHelp()) ? 0 : outputLost();
  }
  if (parser.isSet(QStringLiteral("version"))) {
    return print(stdout, QStringLiteral("quorvane %1\n").arg(QStringLiteral(QUORVANE_VERSION))) ? 0 : outputLost();
  }
  if (parser.isSet(QStringLiteral("check"))) {
    // Under the limits the panel would start under, so the check does not say "ok" to a panel
    // that cannot run.
    if (const std::string shortage = quorvane::limits::startShortage(); !shortage.empty()) {
      platform::writeStandardError(shortage);
      return kExitCannotStart;
    }
    int lostErrno = 0;
    int status = quorvane::check::runDeviceCheck([&lostErrno](std::string_view line) {
      const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
      if ((std::fflush(stdout) != 0 || !written) && lostErrno == 0) lostErrno = errno != 0 ? errno : EIO;
    });
    if (lostErrno != 0) {
      errno = lostErrno;
      status = outputLost();
    }
    // No close-down work: a step given up may have left its thread in a call that never returns.
    platform::endProcessNow(status);
  }
  return showPanel(argc, argv, parser);
}
