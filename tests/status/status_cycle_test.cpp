// The status cycle without any window: a recording panel, the tick's commands run in place over
// fake device calls, and the real command thread against device calls that block; so every front
// end's shared tick logic tests in microseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "stuck_call.h"
#include "platform/io_deadline.h"
#include "status/command_thread.h"
#include "status/status_cycle.h"

using namespace quorvane;

namespace {

class RecordingPanel final : public StatusPanel {
 public:
  std::string width, code, warmingCaption = "Warming up...", serial = "Checking for USB...", tag;
  bool powerOff = false, warming = false;
  SerialTextColor serialColor = SerialTextColor::ButtonText;
  int serialWrites = 0;

  void setWidthText(const std::string& text) override { width = text; }
  void setWidthCodeText(const std::string& text) override { code = text; }
  void setPowerOffVisible(bool visible) override { powerOff = visible; }
  void setWarmingUpVisible(bool visible) override { warming = visible; }
  std::string warmingUpCaption() const override { return warmingCaption; }
  void setWarmingUpCaption(const std::string& text) override { warmingCaption = text; }
  void setSerialNumberText(const std::string& text, SerialTextColor color) override {
    serial = text;
    serialColor = color;
    ++serialWrites;
  }
  void setSerialLabelTag(const std::string& text) override { tag = text; }
  std::string decimalSeparator() const override { return separator; }

  std::string separator = ",";  // not the C locale's, so a test sees that the panel's is used
};

// Runs each tick's commands at once, in place, and hands the outcome straight back.
class InPlaceWorker final : public DeviceWorker {
 public:
  StatusCycle* cycle = nullptr;
  TickCommands commands;
  TickLedger ledger;
  WindowTick windowTick(double now) override {
    const WindowTick tick = ledger.windowTick(now, true);
    if (tick.kind == WindowTick::Kind::Started) {
      const TickOutcome outcome = commands.run(tick.job);
      if (ledger.finish(tick.job.id)) cycle->commandsDone(outcome);
    }
    return tick;
  }
  std::optional<TickOutcome> takeOutcome() override { return std::nullopt; }
  void withLedger(const std::function<void(TickLedger&)>& use) override { use(ledger); }
};

// Takes the jobs and keeps them; the test decides when (and whether) each one comes back, and
// whether it wakes the window or waits to be taken.
class HeldWorker final : public DeviceWorker {
 public:
  std::vector<TickJob> started;
  std::optional<TickOutcome> finished;
  TickLedger ledger;
  WindowTick windowTick(double now) override {
    const WindowTick tick = ledger.windowTick(now, true);
    if (tick.kind == WindowTick::Kind::Started) {
      finished.reset();
      started.push_back(tick.job);
    }
    return tick;
  }
  std::optional<TickOutcome> takeOutcome() override { return std::exchange(finished, std::nullopt); }
  void withLedger(const std::function<void(TickLedger&)>& use) override { use(ledger); }
};

// A cycle of its own, for a case of a table that starts from a newly opened window.
struct FreshCycle {
  explicit FreshCycle(std::function<double()> clock) : cycle(worker, panel, std::move(clock)) {
    worker.cycle = &cycle;
  }
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) cycle.tmrUpdate_Timer();
  }

  RecordingPanel panel;
  InPlaceWorker worker;
  StatusCycle cycle;
};

class StatusCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    platform.deviceName = std::string("/dev/sim\0", 9);
    platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
    worker.cycle = &cycle;
  }
  void reply(std::vector<std::uint8_t> bytes) { platform.replyData = std::move(bytes); }
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) cycle.tmrUpdate_Timer();
  }

  fake::Platform& platform = fake::platform();
  RecordingPanel panel;
  double now = 500.0;
  InPlaceWorker worker;
  StatusCycle cycle{worker, panel, [this] { return now; }};
};

