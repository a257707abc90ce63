// The real panel window in the themes users choose, read from what it draws (the widgets' own
// rendering, on the offscreen platform): each label's text against what is behind it, the
// design's colours where the theme leaves them, and captions drawn whole. Also a theme changed
// while the panel runs. Figures, as measured, go to the test's output.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <memory>

#include "drawn_text.h"
#include "manual_clock.h"
#include "simulated_driver.h"
#include "status/panel_colors.h"
#include "temp_dir.h"
#include "ui/qt/form_main.h"

using quorvane::formMain;
using quorvane::StatusCycle;
using quorvane::look::contrastRatio;
using quorvane::look::Rgb;
using test_support::DrawnText;

namespace {

constexpr double kNormalText = quorvane::look::kNormalTextContrast;
constexpr double kLargeText = quorvane::look::kLargeTextContrast;
// A rendering's rounding of a colour, and of a contrast measured from its pixels.
constexpr int kColourTolerance = 8;
constexpr double kContrastTolerance = 0.05;

QString hex(Rgb c) { return QColor(c.red, c.green, c.blue).name(); }

bool near(Rgb a, Rgb b) {
  return std::abs(a.red - b.red) <= kColourTolerance && std::abs(a.green - b.green) <= kColourTolerance &&
         std::abs(a.blue - b.blue) <= kColourTolerance;
}

// Red to the eye: its red well above its green and blue.
bool reddish(Rgb c) { return c.red >= 200 && c.red - std::max(c.green, c.blue) >= 120; }

// qt6ct's "darker" colour scheme (Debian's qt6ct, colors/darker.conf), role by role as qt6ct
// reads it: WindowText, Button, Light, Midlight, Dark, Mid, Text, BrightText, ButtonText, Base,
// Window, Shadow, Highlight, HighlightedText.
QPalette qt6ctDarker() {
  const char* colours[] = {"#ffffff", "#424245", "#979797", "#5e5c5b", "#302f2e", "#4a4947", "#ffffff",
                           "#ffffff", "#ffffff", "#3d3d3d", "#222020", "#e7e4e0", "#12608a", "#f9f9f9"};
  QPalette palette;
  for (int role = 0; role < static_cast<int>(std::size(colours)); ++role) {
    palette.setColor(static_cast<QPalette::ColorRole>(role), QColor(colours[role]));
  }
  return palette;
}

// A theme as Qt gets it: a style with its own palette, or the default style with a palette
// (the way a platform theme hands one). False when the style is not installed.
bool useTheme(const QString& theme) {
  if (theme == "qt6ct darker") {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(qt6ctDarker());
    QCoreApplication::processEvents();
    return true;
  }
  QStyle* style = QStyleFactory::create(theme == "default" ? QString("Fusion") : theme);
  if (style == nullptr) return false;
  QApplication::setStyle(style);
  QApplication::setPalette(style->standardPalette());
  // What the change sends the windows comes through the event loop.
  QCoreApplication::processEvents();
  return true;
}

}  // namespace

class FormMainThemeTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test_support::TempDir> runtimeDir_;
  std::unique_ptr<test_support::SimulatedDriver> driver_;
  std::shared_ptr<test_support::ManualClock> clock_;
  std::unique_ptr<formMain> window_;

  formMain& window() { return *window_; }

  void openWindow() {
    formMain::Options options;
    options.clock = clock_;
    window_ = std::make_unique<formMain>(options);
    QVERIFY(window_->Form_Load());
    // Shown, as the program's is: only a window on the screen hears of the application's palette.
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  bool tick(int count = 1) {
    const bool settled = clock_->advance(count * StatusCycle::kTickPeriod, 2);
    QCoreApplication::sendPostedEvents();
    return settled;
  }
  // Warming up, and the serial number shown.
  void showWarmingUpAndConnected() {
    driver_->control("status 80 05");
    QVERIFY(tick(10));
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 123"));
    QVERIFY(window().lblWarmingUp->text().startsWith("Warming up... "));
  }
  void showNotConnected() {
    driver_->control("unplug");
    QVERIFY(tick(10));
    QCOMPARE(window().lblSerNum->text(), QString("Not connected to USB!"));
  }

  // The label's own rectangle, and from its left edge on to the window's right, where a caption
  // that is cut off would have gone on.
  DrawnText measure(const QImage& picture, const QLabel* label) {
    const QRect place = label->geometry();
    return test_support::measureDrawnText(
        [&picture](int x, int y) {
          const QRgb p = picture.pixel(x, y);
          return Rgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                     static_cast<std::uint8_t>(qBlue(p))};
        },
        {place.left(), place.top(), picture.width() - place.left(), place.height()});
  }
  QImage picture() {
    QImage image = window().grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image.scaled(window().size());  // one pixel a device-independent pixel, at any scale
  }
  // The caption is drawn to its end: its pixels reach as far as its text is wide.
  void checkDrawnWhole(const DrawnText& drawn, const QLabel* label) {
    const int textWidth = QFontMetrics(label->font()).horizontalAdvance(label->text());
    QVERIFY2(drawn.inkRight >= label->x() + textWidth * 9 / 10,
             qPrintable(QString("\"%1\" drawn to x=%2, its text is %3 px wide from x=%4")
                            .arg(label->text()).arg(drawn.inkRight).arg(textWidth).arg(label->x())));
  }

 private slots:
  void init() {
    runtimeDir_ = std::make_unique<test_support::TempDir>();
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir_->path().string()));
    qputenv("QUORVANE_LOCK_DIR", QByteArray::fromStdString(runtimeDir_->path().string()));
    driver_ = std::make_unique<test_support::SimulatedDriver>();
    qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString(driver_->registryPath().string()));
    clock_ = std::make_shared<test_support::ManualClock>();
  }

  void cleanup() {
    window_.reset();
    clock_->release();
    driver_.reset();
    runtimeDir_.reset();
    useTheme("default");
  }

  void eachThemeDrawsEveryLabelLegibly_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("designsColours");  // a light theme: silver, button text, red
    QTest::newRow("default") << "default" << true;
    QTest::newRow("Adwaita") << "Adwaita" << true;
    QTest::newRow("Adwaita-Dark") << "Adwaita-Dark" << false;
    QTest::newRow("qt6ct darker") << "qt6ct darker" << false;
    QTest::newRow("Adwaita-HighContrastInverse") << "Adwaita-HighContrastInverse" << false;
  }
  void eachThemeDrawsEveryLabelLegibly() {
    QFETCH(QString, theme);
    QFETCH(bool, designsColours);
    if (!useTheme(theme)) QSKIP("the style is not installed (adwaita-qt6)");
    openWindow();
    showWarmingUpAndConnected();
    QImage shown = picture();
    const DrawnText serial = measure(shown, window().lblSerNum);
    const DrawnText status = measure(shown, window().lblWarmingUp);
    checkDrawnWhole(status, window().lblWarmingUp);
    checkDrawnWhole(serial, window().lblSerNum);
    showNotConnected();
    const DrawnText warning = measure(picture(), window().lblSerNum);
    qInfo("%s: serial label %.2f (%s on %s), \"Not connected to USB!\" %.2f (%s on %s), \"%s\" %.2f (%s on %s)",
          qPrintable(theme), serial.contrast, qPrintable(hex(serial.text)), qPrintable(hex(serial.background)),
          warning.contrast, qPrintable(hex(warning.text)), qPrintable(hex(warning.background)),
          qPrintable(window().lblWarmingUp->text()), status.contrast, qPrintable(hex(status.text)),
          qPrintable(hex(status.background)));

    QVERIFY2(serial.contrast >= kNormalText - kContrastTolerance, qPrintable(QString::number(serial.contrast)));
    QVERIFY2(reddish(status.text), qPrintable(hex(status.text)));
    QVERIFY2(reddish(warning.text), qPrintable(hex(warning.text)));
    if (designsColours) {
      QVERIFY2(near(serial.background, quorvane::look::kSilver), qPrintable(hex(serial.background)));
      QVERIFY2(near(warning.background, quorvane::look::kSilver), qPrintable(hex(warning.background)));
      QVERIFY2(near(status.text, quorvane::look::kRed), qPrintable(hex(status.text)));
      // Small text's strokes are all blended a little; it is the design's red as far as they show.
      QVERIFY2(std::abs(warning.contrast - contrastRatio(quorvane::look::kRed, quorvane::look::kSilver)) <= 0.15,
               qPrintable(QString::number(warning.contrast)));
    } else {
      QVERIFY2(!near(serial.background, quorvane::look::kSilver), "light text kept on silver");
      QVERIFY2(warning.contrast >= kLargeText, qPrintable(QString::number(warning.contrast)));
      QVERIFY2(status.contrast >= kLargeText - kContrastTolerance, qPrintable(QString::number(status.contrast)));
    }
  }

  // As a desktop's settings (qt6ct) replace the whole palette of a running program, and back.
  void aPaletteChangedWhileRunningIsFollowedAtOnce() {
    useTheme("default");
    openWindow();
    showWarmingUpAndConnected();
    QApplication::setPalette(qt6ctDarker());
    QCoreApplication::processEvents();
    QImage shown = picture();
    DrawnText serial = measure(shown, window().lblSerNum);
    DrawnText status = measure(shown, window().lblWarmingUp);
    QVERIFY2(serial.contrast >= kNormalText - kContrastTolerance, qPrintable(QString::number(serial.contrast)));
    QVERIFY2(!near(serial.background, quorvane::look::kSilver), "light text kept on silver");
    QVERIFY2(reddish(status.text), qPrintable(hex(status.text)));

    useTheme("default");
    shown = picture();
    serial = measure(shown, window().lblSerNum);
    status = measure(shown, window().lblWarmingUp);
    QVERIFY2(near(serial.background, quorvane::look::kSilver), qPrintable(hex(serial.background)));
    QVERIFY2(serial.contrast >= kNormalText, qPrintable(QString::number(serial.contrast)));
    QVERIFY2(near(status.text, quorvane::look::kRed), qPrintable(hex(status.text)));
  }

  // A style changed while running brings its own palette: the same.
  void aStyleChangedWhileRunningIsFollowedAtOnce() {
    if (!QStyleFactory::keys().contains("Adwaita-Dark", Qt::CaseInsensitive)) {
      QSKIP("the style is not installed (adwaita-qt6)");
    }
    useTheme("default");
    openWindow();
    showWarmingUpAndConnected();
    showNotConnected();
    useTheme("Adwaita-Dark");
    const DrawnText warning = measure(picture(), window().lblSerNum);
    QVERIFY2(reddish(warning.text), qPrintable(hex(warning.text)));
    QVERIFY2(warning.contrast >= kLargeText, qPrintable(QString::number(warning.contrast)));
  }
};

QTEST_MAIN(FormMainThemeTest)
#include "form_main_theme_test.moc"
