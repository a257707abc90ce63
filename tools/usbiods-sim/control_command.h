// The control language of the simulated driver: one command per line, from the control socket
// or a scenario file. Parsing is pure; simulator.h carries the commands out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fault_mode.h"

namespace usbiods_sim {

inline constexpr std::uint32_t kMaxDelayMilliseconds = 600'000;
inline constexpr std::size_t kMaxControlLineLength = 4096;

struct ControlCommand {
  enum class Kind {
    ping,
    status,    // status B0 B1
    width,     // width N
    code,      // code N
    power,     // power on|off
    warming,   // warming on|off
    serial,    // serial N
    unplug,
    plug,
    delay,     // delay MS
    fault,     // fault MODE [N]
    drift,     // drift N
    state,
    requests,
    clear,
    quit,
  };
  Kind kind = Kind::ping;
  std::uint32_t number = 0;  // width, code, serial, delay, drift, or the status of `fault status N`
  std::uint8_t status0 = 0;
  std::uint8_t status1 = 0;
  bool on = false;  // power on / warming on
  FaultMode fault = FaultMode::none;
  bool operator==(const ControlCommand&) const = default;
};

struct ParsedControlCommand {
  std::optional<ControlCommand> command;
  std::string error;  // why not, when there is no command
};

// Parses one line (without its newline; surrounding blanks and a trailing CR are ignored).
ParsedControlCommand parseControlCommand(std::string_view line);

}  // namespace usbiods_sim
