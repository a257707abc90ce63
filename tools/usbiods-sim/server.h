// The simulated driver's event loop: one thread, one poll(), non-blocking sockets.
//
// Serves device connections (request/reply framing of driver_protocol.h, answered by the
// Simulator, with its reply delay and fault mode) and control connections (one command line
// in, one reply line out), runs the scenario on timers, and stops cleanly on SIGTERM, SIGINT,
// SIGHUP or `quit`. Every buffer is bounded and every connection has a deadline; at the cap on
// connections the longest idle one makes room for the newcomer, so no peer can make it grow,
// block, or shut others out by holding sockets.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "scenario.h"
#include "simulator.h"

namespace usbiods_sim {

struct ServerSettings {
  std::filesystem::path socketPath;
  std::filesystem::path controlPath;
  std::filesystem::path logFile;  // empty: no request log
  std::chrono::milliseconds deviceIdle{5000};  // no complete request for this long: close
  bool allowAnyUser = false;
  bool startUnplugged = false;
};

class Server {
 public:
  Server(ServerSettings settings, Simulator& simulator, std::optional<ScenarioRunner> scenario);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the log and the sockets and takes over the stop signals. Returns "" or why not.
  std::string start();
  // Serves until a stop signal or `quit`; returns the process exit status.
  int run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usbiods_sim
