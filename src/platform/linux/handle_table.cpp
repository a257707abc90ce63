#include "platform/linux/handle_table.h"

#include <algorithm>

namespace platform {

HandleTable::HandleTable(Handle last)
    : last_(std::clamp<Handle>(last - last % kHandleStep, kFirstHandle, kLastHandle)) {}

HandleTable::Handle HandleTable::add(std::shared_ptr<OpenDevice> device) {
  std::lock_guard lock(mutex_);
  const auto capacity = static_cast<std::size_t>((last_ - kFirstHandle) / kHandleStep + 1);
  if (!device || devices_.size() >= capacity) return 0;
  // Handles are handed out in rising order and wrap around, so a handle that was just closed is
  // not reused at once (a late call on it finds nothing rather than somebody else's device).
  for (;;) {
    const Handle candidate = next_;
    next_ = candidate >= last_ ? kFirstHandle : candidate + kHandleStep;
    if (devices_.try_emplace(candidate, device).second) return candidate;
  }
}

std::shared_ptr<OpenDevice> HandleTable::find(Handle handle) const {
  std::lock_guard lock(mutex_);
  const auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second;
}

std::shared_ptr<OpenDevice> HandleTable::remove(Handle handle) {
  std::lock_guard lock(mutex_);
  const auto it = devices_.find(handle);
  if (it == devices_.end()) return nullptr;
  auto device = std::move(it->second);
  devices_.erase(it);
  return device;
}

std::size_t HandleTable::size() const {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

HandleTable& deviceHandles() {
  // Never destroyed: a call on another thread during process exit must not find it gone.
  static auto* const table = new HandleTable;
  return *table;
}

}  // namespace platform
