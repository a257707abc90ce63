// What the program and the instrument's driver agree on, outside the 8-byte records: where the
// driver publishes its device path, and the control code of the command exchange. The panel, the
// simulated driver and the tests all take these from here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace usbiods {

// The driver's own key under HKEY_LOCAL_MACHINE, which its installation makes.
inline constexpr std::string_view kDriverSubKey = "System\\CurrentControlSet\\Services\\Delcom\\USBIODS";

// The driver's parameters key under HKEY_LOCAL_MACHINE, as the device link opens it (with its
// trailing backslash), and as a full path for a registry file's [section].
inline constexpr std::string_view kParametersSubKey =
    "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters\\";
inline constexpr std::string_view kParametersKeyPath =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters";
inline constexpr std::string_view kDeviceNameValue = "DeviceName";
// One spelling of the key: the parameters key lies under the driver's.
static_assert(kParametersSubKey.starts_with(kDriverSubKey) &&
              kParametersKeyPath.ends_with(kParametersSubKey.substr(0, kParametersSubKey.size() - 1)));

// How long the program waits for one command, the device's open and its exchange together. A
// reply that comes later counts as no answer: the panel shows what it shows for no device.
inline constexpr std::chrono::milliseconds kCommandBound{1000};

// The command exchange: device type 0x22 (unknown), function 0x80A, buffered I/O, any access.
inline constexpr std::uint32_t kDeviceControlCode = 0x222028;

// The 8-byte command record and reply, and the codes in the record: Target and ModelCode go out
// with every command; CommandMajor and CommandMinor say which command it is.
inline constexpr std::size_t kRecordSize = 8;
inline constexpr std::size_t kReplySize = 8;
inline constexpr std::uint8_t kTarget = 8;
inline constexpr std::uint8_t kModelCode = 18;
inline constexpr std::uint8_t kMajorRead = 11;
inline constexpr std::uint8_t kMajorWrite = 10;
inline constexpr std::uint8_t kMinorReadPorts = 0;
inline constexpr std::uint8_t kMinorSerialNumber = 10;
inline constexpr std::uint8_t kMinorWritePorts = 10;

}  // namespace usbiods
