// What the device check needs from the platform to explain, in the platform's own terms, the road
// the panel takes to the device: where the registry is read from, whether a failed registry call
// failed on the store itself, and what an error number means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where HKEY_LOCAL_MACHINE is read from now.
struct RegistrySource {
  std::string name;    // the hive file on Linux; "HKEY_LOCAL_MACHINE" on Windows
  std::string reason;  // why this one, where there is a choice; empty otherwise
};
RegistrySource registrySource();

enum class StoreFault { None, Missing, Unusable };

struct RegistryStoreProblem {
  StoreFault fault = StoreFault::None;
  std::string what;    // what is wrong with the store, in one line
  std::string remedy;  // what usually causes it and what to do
};

// Whether the calling thread's last failed registry open or query failed on the store itself
// rather than on a key or value in it. Windows' registry is always there: always None.
RegistryStoreProblem lastRegistryStoreProblem();

// Why the platform's open cannot take `path` whatever the driver does, or "" when it can: on Linux
// a socket's address holds at most 107 bytes of path. Windows has no limit a registry string of
// 254 bytes can reach.
std::string devicePathLimitText(std::string_view path);

// A registry string value as the registry holds it, in UTF-8, where the device link's ANSI calls
// may read it otherwise (Windows: the ANSI code page). Nothing where they read it as it is (Linux:
// the file's own bytes), or when it cannot be read as a string.
std::optional<std::string> registryStringAsStored(const std::string& subKey, const std::string& valueName);

// What an ANSI call takes or gives, in UTF-8 for a report: Windows' ANSI code page; Linux's calls
// take UTF-8 already.
std::string utf8FromAnsi(std::string_view text);

// The system's text for an error number in the Windows numbering, which the device calls report
// on every platform: FormatMessage's on Windows, the same words for the numbers our stand-ins give
// on Linux. Never empty.
std::string systemErrorText(std::uint32_t error);

}  // namespace platform
