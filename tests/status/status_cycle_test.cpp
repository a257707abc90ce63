// The status cycle as it ships, its own threads and all, in virtual time: the clock is the test's,
// the registry and device calls are the programmable fakes, and a slow or hung driver is a device
// call that sleeps on that clock or never returns. Each snapshot the cycle hands over is taken at
// once and recorded, so a test sees everything the window would have been shown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "manual_clock.h"
#include "serial_number_cases.h"
#include "status/status_cycle.h"
#include "stuck_call.h"

using namespace quorvane;
using namespace std::chrono_literals;
using test_support::ManualClock;

namespace {

class RecordingPanel final : public StatusPanel {
 public:
  std::string width, code, warmingCaption = "Warming up...", serial = "Checking for USB...", tag;
  bool powerOff = false, warming = false;
  SerialTextColor serialColor = SerialTextColor::ButtonText;
  // Every value shown, in order, and the virtual time each serial label was first shown at.
  std::vector<std::string> widths, serials;
  std::vector<TickClock::Time> widthTimes, serialTimes;
  std::function<TickClock::Time()> clock;

  void setWidthText(const std::string& text) override {
    width = text;
    widths.push_back(text);
    widthTimes.push_back(clock());
  }
  void setWidthCodeText(const std::string& text) override { code = text; }
  void setPowerOffVisible(bool visible) override { powerOff = visible; }
  void setWarmingUpVisible(bool visible) override { warming = visible; }
  void setWarmingUpCaption(const std::string& text) override { warmingCaption = text; }
  void setSerialNumberText(const std::string& text, SerialTextColor color) override {
    if (serial != text) {
      serials.push_back(text);
      serialTimes.push_back(clock());
    }
    serial = text;
    serialColor = color;
  }
  void setSerialLabelTag(const std::string& text) override { tag = text; }
};

constexpr int kCycleThreads = 2;  // the one that keeps the beat and the one that watches

class StatusCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    platform.deviceName = std::string("/dev/sim\0", 9);
    platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
    start();
  }
  void TearDown() override { endCycle(); }

  // Stops the cycle and waits (bounded) until its threads have ended, so that nothing of it still
  // runs when the test sets up the shared fake platform again. The threads hold the cycle's engine,
  // and with it the wake; the wake holds a token whose deleter, on the thread that lets go last,
  // says so under a lock: what that thread did comes before what the test does next. A thread left
  // stuck in a call that never returns is not waited for: it never touches anything again.
  void endCycle() {
    cycle.reset();
    if (clock) clock->release();
    if (threadLeftStuck || !ended) return;
    std::unique_lock lock(ended->mutex);
    ASSERT_TRUE(ended->changed.wait_for(lock, 10s, [this] { return ended->done; }))
        << "the stopped cycle's threads did not end";
  }

  // A newly opened window's cycle, started now, on a clock of its own (one whose sleeps end a step
  // early, as Windows' tick count does, when wakesEarlyBy is given).
  void start(TickClock::Time wakesEarlyBy = 0ns) {
    endCycle();
    clock = std::make_shared<ManualClock>();
    clock->wakeEarly(wakesEarlyBy);
    panel = RecordingPanel{};
    panel.clock = [clock = clock] { return clock->now(); };
    wakes = 0;
    ended = std::make_shared<CycleEnd>();
    std::shared_ptr<void> token(nullptr, [ended = ended](void*) {
      const std::lock_guard lock(ended->mutex);
      ended->done = true;
      ended->changed.notify_all();
    });
    // Takes each snapshot as it is handed over, where the window would take it a moment later.
    cycle = std::make_unique<StatusCycle>(clock, [this, token] {
      ++wakes;
      cycle->showOn(panel);
    });
    cycle->setDecimalSeparator(",");  // not the C locale's, so a test sees that the panel's is used
    EXPECT_TRUE(cycle->start());
  }
  void reply(std::vector<std::uint8_t> bytes) { platform.replyData = std::move(bytes); }
  void tick(int count = 1) { ASSERT_TRUE(clock->advance(count * StatusCycle::kTickPeriod, kCycleThreads)); }
  // Every device call takes `delay` of the clock's time.
  void answerAfter(TickClock::Time delay) {
    platform.beforeDeviceIo = [clock = clock, delay] { clock->sleepUntil(clock->now() + delay); };
  }
  std::vector<int> commandMinors() const {
    std::vector<int> minors;
    for (const fake::DeviceIoCall& call : platform.ioCalls) minors.push_back(call.input[3]);
    return minors;
  }

  fake::Platform& platform = fake::platform();
  std::shared_ptr<ManualClock> clock;
  RecordingPanel panel;
  std::atomic<int> wakes{0};
  std::unique_ptr<StatusCycle> cycle;
  struct CycleEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  std::shared_ptr<CycleEnd> ended;
  bool threadLeftStuck = false;  // a fault left a thread in a call that never returns
};

