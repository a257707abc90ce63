// The panel under every fault its driver or its registry file can have: what the user sees while
// the fault lasts, that the panel keeps ticking, and that it holds no more descriptors once the
// fault has cleared. The real window runs on the offscreen platform, its status cycle as it ships
// on a clock in the test's hand: each tick is a step of that clock, while the driver's I/O takes
// the real time it takes.
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "file_contents.h"
#include "hung_file_system.h"
#include "manual_clock.h"
#include "platform/linux/unique_fd.h"
#include "process_resources.h"
#include "simulated_driver.h"
#include "ui/qt/form_main.h"
#include "temp_dir.h"

using quorvane::formMain;
using quorvane::StatusCycle;
using test_support::SimulatedDriver;
using test_support::TempDir;

namespace {

constexpr const char* kDriverKey =
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]";

std::string hiveText(const std::string& deviceNameLine) {
  return std::string("Windows Registry Editor Version 5.00\r\n\r\n") + kDriverKey + "\r\n" +
         deviceNameLine + "\r\n";
}

std::string deviceNameLine(const std::filesystem::path& socket) {
  return "\"DeviceName\"=\"" + socket.string() + "\"";
}

std::string utf16le(const std::string& ascii, bool byteOrderMark) {
  std::string out = byteOrderMark ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

using test_support::writeFile;

// What one fault does to the panel's surroundings, and what the user should see meanwhile.
struct FaultCase {
  std::function<void()> apply;
  std::function<void()> clear;
  bool deviceStillWorks = false;
  int ticksUnderFault = 10;  // a tenth tick includes the serial-number read
};

}  // namespace

class FaultMatrixTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> scratch_;
  std::unique_ptr<SimulatedDriver> driver_;
  std::unique_ptr<formMain> window_;
  std::shared_ptr<test_support::ManualClock> clock_;
  std::filesystem::path hive_;  // the registry file the panel reads

  SimulatedDriver& driver() { return *driver_; }
  formMain& window() { return *window_; }

  // `count` beats of the cycle's clock, then the window takes what they handed it.
  void tick(int count) {
    QVERIFY(clock_->advance(count * StatusCycle::kTickPeriod, 2));
    QCoreApplication::sendPostedEvents();
  }
  // Ticks on until the next tick is the `ordinal`th of a serial period (1..10; 10 reads the serial number).
  void tickUpTo(int ordinal) {
    while (window().statusCycle().tickCounter() != ordinal - 1) tick(1);
  }
  void useHive(const std::string& bytes) { writeFile(hive_, bytes); }
  void useGoodHive() { useHive(hiveText(deviceNameLine(driver().socketPath()))); }

  void expectWorkingDisplay(const char* when) {
    QVERIFY2(window().lblWidth->text() == "1.230uS", when);
    QVERIFY2(window().txtWidth->text() == "0xD", when);
    QVERIFY2(window().lblSerNum->text() == "USB s/n: 48879", when);
    QVERIFY2(window().lblPower->isHidden() && window().lblWarmingUp->isHidden(), when);
  }
  void expectNoDeviceDisplay(const char* when) {
    QVERIFY2(window().lblWidth->text() == "0.000uS", when);
    QVERIFY2(window().txtWidth->text() == "0x0", when);
    QVERIFY2(window().lblSerNum->text() == "Not connected to USB!", when);
    QVERIFY2(window().lblSerNum->palette().color(QPalette::WindowText) == QColor(255, 0, 0), when);
    QVERIFY2(window().lblPower->isHidden() && window().lblWarmingUp->isHidden(), when);
  }

  // Good, then the fault, then good again; the descriptors afterwards are those from before.
  void runCase(const FaultCase& fault) {
    tick(10);
    expectWorkingDisplay("before the fault");
    const int descriptorsBefore = test_support::ProcessResources::now().openDescriptors;

    tickUpTo(10 - fault.ticksUnderFault + 1);  // so the fault's ticks end on a serial tick
    fault.apply();
    tick(fault.ticksUnderFault);
    if (fault.deviceStillWorks) {
      expectWorkingDisplay("under the fault");
    } else {
      expectNoDeviceDisplay("under the fault");
    }

    fault.clear();
    tick(10);
    expectWorkingDisplay("after the fault cleared");
    QCOMPARE(test_support::ProcessResources::now().openDescriptors, descriptorsBefore);
  }

  FaultCase driverFault(const std::string& command, bool stillWorks = false, int ticks = 10) {
    return {[this, command] { driver().control(command); },
            [this] { driver().control("fault none"); driver().control("delay 0"); }, stillWorks,
            ticks};
  }
  FaultCase registryFault(std::function<std::string()> hiveBytes, bool stillWorks = false) {
    return {[this, hiveBytes] { useHive(hiveBytes()); }, [this] { useGoodHive(); }, stillWorks, 10};
  }

  std::map<QString, FaultCase> driverCases() {
    std::map<QString, FaultCase> cases;
    cases["not running"] = {[this] { driver().kill(); },
                            [this] {
                              driver().restart();
                              driver().control("status 68 7B");
                            },
                            false, 10};
    cases["killed in the middle of an exchange"] = {
        [this] {
          driver().control("delay 5000");
          // Kills the driver as soon as the panel's request has reached it.
          std::thread killer([this] {
            const std::string socket = driver().controlPath().string();
            for (int i = 0; i < 500; ++i) {
              if (test_support::sendControlLine(socket, "state").find("requests=1 ") != std::string::npos) {
                break;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            driver().kill();
          });
          driver().clearRequests();
          tick(1);
          killer.join();
        },
        [this] {
          driver().restart();
          driver().control("status 68 7B");
        },
        false, 10};
    cases["replugged while running"] = {[this] { driver().control("unplug"); },
                                        [this] { driver().control("plug"); }, false, 10};
    cases["hangs without replying"] = driverFault("fault hang", false, 1);
    cases["replies slowly"] = driverFault("delay 300", true, 10);
    cases["bad magic"] = driverFault("fault bad-magic");
    cases["data longer than asked"] = driverFault("fault oversize");
    cases["short reply then close"] = driverFault("fault short");
    cases["more bytes than announced"] = driverFault("fault extra", true);
    cases["nonzero status"] = driverFault("fault status 31");
    cases["accepts and closes at once"] = driverFault("fault accept-close");
    cases["closes without a reply"] = driverFault("fault close");
    cases["garbage reply"] = driverFault("fault garbage");
    // A reply shorter than the record is not the device's answer, though its status says success.
    cases["1 data byte with status 0"] = driverFault("fault fewer 1");
    cases["2 data bytes with status 0"] = driverFault("fault fewer 2");
    cases["7 data bytes with status 0"] = driverFault("fault fewer 7");
    cases["socket path is a regular file"] = registryFault([this] {
      const auto file = scratch_->path() / "regular";
      writeFile(file, "not a socket");
      return hiveText(deviceNameLine(file));
    });
    cases["socket path is a directory"] = registryFault([this] {
      const auto dir = scratch_->path() / "directory";
      std::filesystem::create_directories(dir);
      return hiveText(deviceNameLine(dir));
    });
    cases["socket path is a dangling name"] = registryFault([this] {
      const auto link = scratch_->path() / "dangling";
      std::filesystem::remove(link);
      std::filesystem::create_symlink(scratch_->path() / "nowhere", link);
      return hiveText(deviceNameLine(link));
    });
    return cases;
  }

  std::map<QString, FaultCase> registryCases() {
    std::map<QString, FaultCase> cases;
    cases["missing"] = {[this] { std::filesystem::remove(hive_); }, [this] { useGoodHive(); }, false, 10};
    cases["a directory"] = {[this] {
                              std::filesystem::remove(hive_);
                              std::filesystem::create_directory(hive_);
                            },
                            [this] {
                              std::filesystem::remove(hive_);
                              useGoodHive();
                            },
                            false, 10};
    cases["empty"] = registryFault([] { return std::string(); });
    cases["no header line"] = registryFault([this] {
      return std::string(kDriverKey) + "\r\n" + deviceNameLine(driver().socketPath()) + "\r\n";
    });
    cases["malformed line"] = registryFault([this] {
      return hiveText(deviceNameLine(driver().socketPath()) + "\r\n\"Broken\"=\"no end");
    });
    cases["truncated hex continuation"] = registryFault([this] {
      return hiveText(deviceNameLine(driver().socketPath()) + "\r\n\"Bin\"=hex:01,02,\\");
    });
    cases["UTF-16 with byte-order mark"] = registryFault(
        [this] { return utf16le(hiveText(deviceNameLine(driver().socketPath())), true); }, true);
    cases["UTF-16 without byte-order mark"] = registryFault(
        [this] { return utf16le(hiveText(deviceNameLine(driver().socketPath())), false); }, true);
    cases["DeviceName as DWORD"] = registryFault([] { return hiveText("\"DeviceName\"=dword:0000002f"); });
    cases["DeviceName as binary"] = registryFault([] { return hiveText("\"DeviceName\"=hex:2f,74,6d,70"); });
    cases["value of 254 bytes"] = registryFault([] {
      return hiveText("\"DeviceName\"=\"/" + std::string(252, 'p') + "\"");  // + NUL = 254
    });
    cases["value of 255 bytes"] = registryFault(
        [] { return hiveText("\"DeviceName\"=\"/" + std::string(253, 'p') + "\""); });
    cases["value of 256 bytes"] = registryFault(
        [] { return hiveText("\"DeviceName\"=\"/" + std::string(254, 'p') + "\""); });
    cases["50 MB of junk"] = registryFault([] {
      std::string junk(50u << 20, '\0');
      std::uint32_t x = 2463534242u;
      for (char& c : junk) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
      }
      return junk;
    });
    return cases;
  }

 private slots:
  void init() {
    scratch_ = std::make_unique<TempDir>();
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(scratch_->path().string()));
    qputenv("QUORVANE_LOCK_DIR", QByteArray::fromStdString(scratch_->path().string()));
    SimulatedDriver::Options options;
    options.serial = 48879;
    options.status0 = 0x68;
    options.status1 = 0x7B;
    driver_ = std::make_unique<SimulatedDriver>(options);
    hive_ = scratch_->path() / "registry.reg";
    useGoodHive();
    qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString(hive_.string()));
    clock_ = std::make_shared<test_support::ManualClock>();
    formMain::Options windowOptions;
    windowOptions.clock = clock_;
    window_ = std::make_unique<formMain>(windowOptions);
    QVERIFY(window_->Form_Load());
  }

  void cleanup() {
    window_.reset();
    clock_->release();  // the stopped cycle's threads wake and end
    driver_.reset();
    scratch_.reset();
  }

  void driverFaults_data() {
    QTest::addColumn<QString>("fault");
    for (const auto& [name, fault] : driverCases()) QTest::newRow(name.toUtf8()) << name;
  }
  void driverFaults() {
    QFETCH(QString, fault);
    runCase(driverCases().at(fault));
  }

  void registryFaults_data() {
    QTest::addColumn<QString>("fault");
    for (const auto& [name, fault] : registryCases()) QTest::newRow(name.toUtf8()) << name;
  }
  void registryFaults() {
    QFETCH(QString, fault);
    runCase(registryCases().at(fault));
  }

  // Each command has its own bound: a driver that answers in 950 ms is shown as it answers, on the
  // serial tick too, where the port read follows a serial-number read as slow.
  void aSlowDriverIsShownAsItAnswers() {
    tick(10);
    tickUpTo(9);
    driver().control("delay 950");
    QStringList widths;
    for (int i = 0; i < 3; ++i) {
      QElapsedTimer timer;
      timer.start();
      tick(1);
      widths << window().lblWidth->text();
      std::printf("driver answering in 950 ms: tick %d took %.0f ms\n", i + 1, static_cast<double>(timer.elapsed()));
    }
    QCOMPARE(widths, QStringList({"1.230uS", "1.230uS", "1.230uS"}));
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 48879"));
    QCOMPARE(window().lblSerNum->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::ButtonText));
  }

  // A driver that takes a connection only every 1.9 s: the connect itself succeeds (the listener's
  // queue takes it), and the reply does not come within the command's bound.
  void aDriverThatAcceptsSlowlyShowsNoDevice() {
    const auto socketPath = scratch_->path() / "slow.sock";
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    QVERIFY(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener.get(), 64) == 0);
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
      while (!stop) {
        for (int i = 0; i < 19 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pollfd ready{listener.get(), POLLIN, 0};
        if (::poll(&ready, 1, 0) == 1) platform::UniqueFd(::accept(listener.get(), nullptr, nullptr));
      }
    });
    tickUpTo(9);
    useHive(hiveText(deviceNameLine(socketPath)));
    QElapsedTimer timer;
    timer.start();
    tick(2);
    stop = true;
    acceptor.join();
    expectNoDeviceDisplay("a driver that accepts every 1.9 s");
    std::printf("driver accepting every 1.9 s: two ticks took %.0f ms\n", static_cast<double>(timer.elapsed()));
  }

  // The registry file, or the directory of the driver's socket, on a file system that stops
  // answering (a network home, a user-space file system whose server hangs): the lookups block in
  // the kernel on the command thread, and the window goes on, shows no device and ends at once.
  void aFileSystemThatStopsAnswering_data() {
    QTest::addColumn<bool>("registryThere");
    QTest::newRow("registry file") << true;
    QTest::newRow("device path") << false;
  }
  void aFileSystemThatStopsAnswering() {
    QFETCH(bool, registryThere);
    const auto mountPoint = scratch_->path() / "hung";
    std::filesystem::create_directory(mountPoint);
    test_support::HungFileSystem hung(mountPoint);
    if (!hung.mounted()) QSKIP(("no user-space file system here: " + hung.problem()).c_str());
    if (registryThere) {
      qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString((mountPoint / "registry.reg").string()));
    } else {
      useHive(hiveText(deviceNameLine(mountPoint / "usbiods0")));
    }
    // The next tick's command sticks in the kernel; past its bound the cycle's watch, the one
    // thread left sleeping on the clock, shows no answer.
    QVERIFY(clock_->advance(StatusCycle::kTickPeriod, 1));
    QVERIFY(QTest::qWaitFor([&] { return hung.requestsHeld() > 0; }, 10000));
    QVERIFY(clock_->advance(StatusCycle::kCommandBound + std::chrono::milliseconds(1), 1));
    QCoreApplication::sendPostedEvents();
    expectNoDeviceDisplay("on a file system that stops answering");
    window().repaint();
    QSignalSpy ended(&window(), &formMain::programEndRequested);
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(&window(), Qt::Key_Escape);
    QCOMPARE(ended.count(), 1);
    std::printf("file system stopped answering (%s): Escape ended the window in %.3f ms\n",
                registryThere ? "registry file" : "device path", static_cast<double>(timer.nsecsElapsed()) / 1e6);
    window_.reset();
    qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString(hive_.string()));
  }

  void unreadableRegistryFile() {
    if (geteuid() == 0) {
      QSKIP("root reads a mode-000 file; the access-denied path is covered by the registry tests");
    }
    runCase({[this] { std::filesystem::permissions(hive_, std::filesystem::perms::none); },
             [this] { std::filesystem::permissions(hive_, std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write); },
             false, 10});
  }

  void registryReplacedAtomicallyWhileRunning() {
    SimulatedDriver::Options otherOptions;
    otherOptions.serial = 222;
    otherOptions.status0 = 0x10;
    SimulatedDriver other(otherOptions);
    tick(10);
    expectWorkingDisplay("on the first driver");

    const auto next = scratch_->path() / "registry.reg.new";
    writeFile(next, hiveText(deviceNameLine(other.socketPath())));
    std::filesystem::rename(next, hive_);
    tick(10);
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 222"));
    QVERIFY(window().lblPower->isVisibleTo(&window()));

    writeFile(next, hiveText(deviceNameLine(driver().socketPath())));
    std::filesystem::rename(next, hive_);
    tick(10);
    expectWorkingDisplay("back on the first driver");
  }
};

QTEST_MAIN(FaultMatrixTest)
#include "fault_matrix_test.moc"
