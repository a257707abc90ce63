// Programs of this build run as child processes of a test: started with posix_spawn, their output
// in files, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Changes to the test's own environment for the child: a value to set, or nullopt to remove it.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Starts `program` with `arguments`, standard input from /dev/null, standard output appended to
// `output` and standard error to `errors` (or to `output` when empty). The stop signals are as a
// fresh process has them, whatever the test runner did. Throws std::runtime_error when it cannot.
pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& output, const std::filesystem::path& errors = {},
                   const EnvironmentChanges& environment = {});

// Reaps `pid` once it has ended, waiting at most `bound`; false if it still runs.
bool waitForExit(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr);
void killAndReap(pid_t pid);

struct CommandRun {
  int status = -1;   // exit status; -1 if it was killed after the bound, or died by a signal
  std::string out;   // standard output
  std::string err;   // standard error
};

// Runs `program` to its end (killing it after `bound`), with its environment changed and its two
// output streams kept apart.
CommandRun runCommand(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const EnvironmentChanges& environment = {},
                      std::chrono::milliseconds bound = std::chrono::seconds(30));

}  // namespace test_support
