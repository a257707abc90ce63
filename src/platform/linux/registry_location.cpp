/*
 * Chooses which hive file applies, tells one version of it from another by its stat data, and
 * reads it into memory within a size cap. The choice goes from the environment variable to the
 * user's file to the system's, and a stat made on the way is handed on with the result. Errors
 * from stat, open and read go through one errno table, and a second table turns the resulting
 * status into a registry result code. No state is kept between calls.
 */
#include "platform/linux/registry_location.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/linux/unique_fd.h"

namespace registry {
namespace {

using platform::UniqueFd;

// The bytes and identity stay at their defaults, so a read that fails halfway hands none of its
// partial data to the caller.
HiveFileContents failure(HiveFileStatus status, int osError) {
  HiveFileContents contents;
  contents.status = status;
  contents.osError = osError;
  return contents;
}

FileIdentity identityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::int64_t>(info.st_size);
  identity.modifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  identity.modifiedNanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  identity.changedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
  identity.changedNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
  return identity;
}

// Writes `identity` only when the answer is Ok; with any other status the caller's value stays as
// it was.
HiveFileStatus classify(const struct stat& info, FileIdentity& identity, std::size_t cap) {
  if (!S_ISREG(info.st_mode)) return HiveFileStatus::NotRegularFile;
  // The cap itself is allowed. A negative size becomes a huge unsigned number here and so also
  // counts as too large.
  if (static_cast<std::uintmax_t>(info.st_size) > cap) return HiveFileStatus::TooLarge;
  identity = identityOf(info);
  return HiveFileStatus::Ok;
}

}  // namespace

// `osError` is nonzero only when stat itself failed; NotRegularFile and TooLarge found by classify
// come with 0.
HiveFileStatus identifyHiveFile(const std::string& file, FileIdentity& identity, int& osError,
                                std::size_t cap) {
  struct stat info {};
  osError = 0;
  if (::stat(file.c_str(), &info) != 0) {
    osError = errno;
    return statusForErrno(osError);
  }
  return classify(info, identity, cap);
}

HiveFileChoice chooseHiveFile(const HiveFileLookup& lookup) {
  const auto given = [](const char* value) { return value != nullptr && *value != '\0'; };
  const auto absolute = [](const char* value) { return value != nullptr && *value == '/'; };
  // Taken as it stands, without a stat: a missing file named here does not fall back to the user's
  // or the system's file.
  if (given(lookup.variable)) return {lookup.variable, HiveFileOrigin::Variable, std::nullopt};

  // Joined as text: this runs on every command, and a path's operator/ splits it into parts.
  std::string userFile;
  // With configHome "cfg" and home "/home/u", the relative value is passed over and the file is
  // /home/u/.config/quorvane/registry.reg.
  if (absolute(lookup.configHome)) {
    userFile = std::string(lookup.configHome) + "/" + kUserHiveFile;
  } else if (absolute(lookup.home)) {
    userFile = std::string(lookup.home) + "/.config/" + kUserHiveFile;
  }
  if (!userFile.empty()) {
    struct stat info {};
    HiveFileExamined examined;
    if (::stat(userFile.c_str(), &info) == 0) {
      // Whatever exists at this path wins, even a directory or an oversized file; the status then
      // tells why it cannot be read.
      examined.status = classify(info, examined.identity, kMaxHiveBytes);
      return {std::move(userFile), HiveFileOrigin::User, examined};
    }
    // Only a file that is certainly not there lets the system's file through: one the user cannot
    // reach (a permission problem in their own directory) is still theirs, and its error is shown.
    if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG) {
      examined.osError = errno;
      examined.status = statusForErrno(examined.osError);
      return {std::move(userFile), HiveFileOrigin::User, examined};
    }
  }
  return {lookup.systemFile, HiveFileOrigin::System, std::nullopt};
}

// The pointers lead into the environment itself, so use the lookup before anything changes those
// variables; chooseHiveFile copies what it keeps.
HiveFileLookup hiveFileLookupFromEnvironment() {
  HiveFileLookup lookup;
  lookup.variable = std::getenv(kHiveFileVariable);
  lookup.configHome = std::getenv("XDG_CONFIG_HOME");
  lookup.home = std::getenv("HOME");
  return lookup;
}

