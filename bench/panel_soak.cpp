// Soak: the real panel, its status cycle on the system's clock, against the simulated driver's demo scenario,
// with the device unplugged and plugged again every few seconds, for a given time. Prints what
// it did and what the process held at the start and at the end.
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
  // The first second settles fonts and allocator pools; measure from there.
  QTimer::singleShot(1000, [&] { start = test_support::ProcessResources::now(); });
  QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
    end = test_support::ProcessResources::now();
    QApplication::quit();
  });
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
  std::printf("open descriptors      %d at start, %d at end\n", start.openDescriptors, end.openDescriptors);
  std::printf("driver                %s\n", state.c_str());
  return end.openDescriptors == start.openDescriptors ? 0 : 1;
}
