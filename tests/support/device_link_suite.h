// The device link's shared cases (device_link_cases.h) as a GoogleTest suite, for any platform.
// A platform's suite includes this once and instantiates it with its fixture type:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(DeviceLink, SharedCases, SimulatedDevice);
//
// CTest then names a case DeviceLink.EachCommandPutsItsExactRecordOnTheWire<SimulatedDevice>.
//
// The fixture type is what differs between platforms: how the registry value is set, how the
// instrument is changed, and how to learn what the driver received. It provides:
//
//   void SetUp(); void TearDown();                      // DeviceName holds devicePath() after SetUp
//   void setRegistry(const device_link_cases::RegistrySetup&);
//   std::string devicePath();                           // where the device answers
//   void setStatus(std::uint8_t, std::uint8_t); void setSerial(std::uint32_t); void setPlugged(bool);
//   void clear();                                       // forget the commands and opens seen so far
//   std::vector<device_link_cases::CommandSeen> commandsSeen();
//   unsigned opensSeen();                               // opens the device saw
//   std::optional<std::array<std::uint8_t, 2>> lastWrite();
//   void expectEverythingClosed();                      // nothing a command opened is still open
//   Resources resources(); void expectNoGrowth(const Resources& before, const Resources& after);
//   static constexpr int kWarmUpCommands, kManyCommands;
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "command_harness.h"
#include "device_link/device_module.h"
#include "device_link_cases.h"
#include "protocol/usbiods_driver.h"

namespace device_link_cases {

inline void run(CommandHarness& cycle, Command command) {
  switch (command) {
    case Command::ReadUSB: cycle.commands.ReadUSB(); return;
    case Command::GetSerialNumber: cycle.commands.GetSerialNumber(); return;
    case Command::WriteUSB: cycle.commands.WriteUSB(); return;
  }
}

// What ReadRegString should hand back for the case's setup, with the device at `devicePath`.
inline std::string expectedRead(const RegistryCase& c, const std::string& devicePath) {
  if (c.read == ReadBack::defaultText) return "";
  std::string bytes;
  switch (c.setup.kind) {
    case RegistrySetup::Kind::devicePath: bytes = devicePath + '\0'; break;
    case RegistrySetup::Kind::text: bytes = c.setup.text + '\0'; break;
    case RegistrySetup::Kind::dword:
      for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((c.setup.dword >> shift) & 0xFF);
      break;
    case RegistrySetup::Kind::noKey:
    case RegistrySetup::Kind::noValue: break;
  }
  bytes.resize(quorvane::kRegStringBufferSize, ' ');
  return bytes;
}

template <typename Device>
class SharedCases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(device.SetUp());
    quorvane::DeviceHandle = 0;
  }
  void TearDown() override { device.TearDown(); }

  // Wipes what the last command left, so the next one cannot pass on what came before it.
  void forgetTheLastCommand() {
    cycle.tag = "stale";
    cycle.commands.Reply.Bytes.fill(0xEE);
    cycle.repliesDisplayed.clear();
    cycle.handleWhileDisplaying.clear();
  }

  Device device;
  CommandHarness cycle;
};

TYPED_TEST_SUITE_P(SharedCases);

TYPED_TEST_P(SharedCases, EachCommandPutsItsExactRecordOnTheWire) {
  this->device.clear();
  for (const CommandStep& step : kCommandSteps) {
    SCOPED_TRACE(step.name);
    if (step.data) {
      this->cycle.commands.Packet.DataLow = (*step.data)[0];
      this->cycle.commands.Packet.DataHigh = (*step.data)[1];
    }
    run(this->cycle, step.command);
    EXPECT_EQ(quorvane::DeviceHandle, 0);
  }
  const std::vector<CommandSeen> seen = this->device.commandsSeen();
  ASSERT_EQ(seen.size(), std::size(kCommandSteps));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(kCommandSteps[i].name);
    EXPECT_EQ(seen[i].input, kCommandSteps[i].record);
    EXPECT_EQ(seen[i].controlCode, usbiods::kDeviceControlCode);
    EXPECT_EQ(seen[i].inputLength, kRecordLength);
    EXPECT_EQ(seen[i].outputLength, kRecordLength);
  }
  EXPECT_EQ(this->device.opensSeen(), std::size(kCommandSteps)) << "one open per command";
  EXPECT_EQ(this->device.lastWrite(), kLastWrite);
  EXPECT_EQ(this->cycle.tag, "");
  this->device.expectEverythingClosed();
}

