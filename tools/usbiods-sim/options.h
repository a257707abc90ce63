// The command line of usbiods-sim.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace usbiods_sim {

inline constexpr std::uint32_t kMinIdleTimeoutMs = 10;
inline constexpr std::uint32_t kMaxIdleTimeoutMs = 3'600'000;

struct Options {
  std::filesystem::path socketPath;    // --socket (required)
  std::filesystem::path controlPath;   // --control (default: the socket path + ".control")
  std::filesystem::path registryFile;  // --registry (empty: leave the registry alone)
  std::filesystem::path scenarioFile;  // --scenario
  std::filesystem::path logFile;       // --log
  std::uint32_t serial = 123;
  std::uint8_t status0 = 0;
  std::uint8_t status1 = 0;
  std::uint32_t idleTimeoutMs = 5000;  // --idle-timeout: a device connection without a request
  bool demo = false;
  bool allowAnyUser = false;
  bool unplugged = false;
  bool help = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;
};

// `arguments` excludes the program name.
ParsedOptions parseOptions(std::span<const std::string_view> arguments);

std::string_view usageText();

}  // namespace usbiods_sim
