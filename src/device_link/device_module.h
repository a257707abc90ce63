// The device module: free routines over the Windows registry and device calls, and the
// module-level handle and path. There is one DeviceHandle and one DevicePath per process,
// touched by one thread at a time: the thread that runs the device commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device_link/usb_records.h"
#include "platform/win_api.h"

namespace quorvane {

// The open device, or 0. A handle counts as open only when it is greater than 0, so the
// open's failure value (-1) counts as closed.
extern std::int32_t DeviceHandle;

// The path last read from the registry, or "Device Not Found!" after a failed lookup or open.
// Nothing displays it. Never destroyed: a command thread left stuck in the kernel may return and
// write it while the process is already ending.
extern std::string& DevicePath;

// The buffer size given to the registry query; a longer value counts as missing.
inline constexpr std::size_t kRegStringBufferSize = 255;

// Reads a registry value into a 255-character buffer of spaces and returns the whole buffer as
// the query left it (data, its NUL, then the spaces it did not overwrite), or defaultText when
// the value cannot be read. Never throws.
std::string ReadRegString(HKEY rootKey, const std::string& subKeyPath, const std::string& valueName,
                          const std::string& defaultText) noexcept;

// What one lookup found, for whoever explains it: ReadRegString's result, and the calls' own.
struct RegistryLookup {
  std::string text;                 // what ReadRegString returns
  LONG keyOpened = ERROR_SUCCESS;   // RegOpenKeyExA's result
  LONG queried = ERROR_SUCCESS;     // RegQueryValueExA's result
  DWORD valueType = 0;              // as the query gave it; not tested by the lookup
  DWORD valueSize = 0;              // bytes the value holds, or needs when it did not fit
};

// ReadRegString, with what its calls said.
RegistryLookup lookUpRegString(HKEY rootKey, const std::string& subKeyPath, const std::string& valueName,
                               const std::string& defaultText) noexcept;

// One device-control exchange of the record for an 8-byte reply; eight zero bytes when the
// device is not open, the exchange fails or the reply is shorter than 8 bytes (the thread's last
// error is then ERROR_INVALID_DATA). Sets Target and ModelCode in the caller's record.
USBReply SendUSBPacket(USBPacket& packet) noexcept;

// Closes DeviceHandle if it is open and sets it to 0.
void CloseUSB() noexcept;

// Closes the device when it goes out of scope, however the command that opened it ends.
class CloseUsbAtExit {
 public:
  CloseUsbAtExit() = default;
  CloseUsbAtExit(const CloseUsbAtExit&) = delete;
  CloseUsbAtExit& operator=(const CloseUsbAtExit&) = delete;
  ~CloseUsbAtExit() { CloseUSB(); }
};

// Conversions between the module's 32-bit handle and the platform's handle type.
HANDLE toPlatformHandle(std::int32_t handle) noexcept;
std::int32_t fromPlatformHandle(HANDLE handle) noexcept;

}  // namespace quorvane
