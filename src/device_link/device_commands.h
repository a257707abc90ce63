// The window's device commands. formMain inherits them so they are its own methods, as the
// window owns the command record and the reply; a test drives them through a small subclass.
#pragma once

#include <string_view>

#include "device_link/usb_records.h"

namespace quorvane {

inline constexpr std::string_view kDriverParametersKey =
    "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\";
inline constexpr std::string_view kDeviceNameValue = "DeviceName";
inline constexpr std::string_view kNoUsbConnection = "No USB connection.";
inline constexpr std::string_view kDeviceNotFound = "Device Not Found!";

class DeviceCommands {
 public:
  DeviceCommands(const DeviceCommands&) = delete;
  DeviceCommands& operator=(const DeviceCommands&) = delete;

  // The command record persists between commands: each command sets only its own fields.
  USBPacket Packet{};
  // The last reply of ReadUSB or GetSerialNumber (the driver's bytes, or zeros).
  USBReply Reply{};

  // Looks up the device path and opens the device into DeviceHandle.
  void OpenUSB2() noexcept;
  // Read ports (11/0): status bytes into Reply.
  void ReadUSB() noexcept;
  // Read serial number (11/10, 255, 255, 0): into Reply, shown before the device closes.
  void GetSerialNumber() noexcept;
  // Write ports (10/10) with the data bytes as they stand; the reply is discarded.
  void WriteUSB() noexcept;

 protected:
  DeviceCommands() = default;
  virtual ~DeviceCommands() = default;

  // The hidden tag of the serial label: "" while an open runs, then a diagnostic text.
  virtual void setSerialLabelTag(std::string_view text) = 0;
  // The display half of GetSerialNumber; runs with the reply in Reply, before CloseUSB.
  virtual void DisplaySerialNumber() = 0;

 private:
  void exchange(std::uint8_t commandMajor, std::uint8_t commandMinor, bool keepReply) noexcept;
  void reportOpenFailure(long long errorNumber, std::string_view description) noexcept;
};

}  // namespace quorvane
