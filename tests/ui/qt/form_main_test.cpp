// The real panel window against a simulated driver, on the offscreen platform, with the clock in
// the test's hand and ticks driven one by one.
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <memory>

#include "simulated_driver.h"
#include "ui/qt/form_main.h"
#include "temp_dir.h"

using quorvane::formMain;

namespace {

class ManualClock {
 public:
  double now = 1000.0;
  std::function<double()> function() {
    return [this] { return now; };
  }
};

QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
QColor buttonTextColor() { return QApplication::palette().color(QPalette::ButtonText); }

}  // namespace

class FormMainTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<test_support::TempDir> runtimeDir_;
  std::unique_ptr<test_support::SimulatedDriver> driver_;
  ManualClock clock_;
  std::unique_ptr<formMain> window_;

  formMain& window() { return *window_; }
  test_support::SimulatedDriver& driver() { return *driver_; }

  void openWindow() {
    formMain::Options options;
    options.clock = clock_.function();
    options.startTimer = false;
    window_ = std::make_unique<formMain>(options);
    QVERIFY(window_->Form_Load());
  }
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      window().tmrUpdate_Timer();
      // The commands run on the window's command thread. An outcome that changes the panel comes
      // back as an event; one that changes nothing waits to be taken.
      QTRY_VERIFY_WITH_TIMEOUT(window().statusCycle().showFinishedCommands(), 10000);
    }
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
    driver_ = std::make_unique<test_support::SimulatedDriver>();
    useRegistry(driver().registryPath());
    clock_.now = 1000.0;
    QLocale::setDefault(QLocale::c());
  }

  void cleanup() {
    window_.reset();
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

    // Fixed size, no maximise, topmost, 100 ms timer.
    QCOMPARE(window().minimumSize(), window().maximumSize());
    QCOMPARE(window().size(), QSize(212, 103));
    QVERIFY(!(window().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window().windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(window().tmrUpdate->interval(), 100);
    QVERIFY(!window().windowIcon().isNull());
  }

  // The cycle's decoding, countdown and serial refresh are tested without a window; this shows
  // each of their values arriving on its real control, from the simulated driver through the
  // command thread.
  void ticksBringTheDriversValuesToTheLabels() {
    driver().control("serial 4294967295");
    openWindow();
    setStatus(0x68, 0x7B);
    tick();
    QCOMPARE(window().lblWidth->text(), QString("1.230uS"));
    QCOMPARE(window().txtWidth->text(), QString("0xD"));
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isHidden());

    setStatus(0x90, 0x00);
    tick();
    QCOMPARE(window().lblWidth->text(), QString("0.000uS"));
    QCOMPARE(window().txtWidth->text(), QString("0x2"));
    QVERIFY(window().lblPower->isVisibleTo(&window()));
    QVERIFY(window().lblWarmingUp->isHidden());

    setStatus(0x80, 0x05);
    tick();
    QCOMPARE(window().lblWidth->text(), QString("0.050uS"));
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isVisibleTo(&window()));
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 86"));
    clock_.now += 40.2;
    tick();
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 45"));

    tick(5);
    QCOMPARE(window().lblSerNum->text(), QString("Checking for USB..."));
    tick();
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 4294967295"));
    QCOMPARE(textColor(window().lblSerNum), buttonTextColor());
  }

  // What the tick helper takes by hand also arrives by itself: an outcome that changes the panel
  // wakes the window's event loop.
  void aChangeReachesTheWindowWithoutTheNextTick() {
    openWindow();
    setStatus(0x68, 0x7B);
    window().tmrUpdate_Timer();
    QTRY_COMPARE_WITH_TIMEOUT(window().lblWidth->text(), QString("1.230uS"), 10000);
    QVERIFY(!window().statusCycle().waitingForDevice());
  }

  // As the program runs: the command thread keeps the clock on its own, and the window follows
  // the instrument, serial number included, with no tick by hand; its timer stays set to watch.
  void theRunningCycleFollowsTheInstrumentByItself() {
    driver().control("serial 4660");
    setStatus(0x68, 0x7B);
    window_ = std::make_unique<formMain>(formMain::Options{});  // the system's clock
    QVERIFY(window_->Form_Load());
    QTRY_COMPARE_WITH_TIMEOUT(window().lblSerNum->text(), QString("USB s/n: 4660"), 10000);
    QCOMPARE(window().lblWidth->text(), QString("1.230uS"));
    setStatus(0x90, 0x00);
    QTRY_VERIFY_WITH_TIMEOUT(window().lblPower->isVisibleTo(&window()), 10000);
    QCOMPARE(window().txtWidth->text(), QString("0x2"));
    QVERIFY(window().tmrUpdate->isActive());
  }

  void noDeviceShowsAnAllZeroStatus() {
    test_support::TempDir empty;
    const auto hive = empty.path() / "registry.reg";
    {
      std::ofstream(hive) << "Windows Registry Editor Version 5.00\r\n";
    }
    useRegistry(hive);
    openWindow();
    tick(9);
    QCOMPARE(window().lblWidth->text(), QString("0.000uS"));
    QCOMPARE(window().txtWidth->text(), QString("0x0"));
    QVERIFY(window().lblPower->isHidden());
    QVERIFY(window().lblWarmingUp->isHidden());
    QCOMPARE(window().lblSerNum->text(), QString("Checking for USB..."));
    QCOMPARE(window().serialLabelTag(), QString("No USB connection."));
    tick();
    QCOMPARE(window().lblSerNum->text(), QString("Not connected to USB!"));
    QCOMPARE(textColor(window().lblSerNum), QColor(255, 0, 0));
  }

  void widthUsesTheLocaleDecimalSeparator() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    openWindow();
    setStatus(0x00, 0x7B);
    tick();
    QCOMPARE(window().lblWidth->text(), QString("1,230uS"));
  }

  void escapeEndsTheProgramAndOtherKeysDoNothing() {
    openWindow();
    QSignalSpy ended(&window(), &formMain::programEndRequested);
    window().startTicking();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_A, Qt::Key_Space, Qt::Key_F1}) {
      QTest::keyClick(&window(), key);
    }
    QTest::keyClick(window().txtWidth, Qt::Key_Q);
    QCOMPARE(ended.count(), 0);
    QVERIFY(window().tmrUpdate->isActive());

    // A key sent to a child reaches the window first.
    QTest::keyClick(window().lblSerNum, Qt::Key_Escape);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!window().tmrUpdate->isActive());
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
    tick(10);
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 123"));
    driver().control("unplug");
    tick(10);
    QCOMPARE(window().lblSerNum->text(), QString("Not connected to USB!"));
    QCOMPARE(textColor(window().lblSerNum), QColor(255, 0, 0));
    QCOMPARE(window().lblWidth->text(), QString("0.000uS"));
    driver().control("plug");
    tick(10);
    QCOMPARE(window().lblSerNum->text(), QString("USB s/n: 123"));
    QCOMPARE(textColor(window().lblSerNum), buttonTextColor());
  }

  void aSecondWindowDoesNotLoadWhileTheFirstRuns() {
    openWindow();
    formMain::Options options;
    options.startTimer = false;
    formMain second(options);
    QVERIFY(!second.Form_Load());
    window_.reset();
    formMain third(options);
    QVERIFY(third.Form_Load());
  }
};

QTEST_MAIN(FormMainTest)
#include "form_main_test.moc"
