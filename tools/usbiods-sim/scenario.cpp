#include "scenario.h"

#include "number_text.h"

namespace usbiods_sim {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

ParsedScenario failure(std::size_t line, const std::string& why) {
  return ParsedScenario{std::nullopt, "line " + std::to_string(line) + ": " + why};
}

// If a runner falls this far behind (a stalled machine), it picks up from now rather than
// firing everything it missed at once.
constexpr std::chrono::seconds kMaxLag{1};

}  // namespace

ParsedScenario parseScenario(std::string_view text) {
  if (text.size() > kMaxScenarioBytes) return ParsedScenario{std::nullopt, "scenario larger than 1 MiB"};
  Scenario scenario;
  std::size_t lineNumber = 0;
  bool sleptSinceStart = false;
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    ScenarioStep step;
    step.line = lineNumber;
    if (line == "loop") {
      // A loop with no time in it would spin the server's loop forever.
      if (!sleptSinceStart) return failure(lineNumber, "loop without a nonzero sleep before it");
      step.kind = ScenarioStep::Kind::loop;
    } else if (line.starts_with("sleep") && (line.size() == 5 || line[5] == ' ' || line[5] == '\t')) {
      const auto milliseconds = parseSecondsAsMilliseconds(trimmed(line.substr(5)), kMaxSleepSeconds);
      if (!milliseconds) return failure(lineNumber, "usage: sleep SECONDS (0..86400, e.g. 2 or 0.5)");
      step.kind = ScenarioStep::Kind::sleep;
      step.duration = std::chrono::milliseconds(*milliseconds);
      if (*milliseconds > 0) sleptSinceStart = true;
    } else {
      auto parsed = parseControlCommand(line);
      if (!parsed.command) return failure(lineNumber, parsed.error);
      step.kind = ScenarioStep::Kind::command;
      step.command = *parsed.command;
    }
    scenario.steps.push_back(step);
  }
  return ParsedScenario{std::move(scenario), {}};
}

ScenarioRunner::ScenarioRunner(Scenario scenario, Clock::time_point start)
    : scenario_(std::move(scenario)), cursor_(start) {}

std::vector<ControlCommand> ScenarioRunner::due(Clock::time_point now) {
  std::vector<ControlCommand> commands;
  // Each pass through a loop crosses a nonzero sleep, so this ends; the bound is a backstop.
  std::size_t budget = 4 * scenario_.steps.size() + 4;
  while (next_ < scenario_.steps.size() && budget-- > 0) {
    const ScenarioStep& step = scenario_.steps[next_];
    switch (step.kind) {
      case ScenarioStep::Kind::command:
        commands.push_back(step.command);
        ++next_;
        break;
      case ScenarioStep::Kind::loop:
        next_ = 0;
        break;
      case ScenarioStep::Kind::sleep:
        if (!sleeping_) {
          wakeAt_ = cursor_ + step.duration;
          sleeping_ = true;
        }
        if (now < wakeAt_) return commands;
        cursor_ = now - wakeAt_ > kMaxLag ? now : wakeAt_;
        sleeping_ = false;
        ++next_;
        break;
    }
  }
  return commands;
}

std::optional<ScenarioRunner::Clock::time_point> ScenarioRunner::nextWake() const {
  if (finished()) return std::nullopt;
  if (sleeping_) return wakeAt_;
  return cursor_;  // due() has not been called since the last step became current
}

}  // namespace usbiods_sim
