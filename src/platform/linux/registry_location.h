// Where the hive file is, and reading it without trusting it: bounded in size, regular files only,
// never blocking on a FIFO or device. Used by the registry stand-in and by the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/registry_file.h"
#include "platform/win_api.h"

namespace registry {

inline constexpr const char* kHiveFileVariable = "QUORVANE_REGISTRY";
inline constexpr const char* kDefaultHiveFile = "/etc/quorvane/registry.reg";
// Below the user's configuration directory ($XDG_CONFIG_HOME, else ~/.config).
inline constexpr const char* kUserHiveFile = "quorvane/registry.reg";

enum class HiveFileStatus {
  Ok,
  NotFound,        // no such file (or a path component is missing)
  AccessDenied,    // permission denied
  NotRegularFile,  // a directory, FIFO, socket or device
  TooLarge,        // over the cap; refused without reading it
  OutOfMemory,
  ReadFailed,      // any other error from open/fstat/read
};

// What tells one version of a file from another without reading it: a file replaced, rewritten,
// truncated, deleted or given other permissions differs in at least one of these.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0, changedNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The wall clock, in seconds since the epoch, that the registry stand-in judges a file's change
// time by: a file that may still be rewritten with the same times (mayChangeUnseen) is read afresh
// on every open; one that has stood a while is kept while it stays the same. The system's clock, unless another is set (a test's, to make every file look old).
using WallClock = std::int64_t (*)();
std::int64_t systemWallSeconds();
// Sets the clock the stand-in reads from now on; returns the one it read before.
WallClock setHiveWallClock(WallClock clock);

// The coarsest step of a file system's timestamps the registry file may be on: FAT's 2 s.
inline constexpr std::int64_t kCoarsestTimestampSeconds = 2;

// Whether a file whose change time reads `changedSeconds` may still be rewritten without its times
// changing, by the wall clock's `nowSeconds`: a rewrite within the same step of its file system's
// timestamps keeps them, and the kernel stamps a file by a clock up to a tick behind the wall
// clock. So a file is settled only a whole step and a second after its change time.
constexpr bool mayChangeUnseen(std::int64_t changedSeconds, std::int64_t nowSeconds) {
  return nowSeconds - changedSeconds <= kCoarsestTimestampSeconds;
}

// What the hive file is chosen from: the environment's values (null when unset) and the system's
// file. The environment is passed in so the choice can be tried without touching the real one.
struct HiveFileLookup {
  const char* variable = nullptr;    // $QUORVANE_REGISTRY
  const char* configHome = nullptr;  // $XDG_CONFIG_HOME
  const char* home = nullptr;        // $HOME
  std::string systemFile = kDefaultHiveFile;
};

enum class HiveFileOrigin {
  Variable,  // named by $QUORVANE_REGISTRY
  User,      // the user's own file, which stands in for the system's
  System,    // the system's file
};

// What one stat found about a hive file: whether it can be read, and which version of it is there.
struct HiveFileExamined {
  HiveFileStatus status = HiveFileStatus::ReadFailed;
  FileIdentity identity;  // when status is Ok
  int osError = 0;        // errno behind a failed stat
};

struct HiveFileChoice {
  // As text: this is chosen on every command, and a path splits itself into parts when made.
  std::string file;
  HiveFileOrigin origin = HiveFileOrigin::System;
  // When the choice had to look at the file it chose (the user's), what it saw, so that the reader
  // need not look again: the user's file costs one stat per command, not two.
  std::optional<HiveFileExamined> examined;
};

// As Linux programs find their settings: $QUORVANE_REGISTRY when set and non-empty; else the
// user's $XDG_CONFIG_HOME/quorvane/registry.reg (~/.config/... when that variable is unset, empty
// or relative) if it exists; else the system's file. At most one stat, of the user's file, and
// nothing that could block on a name service: without an absolute $HOME there is no user file.
HiveFileChoice chooseHiveFile(const HiveFileLookup& lookup);

// The lookup as this process's environment gives it.
HiveFileLookup hiveFileLookupFromEnvironment();

// chooseHiveFile() over the environment. Asked afresh on every call: the registry stand-in asks
// on every open, so a file that appears or goes is seen at the next command.
HiveFileChoice currentHiveFile();
std::filesystem::path hiveFilePath();

struct HiveFileContents {
  HiveFileStatus status = HiveFileStatus::ReadFailed;
  int osError = 0;    // errno behind a failure, 0 when there is none
  std::string bytes;  // the whole file when status is Ok
  FileIdentity identity;  // of the file that was read, when status is Ok
};

// The identity of the file `file` names now (following symbolic links), or the status that keeps
// it from being read: one stat, no open.
HiveFileStatus identifyHiveFile(const std::string& file, FileIdentity& identity, int& osError,
                                std::size_t cap = kMaxHiveBytes);

// Reads the whole file if it is a regular file of at most `cap` bytes. Reads at most cap + 1 bytes
// even if the file grows meanwhile, so a file that changes size under us is still bounded.
HiveFileContents readHiveFile(const std::string& file, std::size_t cap = kMaxHiveBytes);

// How an errno from opening or examining the file is classified.
HiveFileStatus statusForErrno(int osError);

// The registry result code a RegOpenKeyExA reports for a file in that state.
LONG resultCodeFor(HiveFileStatus status);

// Why the calling thread's last failed RegOpenKeyExA or RegQueryValueExA on the hive failed, in
// one line for a log (file name, and line number for a malformed file); empty after a success.
std::string lastHiveProblem();

// Whether that failure was the hive file's own: Missing (no such file), Unusable (unreadable, not
// a regular file, too large or malformed); None when the file was read (and a key or value was
// missing), and after a success.
enum class HiveFault { None, Missing, Unusable };
HiveFault lastHiveFault();

}  // namespace registry
