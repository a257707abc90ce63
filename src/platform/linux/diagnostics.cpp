/*
 * Puts the state of the registry file, an over-long device path and Windows error numbers into
 * words that a diagnosis can show. The two registry functions keep nothing themselves: each asks
 * the registry layer again when called, one for the file in use and why, the other for the last
 * fault and its remedy. The rest depend on their arguments alone.
 */
#include "platform/diagnostics.h"

#include <sys/un.h>

#include <string_view>

#include "platform/linux/registry_location.h"
#include "platform/win_api.h"

namespace platform {

namespace {

constexpr const char* kExampleFile = "/usr/share/doc/quorvane/examples/registry.reg";

struct ErrorText {
  DWORD error;
  std::string_view text;
};

// Windows' own words for the numbers the stand-ins report, so a diagnosis reads the same on both.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_BADDB, "The configuration registry database is corrupt."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
};

}  // namespace

// The reason stays empty for the system file, so only a file chosen over that default carries an
// explanation.
RegistrySource registrySource() {
  const registry::HiveFileChoice choice = registry::currentHiveFile();
  RegistrySource source{choice.file, {}};
  switch (choice.origin) {
    case registry::HiveFileOrigin::Variable:
      source.reason = "named by QUORVANE_REGISTRY";
      break;
    case registry::HiveFileOrigin::User:
      source.reason = std::string("your own, read instead of ") + registry::kDefaultHiveFile;
      break;
    case registry::HiveFileOrigin::System:
      break;
  }
  return source;
}

RegistryStoreProblem lastRegistryStoreProblem() {
  RegistryStoreProblem problem;
  switch (registry::lastHiveFault()) {
    case registry::HiveFault::None:
      // Leaves before `what` is filled in; the two real faults break out of the switch to pick up
      // that text.
      return problem;
    case registry::HiveFault::Missing:
      problem.fault = StoreFault::Missing;
      if (registry::currentHiveFile().origin == registry::HiveFileOrigin::Variable) {
        problem.remedy = "QUORVANE_REGISTRY names a file that does not exist: correct it, or unset it";
      } else {
        problem.remedy = std::string("no registry file. For a real driver, copy ") + kExampleFile + " to " +
                         registry::kDefaultHiveFile +
                         " and set DeviceName to the driver's socket; for the simulated instrument, "
                         "start it: systemctl --user start usbiods-sim";
      }
      break;
    case registry::HiveFault::Unusable:
      problem.fault = StoreFault::Unusable;
      problem.remedy = std::string("the registry file cannot be used: it must be a readable file of at most "
                                   "1 MiB in registry-export format, as ") +
                       kExampleFile + " is";
      break;
  }
  problem.what = registry::lastHiveProblem();
  return problem;
}

// Counts bytes, not characters, and returns an empty string when the path fits. With Linux's
// 108-byte sun_path the limit is 107: a path of 107 bytes passes and one of 108 gets the text, the
// same line openDevice draws in device_io.cpp. An empty path gets no text here, though openDevice
// refuses it.
std::string devicePathLimitText(std::string_view path) {
  constexpr std::size_t kLongest = sizeof(sockaddr_un::sun_path) - 1;  // and its terminating NUL
  if (path.size() <= kLongest) return {};
  return "the path is " + std::to_string(path.size()) + " bytes long, and a socket's path can be at most " +
         std::to_string(kLongest) + " (the system's limit for a socket address): give the driver's socket a "
         "shorter path, and set DeviceName to it";
}

std::optional<std::string> registryStringAsStored(const std::string& /*subKey*/, const std::string& /*valueName*/) {
  return std::nullopt;
}

// The bytes go through unchanged and unchecked, so the result is UTF-8 only if the input was.
std::string utf8FromAnsi(std::string_view text) { return std::string(text); }

std::string systemErrorText(std::uint32_t error) {
  for (const ErrorText& known : kErrorTexts) {
    if (known.error == error) return std::string(known.text);
  }
  // The number is not in the text, so a caller who must tell unlisted errors apart has to show it
  // too.
  return "Unknown error.";
}

}  // namespace platform
