#include "device_link/device_module.h"

#include <cstring>

#include "device_link/registry_key.h"
#include "protocol/usbiods_driver.h"

namespace quorvane {

std::int32_t DeviceHandle = 0;
std::string& DevicePath = *new std::string;

HANDLE toPlatformHandle(std::int32_t handle) noexcept {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

std::int32_t fromPlatformHandle(HANDLE handle) noexcept {
  // Device handles are 32-bit values on every platform we build for; -1 stays -1.
  return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

std::string ReadRegString(HKEY rootKey, const std::string& subKeyPath, const std::string& valueName,
                          const std::string& defaultText) noexcept {
  return lookUpRegString(rootKey, subKeyPath, valueName, defaultText).text;
}

RegistryLookup lookUpRegString(HKEY rootKey, const std::string& subKeyPath, const std::string& valueName,
                               const std::string& defaultText) noexcept {
  RegistryLookup lookup;
  try {
    std::string buffer(kRegStringBufferSize, ' ');
    RegistryKey key;
    // The open's result is not tested: when it fails the key stays null and the query fails.
    lookup.keyOpened = RegOpenKeyExA(rootKey, subKeyPath.c_str(), 0, KEY_QUERY_VALUE, key.receive());
    DWORD size = static_cast<DWORD>(buffer.size());
    lookup.queried = RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &lookup.valueType,
                                      reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (lookup.queried == ERROR_SUCCESS || lookup.queried == static_cast<LONG>(ERROR_MORE_DATA)) lookup.valueSize = size;
    if (lookup.queried == ERROR_SUCCESS) {
      lookup.text = std::move(buffer);
      return lookup;
    }
    lookup.text = defaultText;
    return lookup;
  } catch (...) {
    lookup.queried = static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);  // the buffer itself could not be made
    try {
      lookup.text = defaultText;
    } catch (...) {
      lookup.text.clear();
    }
    return lookup;
  }
}

USBReply SendUSBPacket(USBPacket& packet) noexcept {
  if (DeviceHandle <= 0) {
    return {};
  }
  packet.Target = kTarget;
  packet.ModelCode = kModelCode;

  USBReply output{};
  DWORD bytesReturned = 0;
  // Exactly the 8-byte record goes out: sizing the input by ExtraLength would read past it.
  const BOOL ok = DeviceIoControl(toPlatformHandle(DeviceHandle), usbiods::kDeviceControlCode, &packet,
                                  sizeof(USBPacket), output.Bytes.data(),
                                  static_cast<DWORD>(output.Bytes.size()), &bytesReturned, nullptr);
  // A reply shorter than the record is not the device's answer: the bytes it left out would read
  // as zeros and make up a serial number or a width that the device never gave.
  if (ok != FALSE && bytesReturned >= output.Bytes.size()) {
    return output;
  }
  // The thread's last error says why there is no answer, also when the driver itself reported none.
  if (ok != FALSE) SetLastError(ERROR_INVALID_DATA);
  return {};
}

void CloseUSB() noexcept {
  // 0 and -1 are not handles; on Linux descriptor 0 is standard input.
  if (DeviceHandle > 0) {
    CloseHandle(toPlatformHandle(DeviceHandle));
  }
  DeviceHandle = 0;
}

}  // namespace quorvane
