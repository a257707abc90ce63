// What usbiods-sim reads from people and tests: control lines, scenario files, its command line,
// numbers; and its two pure security decisions (who may connect, which path it may take over).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control_command.h"
#include "demo_scenario.h"
#include "hex_text.h"
#include "listening_socket.h"
#include "number_text.h"
#include "options.h"
#include "peer_policy.h"
#include "scenario.h"

namespace {

using namespace usbiods_sim;
using namespace std::chrono_literals;
using Kind = ControlCommand::Kind;

// Feeds text to the parsers and plain values to the two access decisions, then compares what comes
// back. Command, scenario and option parsing yield either a result or an error text, while the
// number and hex parsers yield just an optional value. The helpers that build expected commands
// fill in only the fields a kind uses, so comparing whole commands also shows that the other
// fields kept their defaults. Scenario text is parsed into steps that a ScenarioRunner then plays
// against time points passed in by the test, so no test has to wait.
ControlCommand command(Kind kind) {
  ControlCommand result;
  result.kind = kind;
  return result;
}

// The one number field serves width, code, serial, delay and drift, and the status code of a
// fault; the kind decides what it means.
ControlCommand withNumber(Kind kind, std::uint32_t number) {
  ControlCommand result = command(kind);
  result.number = number;
  return result;
}

ControlCommand withFlag(Kind kind, bool on) {
  ControlCommand result = command(kind);
  result.on = on;
  return result;
}

ControlCommand withStatus(std::uint8_t b0, std::uint8_t b1) {
  ControlCommand result = command(Kind::status);
  result.status0 = b0;
  result.status1 = b1;
  return result;
}

// The status stays zero for every mode but FaultMode::status, the one mode whose line takes a
// number.
ControlCommand withFault(FaultMode mode, std::uint32_t status = 0) {
  ControlCommand result = withNumber(Kind::fault, status);
  result.fault = mode;
  return result;
}

TEST(ControlCommand, ValidLines) {
  // Blanks around a line, a trailing carriage return and tabs between words are accepted. The
  // bytes of a status line are read as hex even without a prefix, so 80 means 0x80, while other
  // numbers are decimal unless they start with 0x. Several cases sit exactly on an upper limit:
  // 2047, 15, 600000 and 4294967295.
  const std::vector<std::pair<std::string, ControlCommand>> cases{
      {"ping", command(Kind::ping)},
      {"  ping \r", command(Kind::ping)},
      {"status 80 7b", withStatus(0x80, 0x7B)},
      {"status 0x0 FF", withStatus(0x00, 0xFF)},
      {"width 0", withNumber(Kind::width, 0)},
      {"width 2047", withNumber(Kind::width, 2047)},
      {"width 0x7ff", withNumber(Kind::width, 2047)},
      {"code 15", withNumber(Kind::code, 15)},
      {"power on", withFlag(Kind::power, true)},
      {"power off", withFlag(Kind::power, false)},
      {"warming on", withFlag(Kind::warming, true)},
      {"warming\toff", withFlag(Kind::warming, false)},
      {"serial 4294967295", withNumber(Kind::serial, 4294967295u)},
      {"serial 0xDEADBEEF", withNumber(Kind::serial, 0xDEADBEEF)},
      {"unplug", command(Kind::unplug)},
      {"plug", command(Kind::plug)},
      {"delay 0", withNumber(Kind::delay, 0)},
      {"delay 600000", withNumber(Kind::delay, 600000)},
      {"drift 12", withNumber(Kind::drift, 12)},
      {"state", command(Kind::state)},
      {"requests", command(Kind::requests)},
      {"clear", command(Kind::clear)},
      {"quit", command(Kind::quit)},
      {"fault none", withFault(FaultMode::none)},
      {"fault hang", withFault(FaultMode::hang)},
      {"fault garbage", withFault(FaultMode::garbage)},
      {"fault close", withFault(FaultMode::close)},
      {"fault bad-magic", withFault(FaultMode::badMagic)},
      {"fault oversize", withFault(FaultMode::oversize)},
      {"fault short", withFault(FaultMode::truncated)},
      {"fault extra", withFault(FaultMode::extra)},
      {"fault accept-close", withFault(FaultMode::acceptClose)},
      {"fault status 31", withFault(FaultMode::status, 31)},
      {"fault status 0x48F", withFault(FaultMode::status, 0x48F)},
  };
  for (const auto& [line, expected] : cases) {
    const auto parsed = parseControlCommand(line);
    // Stops before the dereference below when the line was refused.
    ASSERT_TRUE(parsed.command) << line << ": " << parsed.error;
    EXPECT_EQ(*parsed.command, expected) << line;
  }
}

TEST(ControlCommand, InvalidLinesSayWhy) {
  // Width 2048, code 16, serial 4294967296 and delay 600001 are each one past the largest accepted
  // value. Words are case-sensitive, surplus words are refused, and a fault status must be
  // nonzero. The last string is given its length because a plain literal would end at the embedded
  // null and read as a valid ping.
  const std::vector<std::string> lines{
      "",
      "   ",
      "PING",
      "pingx",
      "ping now",
      "status 80",
      "status 80 7b 00",
      "status 100 00",
      "status zz 00",
      "width 2048",
      "width -1",
      "width",
      "width 12abc",
      "code 16",
      "power",
      "power maybe",
      "serial 4294967296",
      "serial 0x",
      "delay 600001",
      "drift 99999",
      "fault",
      "fault sometimes",
      "fault status",
      "fault status 0",
      "fault status x",
      "fault hang 3",
      "fault none status",
      "unplug now",
      std::string(5000, 'a'),
      std::string("ping\0x", 6),
  };
  for (const auto& line : lines) {
    const auto parsed = parseControlCommand(line);
    EXPECT_FALSE(parsed.command) << line.substr(0, 40);
    EXPECT_FALSE(parsed.error.empty()) << line.substr(0, 40);
    EXPECT_LT(parsed.error.size(), 200u) << "an error line repeats at most a little of the input";
  }
}

// Some names differ from their enumerators, such as "short" for truncated, so both directions of
// the mapping must change together. The list is written by hand: a new mode is covered only once
// it is added here.
TEST(FaultMode, NamesRoundTrip) {
  for (const auto mode : {FaultMode::none, FaultMode::hang, FaultMode::garbage, FaultMode::close, FaultMode::badMagic,
                          FaultMode::oversize, FaultMode::truncated, FaultMode::extra, FaultMode::status,
                          FaultMode::acceptClose}) {
    EXPECT_EQ(faultModeNamed(faultModeName(mode)), mode) << faultModeName(mode);
  }
  // The lookup is case-sensitive and gives an empty result for an unknown name.
  EXPECT_FALSE(faultModeNamed("Hang"));
}

// --- numbers and hex ---

TEST(NumberText, UnsignedDecimalOrHex) {
  EXPECT_EQ(parseUnsigned("0"), 0u);
  EXPECT_EQ(parseUnsigned("123"), 123u);
  EXPECT_EQ(parseUnsigned("0x1F"), 31u);
  EXPECT_EQ(parseUnsigned("0XfF"), 255u);
  EXPECT_EQ(parseUnsigned("4294967295"), 4294967295u);
  EXPECT_EQ(parseUnsigned("0xFFFFFFFF"), 4294967295u);
  // Leading zeros do not switch to octal, which would have made this 10.
  EXPECT_EQ(parseUnsigned("0012"), 12u);
  // Values past 32 bits are refused rather than wrapped. Blanks are refused too, so a caller has
  // to trim its text first.
  for (const char* bad : {"", "-1", "+1", "4294967296", "0x100000000", "0x", "1e3", " 1", "1 ", "0x-1", "12a"}) {
    EXPECT_FALSE(parseUnsigned(bad)) << bad;
  }
  // The second argument is the largest value accepted, itself included.
  EXPECT_EQ(parseUnsigned("2047", 2047), 2047u);
  EXPECT_FALSE(parseUnsigned("2048", 2047));
}

TEST(NumberText, HexBytes) {
  // The text is hex with or without a prefix, and a value above 0xFF, such as "100", is refused
  // instead of being cut to its low byte.
  EXPECT_EQ(parseHexByte("0"), 0);
  EXPECT_EQ(parseHexByte("7f"), 0x7F);
  EXPECT_EQ(parseHexByte("0xFF"), 0xFF);
  for (const char* bad : {"", "100", "0x", "0x100", "g0", "-1"}) EXPECT_FALSE(parseHexByte(bad)) << bad;
}

TEST(NumberText, Seconds) {
  // The second argument is the limit in whole seconds, itself included: "10" passes and "10.5"
  // does not. Digits after the third decimal are dropped, not rounded, so 1.2349 gives 1234. A
  // decimal point needs digits on both sides.
  EXPECT_EQ(parseSecondsAsMilliseconds("0", 10), 0u);
  EXPECT_EQ(parseSecondsAsMilliseconds("2", 10), 2000u);
  EXPECT_EQ(parseSecondsAsMilliseconds("0.5", 10), 500u);
  EXPECT_EQ(parseSecondsAsMilliseconds("1.25", 10), 1250u);
  EXPECT_EQ(parseSecondsAsMilliseconds("1.2349", 10), 1234u);
  EXPECT_EQ(parseSecondsAsMilliseconds("10", 10), 10000u);
  for (const char* bad : {"", ".5", "1.", "-1", "1.x", "10.5", "11", "1,5", "1..2"}) {
    EXPECT_FALSE(parseSecondsAsMilliseconds(bad, 10)) << bad;
  }
}

TEST(HexText, RoundTrip) {
  const std::vector<std::uint8_t> bytes{0x00, 0x08, 0x12, 0xAB, 0xFF};
  // Output is lower case, while reading accepts either case. Empty text is a valid empty byte
  // list, but an odd number of digits is a failure.
  EXPECT_EQ(hexOf(bytes), "000812abff");
  EXPECT_EQ(bytesOfHex("000812ABff"), bytes);
  EXPECT_EQ(bytesOfHex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(bytesOfHex("abc"));
  EXPECT_FALSE(bytesOfHex("zz"));
}

// --- scenarios ---

TEST(Scenario, ParsesCommandsSleepsLoopsCommentsAndBlankLines) {
  const auto parsed = parseScenario(
      "# warming up\n"
      "\n"
      "  warming on  \r\n"
      "sleep 1.5\n"
      "\twidth 300\n"
      "sleep 2\n"
      "loop\n");
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  const auto& steps = parsed.scenario->steps;
  // Seven lines give five steps, because the comment and the blank line produce none.
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].kind, ScenarioStep::Kind::command);
  EXPECT_EQ(steps[0].command, withFlag(Kind::warming, true));
  EXPECT_EQ(steps[0].line, 3u);
  EXPECT_EQ(steps[1].kind, ScenarioStep::Kind::sleep);
  EXPECT_EQ(steps[1].duration, 1500ms);
  EXPECT_EQ(steps[2].command, withNumber(Kind::width, 300));
  EXPECT_EQ(steps[3].duration, 2000ms);
  EXPECT_EQ(steps[4].kind, ScenarioStep::Kind::loop);
  EXPECT_EQ(steps[4].line, 7u);
}

