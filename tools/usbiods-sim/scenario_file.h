// Reading a scenario file: a regular file only, at most kMaxScenarioBytes. A FIFO, a device or a
// directory is refused without blocking on it or reading from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace usbiods_sim {

struct ScenarioFileText {
  std::optional<std::string> text;
  std::string error;  // why not, when there is no text
};

ScenarioFileText readScenarioFile(const std::filesystem::path& file);

}  // namespace usbiods_sim