TEST_F(StatusCycleTest, EveryTenthTickReadsTheSerialNumberBeforeThePorts) {
  reply({0x00, 0x7B, 0, 0, 0, 0, 0, 0});  // the same bytes answer both commands
  tick(20);
  std::vector<int> minors;
  for (const fake::DeviceIoCall& call : platform.ioCalls) minors.push_back(call.input[3]);
  std::vector<int> expected(9, 0);
  expected.insert(expected.end(), {10, 0});
  expected.insert(expected.end(), 9, 0);
  expected.insert(expected.end(), {10, 0});
  EXPECT_EQ(minors, expected);
  EXPECT_EQ(cycle.tickCounter(), 0);
  EXPECT_EQ(panel.serial, "USB s/n: 31488");
  EXPECT_EQ(panel.width, "1,230uS") << "the panel's decimal separator";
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
    FreshCycle fresh([this] { return now; });
    fresh.panel.separator = ".";
    reply({c.byte0, c.byte1, 0, 0, 0, 0, 0, 0});
    fresh.tick();
    EXPECT_EQ(fresh.panel.width, c.width);
    EXPECT_EQ(fresh.panel.code, c.code);
    EXPECT_EQ(fresh.panel.powerOff, c.powerOff);
    EXPECT_EQ(fresh.panel.warming, c.warming);
  }
}

TEST_F(StatusCycleTest, TheSerialNumberShowsOnTheTenthTickAndNotBefore) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* caption;
  };
  const Case cases[] = {
      {{0x7B, 0x00, 0x00, 0x00}, "USB s/n: 123"},
      {{0x00, 0x80, 0x00, 0x00}, "USB s/n: 32768"},
      {{0xFF, 0xFF, 0xFF, 0x7F}, "USB s/n: 2147483647"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "USB s/n: 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    FreshCycle fresh([this] { return now; });
    reply(c.bytes);
    fresh.tick(9);
    EXPECT_EQ(fresh.panel.serial, "Checking for USB...");
    EXPECT_EQ(fresh.panel.serialWrites, 0);
    fresh.tick();
    EXPECT_EQ(fresh.panel.serial, c.caption);
    EXPECT_EQ(fresh.panel.serialColor, SerialTextColor::ButtonText);
  }
}

TEST_F(StatusCycleTest, WarmUpCountsDownAndPowerOffResetsIt) {
  reply({0x80, 0x05});
  tick();
  EXPECT_TRUE(panel.warming);
  EXPECT_EQ(panel.warmingCaption, "Warming up... 86");
  now += 40.2;
  tick();
  EXPECT_EQ(panel.warmingCaption, "Warming up... 45");
  EXPECT_NE(cycle.WarmUpStart, 0.0);

  reply({0x90, 0x05});
  tick();
  EXPECT_TRUE(panel.powerOff);
  EXPECT_FALSE(panel.warming);
  EXPECT_EQ(cycle.WarmUpStart, 0.0);

  reply({0x80, 0x05});
  now += 100;
  tick();
  EXPECT_FALSE(panel.powerOff);
  EXPECT_EQ(panel.warmingCaption, "Warming up... 86");
}

TEST_F(StatusCycleTest, WarmUpShowsEverySecondFrom86DownToZeroAndStaysAtZero) {
  reply({0x80, 0x00});
  const double start = now;
  tick();
  EXPECT_EQ(panel.warmingCaption, "Warming up... 86");
  EXPECT_TRUE(panel.warming);
  // Ten ticks a second for 90 seconds: every second from 85 down to 0 shows, in order.
  std::vector<std::string> shown;
  for (int i = 1; i <= 900; ++i) {
    now = start + i * 0.1;
    tick();
    if (shown.empty() || shown.back() != panel.warmingCaption) shown.push_back(panel.warmingCaption);
  }
  std::vector<std::string> expected;
  for (int second = 85; second >= 0; --second) expected.push_back("Warming up... " + std::to_string(second));
  EXPECT_EQ(shown, expected);
  now += 500.0;
  tick();
  EXPECT_EQ(panel.warmingCaption, "Warming up... 0");
  EXPECT_TRUE(panel.warming);
}

TEST_F(StatusCycleTest, WarmUpStartsAgainAfterTheBitClears) {
  reply({0x80, 0x00});
  tick();
  now += 30.5;
  tick();
  EXPECT_EQ(panel.warmingCaption, "Warming up... 55");
  reply({0x00, 0x00});
  tick();
  EXPECT_FALSE(panel.warming);
  EXPECT_EQ(cycle.WarmUpStart, 0.0);
  now += 3.0;
  reply({0x80, 0x00});
  tick();
  EXPECT_EQ(panel.warmingCaption, "Warming up... 86");
}

