// Soak: the real panel, its status cycle on the system's clock, against the simulated driver's demo scenario,
// with the device unplugged and plugged again every few seconds, for a given time. Prints what
// it did and what the process held at the start and at the end; fails when the end holds more
// descriptors than the start, each the least count over a couple of seconds' looks.
//   panel_soak SECONDS [UNPLUG_EVERY_SECONDS]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_resources.h"
#include "simulated_driver.h"
#include "ui/qt/form_main.h"
#include "temp_dir.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: panel_soak SECONDS [UNPLUG_EVERY_SECONDS]\n");
    return 2;
  }
  const long seconds = std::max(1L, std::strtol(argv[1], nullptr, 10));
  const long unplugEvery = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 7;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }

  test_support::TempDir runtime;
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
  qputenv("QUORVANE_LOCK_DIR", QByteArray::fromStdString(runtime.path().string()));
  test_support::SimulatedDriver::Options driverOptions;
  driverOptions.serial = 48879;
  driverOptions.extraArgs = {"--demo"};
  test_support::SimulatedDriver driver(driverOptions);
  qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString(driver.registryPath().string()));

  QApplication app(argc, argv);
  quorvane::formMain window;
  if (!window.Form_Load()) {
    std::fprintf(stderr, "panel_soak: another panel holds the instance lock\n");
    return 1;
  }
  window.show();

  long looks = 0, zeroLooks = 0, plugCycles = 0;
  // What the panel shows, looked at every 100 ms: a zero width is what a tick without a reply
  // shows (the demo instrument never reads zero).
  QTimer looker;
  QObject::connect(&looker, &QTimer::timeout, [&] {
    ++looks;
    if (window.lblWidth->text().startsWith(QStringLiteral("0.000"))) ++zeroLooks;
  });
  looker.start(100);

  bool plugged = true;
  QTimer unplugTimer;
  QObject::connect(&unplugTimer, &QTimer::timeout, [&] {
    test_support::sendControlLine(driver.controlPath(), plugged ? "unplug" : "plug");
    plugged = !plugged;
    ++plugCycles;
  });
  unplugTimer.start(static_cast<int>(unplugEvery * 1000));

  test_support::ProcessResources start, end;
  long peakRss = 0;
  // RSS at ten points through the run, so a slow climb shows even when start and end are close.
  std::vector<long> rssTimeline;
  long samples = 0;
  const long samplesPerPoint = std::max(1L, seconds / 10);
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const auto now = test_support::ProcessResources::now();
    peakRss = std::max(peakRss, now.residentKiB);
    if (++samples % samplesPerPoint == 0) rssTimeline.push_back(now.residentKiB);
  });
  sampler.start(1000);
  // Descriptors in a quiet moment: the least count over several looks. A single look can catch
  // a command's socket in flight; a leak raises the floor itself, so the least count still shows it.
  constexpr int kQuietLooks = 20;
  constexpr int kQuietLookMs = 100;
  int startLooks = 0, endLooks = 0;
  auto quietLook = [](test_support::ProcessResources& quiet, int& taken) {
    const auto now = test_support::ProcessResources::now();
    if (taken++ == 0 || now.openDescriptors < quiet.openDescriptors) quiet.openDescriptors = now.openDescriptors;
    quiet.residentKiB = now.residentKiB;
  };
  QTimer startLooker, endLooker;
  QObject::connect(&startLooker, &QTimer::timeout, [&] {
    quietLook(start, startLooks);
    if (startLooks == kQuietLooks) startLooker.stop();
  });
  QObject::connect(&endLooker, &QTimer::timeout, [&] {
    quietLook(end, endLooks);
    if (endLooks == kQuietLooks) QApplication::quit();
  });
  // The first second settles fonts and allocator pools; the start's looks come after it, the
  // end's fill the run's last two seconds (or start as soon as the start's are done).
  QTimer::singleShot(1000, [&] { startLooker.start(kQuietLookMs); });
  const long endLooksAtMs = std::max(1000L + kQuietLooks * kQuietLookMs, seconds * 1000 - kQuietLooks * kQuietLookMs);
  QTimer::singleShot(static_cast<int>(endLooksAtMs), [&] { endLooker.start(kQuietLookMs); });
  QApplication::exec();

  const std::string state = test_support::sendControlLine(driver.controlPath(), "state");
  std::printf("soak: %ld s, unplug/plug every %ld s\n", seconds, unplugEvery);
  std::printf("looks at the panel    %ld, %ld of them at no reply (device unplugged)\n", looks, zeroLooks);
  std::printf("unplug/plug switches  %ld\n", plugCycles);
  std::printf("RSS at start          %ld KiB\n", start.residentKiB);
  std::printf("RSS peak / final      %ld / %ld KiB\n", std::max(peakRss, end.residentKiB), end.residentKiB);
  std::printf("RSS through the run  ");
  for (long kib : rssTimeline) std::printf(" %ld", kib);
  std::printf(" KiB\n");
  std::printf("open descriptors      %d at start, %d at end (the least of %d looks each)\n", start.openDescriptors,
              end.openDescriptors, kQuietLooks);
  std::printf("driver                %s\n", state.c_str());
  return end.openDescriptors <= start.openDescriptors ? 0 : 1;
}
