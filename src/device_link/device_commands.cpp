/*
 * Each command runs the same road: start a deadline, look up the device path in the registry, open
 * the device, fill in its own record fields, exchange the record for a reply, and close. The
 * handle and path are process-wide, so commands must run one at a time. No step returns a failure
 * to the next: a failed open leaves a handle that is not positive, and the exchange then yields an
 * all-zero reply. Failures reach the observer as a tag text or an error number.
 */
#include "device_link/device_commands.h"

#include <new>
#include <string>
#include <system_error>

#include "device_link/device_module.h"
#include "device_link/open_failure_text.h"
#include "platform/io_deadline.h"
#include "protocol/usbiods_driver.h"

namespace quorvane {

platform::IoDeadline commandDeadline() noexcept {
  return platform::IoDeadline(platform::IoClock::now() + usbiods::kCommandBound);
}

// Data bytes from an earlier command stay: after a serial-number read, a port read sends 11, 0,
// 255, 255 in these four fields.
void setReadPortsCommand(USBPacket& packet) noexcept {
  packet.CommandMajor = kMajorRead;
  packet.CommandMinor = kMinorReadPorts;
}

void setSerialNumberCommand(USBPacket& packet) noexcept {
  packet.CommandMajor = kMajorRead;
  packet.CommandMinor = kMinorSerialNumber;
  packet.DataLow = 255;
  packet.DataHigh = 255;
  packet.ExtraLength = 0;
}

void DeviceCommands::OpenUSB2() noexcept {
  try {
    observer_.setSerialLabelTag("");
    observer_.stageBegins(CommandStage::Lookup);
    RegistryLookup lookup = lookUpRegString(HKEY_LOCAL_MACHINE, std::string(usbiods::kParametersSubKey),
                                            std::string(usbiods::kDeviceNameValue), "");
    observer_.lookedUp(lookup);
    DevicePath = std::move(lookup.text);
    // Empty means the lookup failed and gave its default. A successful query returns the whole
    // 255-character buffer, so even an empty registry value passes this test.
    if (DevicePath.empty()) {
      observer_.setSerialLabelTag(kNoUsbConnection);
      DevicePath = kDeviceNotFound;
      return;
    }
    observer_.stageBegins(CommandStage::Open);
    // c_str() ends the path at its first NUL, the end of the registry string.
    SetLastError(ERROR_SUCCESS);
    DeviceHandle = fromPlatformHandle(CreateFileA(DevicePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    // Read before any observer call, which could overwrite the thread's last error.
    const DWORD openError = DeviceHandle > 0 ? ERROR_SUCCESS : GetLastError();
    if (DeviceHandle <= 0) {
      observer_.setSerialLabelTag(kNoUsbConnection);
      DevicePath = kDeviceNotFound;
    }
    observer_.opened(openError);
  } catch (const std::system_error& failure) {
    reportOpenFailure(failure.code().value(), failure.code().message());
  } catch (const std::bad_alloc&) {
    reportOpenFailure(ERROR_NOT_ENOUGH_MEMORY,
                      std::system_category().message(static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)));
  } catch (const std::exception& failure) {
    reportOpenFailure(0, failure.what());
  } catch (...) {
    reportOpenFailure(0, "unknown failure");
  }
}

void DeviceCommands::reportOpenFailure(long long errorNumber, std::string_view description) noexcept {
  try {
    observer_.setSerialLabelTag(openFailureText(errorNumber, description));
  } catch (...) {
    // Out of memory while reporting: the tag is diagnostic only and nothing displays it.
  }
}

USBReply DeviceCommands::exchange() noexcept {
  const bool open = DeviceHandle > 0;
  try {
    if (open) observer_.stageBegins(CommandStage::Exchange);
  } catch (...) {
    // Only a report of the road; the command goes on.
  }
  // With no open device SendUSBPacket returns without touching the last error, so an older one
  // must not linger here.
  SetLastError(ERROR_SUCCESS);
  const USBReply reply = SendUSBPacket(Packet);
  const DWORD error = GetLastError();
  try {
    if (open) observer_.exchanged(error, reply);
  } catch (...) {
  }
  return reply;
}

void DeviceCommands::ReadUSB() noexcept {
  const platform::IoDeadline deadline = commandDeadline();
  // Declared after the deadline, so it is destroyed first and the close still runs under that
  // deadline.
  CloseUsbAtExit closeAtExit;
  OpenUSB2();
  setReadPortsCommand(Packet);
  Reply = exchange();
}

void DeviceCommands::WriteUSB() noexcept {
  const platform::IoDeadline deadline = commandDeadline();
  CloseUsbAtExit closeAtExit;
  OpenUSB2();
  Packet.CommandMajor = kMajorWrite;
  Packet.CommandMinor = kMinorWritePorts;
  exchange();  // the reply is discarded
}

void DeviceCommands::GetSerialNumber() noexcept {
  const platform::IoDeadline deadline = commandDeadline();
  CloseUsbAtExit closeAtExit;
  OpenUSB2();
  setSerialNumberCommand(Packet);
  // Stored before the display call, so Reply holds the result even if the observer throws.
  Reply = exchange();
  try {
    observer_.DisplaySerialNumber(Reply);
  } catch (...) {
    // A display failure must not leave the device open; the close runs either way.
  }
}

}  // namespace quorvane