TEST_F(StatusCycleTest, TheTickCounterCountsEveryTickWhateverTheWarmUpState) {
  const std::uint8_t states[] = {0x10, 0x80, 0x00, 0x90, 0x80, 0x00, 0x10};
  int ticks = 0;
  for (const std::uint8_t byte0 : states) {
    reply({byte0, 0x00});
    tick();
    ++ticks;
    EXPECT_EQ(cycle.tickCounter(), ticks % 10);
  }
  tick(3);
  EXPECT_EQ(cycle.tickCounter(), 0);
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
  for (const std::size_t length : {1u, 2u, 7u}) {
    SCOPED_TRACE(length);
    reply({0xEF, 0xBE, 0xAB, 0x00, 0, 0, 0, 0});
    platform.bytesReturned = static_cast<DWORD>(length);
    cycle.setTickCounter(0);
    tick(10);
    EXPECT_EQ(panel.serial, "Not connected to USB!");
    EXPECT_EQ(panel.width, "0,000uS");
    EXPECT_EQ(panel.code, "0x0");
  }
  platform.bytesReturned.reset();
  tick(10);
  EXPECT_EQ(panel.serial, "USB s/n: 11255535");
}

class HeldStatusCycleTest : public ::testing::Test {
 protected:
  TickOutcome outcomeOf(std::size_t job, std::vector<std::uint8_t> serial, std::vector<std::uint8_t> status) {
    TickOutcome outcome;
    outcome.id = worker.started.at(job).id;
    outcome.refreshSerial = worker.started.at(job).refreshSerial;
    std::copy(serial.begin(), serial.end(), outcome.serialReply.Bytes.begin());
    std::copy(status.begin(), status.end(), outcome.statusReply.Bytes.begin());
    return outcome;
  }
  // The job's outcome wakes the window, as the command thread does, unless the window gave up on it.
  void finish(std::size_t job, std::vector<std::uint8_t> serial, std::vector<std::uint8_t> status) {
    const TickOutcome outcome = outcomeOf(job, std::move(serial), std::move(status));
    if (worker.ledger.finish(outcome.id)) cycle.commandsDone(outcome);
  }
  // The job's outcome changes nothing, and waits for the window's next tick to take it.
  void finishQuietly(std::size_t job, std::vector<std::uint8_t> serial, std::vector<std::uint8_t> status) {
    const TickOutcome outcome = outcomeOf(job, std::move(serial), std::move(status));
    if (worker.ledger.finish(outcome.id)) worker.finished = outcome;
  }

  RecordingPanel panel;
  double now = 500.0;
  HeldWorker worker;
  StatusCycle cycle{worker, panel, [this] { return now; }};
};

TEST_F(HeldStatusCycleTest, TicksWaitForCommandsWithinTheirBudgetAndStartNoSecondOne) {
  cycle.tmrUpdate_Timer();
  ASSERT_EQ(worker.started.size(), 1u);
  for (int i = 0; i < 9; ++i) {
    now += 0.1;
    cycle.tmrUpdate_Timer();
  }
  EXPECT_EQ(worker.started.size(), 1u) << "no command starts while one runs";
  EXPECT_EQ(cycle.tickCounter(), 1) << "a waiting tick is not counted, as a blocked one was not";
  EXPECT_EQ(panel.width, "") << "nothing shown yet";

  finish(0, {}, {0x68, 0x7B});
  EXPECT_EQ(panel.width, "1,230uS");
  EXPECT_EQ(panel.code, "0xD");
  EXPECT_FALSE(cycle.waitingForDevice());
}

