#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace platform {

namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;  // only absolute paths count
  return std::string(value);
}

// A directory only this user can reach: ours, not a link, nobody else may write or enter it.
bool isPrivateDirectory(const std::string& dir) {
  struct stat info {};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0077) == 0;
}

// Makes `dir` (and its missing parents, 0700) and checks that it is private.
bool makePrivateDirectory(const std::string& dir) {
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(dir.c_str(), 0700);
  return isPrivateDirectory(dir);
}

// Where the lock may live, best first. The runtime directory is private to the user and cleared at
// logout; without a usable one, a directory of our own in the user's home. Never a shared /tmp
// name, which another user could take first.
std::vector<std::string> lockDirectories() {
  std::vector<std::string> places;
  if (const auto runtime = environment("XDG_RUNTIME_DIR"); runtime && isPrivateDirectory(*runtime)) {
    places.push_back(*runtime);
  }
  const std::optional<std::string> home = environment("HOME");
  if (const auto state = environment("XDG_STATE_HOME")) {
    places.push_back(*state + "/quorvane");
  } else if (home) {
    places.push_back(*home + "/.local/state/quorvane");
  }
  if (const auto cache = environment("XDG_CACHE_HOME")) {
    places.push_back(*cache + "/quorvane");
  } else if (home) {
    places.push_back(*home + "/.cache/quorvane");
  }
  return places;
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
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Attempt::Held : Attempt::Unusable;
  }
  lock = std::move(fd);
  return Attempt::Locked;
}

}  // namespace

struct InstanceLock::Held {
  UniqueFd lock;  // closing it drops the lock
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

bool InstanceLock::held() const noexcept { return held_ != nullptr; }

InstanceLock::Result InstanceLock::acquire(const std::string& name) {
  held_.reset();
  for (const std::string& dir : lockDirectories()) {
    if (!makePrivateDirectory(dir)) continue;
    UniqueFd lock;
    switch (lockAt(dir + "/" + name + ".lock", lock)) {
      case Attempt::Locked:
        held_ = std::make_unique<Held>(Held{std::move(lock)});
        return Result::Acquired;
      case Attempt::Held:
        return Result::HeldElsewhere;
      case Attempt::Unusable:
        break;  // a directory, a link, a FIFO or someone else's file: try the next place
    }
  }
  return Result::Unavailable;
}

}  // namespace platform
