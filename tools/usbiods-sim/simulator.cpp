/*
 * Turns each device request into the bytes to send and the fate of its connection, and each
 * control command into a reply line and an action for the caller. A request is recorded first,
 * then served by the instrument, and only then does the current fault mode replace or damage the
 * proper reply. Control commands change the instrument, the delay or the fault that later requests
 * meet. Nothing here locks, so calls must not overlap.
 */
#include "simulator.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "hex_text.h"

namespace usbiods_sim {
namespace {

using driver_protocol::encodeReply;
using driver_protocol::encodeReplyHeader;
using driver_protocol::kMagic;
using driver_protocol::ReplyHeader;

constexpr std::uint32_t kWrongMagic = 0x21444142;  // "BAD!"
constexpr std::size_t kGarbageLength = 24;
// Must not exceed the length of a reply without data: the truncated fault takes this many bytes
// from the proper reply without checking its size.
constexpr std::size_t kTruncatedLength = 6;
constexpr std::size_t kExtraLength = 8;

std::string hexByte(std::uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

}  // namespace

Simulator::Simulator(Instrument instrument, std::uint32_t randomSeed)
    : instrument_(std::move(instrument)), random_(randomSeed) {}

// Draws from the generator seeded in the constructor, so equal seeds and equal calls give equal
// garbage. The distribution works on int because the standard does not allow it a one-byte type.
std::vector<std::uint8_t> Simulator::randomBytes(std::size_t count) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(count);
  for (auto& each : bytes) each = static_cast<std::uint8_t>(byte(random_));
  return bytes;
}

DeviceResponse Simulator::receive(const driver_protocol::Request& request) {
  ++requestCount_;
  recentInputs_.push_back(request.input);
  // The 257th request pushes out the oldest input, while requestCount_ goes on counting.
  if (recentInputs_.size() > kRecordedRequests) recentInputs_.pop_front();

  // Served before the fault is looked at, so whatever a request does to the instrument happens in
  // hang and close mode too.
  const DeviceReply answer = instrument_.serve(request.controlCode, request.input, request.outputLength);
  const auto proper = encodeReply(answer.status, answer.data);
  using Then = DeviceResponse::Then;
  switch (fault_) {
    case FaultMode::none:
    case FaultMode::acceptClose:  // a connection accepted before the mode was set is served
      return {proper, Then::keepServing};
    case FaultMode::hang:
      return {{}, Then::hang};
    case FaultMode::garbage: {
      auto bytes = randomBytes(kGarbageLength);
      // Never the magic's first byte, so the garbage can never pass for a reply by chance.
      if (bytes[0] == static_cast<std::uint8_t>(kMagic)) bytes[0] ^= 0xFF;
      return {bytes, Then::keepServing};
    }
    case FaultMode::close:
      return {{}, Then::close};
    case FaultMode::badMagic: {
      // Only the magic is wrong: status and data length are encoded again as they were, so a
      // client has no other reason to refuse the reply.
      auto bytes = proper;
      const auto header = encodeReplyHeader(ReplyHeader{kWrongMagic, answer.status,
                                                        static_cast<std::uint32_t>(answer.data.size())});
      std::copy(header.begin(), header.end(), bytes.begin());
      return {bytes, Then::keepServing};
    }
    case FaultMode::oversize: {
      // One byte more than the client asked for: a request for 8 gets 9 zeros. Widening first
      // makes the addition happen in size_t.
      const std::vector<std::uint8_t> data(std::size_t{request.outputLength} + 1, 0);
      return {encodeReply(0, data), Then::keepServing};
    }
    case FaultMode::truncated:
      // The close matters: on an open connection the client would go on waiting for the rest.
      return {std::vector<std::uint8_t>(proper.begin(), proper.begin() + kTruncatedLength), Then::close};
    case FaultMode::extra: {
      auto bytes = proper;
      // Added after encoding, so the header's length does not count these bytes.
      bytes.insert(bytes.end(), kExtraLength, 0xEE);
      return {bytes, Then::keepServing};
    }
    case FaultMode::status:
      return {encodeReply(faultStatus_, {}), Then::keepServing};
    case FaultMode::fewer: {
      // With `fewer 3` an 8-byte answer shrinks to 3 bytes; with `fewer 20` it stays at 8, because
      // first() must not reach past the data.
      const std::size_t kept = std::min<std::size_t>(faultStatus_, answer.data.size());
      return {encodeReply(0, std::span(answer.data).first(kept)), Then::keepServing};
    }
  }
  return {proper, Then::keepServing};
}

ControlOutcome Simulator::apply(const ControlCommand& command) {
  using Kind = ControlCommand::Kind;
  switch (command.kind) {
    case Kind::ping:
      return {"ok", ServerAction::none};
    case Kind::status:
      instrument_.setStatus(command.status0, command.status1);
      break;
    case Kind::width:
      // The casts here and below drop high bits (65536 would become 0), so the number must be in
      // range before it gets here.
      instrument_.setWidthCount(static_cast<std::uint16_t>(command.number));
      break;
    case Kind::code:
      instrument_.setWidthCode(static_cast<std::uint8_t>(command.number));
      break;
    case Kind::power:
      instrument_.setPowerOff(!command.on);
      break;
    case Kind::warming:
      instrument_.setWarmingUp(command.on);
      break;
    case Kind::serial:
      instrument_.setSerial(command.number);
      break;
    case Kind::unplug:
      // plugged_ stays as it is until the caller uses setPlugged, and `state` reports the old
      // value until then.
      return {"ok", ServerAction::unplug};
    case Kind::plug:
      return {"ok", ServerAction::plug};
    case Kind::delay:
      delay_ = std::chrono::milliseconds(command.number);
      break;
    case Kind::fault:
      // Both fields change together, so the number of an earlier fault does not linger under a new
      // mode.
      fault_ = command.fault;
      // The nonzero status of `fault status N`, or the byte count of `fault fewer N`.
      faultStatus_ = command.fault == FaultMode::status || command.fault == FaultMode::fewer ? command.number : 0;
      break;
    case Kind::drift:
      instrument_.setDrift(static_cast<std::uint16_t>(command.number));
      break;
    case Kind::state:
      return {stateLine(), ServerAction::none};
    case Kind::requests:
      return {requestsLine(), ServerAction::none};
    case Kind::clear:
      // Forgets the record and the counters only; instrument, delay and fault stay as set.
      recentInputs_.clear();
      requestCount_ = 0;
      connectionCount_ = 0;
      break;
    case Kind::quit:
      return {"ok", ServerAction::quit};
  }
  return {"ok", ServerAction::none};
}

std::string Simulator::stateLine() const {
  std::string line = "ok";
  line += " status0=" + hexByte(instrument_.status0());
  line += " status1=" + hexByte(instrument_.status1());
  line += " width=" + std::to_string(instrument_.widthCount());
  line += " code=" + std::to_string(instrument_.widthCode());
  line += std::string(" power=") + (instrument_.powerOff() ? "off" : "on");
  line += std::string(" warming=") + (instrument_.warmingUp() ? "on" : "off");
  line += " serial=" + std::to_string(instrument_.serial());
  line += " drift=" + std::to_string(instrument_.drift());
  line += std::string(" plugged=") + (plugged_ ? "yes" : "no");
  line += " delay=" + std::to_string(delay_.count());
  line += " fault=" + std::string(faultModeName(fault_));
  if (fault_ == FaultMode::status) line += " fault_status=" + std::to_string(faultStatus_);
  if (fault_ == FaultMode::fewer) line += " fault_bytes=" + std::to_string(faultStatus_);
  line += " requests=" + std::to_string(requestCount_);
  line += " connections=" + std::to_string(connectionCount_);
  const auto& write = instrument_.lastWrite();
  line += " last_write=" + (write ? hexByte(write->low) + "," + hexByte(write->high) : std::string("none"));
  return line;
}

std::string Simulator::requestsLine() const {
  std::string line = "ok";
  for (const auto& input : recentInputs_) {
    line += ' ';
    // The dash keeps one word per request even when the input was empty.
    line += input.empty() ? std::string("-") : hexOf(input);
  }
  return line;
}

}  // namespace usbiods_sim
