// The device commands (OpenUSB2, ReadUSB, GetSerialNumber, WriteUSB), with the command record and
// the reply they keep from command to command. The status cycle runs them on its command thread;
// they report to it through a small observer: the serial label's hidden tag, and the display half
// of GetSerialNumber, handed the reply before the device closes (the cycle shows the command's
// Reply itself, once the command has ended within its bound). The check follows the same commands
// through the same observer, stage by stage.
#pragma once

#include <string_view>

#include "device_link/device_module.h"
#include "device_link/usb_records.h"
#include "platform/io_deadline.h"

namespace quorvane {

inline constexpr std::string_view kNoUsbConnection = "No USB connection.";
inline constexpr std::string_view kDeviceNotFound = "Device Not Found!";

// The fields each command sets in its record; SendUSBPacket sets Target and ModelCode. A port read
// leaves the data bytes as they stand.
void setReadPortsCommand(USBPacket& packet) noexcept;     // 11/0
void setSerialNumberCommand(USBPacket& packet) noexcept;  // 11/10, data 255, 255, no extra bytes

// A command's open and exchange share its bound, where the platform can cut its calls short: the
// calling thread's deadline, usbiods::kCommandBound from now, for as long as the guard lives.
platform::IoDeadline commandDeadline() noexcept;

// The stages of one command's road: the registry lookup, the device's open, the exchange.
enum class CommandStage { Lookup, Open, Exchange };

// What the device commands tell the one they serve.
class DeviceLinkObserver {
 public:
  // The hidden tag of the serial label: "" while an open runs, then a diagnostic text.
  virtual void setSerialLabelTag(std::string_view text) = 0;
  // The display half of GetSerialNumber; runs with the reply before CloseUSB.
  virtual void DisplaySerialNumber(const USBReply& reply) = 0;

  // Each stage as it begins, and what it left as it ends, for one that reports the road (the
  // check); the status cycle needs none of it. An open or exchange that failed left `error`
  // (ERROR_SUCCESS when it did not fail); a stage not reached is not reported.
  virtual void stageBegins(CommandStage /*stage*/) {}
  virtual void lookedUp(const RegistryLookup& /*lookup*/) {}
  virtual void opened(DWORD /*error*/) {}
  virtual void exchanged(DWORD /*error*/, const USBReply& /*reply*/) {}

 protected:
  ~DeviceLinkObserver() = default;
};

class DeviceCommands {
 public:
  explicit DeviceCommands(DeviceLinkObserver& observer) : observer_(observer) {}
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

 private:
  void reportOpenFailure(long long errorNumber, std::string_view description) noexcept;
  // SendUSBPacket(Packet), its stage told the observer when the device is open.
  USBReply exchange() noexcept;

  DeviceLinkObserver& observer_;
};

}  // namespace quorvane
