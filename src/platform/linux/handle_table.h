// The table behind device HANDLEs: small positive numbers that stand for open driver
// connections. A handle is never 0 or -1 (the values Windows callers treat as "no handle"),
// even when the descriptor behind it is 0, and a stale or forged handle finds nothing, so
// CloseHandle on it can never close a descriptor that someone else owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/linux/unique_fd.h"

namespace platform {

// One open connection to a driver. Shared between the table and any call in progress, so that
// closing the handle while another thread is in the middle of an exchange does not pull the
// descriptor out from under that thread (the descriptor closes when the last user lets go).
struct OpenDevice {
  explicit OpenDevice(UniqueFd connection) : socket(std::move(connection)) {}
  UniqueFd socket;
  std::mutex exchange;     // one request/reply at a time on a connection
  bool outOfStep = false;  // guarded by `exchange`: a reply went missing or was malformed
};

class HandleTable {
 public:
  using Handle = std::int32_t;
  static constexpr Handle kFirstHandle = 4;
  static constexpr Handle kHandleStep = 4;
  static constexpr Handle kLastHandle = 0x7FFFFFFC;  // fits in 31 bits

  // `last` below kLastHandle lets tests see the numbers wrap around.
  explicit HandleTable(Handle last = kLastHandle);

  // Returns a new handle for `device`, or 0 when every handle value is in use.
  Handle add(std::shared_ptr<OpenDevice> device);
  // The device behind `handle`, or null.
  std::shared_ptr<OpenDevice> find(Handle handle) const;
  // Takes `handle` out of the table and returns its device, or null if it was not open.
  std::shared_ptr<OpenDevice> remove(Handle handle);
  std::size_t size() const;

 private:
  const Handle last_;
  mutable std::mutex mutex_;
  std::unordered_map<Handle, std::shared_ptr<OpenDevice>> devices_;
  Handle next_ = kFirstHandle;
};

// The process's table of device handles, used by CreateFileA, DeviceIoControl and CloseHandle.
HandleTable& deviceHandles();

}  // namespace platform
