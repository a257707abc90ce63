#include "platform/instance_lock.h"

#include <windows.h>

#include <string>

namespace platform {

struct InstanceLock::Held {
  explicit Held(HANDLE handle) : mutex(handle) {}
  ~Held() { CloseHandle(mutex); }  // the system drops the name with its last handle, also on a crash
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  HANDLE mutex;
};

InstanceLock::InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

bool InstanceLock::held() const noexcept { return held_ != nullptr; }

void InstanceLock::release() noexcept { held_.reset(); }

InstanceLock::Result InstanceLock::acquire(const std::string& name) {
  held_.reset();
  // "Local\" is the session's namespace: one panel per logged-on user, as on Linux.
  const std::string objectName = "Local\\" + name;
  placesTried_ = {objectName};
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
  held_ = std::make_unique<Held>(mutex);
  return Result::Acquired;
}

}  // namespace platform