TEST_F(StatusCycleTest, EveryTenthTickReadsTheSerialNumberBeforeThePorts) {
  reply({0x00, 0x7B, 0, 0, 0, 0, 0, 0});  // the same bytes answer both commands
  tick(20);
  std::vector<int> expected(9, 0);
  expected.insert(expected.end(), {10, 0});
  expected.insert(expected.end(), 9, 0);
  expected.insert(expected.end(), {10, 0});
  EXPECT_EQ(commandMinors(), expected);
  EXPECT_EQ(cycle->tickCounter(), 0);
  EXPECT_EQ(panel.serial, "USB s/n: 31488");
  EXPECT_EQ(panel.width, "1,230uS") << "the panel's decimal separator";
}

TEST_F(StatusCycleTest, AMinuteWithAQuickDeviceHas600ReadsAnd60SerialReads) {
  reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
  tick(600);
  const std::vector<int> minors = commandMinors();
  EXPECT_EQ(std::count(minors.begin(), minors.end(), 0), 600);
  EXPECT_EQ(std::count(minors.begin(), minors.end(), 10), 60);
}

TEST_F(StatusCycleTest, EveryTenthTickSendsTheSerialRecordThenAPortReadThatKeepsItsDataBytes) {
  tick(30);
  const std::vector<std::uint8_t> serial = {8, 18, 11, 10, 255, 255, 0, 0};
  std::vector<int> serialPositions;
  ASSERT_EQ(platform.ioCalls.size(), 33u);
  for (std::size_t i = 0; i < platform.ioCalls.size(); ++i) {
    if (platform.ioCalls[i].input == serial) serialPositions.push_back(static_cast<int>(i));
  }
  // Ticks 1-9 read the ports; tick 10 reads the serial number, then the ports; and so on.
  EXPECT_EQ(serialPositions, (std::vector<int>{9, 20, 31}));
  EXPECT_EQ(platform.ioCalls[0].input, (std::vector<std::uint8_t>{8, 18, 11, 0, 0, 0, 0, 0}));
  EXPECT_EQ(platform.ioCalls[10].input, (std::vector<std::uint8_t>{8, 18, 11, 0, 255, 255, 0, 0}));
}

TEST_F(StatusCycleTest, NothingShowsBeforeTheFirstTickAndNothingRunsAfterTheCycleStops) {
  ASSERT_TRUE(clock->advance(StatusCycle::kTickPeriod - 1ns, kCycleThreads));
  EXPECT_TRUE(platform.ioCalls.empty()) << "the first tick comes a period after the start";
  EXPECT_EQ(panel.width, "");
  EXPECT_EQ(wakes.load(), 0);
  tick();
  EXPECT_EQ(platform.ioCalls.size(), 1u);

  cycle->stop();
  ASSERT_TRUE(clock->advance(20 * StatusCycle::kTickPeriod, 0)) << "the threads end";
  EXPECT_EQ(platform.ioCalls.size(), 1u);
}

