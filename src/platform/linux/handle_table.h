// The tables behind our HANDLEs and HKEYs: small positive numbers that stand for open objects. A
// handle is never 0 or -1 (the values Windows callers treat as "no handle"), never one of the
// predefined registry keys, and a stale or forged handle finds nothing, so closing it can never
// close something that someone else owns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

// Objects are shared between the table and any call in progress, so that closing a handle while
// another thread is in the middle of a call does not pull the object out from under that thread.
template <typename Object>
class HandleTable {
 public:
  using Handle = std::int32_t;
  static constexpr Handle kFirstHandle = 4;
  static constexpr Handle kHandleStep = 4;
  static constexpr Handle kLastHandle = 0x7FFFFFFC;  // fits in 31 bits

  // `last` below kLastHandle lets tests see the numbers wrap around.
  explicit HandleTable(Handle last = kLastHandle)
      : last_(std::clamp<Handle>(last - last % kHandleStep, kFirstHandle, kLastHandle)) {}

  // Returns a new handle for `object`, or 0 when every handle value is in use.
  Handle add(std::shared_ptr<Object> object) {
    const std::lock_guard lock(mutex_);
    const auto capacity = static_cast<std::size_t>((last_ - kFirstHandle) / kHandleStep + 1);
    if (!object || objects_.size() >= capacity) return 0;
    // Handles are handed out in rising order and wrap around, so a handle that was just closed is
    // not reused at once (a late call on it finds nothing rather than somebody else's object).
    for (;;) {
      const Handle candidate = next_;
      next_ = candidate >= last_ ? kFirstHandle : candidate + kHandleStep;
      if (objects_.try_emplace(candidate, object).second) return candidate;
    }
  }

  // The object behind `handle`, or null.
  std::shared_ptr<Object> find(Handle handle) const {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : it->second;
  }

  // Takes `handle` out of the table and returns its object, or null if it was not open.
  std::shared_ptr<Object> remove(Handle handle) {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return objects_.size();
  }

  // The table's number for a pointer-sized handle value, or 0 for values no open ever returns.
  static Handle numberOf(const void* handle) {
    const auto value = reinterpret_cast<std::intptr_t>(handle);
    if (value < kFirstHandle || value > kLastHandle || value % kHandleStep != 0) return 0;
    return static_cast<Handle>(value);
  }

 private:
  const Handle last_;
  mutable std::mutex mutex_;
  std::unordered_map<Handle, std::shared_ptr<Object>> objects_;
  Handle next_ = kFirstHandle;
};

}  // namespace platform
