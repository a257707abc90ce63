// quorvane: the always-on-top status panel of the pulse instrument.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/qt/form_main.h"

namespace {

// Qt aborts with a long plugin message when it finds no display; say plainly what to do instead.
bool displayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && platform[0] != '\0') {
    return true;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && display[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorvane %s\n", QUORVANE_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: quorvane\n"
          "Shows the pulse instrument's status in an always-on-top panel. Escape ends it.\n"
          "The device path is read from the registry file named by QUORVANE_REGISTRY\n"
          "(default /etc/quorvane/registry.reg).\n");
      return 0;
    }
  }
  if (!displayAvailable()) {
    std::fprintf(stderr,
                 "quorvane: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "To run it without a desktop, start it under a virtual display:\n"
                 "  xvfb-run -a quorvane\n"
                 "or draw it off screen: QT_QPA_PLATFORM=offscreen quorvane\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("quorvane");
  QApplication::setApplicationDisplayName("Quorvane");
  QApplication::setDesktopFileName("quorvane");

  quorvane::formMain window;
  if (!window.Form_Load()) {
    return 0;  // another instance runs; this one ends before any window shows
  }
  QObject::connect(&window, &quorvane::formMain::programEndRequested, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  window.show();
  const int status = QApplication::exec();
  // No close-down work: the device's commands may be stuck in the kernel on their own thread, and
  // nothing is left open between commands.
  std::fflush(nullptr);
  std::_Exit(status);
}
