// What `quorvane --check` says the panel shows is what the panel shows: for each fault, the real
// window runs its first serial tick against the road, and the check's report of the same road may
// name only what the window's controls hold. The window runs on the offscreen platform, its status
// cycle on a clock in the test's hand; the check runs as it ships, its helper process and all.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check/device_check.h"
#include "file_contents.h"
#include "manual_clock.h"
#include "registry_hex.h"
#include "simulated_driver.h"
#include "ui/qt/form_main.h"
#include "temp_dir.h"

using quorvane::formMain;
using quorvane::StatusCycle;
using test_support::hexData;
using test_support::SimulatedDriver;

namespace {

std::string hiveWith(const std::string& valueLine) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\r\n" +
         valueLine + "\r\n";
}

std::string quoted(const QString& text) { return "\"" + text.toStdString() + "\""; }

// The report line under `label`, without it; empty when there is none.
std::string reportLine(const std::string& report, const std::string& label) {
  const std::string start = label + std::string(11 - label.size(), ' ');
  for (std::size_t at = 0; at < report.size();) {
    const std::size_t end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    if (line.rfind(start, 0) == 0) return line.substr(start.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return {};
}

std::vector<std::string> split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + by.size();
  }
}

// Makes the road for one case: a registry file (empty: the driver's own) and the driver's state.
using Arrange = std::function<std::filesystem::path(SimulatedDriver&)>;

}  // namespace

Q_DECLARE_METATYPE(Arrange)

class CheckAgreesTest : public QObject {
  Q_OBJECT

 private slots:
  void theChecksPanelLineNamesOnlyWhatThePanelShows_data() {
    QTest::addColumn<Arrange>("arrange");
    QTest::addColumn<int>("status");
    // Whether the failure decides the serial label, so that the check must name it; a read that
    // fails otherwise than by the bound leaves the serial command unseen.
    QTest::addColumn<bool>("decidesSerial");
    const auto value = [](std::string line) {
      return [line](SimulatedDriver& driver) {
        std::string text = line;
        if (const std::size_t at = text.find("{socket}"); at != std::string::npos) {
          text.replace(at, 8, driver.socketPath().string());
        }
        const std::filesystem::path file = driver.directory() / "other.reg";
        test_support::writeFile(file, hiveWith("\"DeviceName\"=" + text));
        return file;
      };
    };
    const auto socketAs = [](std::string kind) {
      return [kind](SimulatedDriver& driver) {
        const std::filesystem::path file = driver.directory() / "other.reg";
        test_support::writeFile(file, hiveWith("\"DeviceName\"=" + kind + ":" +
                                               hexData(driver.socketPath().string() + std::string(2, '\0'),
                                                       kind != "hex")));
        return file;
      };
    };
    const auto control = [](std::string command) {
      return [command](SimulatedDriver& driver) {
        driver.control(command);
        return driver.registryPath();
      };
    };
    QTest::newRow("the instrument answers") << Arrange(control("status 68 7B")) << 0 << true;
    QTest::newRow("warming up") << Arrange(control("status 80 05")) << 0 << true;
    QTest::newRow("power off") << Arrange(control("status 10 00")) << 0 << true;
    QTest::newRow("no registry file")
        << Arrange([](SimulatedDriver& driver) { return driver.directory() / "none.reg"; }) << 3 << true;
    QTest::newRow("no DeviceName") << Arrange([](SimulatedDriver& driver) {
      const std::filesystem::path file = driver.directory() / "other.reg";
      test_support::writeFile(file, hiveWith("\"Other\"=\"x\""));
      return file;
    }) << 3 << true;
    QTest::newRow("DeviceName a DWORD") << Arrange(value("dword:00000001")) << 3 << true;
    QTest::newRow("DeviceName empty") << Arrange(value("\"\"")) << 3 << true;
    QTest::newRow("a multi-string holding the path") << Arrange(socketAs("hex(7)")) << 0 << true;
    QTest::newRow("binary data holding the path") << Arrange(socketAs("hex")) << 0 << true;
    QTest::newRow("an expandable string with a variable")
        << Arrange(value("hex(2):" + hexData("%XDG_RUNTIME_DIR%/usbiods0", true) + ",00,00")) << 4 << true;
    QTest::newRow("85 euro signs") << Arrange(value("\"/" + [] {
      std::string euros;
      for (int i = 0; i < 84; ++i) euros += "\xE2\x82\xAC";
      return euros + "\xE2\x82";
    }() + "\"")) << 3 << true;
    QTest::newRow("a socket path of 108 bytes") << Arrange(value("\"/" + std::string(107, 's') + "\"")) << 4 << true;
    QTest::newRow("the device unplugged") << Arrange(control("unplug")) << 4 << true;
    QTest::newRow("replies of random bytes") << Arrange(control("fault garbage")) << 5 << false;
    QTest::newRow("serial number 0") << Arrange(control("serial 0")) << 6 << true;
    QTest::newRow("the driver hangs") << Arrange(control("fault hang")) << 5 << true;
  }

