// The real panel window against a simulated driver, on the offscreen platform. The status cycle
// runs as it ships, on its own threads, with its clock in the test's hand: each tick is a step of
// that clock, and what the cycle hands the window arrives through the window's event queue.
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <memory>

#include "manual_clock.h"
#include "simulated_driver.h"
#include "temp_dir.h"
#include "ui/qt/form_main.h"

using quorvane::formMain;
using quorvane::StatusCycle;

namespace {

QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
QColor buttonTextColor() { return QApplication::palette().color(QPalette::ButtonText); }

}  // namespace

class FormMainTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test_support::TempDir> runtimeDir_;
  std::unique_ptr<test_support::SimulatedDriver> driver_;
  std::shared_ptr<test_support::ManualClock> clock_;
  std::unique_ptr<formMain> window_;

  formMain& window() { return *window_; }
  test_support::SimulatedDriver& driver() { return *driver_; }

  void openWindow() {
    formMain::Options options;
    options.clock = clock_;
    window_ = std::make_unique<formMain>(options);
    QVERIFY(window_->Form_Load());
  }
  // `count` beats of the cycle's clock, then the window takes what they handed it.
  bool tick(int count = 1) {
    const bool settled = clock_->advance(count * StatusCycle::kTickPeriod, 2);
    QCoreApplication::sendPostedEvents();
    return settled;
  }
  void setStatus(int byte0, int byte1) {
    driver().control("status " + QString::number(byte0, 16).toStdString() + " " +
                     QString::number(byte1, 16).toStdString());
  }
  void useRegistry(const std::filesystem::path& file) {
    qputenv("QUORVANE_REGISTRY", QByteArray::fromStdString(file.string()));
  }

 private slots:
  void init() {
    runtimeDir_ = std::make_unique<test_support::TempDir>();
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtimeDir_->path().string()));
    qputenv("QUORVANE_LOCK_DIR", QByteArray::fromStdString(runtimeDir_->path().string()));
    driver_ = std::make_unique<test_support::SimulatedDriver>();
    useRegistry(driver().registryPath());
    clock_ = std::make_shared<test_support::ManualClock>();
    QLocale::setDefault(QLocale::c());
  }

  void cleanup() {
    window_.reset();
    clock_->release();  // the stopped cycle's threads wake and end
    driver_.reset();
    runtimeDir_.reset();
    QLocale::setDefault(QLocale::c());
  }

  void startStateAndLayout() {
    openWindow();
    QCOMPARE(window().windowTitle(), QString("Quorvane"));
    QCOMPARE(window().lblSerNum->text(), QString("Checking for USB..."));
    QCOMPARE(textColor(window().lblSerNum), buttonTextColor());
    QCOMPARE(window().lblSerNum->palette().color(QPalette::Window), QColor(192, 192, 192));
    QCOMPARE(window().lblSerNum->toolTip(), QString("Serial number of the Delcom USB device."));
    QCOMPARE(window().serialLabelTag(), QString());
    QVERIFY(window().txtWidth->text().isEmpty());
    QVERIFY(window().lblWidth->text().isEmpty());
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isHidden());
    QCOMPARE(window().lblPower->text(), QString("Power is off..."));
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up..."));
    QCOMPARE(window().frmCh->title(), QString("Width Setting"));
    QCOMPARE(textColor(window().lblPower), QColor(255, 0, 0));
    QCOMPARE(textColor(window().lblWarmingUp), QColor(255, 0, 0));
    QVERIFY(window().lblPower->font().bold() && window().lblPower->font().italic());
    QCOMPARE(window().lblPower->font().pointSize(), 18);

    // The text box takes no focus or input, centres its text and holds at most 5 characters.
    QVERIFY(!window().txtWidth->isEnabled());
    QCOMPARE(window().txtWidth->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    QCOMPARE(window().txtWidth->maxLength(), 5);

    // Places at 15 twips a pixel; the warm-up label has moved to the power label's place.
    QCOMPARE(window().frmCh->geometry(), QRect(7, 22, 197, 43));
    QCOMPARE(window().txtWidth->geometry(), QRect(7, 14, 71, 22));
    QCOMPARE(window().lblWidth->geometry(), QRect(84, 17, 92, 17));
    QCOMPARE(window().lblSerNum->geometry(), QRect(3, 0, 142, 17));
    QCOMPARE(window().lblPower->pos(), QPoint(7, 70));
    QCOMPARE(window().lblWarmingUp->pos(), QPoint(7, 70));

    // Fixed size, no maximise, topmost.
    QCOMPARE(window().minimumSize(), window().maximumSize());
    QCOMPARE(window().size(), QSize(212, 103));
    QVERIFY(!(window().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window().windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!window().windowIcon().isNull());
  }

  // The cycle's decoding, countdown and serial refresh are tested without a window; this shows
  // each of their values arriving on its real control, from the simulated driver through the
  // cycle's threads and the window's event queue.
  void ticksBringTheDriversValuesToTheLabels() {
    driver().control("serial 4294967295");
    openWindow();
    setStatus(0x68, 0x7B);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("1.230uS"));
    QCOMPARE(window().txtWidth->text(), QString("0xD"));
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isHidden());

    setStatus(0x90, 0x00);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("0.000uS"));
    QCOMPARE(window().txtWidth->text(), QString("0x2"));
    QVERIFY(window().lblPower->isVisibleTo(&window()));
    QVERIFY(window().lblWarmingUp->isHidden());

    setStatus(0x80, 0x05);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("0.050uS"));
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isVisibleTo(&window()));
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 86"));

    QVERIFY(tick(6));
    QCOMPARE(window().lblSerNum->text(), QString("Checking for USB..."));
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 85"));
    QVERIFY(tick());
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 4294967295"));
    QCOMPARE(textColor(window().lblSerNum), buttonTextColor());
  }

  // What the cycle hands over reaches the window by its own event loop, with no help.
  void aChangeReachesTheWindowThroughItsEventLoop() {
    openWindow();
    setStatus(0x68, 0x7B);
    QVERIFY(clock_->advance(StatusCycle::kTickPeriod, 2));
    // qWaitFor, not a QTRY macro: those narrow their own timeout to int, which warns inside them.
    QVERIFY2(QTest::qWaitFor([&] { return window().lblWidth->text() == QString("1.230uS"); }, 10000),
             qPrintable(window().lblWidth->text()));
  }

  void noDeviceShowsAnAllZeroStatus() {
    test_support::TempDir empty;
    const auto hive = empty.path() / "registry.reg";
    {
      std::ofstream(hive) << "Windows Registry Editor Version 5.00\r\n";
    }
    useRegistry(hive);
    openWindow();
    QVERIFY(tick(9));
    QCOMPARE(window().lblWidth->text(), QString("0.000uS"));
    QCOMPARE(window().txtWidth->text(), QString("0x0"));
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isHidden());
    QCOMPARE(window().lblSerNum->text(), QString("Checking for USB..."));
    QCOMPARE(window().serialLabelTag(), QString("No USB connection."));
    QVERIFY(tick());
    QCOMPARE(window().lblSerNum->text(), QString("Not connected to USB!"));
    QCOMPARE(textColor(window().lblSerNum), QColor(255, 0, 0));
  }

  void widthUsesTheLocaleDecimalSeparator() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    openWindow();
    setStatus(0x00, 0x7B);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("1,230uS"));
  }

  // The user's locale changed while the panel runs: the application hands the change to its
  // windows, and the width follows from the next tick on.
  void theWidthFollowsALocaleChangedWhileThePanelRuns() {
    openWindow();
    setStatus(0x00, 0x7B);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("1.230uS"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QEvent changed(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &changed);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("1,230uS"));
  }

  void escapeEndsTheProgramAndOtherKeysDoNothing() {
    openWindow();
    QSignalSpy ended(&window(), &formMain::programEndRequested);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_A, Qt::Key_Space, Qt::Key_F1}) {
      QTest::keyClick(&window(), key);
    }
    QTest::keyClick(window().txtWidth, Qt::Key_Q);
    QCOMPARE(ended.count(), 0);
    setStatus(0x68, 0x7B);
    QVERIFY(tick());
    QCOMPARE(window().lblWidth->text(), QString("1.230uS"));

    // A key sent to a child reaches the window first.
    QTest::keyClick(window().lblSerNum, Qt::Key_Escape);
    QCOMPARE(ended.count(), 1);
    // No further tick: what the instrument does now never shows.
    setStatus(0x90, 0x00);
    QVERIFY(clock_->advance(10 * StatusCycle::kTickPeriod, 0));  // the stopped cycle's threads end
    QCoreApplication::sendPostedEvents();
    QCOMPARE(window().lblWidth->text(), QString("1.230uS"));
    QVERIFY(window().lblPower->isHidden());
  }

  void closingTheWindowEndsTheProgram() {
    openWindow();
    QSignalSpy ended(&window(), &formMain::programEndRequested);
    window().show();
    window().close();
    QCOMPARE(ended.count(), 1);
  }

  void unplugTurnsTheSerialLabelRedAndReplugRestoresIt() {
    openWindow();
    QVERIFY(tick(10));
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 123"));
    driver().control("unplug");
    QVERIFY(tick(10));
    QCOMPARE(window().lblSerNum->text(), QString("Not connected to USB!"));
    QCOMPARE(textColor(window().lblSerNum), QColor(255, 0, 0));
    QCOMPARE(window().lblWidth->text(), QString("0.000uS"));
    driver().control("plug");
    QVERIFY(tick(10));
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 123"));
    QCOMPARE(textColor(window().lblSerNum), buttonTextColor());
  }

  void aSecondWindowDoesNotLoadWhileTheFirstRuns() {
    openWindow();
    formMain::Options options;
    options.clock = clock_;
    formMain second(options);
    QVERIFY(!second.Form_Load());
    window_.reset();
    formMain third(options);
    QVERIFY(third.Form_Load());
  }
};

QTEST_MAIN(FormMainTest)
#include "form_main_test.moc"
