// One running panel per user: a lock the system releases when its holder ends, however it ends.
#pragma once

#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result { Acquired, HeldElsewhere, Unavailable };

  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

  // Takes the per-user lock called name (in the user's runtime directory). HeldElsewhere when
  // another process holds it; Unavailable when no lock can be made at all.
  Result acquire(const std::string& name);
  bool held() const noexcept;

 private:
  void release() noexcept;
#if defined(_WIN32)
  void* mutex_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