TEST_F(StatusCycleTest, EachStatusShowsItsWidthCodeAndLabels) {
  struct Case {
    const char* name;
    std::uint8_t byte0, byte1;
    const char* width;
    const char* code;
    bool powerOff, warming;
  };
  const Case cases[] = {
      {"all zero", 0x00, 0x00, "0.000uS", "0x0", false, false},
      {"power off and warming", 0x90, 0x00, "0.000uS", "0x2", true, false},
      {"code 3, power off", 0x18, 0x00, "0.000uS", "0x3", true, false},
      {"widest pulse", 0x07, 0xFF, "20.470uS", "0x0", false, false},
      {"ready, code D", 0x68, 0x7B, "1.230uS", "0xD", false, false},
      {"warming", 0x80, 0x05, "0.050uS", "0x0", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    cycle->setDecimalSeparator(".");
    reply({c.byte0, c.byte1, 0, 0, 0, 0, 0, 0});
    tick();
    EXPECT_EQ(panel.width, c.width);
    EXPECT_EQ(panel.code, c.code);
    EXPECT_EQ(panel.powerOff, c.powerOff);
    EXPECT_EQ(panel.warming, c.warming);
  }
}

TEST_F(StatusCycleTest, TheSerialNumberShowsOnTheTenthTickAndNotBefore) {
  for (const test_support::SerialNumberCase& c : test_support::kSerialNumberCases) {
    SCOPED_TRACE(c.caption);
    start();
    reply({c.bytes.begin(), c.bytes.end()});
    tick(9);
    EXPECT_EQ(panel.serial, "Checking for USB...");
    EXPECT_TRUE(panel.serials.empty());
    tick();
    EXPECT_EQ(panel.serial, c.caption);
    EXPECT_EQ(panel.serialColor, c.answered ? SerialTextColor::ButtonText : SerialTextColor::Red);
  }
}

TEST_F(StatusCycleTest, AWarmUpFirstShows86ThenEverySecondDownToZeroAndStaysThere) {
  reply({0x80, 0x00});
  tick();
  EXPECT_TRUE(panel.warming);
  EXPECT_EQ(panel.warmingCaption, "Warming up... 86") << "one clock reading starts and counts the warm-up";
  std::vector<std::string> shown = {panel.warmingCaption};
  for (int i = 1; i <= 900; ++i) {
    tick();
    if (shown.empty() || shown.back() != panel.warmingCaption) shown.push_back(panel.warmingCaption);
  }
  std::vector<std::string> expected;
  for (int second = 86; second >= 0; --second) expected.push_back("Warming up... " + std::to_string(second));
  EXPECT_EQ(shown, expected);
  tick(100);
  EXPECT_EQ(panel.warmingCaption, "Warming up... 0");
  EXPECT_TRUE(panel.warming);
}

TEST_F(StatusCycleTest, PowerOffOrTheBitClearingStartsTheNextWarmUpFrom86) {
  for (const std::uint8_t between : {std::uint8_t{0x90}, std::uint8_t{0x00}}) {
    SCOPED_TRACE(int{between});
    start();
    reply({0x80, 0x05});
    tick(403);  // 40.3 s
    EXPECT_EQ(panel.warmingCaption, "Warming up... 45");
    reply({between, 0x05});
    tick();
    EXPECT_FALSE(panel.warming);
    EXPECT_EQ(panel.powerOff, between == 0x90);
    reply({0x80, 0x05});
    tick(30);
    EXPECT_TRUE(panel.warming);
    EXPECT_EQ(panel.warmingCaption, "Warming up... 83") << "86 again, three seconds on";
  }
}

TEST_F(StatusCycleTest, TheTickCounterCountsEveryTickWhateverTheWarmUpState) {
  const std::uint8_t states[] = {0x10, 0x80, 0x00, 0x90, 0x80, 0x00, 0x10};
  int ticks = 0;
  for (const std::uint8_t byte0 : states) {
    reply({byte0, 0x00});
    tick();
    ++ticks;
    EXPECT_EQ(cycle->tickCounter(), ticks % 10);
  }
  tick(3);
  EXPECT_EQ(cycle->tickCounter(), 0);
}

TEST_F(StatusCycleTest, NoDeviceShowsZerosAndTheSerialLabelInRed) {
  platform.createFile = nullptr;  // every open fails
  tick(10);
  EXPECT_EQ(panel.width, "0,000uS");
  EXPECT_EQ(panel.code, "0x0");
  EXPECT_FALSE(panel.powerOff);
  EXPECT_FALSE(panel.warming);
  EXPECT_EQ(panel.serial, "Not connected to USB!");
  EXPECT_EQ(panel.serialColor, SerialTextColor::Red);
  EXPECT_EQ(panel.tag, "No USB connection.");
  EXPECT_TRUE(platform.ioCalls.empty());
}

TEST_F(StatusCycleTest, RepliesShorterThanTheRecordAreNoReply) {
  reply({0xEF, 0xBE, 0xAB, 0x00, 0, 0, 0, 0});
  for (const std::size_t length : {1u, 2u, 7u}) {
    SCOPED_TRACE(length);
    platform.bytesReturned = static_cast<DWORD>(length);
    tick(10);
    EXPECT_EQ(panel.serial, "Not connected to USB!");
    EXPECT_EQ(panel.width, "0,000uS");
    EXPECT_EQ(panel.code, "0x0");
  }
  platform.bytesReturned.reset();
  tick(10);
  EXPECT_EQ(panel.serial, "USB s/n: 11255535");
}

// A device that answers every command within its bound, however slowly, is shown as it answers:
// its values and its serial number, never zeros and never red. Its ticks stretch, and the serial
// number is read once a second by the clock, so on every tick.
TEST_F(StatusCycleTest, ASlowDeviceIsShownAsItAnswers) {
  for (const auto delay : {500ms, 950ms, StatusCycle::kCommandBound}) {
    SCOPED_TRACE(delay.count());
    start();
    reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
    answerAfter(delay);
    ASSERT_TRUE(clock->advance(30s, kCycleThreads));
    EXPECT_EQ(panel.widths, std::vector<std::string>{"1,230uS"});
    EXPECT_EQ(panel.serials, std::vector<std::string>{"USB s/n: 31592"});
    const std::vector<int> minors = commandMinors();
    const auto serialReads = std::count(minors.begin(), minors.end(), 10);
    EXPECT_GE(serialReads, 10) << "about once a second: every tick holds one";
    platform.ioCalls.clear();
  }
}

// A device whose replies come after their bound gets no answer, even if they come at last; and
// one that never replies at all. From the first command past its bound, the serial label turns
// red at once: the serial refresh due by then has no answer either.
TEST_F(StatusCycleTest, ACommandPastItsBoundIsNoAnswerAndTurnsTheSerialLabelRedAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    bool returns;
  };
  auto gate = std::make_shared<test_support::StuckCall>();
  const Case cases[] = {
      {"replies 1 ms too late", [this] { answerAfter(StatusCycle::kCommandBound + 1ms); }, true},
      {"replies after 5 s", [this] { answerAfter(5s); }, true},
      {"never returns",
       [this, gate] {
         threadLeftStuck = true;
         platform.beforeDeviceIo = [gate] {
           const std::shared_ptr<test_support::StuckCall> held = gate;  // outlives this hook
           held->enter();
         };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endCycle();
    fake::reset();
    platform.deviceName = std::string("/dev/sim\0", 9);
    platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
    start();
    reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
    tick(13);
    ASSERT_EQ(panel.serial, "USB s/n: 31592");
    ASSERT_EQ(panel.width, "1,230uS");

    c.fault();
    const TickClock::Time missedAt = clock->now() + StatusCycle::kTickPeriod;  // tick 14's read
    const int threads = c.returns ? kCycleThreads : 1;  // a stuck thread sleeps on no clock
    ASSERT_TRUE(clock->advance(StatusCycle::kTickPeriod, threads));
    if (!c.returns) {
      ASSERT_TRUE(gate->waitForEntry(10s));
    }
    ASSERT_TRUE(clock->advance(StatusCycle::kCommandBound, threads));
    EXPECT_EQ(panel.width, "1,230uS") << "within its bound it is still the device's turn";
    EXPECT_EQ(panel.serial, "USB s/n: 31592");
    ASSERT_TRUE(clock->advance(1ms, threads));
    EXPECT_EQ(panel.width, "0,000uS");
    EXPECT_EQ(panel.code, "0x0");
    EXPECT_EQ(panel.serial, "Not connected to USB!");
    EXPECT_EQ(panel.serialColor, SerialTextColor::Red);
    ASSERT_FALSE(panel.serialTimes.empty());
    EXPECT_LE(panel.serialTimes.back() - missedAt, StatusCycle::kCommandBound + 1ms);

    // However long it goes on, nothing else shows and no command runs beside the one out.
    const std::size_t callsBefore = platform.ioCalls.size();
    ASSERT_TRUE(clock->advance(20s, threads));
    EXPECT_EQ(panel.widths.back(), "0,000uS");
    EXPECT_EQ(panel.serials.back(), "Not connected to USB!");
    if (!c.returns) {
      EXPECT_EQ(platform.ioCalls.size(), callsBefore);
    }
    EXPECT_EQ(std::count(panel.widths.begin(), panel.widths.end(), "1,230uS"), 1)
        << "a reply past its bound never shows";
  }
}

// On a clock whose sleeps end a step early (Windows' tick count), a tick starts a moment before its
// beat, and the command's bound ends a moment before the tenth beat after it. A driver that hangs
// on the port read right after a serial refresh, with no beat counted since, still turns the
// serial label red as that bound ends, not a second later.
TEST_F(StatusCycleTest, OnAClockThatWakesEarlyAHangRightAfterASerialRefreshTurnsRedAtItsBound) {
  start(10ms);
  reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
  tick(9);
  // Tick 10: its serial number in time, then a port read that comes back only after 5 s.
  auto calls = std::make_shared<std::atomic<int>>(0);  // outlives this body, as the hook may
  platform.beforeDeviceIo = [this, calls] {
    if (++*calls == 2) clock->sleepUntil(clock->now() + 5s);
  };
  tick();
  ASSERT_EQ(panel.serial, "USB s/n: 31592");
  const TickClock::Time readAt = clock->now() - 10ms;  // tick 10 began a step before its beat
  ASSERT_TRUE(clock->advance(StatusCycle::kCommandBound + 10ms, kCycleThreads));
  EXPECT_EQ(panel.serial, "Not connected to USB!");
  ASSERT_FALSE(panel.serialTimes.empty());
  EXPECT_LE(panel.serialTimes.back() - readAt, StatusCycle::kCommandBound + 10ms);
}

// The device answers again: the next serial refresh comes at once, since a second's beats have
// passed, and shows the number; the values follow in the same tick.
TEST_F(StatusCycleTest, AfterAHangTheNextTickShowsTheDeviceAgain) {
  reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
  tick(3);
  // Shared with the hook, which a cycle thread may still run after this test's body has ended.
  auto hang = std::make_shared<std::atomic<bool>>(true);
  platform.beforeDeviceIo = [this, hang] {
    if (*hang) clock->sleepUntil(clock->now() + 3s);
  };
  tick();
  ASSERT_TRUE(clock->advance(StatusCycle::kCommandBound + 1ms, kCycleThreads));
  ASSERT_EQ(panel.serial, "Not connected to USB!");
  *hang = false;
  const std::size_t callsBefore = platform.ioCalls.size();
  ASSERT_TRUE(clock->advance(2s, kCycleThreads));  // the hung call returns, late
  ASSERT_GT(platform.ioCalls.size(), callsBefore + 1);
  EXPECT_EQ(platform.ioCalls[callsBefore + 1].input[3], 10) << "the first tick after it reads the serial number";
  EXPECT_EQ(panel.serial, "USB s/n: 31592");
  EXPECT_EQ(panel.serialColor, SerialTextColor::ButtonText);
  EXPECT_EQ(panel.width, "1,230uS");
}

// Faults that come and go: some commands come back past their bound, the others at once. Each
// command with no answer turns the serial label red, and the serial refresh is still sent once a
// second by the clock: never sooner than ten beats after the one before, and at the first tick
// after ten beats, which waits at most for the tick under way. When the faults stop, the number
// comes back with the first tick after the last late command.
TEST_F(StatusCycleTest, FaultsThatComeAndGoStillSendTheSerialRefreshOnceASecond) {
  using Time = TickClock::Time;
  const Time late = StatusCycle::kCommandBound + 250ms;  // an unanswered command comes back then
  struct Pattern {
    const char* name;
    // Whether command `index` (from 0), the serial command or not, started `since` into the
    // faults, is left unanswered.
    std::function<bool(int index, bool serial, Time since)> unanswered;
    bool serialAnswered;  // some serial commands answer meanwhile
  };
  const Pattern patterns[] = {
      {"every 2nd command", [](int i, bool, Time) { return i % 2 == 1; }, true},
      {"every 3rd command", [](int i, bool, Time) { return i % 3 == 2; }, true},
      {"every 5th command", [](int i, bool, Time) { return i % 5 == 4; }, true},
      {"every 10th command", [](int i, bool, Time) { return i % 10 == 9; }, true},
      {"every 11th command", [](int i, bool, Time) { return i % 11 == 10; }, true},
      {"what comes in 0.1 s of every 1.5 s", [](int, bool, Time since) { return since % 1500ms < 100ms; }, true},
      {"what comes in 0.3 s of every 1.5 s", [](int, bool, Time since) { return since % 1500ms < 300ms; }, true},
      {"every serial command", [](int, bool serial, Time) { return serial; }, false},
      {"every 2nd serial command", [](int i, bool serial, Time) { return serial && i % 4 < 2; }, true},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    start();
    reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
    tick(13);
    ASSERT_EQ(panel.serial, "USB s/n: 31592");
    struct Driver {
      std::mutex mutex;
      bool faulty = true;
      int index = 0, serialIndex = 0;
      std::vector<Time> serialSent;
    };
    auto driver = std::make_shared<Driver>();  // outlives this body, as the hook may
    const Time faultsFrom = clock->now();
    platform.beforeReply = [this, driver, faultsFrom, late, unanswered = p.unanswered](const std::vector<std::uint8_t>& in) {
      const bool serial = in.size() > 3 && in[3] == 10;
      const Time now = clock->now();
      bool stall = false;
      {
        const std::lock_guard lock(driver->mutex);
        if (serial) driver->serialSent.push_back(now);
        if (driver->faulty) stall = unanswered(serial ? driver->serialIndex++ : driver->index++, serial, now - faultsFrom);
      }
      if (stall) clock->sleepUntil(now + late);
    };
    const Time faultsFor = 60s;
    ASSERT_TRUE(clock->advance(faultsFor, kCycleThreads));
    std::vector<Time> sent;
    {
      const std::lock_guard lock(driver->mutex);
      driver->faulty = false;
      sent = driver->serialSent;
    }
    ASSERT_GE(sent.size(), 2u);
    for (std::size_t i = 1; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_GE(sent[i] - sent[i - 1], StatusCycle::kCommandBound) << "not sooner than once a second";
      EXPECT_LE(sent[i] - sent[i - 1], 2 * late + StatusCycle::kTickPeriod)
          << "the refresh waits for no more than the tick under way, its two commands late";
    }
    const auto perSecond = static_cast<double>(sent.size()) / std::chrono::duration<double>(faultsFor).count();
    EXPECT_GE(perSecond, 1.0 / std::chrono::duration<double>(2 * late + StatusCycle::kTickPeriod).count());
    std::printf("  %-36s %3zu serial commands in %llds, %.2f per ten beats\n", p.name, sent.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(faultsFor).count()),
                perSecond);
    const auto red = std::count(panel.serials.begin(), panel.serials.end(), "Not connected to USB!");
    const auto numbers = std::count(panel.serials.begin(), panel.serials.end(), "USB s/n: 31592");
    EXPECT_GE(red, 1) << "a command with no answer turns the label red";
    if (p.serialAnswered) {
      EXPECT_GE(numbers, 2) << "an answered refresh shows the number again";
    } else {
      EXPECT_EQ(numbers, 1) << "only the number from before the faults";
    }

    // The faults stop: the number is back in the first tick after the last late command, the tick
    // the values come back in or the next (when the late one was the serial command itself).
    const std::size_t serialsBefore = panel.serials.size(), widthsBefore = panel.widths.size();
    ASSERT_TRUE(clock->advance(late + StatusCycle::kTickPeriod, kCycleThreads));
    EXPECT_EQ(panel.serial, "USB s/n: 31592");
    EXPECT_EQ(panel.serialColor, SerialTextColor::ButtonText);
    EXPECT_EQ(panel.width, "1,230uS");
    if (panel.serials.size() > serialsBefore && panel.widths.size() > widthsBefore) {
      EXPECT_LE(panel.serialTimes.back(), panel.widthTimes.back() + StatusCycle::kTickPeriod)
          << "the number a tick after the width at the latest";
    }
    platform.beforeReply = nullptr;
  }
}

// A panel that was stopped (a suspended session, kill -STOP, a debugger) and goes on again finds
// its command far past its bound by the clock, though the driver answered in time: the driver is
// not blamed. A driver that still does not answer gets a whole bound from the resume.
TEST_F(StatusCycleTest, TimeThePanelWasStoppedIsNotTheDevicesFault) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
  };
  struct Case {
    const char* name;
    TickClock::Time answersAfter;  // on the clock; 0 = when the gate opens
    TickClock::Time stoppedAfter;  // into the command
    bool answersAtAll;
  };
  const Case cases[] = {
      {"answers in 0.5 s", 500ms, 200ms, true},
      {"answers in 50 ms", 50ms, 20ms, true},
      {"answers in 0.95 s", 950ms, 900ms, true},
      {"holds the reply until the panel goes on", 0ms, 20ms, true},
      {"never answers", 0ms, 20ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
    tick(13);
    ASSERT_EQ(panel.serial, "USB s/n: 31592");
    auto gate = std::make_shared<Gate>();  // outlives this body, as the hook may
    const bool onClock = c.answersAfter > 0ms;
    if (onClock) {
      answerAfter(c.answersAfter);
    } else {
      platform.beforeDeviceIo = [gate] {
        const std::shared_ptr<Gate> held = gate;  // outlives this hook
        std::unique_lock lock(held->mutex);
        held->entered = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->open; });
      };
    }
    const int threads = onClock ? kCycleThreads : 1;  // one held at the gate sleeps on no clock
    ASSERT_TRUE(clock->advance(StatusCycle::kTickPeriod, threads));
    if (!onClock) {
      std::unique_lock lock(gate->mutex);
      ASSERT_TRUE(gate->changed.wait_for(lock, 10s, [&] { return gate->entered; }));
    }
    ASSERT_TRUE(clock->advance(c.stoppedAfter, threads));
    ASSERT_TRUE(clock->jump(5s, threads));  // stopped for five seconds, then going on
    if (!onClock && c.answersAtAll) {
      {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
      }
      ASSERT_TRUE(clock->settle(kCycleThreads));
    }
    if (!c.answersAtAll) {
      threadLeftStuck = true;
      ASSERT_TRUE(clock->advance(StatusCycle::kCommandBound, threads));
      EXPECT_EQ(panel.serial, "USB s/n: 31592") << "a whole bound from the resume";
      ASSERT_TRUE(clock->advance(1ms, threads));
      EXPECT_EQ(panel.serial, "Not connected to USB!");
      EXPECT_EQ(panel.width, "0,000uS");
      continue;
    }
    ASSERT_TRUE(clock->advance(3s, kCycleThreads));
    EXPECT_EQ(std::count(panel.widths.begin(), panel.widths.end(), "0,000uS"), 0);
    EXPECT_EQ(std::count(panel.serials.begin(), panel.serials.end(), "Not connected to USB!"), 0);
    EXPECT_EQ(panel.width, "1,230uS");
    EXPECT_EQ(panel.serial, "USB s/n: 31592");
  }
}