TEST_F(HeldStatusCycleTest, AnOutcomeLeftForTheNextTickIsShownBeforeThatTickStartsItsCommands) {
  cycle.tmrUpdate_Timer();
  finishQuietly(0, {}, {0x68, 0x7B});
  EXPECT_EQ(panel.width, "") << "not shown until the window looks";
  now += 0.1;
  cycle.tmrUpdate_Timer();
  EXPECT_EQ(panel.width, "1,230uS");
  ASSERT_EQ(worker.started.size(), 2u) << "the tick that takes it starts its own commands";
  EXPECT_EQ(cycle.tickCounter(), 2);

  // A window held up past the budget still shows what the worker finished within it.
  now += 2 * StatusCycle::kTickBudgetSeconds;
  finishQuietly(1, {}, {0x00, 0x05});
  cycle.tmrUpdate_Timer();
  EXPECT_EQ(panel.width, "0,050uS");
  EXPECT_EQ(worker.started.size(), 3u);

  // The window's own look, when the worker wakes it, finds the outcome the same way.
  finishQuietly(2, {}, {0x00, 0x06});
  EXPECT_TRUE(cycle.showFinishedCommands());
  EXPECT_EQ(panel.width, "0,060uS");
  EXPECT_TRUE(cycle.showFinishedCommands()) << "nothing out, nothing to show";
  EXPECT_EQ(worker.started.size(), 3u);
}

TEST_F(HeldStatusCycleTest, CommandsPastTheirBudgetCountAsNoAnswerAndTheirLateOutcomeIsDropped) {
  cycle.setTickCounter(9);  // the next tick refreshes the serial number too
  cycle.tmrUpdate_Timer();
  ASSERT_EQ(worker.started.size(), 1u);
  EXPECT_TRUE(worker.started[0].refreshSerial);
  now += StatusCycle::kTickBudgetSeconds;
  cycle.tmrUpdate_Timer();
  EXPECT_EQ(panel.serial, "Not connected to USB!");
  EXPECT_EQ(panel.serialColor, SerialTextColor::Red);
  EXPECT_EQ(panel.width, "0,000uS");
  EXPECT_EQ(panel.code, "0x0");
  EXPECT_FALSE(cycle.waitingForDevice());

  // The worker is still stuck: every tick counts on, and shows no answer, without a new command.
  for (int i = 0; i < 10; ++i) {
    now += 0.1;
    cycle.tmrUpdate_Timer();
  }
  EXPECT_EQ(worker.started.size(), 1u);
  EXPECT_EQ(cycle.tickCounter(), 0);
  EXPECT_EQ(panel.serialWrites, 2);

  finish(0, {0x7B, 0, 0, 0}, {0x68, 0x7B});
  EXPECT_EQ(panel.serial, "Not connected to USB!") << "a late outcome changes nothing";
  EXPECT_EQ(panel.width, "0,000uS");

  cycle.tmrUpdate_Timer();
  ASSERT_EQ(worker.started.size(), 2u) << "the freed worker takes the next tick";
  finish(1, {}, {0x68, 0x7B});
  EXPECT_EQ(panel.width, "1,230uS");
}

TEST(CommandThreadTest, AWindowNeverWaitsForARegistryReadThatBlocks) {
  fake::reset();
  fake::Platform& platform = fake::platform();
  platform.deviceName = std::string("/dev/sim\0", 9);
  auto gate = std::make_shared<test_support::StuckCall>();
  // Never opened: the thread stays stuck for good, as on a dead file system.
  platform.beforeRegistryOpen = [gate] {
    const std::shared_ptr<test_support::StuckCall> held = gate;  // outlives this hook
    held->enter();
  };

  RecordingPanel panel;
  double now = 500.0;
  auto thread = std::make_unique<CommandThread>([] {}, [&now] { return now; });
  StatusCycle cycle(*thread, panel, [&now] { return now; });
  cycle.tmrUpdate_Timer();
  ASSERT_TRUE(gate->waitForEntry(std::chrono::seconds(10)));
  // Every tick returns at once; past the budget the panel shows no device, and the window can go
  // without waiting for the stuck thread.
  for (int i = 0; i < 20; ++i) {
    now += 0.1;
    cycle.tmrUpdate_Timer();
  }
  EXPECT_EQ(panel.width, "0,000uS");
  EXPECT_EQ(panel.serial, "Not connected to USB!");
  thread.reset();
}