HiveFileChoice currentHiveFile() { return chooseHiveFile(hiveFileLookupFromEnvironment()); }

std::filesystem::path hiveFilePath() { return currentHiveFile().file; }

HiveFileStatus statusForErrno(int osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return HiveFileStatus::NotFound;
    case EACCES:
    case EPERM:
      return HiveFileStatus::AccessDenied;
    case EISDIR:
    case ENXIO:  // a socket, or a FIFO/device that cannot be opened this way
    case ENODEV:
      return HiveFileStatus::NotRegularFile;
    case ENOMEM:
      return HiveFileStatus::OutOfMemory;
    // Errors of the moment, such as EIO or EMFILE, end up here rather than passing for a missing
    // file.
    default:
      return HiveFileStatus::ReadFailed;
  }
}

// Several statuses share ERROR_ACCESS_DENIED, so a caller that must tell them apart needs the
// status, not this code.
LONG resultCodeFor(HiveFileStatus status) {
  switch (status) {
    case HiveFileStatus::Ok:
      return ERROR_SUCCESS;
    case HiveFileStatus::NotFound:
      return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    case HiveFileStatus::AccessDenied:
    case HiveFileStatus::NotRegularFile:
    case HiveFileStatus::ReadFailed:
      return static_cast<LONG>(ERROR_ACCESS_DENIED);
    case HiveFileStatus::TooLarge:
      return static_cast<LONG>(ERROR_BADDB);
    case HiveFileStatus::OutOfMemory:
      return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
  }
  return static_cast<LONG>(ERROR_ACCESS_DENIED);
}

HiveFileContents readHiveFile(const std::string& file, std::size_t cap) {
  try {
    // stat first so a FIFO or device is refused without being opened at all; the fstat after the
    // (non-blocking) open covers the file being swapped in between.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return failure(statusForErrno(errno), errno);
    if (!S_ISREG(info.st_mode)) return failure(HiveFileStatus::NotRegularFile, 0);
    if (static_cast<std::uintmax_t>(info.st_size) > cap) return failure(HiveFileStatus::TooLarge, 0);

    // O_NONBLOCK keeps a FIFO swapped in after the stat from hanging the open, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return failure(statusForErrno(errno), errno);
    // Overwrites `info`, so the checks, the buffer size and the identity below belong to the
    // opened file, whatever the path names by now.
    if (::fstat(fd.get(), &info) != 0) return failure(statusForErrno(errno), errno);
    if (!S_ISREG(info.st_mode)) return failure(HiveFileStatus::NotRegularFile, 0);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > cap) {
      return failure(HiveFileStatus::TooLarge, 0);
    }

    const std::size_t limit = cap + 1;  // one byte more tells us the file grew past the cap
    HiveFileContents contents;
    // The spare byte lets an unchanged file reach its end without growing the buffer: 100 bytes
    // get a buffer of 101, the first read can take 100, and the next asks for 1 and gets 0.
    contents.bytes.resize(std::min(limit, static_cast<std::size_t>(info.st_size) + 1));
    std::size_t got = 0;
    while (got < limit) {
      // Grows before the buffer is full at the read, since a read of zero bytes would return 0 and
      // look like the end of the file. A full 101 becomes 202, never more than `limit`.
      if (got == contents.bytes.size()) contents.bytes.resize(std::min(limit, contents.bytes.size() * 2));
      const ssize_t n = ::read(fd.get(), contents.bytes.data() + got, contents.bytes.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure(statusForErrno(errno), errno);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got > cap) return failure(HiveFileStatus::TooLarge, 0);
    contents.bytes.resize(got);
    // Taken before the first read, so if a write during the read moves the size or times, a later
    // identifyHiveFile gives a different identity.
    contents.identity = identityOf(info);
    contents.status = HiveFileStatus::Ok;
    return contents;
  } catch (const std::bad_alloc&) {
    return failure(HiveFileStatus::OutOfMemory, ENOMEM);
  }
}

}  // namespace registry