TEST(Scenario, ErrorsNameTheLine) {
  // Only the start of each message is compared, which leaves the rest free to change. A loop needs
  // a nonzero sleep before it, since repeating without one would never let time advance; "sleep 0"
  // does not count.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ping\nwidth 9999\n", "line 2: "},
      {"sleep\n", "line 1: "},
      {"sleep -1\n", "line 1: "},
      {"sleep 1s\n", "line 1: "},
      {"sleep 86401\n", "line 1: "},
      {"ping\nloop\n", "line 2: loop without a nonzero sleep"},
      {"sleep 0\nloop\n", "line 2: loop without a nonzero sleep"},
      {"# fine\n\nsleepy 2\n", "line 3: unknown command"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parseScenario(text);
    EXPECT_FALSE(parsed.scenario) << text;
    EXPECT_TRUE(parsed.error.starts_with(error)) << text << " -> " << parsed.error;
  }
  // The text is a single long comment, which would otherwise be acceptable, so only its size can
  // cause the refusal.
  EXPECT_FALSE(parseScenario(std::string(kMaxScenarioBytes + 1, '#')).scenario);
}

TEST(Scenario, TheDemoParses) {
  const auto parsed = parseScenario(demoScenarioText());
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  // Ending in a loop means that the demo repeats instead of finishing.
  EXPECT_EQ(parsed.scenario->steps.back().kind, ScenarioStep::Kind::loop);
}

