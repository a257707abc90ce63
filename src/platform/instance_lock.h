// One running panel per user: a lock the system releases when its holder ends, however it ends.
#pragma once

#include <memory>
#include <string>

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
  // when no lock can be made anywhere. On Linux the lock lives in the user's runtime directory, or,
  // when that is unusable, in a private directory of ours under the user's home (never a shared
  // name under /tmp); a lock path that is not our own regular file is passed over.
  Result acquire(const std::string& name);
  bool held() const noexcept;

 private:
  struct Held;  // the system object behind the lock, released with it
  std::unique_ptr<Held> held_;
};

}  // namespace platform