TEST(CommandThreadTest, RunsTheSerialRefreshThenTheReadUnderOneDeadline) {
  fake::reset();
  fake::Platform& platform = fake::platform();
  platform.deviceName = std::string("/dev/sim\0", 9);
  platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
  platform.replyData = {0x68, 0x7B, 0, 0, 0, 0, 0, 0};
  std::vector<std::optional<platform::IoClock::time_point>> deadlines;
  platform.beforeDeviceIo = [&deadlines] { deadlines.push_back(platform::IoDeadline::current()); };

  std::mutex mutex;
  std::condition_variable woken;
  bool done = false;
  CommandThread thread(
      [&] {
        const std::lock_guard lock(mutex);
        done = true;
        woken.notify_all();
      },
      [] { return 500.0; });
  thread.withLedger([](TickLedger& ledger) { ledger.TickCounter = 9; });
  const WindowTick tick = thread.windowTick(500.0);
  ASSERT_EQ(tick.kind, WindowTick::Kind::Started);
  ASSERT_TRUE(tick.job.refreshSerial);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  }
  const std::optional<TickOutcome> outcome = thread.takeOutcome();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->id, tick.job.id);
  EXPECT_EQ(outcome->serialReply.Bytes[1], 0x7B);
  EXPECT_EQ(outcome->statusReply.Bytes[0], 0x68);
  ASSERT_EQ(platform.ioCalls.size(), 2u);
  EXPECT_EQ(platform.ioCalls[0].input[3], 10) << "serial first";
  EXPECT_EQ(platform.ioCalls[1].input[3], 0);
  ASSERT_EQ(deadlines.size(), 2u);
  ASSERT_TRUE(deadlines[0].has_value());
  EXPECT_EQ(deadlines[0], deadlines[1]) << "both commands share the tick's one deadline";
  EXPECT_FALSE(thread.takeOutcome().has_value()) << "an outcome is handed over once";
}

