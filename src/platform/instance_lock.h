// One running panel per user: a lock the system releases when its holder ends, however it ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class InstanceLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Unavailable };

  InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Takes the per-user lock called name. HeldElsewhere when another process holds it; Unavailable
  // when no lock can be made anywhere. On Linux the lock lives where the user's identity says
  // (linux/lock_places.h), never under a shared name in /tmp; a lock path that is not our own
  // regular file is passed over. On Windows it is a mutex in the session's Local\ namespace.
  Result acquire(const std::string& name);
  bool held() const noexcept;
  // Where the last acquire() looked, for saying why no lock could be held: the directories on
  // Linux, the mutex's name on Windows.
  const std::vector<std::string>& placesTried() const noexcept { return placesTried_; }
  // Lets the lock go now, so a new panel can start while this process is still on its way out
  // (a thread of it may be stuck in the kernel, and a process ends only with its last thread).
  void release() noexcept;

 private:
  struct Held;  // the system object behind the lock, released with it
  std::unique_ptr<Held> held_;
  std::vector<std::string> placesTried_;
};

}  // namespace platform
