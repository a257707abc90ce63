#include "platform/instance_lock.h"

#include <windows.h>

#include <string>

namespace platform {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : mutex_(other.mutex_) {
  other.mutex_ = nullptr;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = other.mutex_;
    other.mutex_ = nullptr;
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() noexcept {
  if (mutex_ != nullptr) {
    CloseHandle(mutex_);  // the system drops the name with its last handle, also when we crash
    mutex_ = nullptr;
  }
}

bool InstanceLock::held() const noexcept { return mutex_ != nullptr; }

InstanceLock::Result InstanceLock::acquire(const std::string& name) {
  release();
  // "Local\" is the session's namespace: one panel per logged-on user, as on Linux.
  const std::string objectName = "Local\\" + name;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, objectName.c_str());
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    // Another object type of that name, or no rights to it: someone holds the name.
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_HANDLE ? Result::HeldElsewhere
                                                                         : Result::Unavailable;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Result::HeldElsewhere;
  }
  mutex_ = mutex;
  return Result::Acquired;
}

}  // namespace platform