// Keeps only the numbers and ignores the kind, which is enough here because the runner scenarios
// contain only width commands.
std::vector<std::uint32_t> widths(const std::vector<ControlCommand>& commands) {
  std::vector<std::uint32_t> result;
  for (const auto& each : commands) result.push_back(each.number);
  return result;
}

TEST(ScenarioRunner, RunsOnItsTimelineAndLoops) {
  auto parsed = parseScenario("width 1\nwidth 2\nsleep 1\nwidth 3\nsleep 2\nloop\n");
  ASSERT_TRUE(parsed.scenario);
  // An arbitrary fixed point: only distances from it matter, so the real clock is never read.
  const auto start = ScenarioRunner::Clock::time_point{} + 100s;
  ScenarioRunner runner(std::move(*parsed.scenario), start);

  // Commands with no sleep between them fall due together, and the call hands them out in script
  // order, stopping at the first sleep that has not yet ended.
  EXPECT_EQ(widths(runner.due(start)), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(runner.nextWake(), start + 1s);
  EXPECT_TRUE(runner.due(start + 999ms).empty());
  EXPECT_EQ(widths(runner.due(start + 1s)), (std::vector<std::uint32_t>{3}));
  // The second sleep counts from the end of the first: 1 s plus 2 s.
  EXPECT_EQ(runner.nextWake(), start + 3s);
  // Late by a little: the timeline keeps its own pace, not the late caller's.
  EXPECT_EQ(widths(runner.due(start + 3s + 200ms)), (std::vector<std::uint32_t>{1, 2}));
  // The second pass started at 3 s, so its first sleep ends at 4 s, even though the call came at
  // 3.2 s.
  EXPECT_EQ(runner.nextWake(), start + 4s);
  EXPECT_FALSE(runner.finished());
}

TEST(ScenarioRunner, FarBehindItPicksUpFromNowInsteadOfCatchingUp) {
  auto parsed = parseScenario("width 1\nsleep 1\nloop\n");
  ASSERT_TRUE(parsed.scenario);
  const auto start = ScenarioRunner::Clock::time_point{} + 100s;
  ScenarioRunner runner(std::move(*parsed.scenario), start);
  EXPECT_EQ(runner.due(start).size(), 1u);
  EXPECT_EQ(runner.due(start + 60s).size(), 1u);  // not sixty
  // After a long gap the timeline restarts at the caller's time: 60 s plus the one-second sleep is
  // 61 s.
  EXPECT_EQ(runner.nextWake(), start + 61s);
}

TEST(ScenarioRunner, EndsWithoutALoop) {
  auto parsed = parseScenario("width 1\nsleep 0.5\nwidth 2\n");
  ASSERT_TRUE(parsed.scenario);
  const auto start = ScenarioRunner::Clock::time_point{} + 100s;
  ScenarioRunner runner(std::move(*parsed.scenario), start);
  EXPECT_EQ(widths(runner.due(start)), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(widths(runner.due(start + 500ms)), (std::vector<std::uint32_t>{2}));
  // The runner counts as finished once the last command has been handed out; from then on there is
  // no wake time, and later calls return nothing.
  EXPECT_TRUE(runner.finished());
  EXPECT_FALSE(runner.nextWake());
  EXPECT_TRUE(runner.due(start + 10s).empty());
}

// --- the command line ---

ParsedOptions parse(std::vector<std::string_view> arguments) { return parseOptions(arguments); }

TEST(Options, Defaults) {
  const auto parsed = parse({"--socket", "/run/x/dev"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->socketPath, "/run/x/dev");
  // Without --control, the control path is the socket path with ".control" appended.
  EXPECT_EQ(parsed.options->controlPath, "/run/x/dev.control");
  EXPECT_EQ(parsed.options->serial, 123u);
  EXPECT_EQ(parsed.options->status0, 0);
  EXPECT_EQ(parsed.options->status1, 0);
  EXPECT_EQ(parsed.options->idleTimeoutMs, 5000u);
  EXPECT_FALSE(parsed.options->demo || parsed.options->allowAnyUser || parsed.options->unplugged);
  EXPECT_TRUE(parsed.options->registryFile.empty() && parsed.options->logFile.empty());
}

TEST(Options, Everything) {
  // An explicit --control replaces the derived path, and --status takes two hex bytes separated by
  // a comma.
  const auto parsed = parse({"--socket", "s", "--control", "c", "--serial", "0xDEADBEEF", "--status", "8c,21",
                             "--registry", "r.reg", "--scenario", "x.scn", "--log", "l.log", "--allow-any-user",
                             "--unplugged", "--idle-timeout", "250"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& options = *parsed.options;
  EXPECT_EQ(options.controlPath, "c");
  EXPECT_EQ(options.serial, 0xDEADBEEFu);
  EXPECT_EQ(options.status0, 0x8C);
  EXPECT_EQ(options.status1, 0x21);
  EXPECT_EQ(options.registryFile, "r.reg");
  EXPECT_EQ(options.scenarioFile, "x.scn");
  EXPECT_EQ(options.logFile, "l.log");
  EXPECT_TRUE(options.allowAnyUser && options.unplugged);
  EXPECT_EQ(options.idleTimeoutMs, 250u);
  // Help is accepted without --socket, which is otherwise required.
  EXPECT_TRUE(parse({"--help"}).options->help);
  EXPECT_TRUE(parse({"--socket", "s", "--demo"}).options->demo);
}

TEST(Options, Refusals) {
  // Covers missing and empty values, numbers out of range, and combinations that conflict: a demo
  // together with a scenario file, or one path used for both sockets. The idle timeout has a lower
  // bound as well as an upper one, so 5 is refused while 250 passes above.
  const std::vector<std::vector<std::string_view>> cases{
      {},
      {"--socket"},
      {"--socket", ""},
      {"--socket", "s", "--serial", "-3"},
      {"--socket", "s", "--serial", "4294967296"},
      {"--socket", "s", "--status", "12"},
      {"--socket", "s", "--status", "123,00"},
      {"--socket", "s", "--status", "00,"},
      {"--socket", "s", "--demo", "--scenario", "x"},
      {"--socket", "s", "--control", "s"},
      {"--socket", "s", "--bogus"},
      {"--socket", "s", "--log"},
      {"--socket", "s", "--idle-timeout", "5"},
      {"--socket", "s", "--idle-timeout", "3600001"},
  };
  for (const auto& arguments : cases) {
    const auto parsed = parse(arguments);
    std::string joined;
    for (const auto each : arguments) joined += std::string(each) + " ";
    EXPECT_FALSE(parsed.options) << joined;
    EXPECT_FALSE(parsed.error.empty()) << joined;
  }
}

// --- security decisions ---

TEST(PeerPolicy, OnlyOurOwnUserUnlessAnyUserIsAllowed) {
  struct Case {
    std::optional<uid_t> peer;
    uid_t own;
    bool allowAny;
    bool accepted;
  };
  // User 0 gets no exception in either direction: it is refused when the daemon runs as 1000, and
  // 1000 is refused when the daemon runs as 0. An unknown peer is refused as well, unless any user
  // is allowed.
  const Case cases[] = {
      {1000, 1000, false, true},   {1001, 1000, false, false}, {0, 1000, false, false},
      {1000, 0, false, false},     {0, 0, false, true},        {std::nullopt, 1000, false, false},
      {1001, 1000, true, true},    {std::nullopt, 0, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptPeer(c.peer, c.own, c.allowAny), c.accepted)
        << (c.peer ? std::to_string(*c.peer) : "unknown") << " vs " << c.own << (c.allowAny ? " any" : "");
  }
}

TEST(SocketPath, OnlyFreePathsAndStaleSocketsOfOursAreTaken) {
  struct Case {
    ExistingPath found;
    PathVerdict verdict;
  };
  const uid_t us = 1000;
  // Ownership is judged before the kind of file or whether it is in use, so a live socket of user
  // 1001 is otherOwner, not inUse, and a plain file of user 0 is otherOwner, not notASocket. An
  // existing path may be replaced only when it is our own socket and no longer in use.
  const Case cases[] = {
      {{false, false, 0, false}, PathVerdict::free},
      {{true, true, us, false}, PathVerdict::replaceStale},
      {{true, true, us, true}, PathVerdict::inUse},
      {{true, false, us, false}, PathVerdict::notASocket},
      {{true, true, 1001, false}, PathVerdict::otherOwner},
      {{true, true, 1001, true}, PathVerdict::otherOwner},
      {{true, false, 0, false}, PathVerdict::otherOwner},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judgeSocketPath(c.found, us), c.verdict) << describe(c.verdict);
  }
}

}  // namespace
