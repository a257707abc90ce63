// The cases the device link must pass on every platform, as plain data: what the registry's
// DeviceName value may hold and what comes of it, the exact record of every command, the
// instrument's bytes in the replies, and the device unplugged and back. The Linux suite runs them
// against usbiods-sim, the Windows suite against the WDM test driver under Wine, each through a
// small fixture of its own (device_link_suite.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device_link_cases {

using Record = std::array<std::uint8_t, 8>;

enum class Command { ReadUSB, GetSerialNumber, WriteUSB };

// What the panel finds under HKLM\...\USBIODS\Parameters.
struct RegistrySetup {
  enum class Kind {
    noKey,       // the Parameters key itself is missing
    noValue,     // the key is there, DeviceName is not
    text,        // DeviceName is a string: `text`
    dword,       // DeviceName is a DWORD: `dword`
    devicePath,  // DeviceName is a string: the path the device answers on
  };
  Kind kind = Kind::devicePath;
  std::string text;
  std::uint32_t dword = 0;
};

// What ReadRegString hands back for a setup.
enum class ReadBack {
  defaultText,  // the value cannot be read: the default, ""
  valuePadded,  // the value's bytes (a string with its NUL), then the buffer's spaces up to 255
};

struct RegistryCase {
  const char* name;
  RegistrySetup setup;
  ReadBack read;
  bool reachesDevice;  // the open succeeds and the command reaches the device
};

inline std::vector<RegistryCase> registryCases() {
  using Kind = RegistrySetup::Kind;
  return {
      {"the device's path", {Kind::devicePath, "", 0}, ReadBack::valuePadded, true},
      {"no key", {Kind::noKey, "", 0}, ReadBack::defaultText, false},
      {"no value", {Kind::noValue, "", 0}, ReadBack::defaultText, false},
      {"empty string", {Kind::text, "", 0}, ReadBack::valuePadded, false},
      {"254 characters: 255 bytes with the NUL fill the buffer", {Kind::text, std::string(254, 'p'), 0},
       ReadBack::valuePadded, false},
      {"255 characters: 256 bytes with the NUL", {Kind::text, std::string(255, 'p'), 0}, ReadBack::defaultText,
       false},
      {"far too long", {Kind::text, std::string(1000, 'p'), 0}, ReadBack::defaultText, false},
      // The query does not check the type: four DWORD bytes are not a device path.
      {"a DWORD, read as its bytes", {Kind::dword, "", 0x41414141u}, ReadBack::valuePadded, false},
  };
}

// What a command that cannot reach the device leaves behind.
inline constexpr const char* kNoConnectionTag = "No USB connection.";
inline constexpr const char* kDeviceNotFound = "Device Not Found!";

// One command after another on the same command record, as the status cycle sends them.
struct CommandStep {
  const char* name;
  Command command;
  std::optional<std::array<std::uint8_t, 2>> data;  // DataLow, DataHigh set before the command
  Record record;                                    // the 8 bytes the device receives
};

inline const CommandStep kCommandSteps[] = {
    {"ReadUSB", Command::ReadUSB, std::nullopt, {0x08, 0x12, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"GetSerialNumber", Command::GetSerialNumber, std::nullopt, {0x08, 0x12, 0x0B, 0x0A, 0xFF, 0xFF, 0x00, 0x00}},
    {"ReadUSB keeps the serial's data bytes", Command::ReadUSB, std::nullopt,
     {0x08, 0x12, 0x0B, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
    {"WriteUSB", Command::WriteUSB, std::array<std::uint8_t, 2>{0x5A, 0xA5},
     {0x08, 0x12, 0x0A, 0x0A, 0x5A, 0xA5, 0x00, 0x00}},
};
// Every command goes out with the device-control code, the 8-byte record in and 8 bytes asked for.
inline constexpr std::uint32_t kRecordLength = 8;
// What the device was last told to write, after the steps.
inline constexpr std::array<std::uint8_t, 2> kLastWrite{0x5A, 0xA5};

// The instrument's state, a command, and the reply that brings it back.
struct ReplyCase {
  const char* name;
  std::uint8_t status0, status1;
  std::uint32_t serial;
  Command command;
  Record reply;
};

inline const ReplyCase kReplyCases[] = {
    {"status bytes", 0x87, 0x65, 0xFFFFFFFFu, Command::ReadUSB, {0x87, 0x65, 0, 0, 0, 0, 0, 0}},
    {"the largest serial number", 0x87, 0x65, 0xFFFFFFFFu, Command::GetSerialNumber,
     {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    {"a serial number, little-endian", 0x87, 0x65, 48879, Command::GetSerialNumber, {0xEF, 0xBE, 0, 0, 0, 0, 0, 0}},
};

// The device unplugged and plugged in again: the commands recover with no reset.
struct PlugStep {
  const char* name;
  bool plugged;
  Command command;
  Record reply;
  bool reachesDevice;  // false: the no-connection tag, DevicePath "Device Not Found!", nothing sent
};

inline constexpr std::array<std::uint8_t, 2> kPlugStatus{0x07, 0xFF};
inline const PlugStep kPlugSteps[] = {
    {"plugged in", true, Command::ReadUSB, {0x07, 0xFF, 0, 0, 0, 0, 0, 0}, true},
    {"unplugged", false, Command::ReadUSB, {}, false},
    {"unplugged, serial number shown as not connected", false, Command::GetSerialNumber, {}, false},
    {"plugged in again", true, Command::ReadUSB, {0x07, 0xFF, 0, 0, 0, 0, 0, 0}, true},
};

// What the device saw of one command.
struct CommandSeen {
  std::uint32_t controlCode = 0;
  std::uint32_t inputLength = 0;
  std::uint32_t outputLength = 0;
  Record input{};  // the first 8 input bytes
};

}  // namespace device_link_cases
