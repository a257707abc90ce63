// usbiods-sim: a user-space stand-in for the USB I/O device's driver. See docs/usbiods-sim.md.
#include <chrono>
#include <csignal>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "demo_scenario.h"
#include "instrument.h"
#include "options.h"
#include "protocol/usbiods_driver.h"
#include "registry_writer.h"
#include "scenario.h"
#include "scenario_file.h"
#include "server.h"
#include "simulator.h"

namespace {

using namespace usbiods_sim;


int fail(const std::string& why, int status) {
  std::fprintf(stderr, "usbiods-sim: %s\n", why.c_str());
  return status;
}

// Returns 0 after --help, 2 for bad options or an unusable scenario, 1 when the server start or
// the registry write fails, and otherwise what run() returns.
int runSimulator(int argc, char** argv) {
  // Writing to a peer that has gone then fails with EPIPE instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = parseOptions(arguments);
  if (!parsed.options) {
    std::fprintf(stderr, "usbiods-sim: %s\n\n%.*s", parsed.error.c_str(),
                 static_cast<int>(usageText().size()), usageText().data());
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    std::fwrite(usageText().data(), 1, usageText().size(), stdout);
    return 0;
  }

  // Stays empty unless a scenario was asked for. The text is parsed before the server is created,
  // so a bad scenario ends the program early.
  std::optional<ScenarioRunner> runner;
  if (options.demo || !options.scenarioFile.empty()) {
    ScenarioFileText file;
    if (options.demo) {
      file.text = std::string(demoScenarioText());
    } else {
      file = readScenarioFile(options.scenarioFile);
    }
    if (!file.text) return fail(file.error, 2);
    ParsedScenario scenario = parseScenario(*file.text);
    if (!scenario.scenario) return fail("scenario: " + scenario.error, 2);
    runner.emplace(std::move(*scenario.scenario), ScenarioRunner::Clock::now());
  }

  std::random_device entropy;
  // Two draws give the instrument and the simulator separate seeds, so random results differ from
  // run to run.
  Simulator simulator(Instrument(options.serial, options.status0, options.status1, entropy()), entropy());

  std::error_code ignored;
  // The socket path goes into the registry file, where a relative one would depend on the reader's
  // working directory. From /tmp, x/../a becomes /tmp/a.
  const auto socketPath = std::filesystem::absolute(options.socketPath, ignored).lexically_normal();
  const auto controlPath = std::filesystem::absolute(options.controlPath, ignored).lexically_normal();
  ServerSettings settings;
  settings.socketPath = socketPath;
  settings.controlPath = controlPath;
  settings.logFile = options.logFile;
  settings.deviceIdle = std::chrono::milliseconds(options.idleTimeoutMs);
  settings.allowAnyUser = options.allowAnyUser;
  settings.startUnplugged = options.unplugged;
  Server server(std::move(settings), simulator, std::move(runner));
  // Started before the registry is written, so the path is advertised only once start() has
  // succeeded.
  if (const std::string error = server.start(); !error.empty()) return fail(error, 1);

  if (!options.registryFile.empty()) {
    const std::string error =
        registry::setStringValue(options.registryFile, usbiods::kParametersKeyPath, usbiods::kDeviceNameValue, socketPath.string());
    if (!error.empty()) return fail("registry " + options.registryFile.string() + ": " + error, 1);
  }

  std::printf("usbiods-sim: serving %s%s\n", socketPath.c_str(), options.unplugged ? " (unplugged)" : "");
  // Output to a pipe is buffered, so without the flush a waiting parent might not see the line
  // while run() is working.
  std::fflush(stdout);
  return server.run();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runSimulator(argc, argv);
  } catch (const std::exception& error) {
    return fail(error.what(), 1);
  }
}
