// A real usbiods-sim process for a test, in its own temporary directory, on its own sockets.
//
//   test_support::SimulatedDriver driver;           // serving, registry file written
//   driver.control("status 80 7b");                 // change the instrument
//   ... open driver.socketPath() ...
//   EXPECT_EQ(driver.requestInputs().size(), 1u);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/driver_protocol.h"
#include "temp_dir.h"

namespace test_support {

// The usbiods-sim binary this build made.
const char* usbiodsSimPath();

class SimulatedDriver {
 public:
  struct Options {
    std::uint32_t serial = 123;
    std::uint8_t status0 = 0;
    std::uint8_t status1 = 0;
    std::vector<std::string> extraArgs;  // more usbiods-sim options
  };

  // Starts usbiods-sim with --socket DIR/run/usbiods0 --control DIR/run/control
  // --registry DIR/registry.reg --log DIR/requests.log and waits (up to ~10 s) until its control
  // socket answers. Throws std::runtime_error, with the driver's output, when it does not come up.
  SimulatedDriver();
  explicit SimulatedDriver(Options options);
  // SIGTERM, a bounded wait, then SIGKILL; the directory goes too.
  ~SimulatedDriver();
  SimulatedDriver(const SimulatedDriver&) = delete;
  SimulatedDriver& operator=(const SimulatedDriver&) = delete;

  const std::filesystem::path& directory() const { return directory_.path(); }
  const std::filesystem::path& socketPath() const { return socketPath_; }
  const std::filesystem::path& controlPath() const { return controlPath_; }
  const std::filesystem::path& registryPath() const { return registryPath_; }  // DeviceName = socketPath()
  const std::filesystem::path& logPath() const { return logPath_; }

  // Sends one control command and returns the reply line (without its newline). Throws
  // std::runtime_error when the driver cannot be reached or the reply is not "ok...".
  std::string control(std::string_view command);
  // The input bytes of each device request received since the last clearRequests().
  std::vector<std::vector<std::uint8_t>> requestInputs();
  // Each device request received since the last clearRequests(), whole (control code, output
  // length and input), as the driver's log has it. Throws std::runtime_error on a line it cannot read.
  std::vector<driver_protocol::Request> loggedRequests();
  void clearRequests();

  void kill();     // SIGKILL now: the driver dies, its sockets stay behind, stale
  void restart();  // starts it again on the same paths (stopping it first if it runs)
  pid_t pid() const { return pid_; }
  // What the driver has printed so far (stdout and stderr).
  std::string output() const;

 private:
  void start();
  void stop();

  Options options_;
  TempDir directory_;
  std::filesystem::path socketPath_;
  std::filesystem::path controlPath_;
  std::filesystem::path registryPath_;
  std::filesystem::path logPath_;
  std::filesystem::path outputPath_;
  std::size_t logSizeAtClear_ = 0;  // the log's bytes from before the last clearRequests()
  pid_t pid_ = -1;
};

// Runs `program` with `arguments` to its end, or kills it after `bound`.
struct ProgramExit {
  int status = -1;       // exit status, or -1 if it had to be killed after `bound`
  std::string output;    // stdout and stderr
};
ProgramExit runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds bound = std::chrono::seconds(10));

// Runs usbiods-sim with `arguments` to its end, for tests of how it refuses to start.
using SimulatorExit = ProgramExit;
SimulatorExit runUsbiodsSim(const std::vector<std::string>& arguments,
                            std::chrono::milliseconds bound = std::chrono::seconds(10));

// One control command on the control socket at `path`, with a bounded wait; returns the reply
// line, or "" if the socket could not be reached or said nothing in time. Does not throw.
std::string sendControlLine(const std::filesystem::path& path, std::string_view command);

}  // namespace test_support