  void theChecksPanelLineNamesOnlyWhatThePanelShows() {
    QFETCH(Arrange, arrange);
    QFETCH(int, status);
    QFETCH(bool, decidesSerial);
    test_support::TempDir runtime;
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
    qputenv("QUORVANE_LOCK_DIR", QByteArray::fromStdString(runtime.path().string()));
    SimulatedDriver::Options options;
    options.serial = 48879;
    options.status0 = 0x68;
    options.status1 = 0x7B;
    SimulatedDriver driver(options);
    const std::filesystem::path registry = arrange(driver);
    qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString(registry.string()));

    // What the panel shows after its first serial tick: the serial number, then the ports.
    auto clock = std::make_shared<test_support::ManualClock>();
    std::vector<std::string> shown;
    std::string tag;
    {
      formMain::Options windowOptions;
      windowOptions.clock = clock;
      formMain window(windowOptions);
      QVERIFY(window.Form_Load());
      QVERIFY(clock->advance(StatusCycle::kTicksPerSerialRefresh * StatusCycle::kTickPeriod, 2));
      QCoreApplication::sendPostedEvents();
      const bool red = window.lblSerNum->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
      shown.push_back(quoted(window.lblSerNum->text()) + (red ? " in red" : ""));
      shown.push_back("width " + window.lblWidth->text().toStdString());
      shown.push_back("code " + window.txtWidth->text().toStdString());
      if (!window.lblPower->isHidden()) shown.push_back(quoted(window.lblPower->text()));
      if (!window.lblWarmingUp->isHidden()) shown.push_back(quoted(window.lblWarmingUp->text()));
      tag = window.serialLabelTag().toStdString();
    }
    clock->release();

    std::string report;
    const int checked = quorvane::check::runDeviceCheck([&report](std::string_view line) { report += line; });
    const std::string panel = [&shown] {
      std::string all;
      for (const std::string& part : shown) all += (all.empty() ? "" : ", ") + part;
      return all;
    }();
    qInfo("the panel shows %s; its hidden tag \"%s\"\n%s", panel.c_str(), tag.c_str(), report.c_str());
    QCOMPARE(checked, status);

    const auto showsPart = [&shown](const std::string& part) {
      return std::find(shown.begin(), shown.end(), part) != shown.end();
    };
    if (status == 0) {
      // The report's serial number and status are the panel's.
      QVERIFY2(showsPart(quoted(QString::fromStdString(reportLine(report, "serial")))), report.c_str());
      const std::string read = reportLine(report, "read");
      const std::vector<std::string> fields = split(read.substr(read.find(": ") + 2), ", ");
      QVERIFY2(showsPart(fields.at(0)) && showsPart(fields.at(1)), read.c_str());
      return;
    }
    std::string line = reportLine(report, "panel");
    QVERIFY2(line.rfind("shows ", 0) == 0, report.c_str());
    line = line.substr(6);
    const std::vector<std::string> withTag = split(line, "; the serial label's hidden tag: ");
    for (const std::string& part : split(withTag[0], ", ")) {
      QVERIFY2(showsPart(part), ("the check says the panel shows " + part + "; it shows " + panel).c_str());
    }
    if (withTag.size() > 1) QCOMPARE(withTag[1], quoted(QString::fromStdString(tag)));
    // The serial label is what the technician sees first: a failure that decides it names it.
    if (decidesSerial) {
      QVERIFY2(line.find(shown.front()) != std::string::npos, ("the check leaves out " + shown.front()).c_str());
    }
  }
};

QTEST_MAIN(CheckAgreesTest)
#include "check_agrees_test.moc"