TYPED_TEST_P(SharedCases, RepliesCarryTheInstrumentsBytes) {
  for (const ReplyCase& c : kReplyCases) {
    SCOPED_TRACE(c.name);
    this->device.setStatus(c.status0, c.status1);
    this->device.setSerial(c.serial);
    this->forgetTheLastCommand();
    run(this->cycle, c.command);
    EXPECT_EQ(this->cycle.commands.Reply.Bytes, c.reply);
    if (c.command == Command::GetSerialNumber) {
      ASSERT_EQ(this->cycle.repliesDisplayed.size(), 1u);
      EXPECT_EQ(this->cycle.repliesDisplayed[0].Bytes, c.reply);
      EXPECT_GT(this->cycle.handleWhileDisplaying[0], 0) << "shown before the device closes";
    } else {
      EXPECT_TRUE(this->cycle.repliesDisplayed.empty());
    }
    EXPECT_EQ(this->cycle.tag, "");
    EXPECT_EQ(quorvane::DeviceHandle, 0);
  }
  this->device.expectEverythingClosed();
}

TYPED_TEST_P(SharedCases, TheRegistryValueIsReadWholeAndOnlyTheDevicesPathReachesIt) {
  this->device.setStatus(0x68, 0x7B);
  for (const RegistryCase& c : registryCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(this->device.setRegistry(c.setup));
    this->device.clear();
    const std::string read =
        quorvane::ReadRegString(HKEY_LOCAL_MACHINE, std::string(usbiods::kParametersSubKey),
                                std::string(usbiods::kDeviceNameValue), "");
    EXPECT_EQ(read, expectedRead(c, this->device.devicePath()));

    this->forgetTheLastCommand();
    this->cycle.commands.ReadUSB();
    if (c.reachesDevice) {
      EXPECT_EQ(this->cycle.commands.Reply.Bytes, (Record{0x68, 0x7B, 0, 0, 0, 0, 0, 0}));
      EXPECT_EQ(this->cycle.tag, "");
      EXPECT_EQ(quorvane::DevicePath, read) << "the whole buffer, as read";
      EXPECT_EQ(this->device.commandsSeen().size(), 1u);
      EXPECT_EQ(this->device.opensSeen(), 1u);
    } else {
      EXPECT_EQ(this->cycle.commands.Reply, quorvane::USBReply{});
      EXPECT_EQ(this->cycle.tag, kNoConnectionTag);
      EXPECT_EQ(quorvane::DevicePath, kDeviceNotFound);
      EXPECT_TRUE(this->device.commandsSeen().empty());
      EXPECT_EQ(this->device.opensSeen(), 0u);
    }
    EXPECT_EQ(quorvane::DeviceHandle, 0);
    this->device.expectEverythingClosed();
  }
}

TYPED_TEST_P(SharedCases, TheDeviceUnpluggedAndBackNeedsNoReset) {
  this->device.setStatus(kPlugStatus[0], kPlugStatus[1]);
  for (const PlugStep& step : kPlugSteps) {
    SCOPED_TRACE(step.name);
    this->device.setPlugged(step.plugged);
    this->device.clear();
    this->forgetTheLastCommand();
    run(this->cycle, step.command);
    EXPECT_EQ(this->cycle.commands.Reply.Bytes, step.reply);
    if (step.reachesDevice) {
      EXPECT_EQ(this->cycle.tag, "");
      EXPECT_TRUE(quorvane::DevicePath.starts_with(this->device.devicePath())) << quorvane::DevicePath;
      EXPECT_EQ(this->device.commandsSeen().size(), 1u);
    } else {
      EXPECT_EQ(this->cycle.tag, kNoConnectionTag);
      EXPECT_EQ(quorvane::DevicePath, kDeviceNotFound);
      EXPECT_TRUE(this->device.commandsSeen().empty()) << "nothing reaches an unplugged device";
    }
    if (step.command == Command::GetSerialNumber) {
      ASSERT_EQ(this->cycle.repliesDisplayed.size(), 1u);
      EXPECT_EQ(this->cycle.repliesDisplayed[0].Bytes, step.reply) << "shown as not connected";
    }
    EXPECT_EQ(quorvane::DeviceHandle, 0);
    this->device.expectEverythingClosed();
  }
}

TYPED_TEST_P(SharedCases, ManyCommandsLeaveNothingBehind) {
  this->device.setStatus(0x80, 0x7B);
  this->cycle.keepHistory = false;
  // The first commands warm up what is made once (allocator pools, the driver's first handle).
  for (int i = 0; i < TypeParam::kWarmUpCommands; ++i) this->cycle.commands.ReadUSB();
  const auto before = this->device.resources();
  for (int i = 0; i < TypeParam::kManyCommands; ++i) {
    if (i % 10 == 9) this->cycle.commands.GetSerialNumber();
    this->cycle.commands.ReadUSB();
  }
  const auto after = this->device.resources();
  this->device.expectNoGrowth(before, after);
  EXPECT_EQ(this->cycle.commands.Reply.Bytes[1], 0x7B);
  this->device.expectEverythingClosed();
}

REGISTER_TYPED_TEST_SUITE_P(SharedCases, EachCommandPutsItsExactRecordOnTheWire, RepliesCarryTheInstrumentsBytes,
                            TheRegistryValueIsReadWholeAndOnlyTheDevicesPathReachesIt,
                            TheDeviceUnpluggedAndBackNeedsNoReset, ManyCommandsLeaveNothingBehind);

}  // namespace device_link_cases