TEST(CommandThreadTest, WakesTheWindowOnlyForAnOutcomeThatCanChangeThePanel) {
  fake::reset();
  fake::Platform& platform = fake::platform();
  platform.deviceName = std::string("/dev/sim\0", 9);
  platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
  std::atomic<int> wakes{0};
  CommandThread thread([&wakes] { ++wakes; }, [] { return 500.0; });

  // Runs one tick's commands to the end and says how often the window was woken so far.
  const auto wakesAfterTick = [&](std::uint8_t byte0, std::uint8_t byte1) {
    platform.replyData = {byte0, byte1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(thread.windowTick(500.0).kind, WindowTick::Kind::Started);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<TickOutcome> outcome;
    while (!(outcome = thread.takeOutcome()) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(outcome.has_value());
    return wakes.load();
  };
  EXPECT_EQ(wakesAfterTick(0x68, 0x7B), 1);
  EXPECT_EQ(wakesAfterTick(0x68, 0x7B), 1) << "a steady outcome waits to be taken";
  EXPECT_EQ(wakesAfterTick(0x68, 0x7C), 2);
  EXPECT_EQ(wakesAfterTick(0x80, 0x05), 3);
  EXPECT_EQ(wakesAfterTick(0x80, 0x05), 4) << "the warm-up count-down moves with the clock";
}

TEST(TickLedgerTest, TheWindowLooksAtTheBudgetsEndThenEveryTickWhileCommandsAreStuck) {
  TickLedger ledger;
  EXPECT_DOUBLE_EQ(ledger.secondsToNextLook(10.0), TickLedger::kBudgetSeconds) << "nothing out";
  EXPECT_EQ(ledger.windowTick(10.0, false).kind, WindowTick::Kind::Idle) << "the worker keeps the clock";
  EXPECT_EQ(ledger.TickCounter, 0);

  const TickJob job = ledger.begin(10.0);
  EXPECT_DOUBLE_EQ(ledger.secondsToNextLook(10.25), 0.75) << "at the end of the budget";
  EXPECT_EQ(ledger.windowTick(10.5, false).kind, WindowTick::Kind::Waiting);
  EXPECT_DOUBLE_EQ(ledger.secondsToNextLook(12.0), 0.0) << "overdue: at once";

  const WindowTick givenUp = ledger.windowTick(11.0, false);
  EXPECT_EQ(givenUp.kind, WindowTick::Kind::NoAnswer);
  EXPECT_EQ(givenUp.job.id, job.id) << "the tick that ran out shows as unanswered, uncounted";
  EXPECT_DOUBLE_EQ(ledger.secondsToNextLook(11.0), TickLedger::kPeriodSeconds);
  const WindowTick stuck = ledger.windowTick(11.1, false);
  EXPECT_EQ(stuck.kind, WindowTick::Kind::NoAnswer);
  EXPECT_GT(stuck.job.id, job.id) << "each later tick is counted as a tick of its own";
  EXPECT_TRUE(ledger.busy());
  EXPECT_FALSE(ledger.waiting());

  EXPECT_FALSE(ledger.finish(job.id)) << "its outcome comes too late to show";
  EXPECT_FALSE(ledger.busy());
  EXPECT_DOUBLE_EQ(ledger.secondsToNextLook(11.2), TickLedger::kBudgetSeconds);
  const TickJob next = ledger.begin(11.2);
  EXPECT_GT(next.id, stuck.job.id);
  EXPECT_FALSE(ledger.finish(job.id)) << "an old tick's outcome is never taken for the one out";
  EXPECT_TRUE(ledger.finish(next.id));
}

TEST(CommandThreadTest, KeepsTheClockItselfAndWakesTheWindowOnlyForChanges) {
  fake::reset();
  fake::Platform& platform = fake::platform();
  platform.deviceName = std::string("/dev/sim\0", 9);
  platform.createFile = [](const std::string&) { return reinterpret_cast<HANDLE>(std::intptr_t{8}); };
  platform.replyData = {0x68, 0x7B, 0, 0, 0, 0, 0, 0};
  // Ticks 1-22 take 24 device calls; the read of tick 23 then sticks for good, so what came
  // before stays still for the test to look at.
  auto gate = std::make_shared<test_support::StuckCall>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  platform.beforeDeviceIo = [gate, calls] {
    const std::shared_ptr<test_support::StuckCall> held = gate;  // outlives this hook
    if (++*calls == 25) held->enter();
  };

  std::atomic<int> wakes{0};
  auto now = std::make_shared<std::atomic<double>>(500.0);
  auto thread = std::make_unique<CommandThread>([&wakes] { ++wakes; }, [now] { return now->load(); });
  RecordingPanel panel;
  StatusCycle cycle(*thread, panel, [now] { return now->load(); });
  thread->keepClock();
  ASSERT_TRUE(gate->waitForEntry(std::chrono::seconds(30)));

  std::vector<int> minors;
  for (const fake::DeviceIoCall& call : platform.ioCalls) minors.push_back(call.input[3]);
  std::vector<int> expected;
  for (int tick = 1; tick <= 22; ++tick) {
    if (tick % 10 == 0) expected.push_back(10);
    expected.push_back(0);
  }
  EXPECT_EQ(minors, expected) << "ten ticks a second, each tenth one with the serial number";
  EXPECT_EQ(wakes.load(), 2) << "the first outcome and the first serial number; the rest are steady";
  EXPECT_EQ(cycle.tickCounter(), 3);
  EXPECT_FALSE(cycle.showFinishedCommands()) << "tick 23's commands are out";
  EXPECT_EQ(panel.width, "1,230uS") << "a steady outcome is there for the window's next look";
  EXPECT_EQ(panel.serial, "USB s/n: 31592") << "the serial number an unseen steady tick kept";

  // The window's watching ticks: nothing while within the budget, then no answer tick by tick,
  // counting on to the next serial refresh.
  cycle.tmrUpdate_Timer();
  EXPECT_EQ(panel.width, "1,230uS");
  now->store(501.0);
  EXPECT_EQ(cycle.millisecondsToNextLook(), 0);
  cycle.tmrUpdate_Timer();
  EXPECT_EQ(panel.width, "0,000uS");
  EXPECT_EQ(panel.serial, "USB s/n: 31592");
  EXPECT_EQ(cycle.millisecondsToNextLook(), 100);
  for (int i = 0; i < 7; ++i) cycle.tmrUpdate_Timer();
  EXPECT_EQ(panel.serial, "Not connected to USB!");
  EXPECT_EQ(cycle.tickCounter(), 0);
  thread.reset();
}

}  // namespace
