// Where the hive file is, and reading it without trusting it: bounded in size, regular files only,
// never blocking on a FIFO or device. Used by the registry stand-in and by the writer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "protocol/registry_file.h"
#include "platform/win_api.h"

namespace registry {

inline constexpr const char* kHiveFileVariable = "QUORVANE_REGISTRY";
inline constexpr const char* kDefaultHiveFile = "/etc/quorvane/registry.reg";

// $QUORVANE_REGISTRY when set and non-empty, else /etc/quorvane/registry.reg. Asked afresh each call.
std::filesystem::path hiveFilePath();

enum class HiveFileStatus {
  Ok,
  NotFound,        // no such file (or a path component is missing)
  AccessDenied,    // permission denied
  NotRegularFile,  // a directory, FIFO, socket or device
  TooLarge,        // over the cap; refused without reading it
  OutOfMemory,
  ReadFailed,      // any other error from open/fstat/read
};

struct HiveFileContents {
  HiveFileStatus status = HiveFileStatus::ReadFailed;
  int osError = 0;    // errno behind a failure, 0 when there is none
  std::string bytes;  // the whole file when status is Ok
};

// Reads the whole file if it is a regular file of at most `cap` bytes. Reads at most cap + 1 bytes
// even if the file grows meanwhile, so a file that changes size under us is still bounded.
HiveFileContents readHiveFile(const std::filesystem::path& file, std::size_t cap = kMaxHiveBytes);

// How an errno from opening or examining the file is classified.
HiveFileStatus statusForErrno(int osError);

// The registry result code a RegOpenKeyExA reports for a file in that state.
LONG resultCodeFor(HiveFileStatus status);

// Why the calling thread's last failed RegOpenKeyExA or RegQueryValueExA on the hive failed, in
// one line for a log (file name, and line number for a malformed file); empty after a success.
std::string lastHiveProblem();

}  // namespace registry
