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
      // The commands run on the window's command thread; their outcome comes back as an event.
      QTRY_VERIFY_WITH_TIMEOUT(!window().statusCycle().waitingForDevice(), 10000);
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

  void decodeTable_data() {
    QTest::addColumn<int>("byte0");
    QTest::addColumn<int>("byte1");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("power");
    QTest::addColumn<bool>("warming");
    QTest::newRow("all zero") << 0x00 << 0x00 << "0.000uS" << "0x0" << false << false;
    QTest::newRow("power off and warming") << 0x90 << 0x00 << "0.000uS" << "0x2" << true << false;
    QTest::newRow("code 3, power off") << 0x18 << 0x00 << "0.000uS" << "0x3" << true << false;
    QTest::newRow("widest pulse") << 0x07 << 0xFF << "20.470uS" << "0x0" << false << false;
    QTest::newRow("ready, code D") << 0x68 << 0x7B << "1.230uS" << "0xD" << false << false;
    QTest::newRow("warming") << 0x80 << 0x05 << "0.050uS" << "0x0" << false << true;
  }

  void decodeTable() {
    QFETCH(int, byte0);
    QFETCH(int, byte1);
    openWindow();
    setStatus(byte0, byte1);
    tick();
    QTEST(window().lblWidth->text(), "width");
    QTEST(window().txtWidth->text(), "code");
    QTEST(window().lblPower->isVisibleTo(&window()), "power");
    QTEST(window().lblWarmingUp->isVisibleTo(&window()), "warming");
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

  void warmUpCountsDownFrom86ToZeroAndStays() {
    openWindow();
    setStatus(0x80, 0x00);
    const double start = clock_.now;
    tick();
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 86"));
    QVERIFY(window().lblWarmingUp->isVisibleTo(&window()));
    // Ten ticks a second for 90 seconds: every second from 85 down to 0 shows, in order.
    QStringList shown;
    for (int i = 1; i <= 900; ++i) {
      clock_.now = start + i * 0.1;
      tick();
      const QString caption = window().lblWarmingUp->text();
      if (shown.isEmpty() || shown.last() != caption) shown << caption;
    }
    QStringList expected;
    for (int second = 85; second >= 0; --second) expected << QString("Warming up... %1").arg(second);
    QCOMPARE(shown, expected);
    clock_.now += 500.0;
    tick();
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 0"));
    QVERIFY(window().lblWarmingUp->isVisibleTo(&window()));
  }

  void warmUpRestartsAfterTheBitClears() {
    openWindow();
    setStatus(0x80, 0x00);
    tick();
    clock_.now += 30.5;
    tick();
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 55"));
    setStatus(0x00, 0x00);
    tick();
    QVERIFY(window().lblWarmingUp->isHidden());
    QCOMPARE(window().statusCycle().WarmUpStart, 0.0);
    clock_.now += 3.0;
    setStatus(0x80, 0x00);
    tick();
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 86"));
  }

  void powerOffWinsAndResetsTheWarmUp() {
    openWindow();
    setStatus(0x80, 0x00);
    tick();
    clock_.now += 10.0;
    tick();
    QVERIFY(window().statusCycle().WarmUpStart != 0.0);
    setStatus(0x90, 0x00);
    tick();
    QVERIFY(window().lblPower->isVisibleTo(&window()));
    QVERIFY(window().lblWarmingUp->isHidden());
    QCOMPARE(window().statusCycle().WarmUpStart, 0.0);
    setStatus(0x80, 0x00);
    clock_.now += 10.0;
    tick();
    QVERIFY(window().lblPower->isHidden());
    QCOMPARE(window().lblWarmingUp->text(), QString("Warming up... 86"));
  }

  void tickCounterIgnoresTheWarmUpStates() {
    openWindow();
    const int states[] = {0x10, 0x80, 0x00, 0x90, 0x80, 0x00, 0x10};
    int ticks = 0;
    for (int byte0 : states) {
      setStatus(byte0, 0);
      tick();
      ++ticks;
      QCOMPARE(window().statusCycle().TickCounter, ticks % 10);
    }
    tick(3);
    QCOMPARE(window().statusCycle().TickCounter, 0);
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
    window().tmrUpdate->start();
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

  void serialNumberShownOnTheTenthTick_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("caption");
    QTest::newRow("7B 00 00 00") << "123" << "USB s/n: 123";
    QTest::newRow("00 80 00 00") << "32768" << "USB s/n: 32768";
    QTest::newRow("FF FF FF 7F") << "2147483647" << "USB s/n: 2147483647";
    QTest::newRow("FF FF FF FF") << "4294967295" << "USB s/n: 4294967295";
  }

  void serialNumberShownOnTheTenthTick() {
    QFETCH(QString, serial);
    driver().control("serial " + serial.toStdString());
    openWindow();
    tick(9);
    QCOMPARE(window().lblSerNum->text(), QString("Checking for USB..."));
    tick();
    QTEST(window().lblSerNum->text(), "caption");
    QCOMPARE(textColor(window().lblSerNum), buttonTextColor());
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

  void serialIsReadOnEveryTenthTickBeforeThatTicksPortRead() {
    openWindow();
    driver().clearRequests();
    tick(30);
    const std::vector<std::uint8_t> serial = {8, 18, 11, 10, 255, 255, 0, 0};
    std::vector<int> serialPositions;
    const auto requests = driver().requestInputs();
    QCOMPARE(requests.size(), std::size_t{33});
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i] == serial) serialPositions.push_back(static_cast<int>(i));
    }
    // Ticks 1-9 read the ports; tick 10 reads the serial number, then the ports; and so on.
    QCOMPARE(serialPositions, (std::vector<int>{9, 20, 31}));
    QCOMPARE(requests[0], (std::vector<std::uint8_t>{8, 18, 11, 0, 0, 0, 0, 0}));
    QCOMPARE(requests[10], (std::vector<std::uint8_t>{8, 18, 11, 0, 255, 255, 0, 0}));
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
