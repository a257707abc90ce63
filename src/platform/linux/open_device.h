// One open connection to a driver, as a device HANDLE stands for it.
#pragma once

#include <mutex>

#include "platform/linux/handle_table.h"
#include "platform/linux/unique_fd.h"

namespace platform {

struct OpenDevice {
  explicit OpenDevice(UniqueFd connection) : socket(std::move(connection)) {}
  UniqueFd socket;
  std::mutex exchange;     // one request/reply at a time on a connection
  bool outOfStep = false;  // guarded by `exchange`: a reply went missing or was malformed
  int exchanges = 0;       // guarded by `exchange`: requests sent on this connection
};

// The process's table of device handles, used by CreateFileA, DeviceIoControl and CloseHandle.
HandleTable<OpenDevice>& deviceHandles();

}  // namespace platform
