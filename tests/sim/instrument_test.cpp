// The simulated instrument and driver without sockets: the command table, the status bytes the
// control commands compose, the fault replies and the request record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_command.h"
#include "instrument.h"
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "platform/win_api.h"
#include "simulator.h"

namespace {

using namespace usbiods_sim;
using Bytes = std::vector<std::uint8_t>;

// Exercises the simulated device at two levels: Instrument answering one control request directly,
// and Simulator wrapping an Instrument with text commands, faults and bookkeeping. Requests are
// eight-byte records made by record(), and a direct answer pairs an error code with data bytes.
// Text commands pass through parseControlCommand into Simulator::apply, and their effect is read
// back from the status bytes, from the response of receive, or from the state and request lines.
// Each test builds its own objects, so nothing carries over between tests.
constexpr std::uint32_t kCode = usbiods::kDeviceControlCode;

// The two arguments after the minor code land in bytes 4 and 5, and the last two bytes stay zero.
// For example, record(10, 10, 0xA5, 0x5A) gives 08 12 0a 0a a5 5a 00 00.
Bytes record(std::uint8_t major, std::uint8_t minor, std::uint8_t low = 0, std::uint8_t high = 0) {
  return {usbiods::kTarget, usbiods::kModelCode, major, minor, low, high, 0, 0};
}

// The expected reply is compared whole, so a refusal must carry the right error code and also no
// data.
struct ServeCase {
  const char* name;
  std::uint32_t controlCode;
  Bytes input;
  std::uint32_t outputLength;
  DeviceReply expected;
};

TEST(Instrument, CommandTable) {
  // Status byte 0 comes before status byte 1, and the serial number goes out lowest byte first:
  // 0x12345678 becomes 78 56 34 12. The output length only ever shortens the eight-byte reply: 3
  // gives three bytes, 0 still succeeds with none, and 4096 gives eight.
  const std::vector<ServeCase> cases{
      {"read ports", kCode, record(11, 0), 8, {0, {0x8C, 0x21, 0, 0, 0, 0, 0, 0}}},
      {"read serial number", kCode, record(11, 10), 8, {0, {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}}},
      {"write ports", kCode, record(10, 10, 0xA5, 0x5A), 8, {0, {0, 0, 0, 0, 0, 0, 0, 0}}},
      {"reply cut to the output length", kCode, record(11, 10), 3, {0, {0x78, 0x56, 0x34}}},
      {"no output asked", kCode, record(11, 0), 0, {0, {}}},
      {"more output asked than there is", kCode, record(11, 0), 4096, {0, {0x8C, 0x21, 0, 0, 0, 0, 0, 0}}},
      {"extra length is not looked at", kCode, Bytes{8, 18, 11, 0, 0, 0, 5, 0}, 8, {0, {0x8C, 0x21, 0, 0, 0, 0, 0, 0}}},
      {"another control code", 0x222024, record(11, 0), 8, {ERROR_INVALID_FUNCTION, {}}},
      {"control code zero", 0, record(11, 0), 8, {ERROR_INVALID_FUNCTION, {}}},
      {"wrong target", kCode, Bytes{7, 18, 11, 0, 0, 0, 0, 0}, 8, {ERROR_INVALID_PARAMETER, {}}},
      {"wrong model code", kCode, Bytes{8, 19, 11, 0, 0, 0, 0, 0}, 8, {ERROR_INVALID_PARAMETER, {}}},
      {"seven bytes", kCode, Bytes{8, 18, 11, 0, 0, 0, 0}, 8, {ERROR_INVALID_PARAMETER, {}}},
      {"nine bytes", kCode, Bytes{8, 18, 11, 0, 0, 0, 0, 0, 0}, 8, {ERROR_INVALID_PARAMETER, {}}},
      {"no input", kCode, Bytes{}, 8, {ERROR_INVALID_PARAMETER, {}}},
      {"unknown minor", kCode, record(11, 5), 8, {ERROR_INVALID_PARAMETER, {}}},
      {"unknown major", kCode, record(12, 0), 8, {ERROR_INVALID_PARAMETER, {}}},
      {"write with a read minor", kCode, record(10, 0), 8, {ERROR_INVALID_PARAMETER, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new instrument per case keeps the write case from influencing the ones after it.
    Instrument instrument(0x12345678, 0x8C, 0x21);
    EXPECT_EQ(instrument.serve(c.controlCode, c.input, c.outputLength), c.expected);
  }
}

TEST(Instrument, WritePortsIsRecordedAndChangesNothingElse) {
  Instrument instrument(1, 0x12, 0x34);
  EXPECT_FALSE(instrument.lastWrite().has_value());
  instrument.serve(kCode, record(10, 10, 0xA5, 0x5A), 8);
  // Bytes 4 and 5 of the record become the two port values, in that order.
  EXPECT_EQ(instrument.lastWrite(), (PortWrite{0xA5, 0x5A}));
  EXPECT_EQ(instrument.status0(), 0x12);
  EXPECT_EQ(instrument.status1(), 0x34);
  instrument.serve(kCode, record(10, 11, 1, 2), 8);  // refused: not recorded
  EXPECT_EQ(instrument.lastWrite(), (PortWrite{0xA5, 0x5A}));
}

// Control commands, applied in order from a zero status, and the status bytes they make.
struct ComposeCase {
  std::vector<std::string> commands;
  std::uint8_t status0;
  std::uint8_t status1;
};

// Width is an 11-bit number: its top three bits are bits 0 to 2 of status byte 0 and the rest is
// status byte 1, so 1234 (0x4D2) gives 04 d2. The code fills bits 3 to 6 and warming is bit 7.
// Each command may touch only its own bits.
TEST(Simulator, ControlCommandsComposeTheStatusBytes) {
  // Order matters because power and code share bit 4: code 15 sets 0x78, then power on clears 0x10
  // and leaves 0x68. In the last case code 12 gives 0x60, width 700 (0x2BC) adds 0x02, power off
  // 0x10 and warming 0x80, which makes f2 bc.
  const std::vector<ComposeCase> cases{
      {{"width 0"}, 0x00, 0x00},
      {{"width 2047"}, 0x07, 0xFF},
      {{"width 1234"}, 0x04, 0xD2},
      {{"width 256"}, 0x01, 0x00},
      {{"code 15"}, 0x78, 0x00},
      {{"code 5"}, 0x28, 0x00},
      {{"power off"}, 0x10, 0x00},
      {{"code 2"}, 0x10, 0x00},  // bit 1 of the code is the power-off bit
      {{"power off", "power on"}, 0x00, 0x00},
      {{"code 15", "power on"}, 0x68, 0x00},
      {{"warming on"}, 0x80, 0x00},
      {{"warming on", "warming off"}, 0x00, 0x00},
      {{"width 2047", "code 9", "warming on"}, 0xCF, 0xFF},
      {{"status ff ff", "code 0"}, 0x87, 0xFF},
      {{"status ff ff", "width 0"}, 0xF8, 0x00},
      {{"status 80 7b"}, 0x80, 0x7B},
      {{"code 12", "width 700", "power off", "warming on"}, 0xF2, 0xBC},
  };
  for (const auto& c : cases) {
    Simulator simulator(Instrument(123, 0, 0), 1);
    std::string trace;
    for (const auto& line : c.commands) {
      trace += line + "; ";
      const auto parsed = parseControlCommand(line);
      // The command is dereferenced on the next line, so a parse failure has to end the test here.
      ASSERT_TRUE(parsed.command) << line << ": " << parsed.error;
      EXPECT_EQ(simulator.apply(*parsed.command).reply, "ok");
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(simulator.instrument().status0(), c.status0);
    EXPECT_EQ(simulator.instrument().status1(), c.status1);
    // Reading through serve as well shows that a client receives the same bytes the accessors
    // report.
    const auto read = simulator.instrument().serve(kCode, record(11, 0), 8);
    EXPECT_EQ(read.data, (Bytes{c.status0, c.status1, 0, 0, 0, 0, 0, 0}));
  }
}

// Widths 0 and 2047 sit at the ends of the range, where drift has to be clamped: with a drift of
// 25 they may report 0 to 25 and 2022 to 2047, while 1000 may report 975 to 1025.
TEST(Instrument, DriftStaysWithinItsRangeAndLeavesTheSettingAlone) {
  for (const std::uint16_t width : {std::uint16_t{0}, std::uint16_t{1000}, std::uint16_t{2047}}) {
    Instrument instrument(1, 0, 0, 42);
    instrument.setWidthCount(width);
    instrument.setWidthCode(9);
    instrument.setWarmingUp(true);
    instrument.setDrift(25);
    bool moved = false;
    for (int i = 0; i < 500; ++i) {
      const auto reply = instrument.serve(kCode, record(11, 0), 8);
      const int reported = ((reply.data[0] & 0x07) << 8) | reply.data[1];
      EXPECT_GE(reported, std::max(0, width - 25));
      EXPECT_LE(reported, std::min(2047, width + 25));
      // Code 9 shifted left by three is 0x48, and warming adds 0x80, hence 0xC8. A drifted width
      // that spilled out of its three bits would show up here.
      EXPECT_EQ(reply.data[0] & 0xF8, 0xC8) << "only the width drifts";
      moved = moved || reported != width;
    }
    // The bounds alone would also hold for an instrument that ignored drift, so at least one
    // reading must differ.
    EXPECT_TRUE(moved);
    // Drift is applied to the reply, not to the stored width; otherwise it would build up from
    // read to read.
    EXPECT_EQ(instrument.widthCount(), width);
  }
}

// --- the replies of each fault mode ---

driver_protocol::ReplyHeader headerOf(const Bytes& bytes) {
  // The span is made from a raw pointer without looking at the size, so callers must pass at least
  // twelve bytes.
  return driver_protocol::decodeReplyHeader(std::span<const std::uint8_t, 12>(bytes.data(), 12));
}

TEST(Simulator, FaultModesShapeTheReply) {
  const driver_protocol::Request request{kCode, 8, record(11, 0)};
  // The well-formed reply is a twelve-byte header plus eight data bytes, and the faults below are
  // described by how they differ from it.
  const Bytes proper = driver_protocol::encodeReply(0, Bytes{0x81, 0x02, 0, 0, 0, 0, 0, 0});
  using Then = DeviceResponse::Then;
  // Every call builds a new simulator, so one fault mode cannot leak into the next check.
  const auto respond = [&](const std::string& fault) {
    Simulator simulator(Instrument(1, 0x81, 0x02), 7);
    const auto parsed = parseControlCommand(fault);
    EXPECT_TRUE(parsed.command) << parsed.error;
    simulator.apply(*parsed.command);
    return simulator.receive(request);
  };

  const auto none = respond("fault none");
  EXPECT_EQ(none.bytes, proper);
  EXPECT_EQ(none.then, Then::keepServing);

  EXPECT_EQ(respond("fault hang").then, Then::hang);
  EXPECT_TRUE(respond("fault hang").bytes.empty());

  const auto closed = respond("fault close");
  EXPECT_TRUE(closed.bytes.empty());
  EXPECT_EQ(closed.then, Then::close);

  for (int i = 0; i < 50; ++i) {
    const auto garbage = respond("fault garbage");
    ASSERT_EQ(garbage.bytes.size(), 24u);
    EXPECT_NE(garbage.bytes[0], 'U') << "could pass for a reply";
  }

  const auto badMagic = respond("fault bad-magic");
  ASSERT_EQ(badMagic.bytes.size(), proper.size());
  EXPECT_NE(headerOf(badMagic.bytes).magic, driver_protocol::kMagic);
  // Only the first four bytes, the magic, may differ.
  EXPECT_TRUE(std::equal(proper.begin() + 4, proper.end(), badMagic.bytes.begin() + 4));

  const auto oversize = respond("fault oversize");
  // The header announces nine bytes and nine follow, so the reply agrees with itself but exceeds
  // the eight that were asked for.
  EXPECT_EQ(headerOf(oversize.bytes).dataLength, 9u);
  EXPECT_EQ(oversize.bytes.size(), 12u + 9u);

  const auto truncated = respond("fault short");
  // Six bytes is half a header, so a reader cannot even learn the data length before the
  // connection ends.
  EXPECT_EQ(truncated.bytes, Bytes(proper.begin(), proper.begin() + 6));
  EXPECT_EQ(truncated.then, Then::close);

  const auto extra = respond("fault extra");
  // The surplus eight bytes come after a complete, unchanged reply.
  ASSERT_EQ(extra.bytes.size(), proper.size() + 8);
  EXPECT_TRUE(std::equal(proper.begin(), proper.end(), extra.bytes.begin()));

  const auto status = respond("fault status 1167");
  EXPECT_EQ(status.bytes, driver_protocol::encodeReply(1167, {}));

  EXPECT_EQ(respond("fault accept-close").bytes, proper) << "an already open connection is still served";
}

// --- the record of requests, and the state line ---

TEST(Simulator, KeepsTheLastRequestsUntilCleared) {
  Simulator simulator(Instrument(1, 0, 0), 1);
  for (int i = 0; i < 300; ++i) {
    // The counter is cut to one byte, so the last loop request, number 299, carries 43 (0x2b).
    simulator.receive({kCode, 8, record(11, 0, static_cast<std::uint8_t>(i))});
  }
  simulator.receive({kCode, 0, {}});
  EXPECT_EQ(simulator.requestCount(), 301u);
  ASSERT_EQ(simulator.recentInputs().size(), kRecordedRequests);
  // Of 301 requests the newest 256 remain, so the oldest one kept is number 45, shown as 2d in the
  // line below.
  EXPECT_EQ(simulator.recentInputs().front(), record(11, 0, static_cast<std::uint8_t>(45)));
  EXPECT_TRUE(simulator.recentInputs().back().empty());

  const std::string line = simulator.requestsLine();
  EXPECT_TRUE(line.starts_with("ok 08120b002d000000 08120b002e000000 ")) << line.substr(0, 60);
  EXPECT_TRUE(line.ends_with(" 08120b002b000000 -")) << "the last request, then the one without input";

  // This makes the connection count nonzero, so that the check after clear proves something.
  simulator.connectionAccepted();
  simulator.apply({ControlCommand::Kind::clear});
  EXPECT_EQ(simulator.requestsLine(), "ok");
  EXPECT_EQ(simulator.requestCount(), 0u);
  EXPECT_EQ(simulator.connectionCount(), 0u);
}

TEST(Simulator, StateLineReportsEverything) {
  // 0x9A has bit 7 set for warming, bit 4 for power off, 3 in the code bits and 2 in the width
  // bits; 0x2BC is width 700. The serial number is above the signed 32-bit range, so it must be
  // printed as unsigned.
  Simulator simulator(Instrument(4000000000u, 0x9A, 0xBC), 1);
  simulator.receive({kCode, 8, record(10, 10, 0x0F, 0xF0)});
  for (const char* line : {"delay 250", "fault status 31", "drift 3"}) {
    simulator.apply(*parseControlCommand(line).command);
  }
  // Plugging is set directly because apply only reports it as an action for the caller.
  simulator.setPlugged(false);
  simulator.connectionAccepted();
  simulator.connectionAccepted();
  EXPECT_EQ(simulator.stateLine(),
            "ok status0=9a status1=bc width=700 code=3 power=off warming=on serial=4000000000 drift=3 plugged=no "
            "delay=250 fault=status fault_status=31 requests=1 connections=2 last_write=0f,f0");
}

// For these commands apply returns the wanted action and the caller has to carry it out; a command
// such as ping asks for none.
TEST(Simulator, PlugUnplugAndQuitAreLeftToTheServer) {
  Simulator simulator(Instrument(1, 0, 0), 1);
  EXPECT_EQ(simulator.apply({ControlCommand::Kind::unplug}).action, ServerAction::unplug);
  EXPECT_EQ(simulator.apply({ControlCommand::Kind::plug}).action, ServerAction::plug);
  EXPECT_EQ(simulator.apply({ControlCommand::Kind::quit}).action, ServerAction::quit);
  EXPECT_EQ(simulator.apply({ControlCommand::Kind::ping}).action, ServerAction::none);
}

}  // namespace