// Each command has a bound of its own: one that answers in time is shown, whatever the other
// command of its tick does.
TEST_F(StatusCycleTest, AReplyWithinItsBoundShowsWhateverTheOtherCommandOfItsTickDoes) {
  reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
  tick(9);
  ASSERT_EQ(panel.width, "1,230uS");

  // Tick 10: the serial number in time, then a port read that comes back after 5 s.
  auto calls = std::make_shared<std::atomic<int>>(0);  // outlives this body, as the hook may
  platform.beforeDeviceIo = [this, calls] {
    if (++*calls == 2) clock->sleepUntil(clock->now() + 5s);
  };
  tick();
  EXPECT_EQ(panel.serials, std::vector<std::string>{"USB s/n: 31592"}) << "shown before the read hangs";
  ASSERT_TRUE(clock->advance(5s, kCycleThreads));
  EXPECT_EQ(panel.widths, (std::vector<std::string>{"1,230uS", "0,000uS", "1,230uS"}));
  EXPECT_EQ(panel.serials, (std::vector<std::string>{"USB s/n: 31592", "Not connected to USB!", "USB s/n: 31592"}));

  // Tick 10: a serial number that comes back after 5 s, then a port read in time.
  start();
  tick(9);
  *calls = 0;
  platform.beforeDeviceIo = [this, calls] {
    if (++*calls == 1) clock->sleepUntil(clock->now() + 5s);
  };
  reply({0x68, 0x7C, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(clock->advance(StatusCycle::kTickPeriod + 5s, kCycleThreads));
  EXPECT_EQ(panel.widths, (std::vector<std::string>{"1,230uS", "0,000uS", "1,240uS"}))
      << "the read that followed the late serial number answered in time";
  EXPECT_EQ(panel.serials, (std::vector<std::string>{"Not connected to USB!", "USB s/n: 31848"}));
}

// A steady instrument hands the window nothing after what it first shows: no wake-up between
// changes. A warm-up hands over once a second, as its count-down moves.
TEST_F(StatusCycleTest, TheWindowIsWokenOnlyWhenThePanelChanges) {
  reply({0x68, 0x7B, 0, 0, 0, 0, 0, 0});
  tick(10);
  EXPECT_EQ(wakes.load(), 2) << "the first status, then the first serial number";
  tick(300);
  EXPECT_EQ(wakes.load(), 2);
  reply({0x68, 0x7C, 0, 0, 0, 0, 0, 0});
  tick();
  EXPECT_EQ(wakes.load(), 3);
  reply({0x80, 0x05, 0, 0, 0, 0, 0, 0});
  tick(100);  // ten seconds: 86 on the first warming tick, then each second one less, to 76
  EXPECT_EQ(wakes.load(), 3 + 11 + 1) << "and once for the serial number the same bytes make";
}

}  // namespace
