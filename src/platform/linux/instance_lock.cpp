/*
 * Keeps one holder per name by an flock on a file in a directory private to the user. acquire()
 * gathers the candidate directories, makes each one ready in turn and tries the lock there, until
 * a place gives a clear answer: locked, or held by another. The lock lasts as long as the open
 * descriptor in held_, and the file itself stays behind when it goes.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/lock_places.h"
#include "platform/linux/unique_fd.h"

namespace platform {

bool isPrivateDirectory(const std::string& dir) {
  // lstat does not follow a link in the last component, so a link to a private directory is
  // refused too. Any group or other bit also fails: 0700 passes, 0750 does not.
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0077) == 0;
}

// The mkdir results are ignored because parents usually exist already; only the final check
// counts. A directory that exists keeps its mode, so one with 0755 is refused, not tightened.
bool makePrivateDirectory(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(dir.c_str(), 0700);
  return isPrivateDirectory(dir);
}

namespace {

// The home directory of the effective user, from the password database.
std::string passwordHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  // pw_dir points into the local buffer; the returned string is a copy that outlives it.
  return found->pw_dir;
}

enum class Attempt { Locked, Held, Unusable };

Attempt lockAt(const std::string& path, UniqueFd& lock) {
  // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from blocking the open; fstat then
  // refuses anything that is not our own regular file.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd) return Attempt::Unusable;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return Attempt::Unusable;
  }
  // An flock belongs to the open file, not the process, so a second open in this same process is
  // also told Held.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Attempt::Held : Attempt::Unusable;
  }
  lock = std::move(fd);
  return Attempt::Locked;
}

}  // namespace

UserPlaces userPlaces() {
  UserPlaces places;
  if (const char* chosen = std::getenv(kLockDirectoryVariable); chosen != nullptr && chosen[0] == '/') {
    places.chosen = chosen;
  }
  places.runtime = "/run/user/" + std::to_string(::geteuid());
  places.home = passwordHome();
  return places;
}

std::vector<std::string> lockDirectories(const UserPlaces& places) {
  // A chosen directory stands alone: if it is unusable, acquire() reports Unavailable and tries no
  // other.
  if (!places.chosen.empty()) return {places.chosen};
  std::vector<std::string> directories;
  // Private to the user and cleared at logout.
  if (isPrivateDirectory(places.runtime)) directories.push_back(places.runtime);
  if (!places.home.empty()) {
    directories.push_back(places.home + "/.local/state/quorvane");
    directories.push_back(places.home + "/.cache/quorvane");
  }
  return directories;
}

struct InstanceLock::Held {
  UniqueFd lock;  // closing it drops the lock
};

// Defaulted here, not in the header, because unique_ptr needs the complete Held to destroy it.
InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

bool InstanceLock::held() const noexcept { return held_ != nullptr; }

void InstanceLock::release() noexcept { held_.reset(); }

InstanceLock::Result InstanceLock::acquire(const std::string& name) {
  // Our own lock must go first, or a repeated acquire() would collide with it and report
  // HeldElsewhere.
  held_.reset();
  placesTried_ = lockDirectories(userPlaces());
  for (const std::string& dir : placesTried_) {
    if (!makePrivateDirectory(dir)) continue;
    UniqueFd lock;
    switch (lockAt(dir + "/" + name + ".lock", lock)) {
      case Attempt::Locked:
        held_ = std::make_unique<Held>(Held{std::move(lock)});
        return Result::Acquired;
      case Attempt::Held:
        // Stops here: going on could lock a different file in the next directory and let two
        // panels run.
        return Result::HeldElsewhere;
      case Attempt::Unusable:
        break;  // a directory, a link, a FIFO or someone else's file: try the next place
    }
  }
  return Result::Unavailable;
}

}  // namespace platform
