// The simulated driver without its sockets: the instrument, how the driver answers (delay,
// fault), whether the device is plugged in, and the record of requests received. The server
// feeds it requests and control commands and carries out what it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "control_command.h"
#include "fault_mode.h"
#include "instrument.h"
#include "protocol/driver_protocol.h"

namespace usbiods_sim {

inline constexpr std::size_t kRecordedRequests = 256;

// What to do with the connection a request came on.
struct DeviceResponse {
  enum class Then { keepServing, close, hang };
  std::vector<std::uint8_t> bytes;  // sent after the reply delay (may be empty)
  Then then = Then::keepServing;
};

// What the server must do besides sending the reply line.
enum class ServerAction { none, unplug, plug, quit };

struct ControlOutcome {
  std::string reply;  // "ok..." or "error: ..."
  ServerAction action = ServerAction::none;
};

class Simulator {
 public:
  Simulator(Instrument instrument, std::uint32_t randomSeed);

  Instrument& instrument() { return instrument_; }
  const Instrument& instrument() const { return instrument_; }

  std::chrono::milliseconds replyDelay() const { return delay_; }
  FaultMode fault() const { return fault_; }
  bool plugged() const { return plugged_; }
  void setPlugged(bool plugged) { plugged_ = plugged; }

  // One complete request received on a device connection: records it and says what to send.
  DeviceResponse receive(const driver_protocol::Request& request);

  // Carries out a control command as far as it touches no socket; plug, unplug and quit come
  // back as actions for the server.
  ControlOutcome apply(const ControlCommand& command);

  // A device connection was accepted (counted in `state` as connections=N).
  void connectionAccepted() { ++connectionCount_; }
  std::uint64_t connectionCount() const { return connectionCount_; }

  std::uint64_t requestCount() const { return requestCount_; }
  const std::deque<std::vector<std::uint8_t>>& recentInputs() const { return recentInputs_; }

  std::string stateLine() const;     // the reply to `state`
  std::string requestsLine() const;  // the reply to `requests`

 private:
  std::vector<std::uint8_t> randomBytes(std::size_t count);

  Instrument instrument_;
  std::chrono::milliseconds delay_{0};
  FaultMode fault_ = FaultMode::none;
  std::uint32_t faultStatus_ = 0;
  bool plugged_ = true;
  std::uint64_t requestCount_ = 0;
  std::uint64_t connectionCount_ = 0;
  std::deque<std::vector<std::uint8_t>> recentInputs_;
  std::mt19937 random_;
};

}  // namespace usbiods_sim
