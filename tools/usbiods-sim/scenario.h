// Scenario files: a script of control commands on a timeline, for demos and long-running tests.
//
// One control command per line, plus `sleep SECONDS` (decimal, e.g. 2 or 0.5), `loop` (start
// over from the top), `#` comments and blank lines. The runner never blocks: the server asks it
// what is due and when to ask again.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_command.h"

namespace usbiods_sim {

inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;
inline constexpr std::uint32_t kMaxSleepSeconds = 86'400;

struct ScenarioStep {
  enum class Kind { command, sleep, loop };
  Kind kind = Kind::command;
  ControlCommand command;                 // for command
  std::chrono::milliseconds duration{0};  // for sleep
  std::size_t line = 0;                   // where it stands in the file
  bool operator==(const ScenarioStep&) const = default;
};

struct Scenario {
  std::vector<ScenarioStep> steps;
};

struct ParsedScenario {
  std::optional<Scenario> scenario;
  std::string error;  // "line N: why", when there is no scenario
};

ParsedScenario parseScenario(std::string_view text);

class ScenarioRunner {
 public:
  using Clock = std::chrono::steady_clock;

  ScenarioRunner(Scenario scenario, Clock::time_point start);

  // The commands whose time has come by `now`, in order.
  std::vector<ControlCommand> due(Clock::time_point now);
  // When to call due() again; nothing once the scenario has run to its end.
  std::optional<Clock::time_point> nextWake() const;
  bool finished() const { return next_ >= scenario_.steps.size(); }

 private:
  Scenario scenario_;
  std::size_t next_ = 0;
  Clock::time_point cursor_;  // when the step at next_ became current
  bool sleeping_ = false;
  Clock::time_point wakeAt_;
};

}  // namespace usbiods_sim
