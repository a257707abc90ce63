// The real window over device calls that block, as when the registry file or the driver's socket
// sits on a file system that stops answering: the window still ends on Escape at once, repaints,
// and shows what it shows when no device answers. The platform's registry and device calls are
// the programmable fakes, linked in place of the real ones.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <memory>

#include "fake_platform.h"
#include "manual_clock.h"
#include "stuck_call.h"
#include "temp_dir.h"
#include "ui/qt/form_main.h"

using quorvane::formMain;
using quorvane::StatusCycle;

class FormMainBlockedTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test_support::TempDir> runtimeDir_;
  std::shared_ptr<test_support::StuckCall> gate_;
  std::shared_ptr<test_support::ManualClock> clock_;

  std::unique_ptr<formMain> openWindow() {
    formMain::Options options;
    options.clock = clock_;
    auto window = std::make_unique<formMain>(options);
    if (!window->Form_Load()) return nullptr;
    window->show();
    return window;
  }

  // The first tick's command sticks; the clock then goes on past its bound, with only the
  // cycle's watch left sleeping on it.
  bool tickPastTheBound() {
    if (!clock_->advance(StatusCycle::kTickPeriod, 1) || !gate_->waitForEntry(std::chrono::seconds(10))) {
      return false;
    }
    const bool settled = clock_->advance(StatusCycle::kCommandBound + std::chrono::milliseconds(1), 1);
    QCoreApplication::sendPostedEvents();
    return settled;
  }

 private slots:
  void init() {
    runtimeDir_ = std::make_unique<test_support::TempDir>();
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir_->path().string()));
    qputenv("QUORVANE_LOCK_DIR", QByteArray::fromStdString(runtimeDir_->path().string()));
    fake::reset();
    fake::platform().deviceName = std::string("/run/stuck\0", 11);
    gate_ = std::make_shared<test_support::StuckCall>();
    clock_ = std::make_shared<test_support::ManualClock>();
  }

  void cleanup() { clock_->release(); }

  // The gates are never opened: each case leaves its command thread stuck for good, as a dead
  // file system or driver would, and the process still ends.
  void theWindowEndsAtOnceWhileACallIsStuck_data() {
    QTest::addColumn<QString>("stuckCall");
    QTest::addColumn<QString>("wayOut");
    for (const char* stuck : {"registry read", "driver exchange"}) {
      for (const char* way : {"Escape", "close box"}) {
        QTest::addRow("%s, %s", stuck, way) << QString(stuck) << QString(way);
      }
    }
  }

  void theWindowEndsAtOnceWhileACallIsStuck() {
    QFETCH(QString, stuckCall);
    QFETCH(QString, wayOut);
    // The hook holds the gate itself: a stuck thread outlives the hook, which the next case replaces.
    const auto stick = [gate = gate_] {
      const std::shared_ptr<test_support::StuckCall> held = gate;
      held->enter();
    };
    if (stuckCall == "registry read") {
      fake::platform().beforeRegistryOpen = stick;
    } else {
      fake::platform().createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
      fake::platform().beforeDeviceIo = stick;
    }
    std::unique_ptr<formMain> window = openWindow();
    QVERIFY(window);
    QVERIFY(tickPastTheBound());
    QCOMPARE(window->lblWidth->text(), QString("0.000uS"));
    QCOMPARE(window->txtWidth->text(), QString("0x0"));
    QCOMPARE(window->lblSerNum->text(), QString("Not connected to USB!"));
    window->repaint();  // paints without waiting for anything

    QSignalSpy ended(window.get(), &formMain::programEndRequested);
    QElapsedTimer timer;
    timer.start();
    if (wayOut == "Escape") {
      QTest::keyClick(window.get(), Qt::Key_Escape);
    } else {
      window->close();
    }
    QCOMPARE(ended.count(), 1);
    QVERIFY(window->isHidden());
    window.reset();  // does not wait for the stuck command thread
    std::printf("%s with the %s stuck: the window ended in %.3f ms\n", qPrintable(wayOut), qPrintable(stuckCall),
                static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
};

QTEST_MAIN(FormMainBlockedTest)
#include "form_main_blocked_test.moc"
