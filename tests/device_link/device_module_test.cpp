// The device module's routines against fake registry and device calls.
#include <gtest/gtest.h>

#include <string>

#include "device_link/device_module.h"
#include "fake_platform.h"

using namespace quorvane;

namespace {

// Drives the module's registry read, packet send and close against a fake platform that supplies
// canned results and records the calls it receives. A test sets the fake's inputs and the global
// DeviceHandle, calls one routine, then checks both the result and what reached the fake.
// DeviceHandle, DevicePath and the fake's records outlive a test, so they are reset before each
// one.
class DeviceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    DeviceHandle = 0;
    DevicePath.clear();
  }
  // Bound when the fixture is built, before SetUp resets the fake, so fake::reset() has to restore
  // the same object in place for this reference to stay current.
  fake::Platform& platform = fake::platform();
};

TEST_F(DeviceModuleTest, ReadRegStringReturnsTheWholeUntrimmedBuffer) {
  // The explicit length keeps the terminating NUL: 9 characters plus NUL make 10 bytes, leaving
  // 255 - 10 = 245 spaces of padding in the result.
  platform.deviceName = std::string("/run/dev0\0", 10);
  const std::string result = ReadRegString(HKEY_LOCAL_MACHINE, "Some\\Key\\", "DeviceName", "dflt");

  ASSERT_EQ(result.size(), 255u);
  EXPECT_EQ(result.substr(0, 10), std::string("/run/dev0\0", 10));
  EXPECT_EQ(result.substr(10), std::string(245, ' '));
  ASSERT_EQ(platform.querySizes.size(), 1u);
  EXPECT_EQ(platform.querySizes[0], 255u);
  EXPECT_EQ(platform.openedSubKeys, std::vector<std::string>{"Some\\Key\\"});
  EXPECT_EQ(platform.keysOpen, 0) << "the key is closed again";
}

TEST_F(DeviceModuleTest, ReadRegStringFallsBackToTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    LONG openResult;
  };
  const Case cases[] = {
      {"missing value", std::nullopt, ERROR_SUCCESS},
      {"missing key", std::string("x\0", 2), static_cast<LONG>(ERROR_FILE_NOT_FOUND)},
      {"unreadable file", std::string("x\0", 2), static_cast<LONG>(ERROR_ACCESS_DENIED)},
      {"value of 256 bytes", std::string(255, 'p') + '\0', ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    fake::reset();
    platform.deviceName = c.value;
    platform.openResult = c.openResult;
    EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, "K\\", "DeviceName", "dflt"), "dflt") << c.name;
    EXPECT_EQ(platform.keysOpen, 0) << c.name;
  }
}

TEST_F(DeviceModuleTest, ReadRegStringTakesAValueThatFillsTheBufferExactly) {
  // 254 characters plus the NUL are exactly 255 bytes, so the result has no padding and keeps the
  // NUL.
  platform.deviceName = std::string(254, 'p') + '\0';
  EXPECT_EQ(ReadRegString(HKEY_LOCAL_MACHINE, "K\\", "DeviceName", ""), *platform.deviceName);
}

TEST_F(DeviceModuleTest, SendUSBPacketSendsNothingWithoutAnOpenDevice) {
  for (std::int32_t handle : {0, -1}) {
    DeviceHandle = handle;
    USBPacket packet{};
    EXPECT_EQ(SendUSBPacket(packet), USBReply{});
    EXPECT_EQ(packet.Target, 0) << "the record is left alone when nothing is sent";
  }
  EXPECT_TRUE(platform.ioCalls.empty());
}

TEST_F(DeviceModuleTest, SendUSBPacketSendsExactlyTheRecord) {
  DeviceHandle = 40;
  platform.replyData = {1, 2, 3, 4, 5, 6, 7, 8};
  USBPacket packet{};
  packet.CommandMajor = 11;
  packet.CommandMinor = 10;
  packet.DataLow = 0xAA;
  packet.DataHigh = 0xBB;
  packet.ExtraLength = 100;  // must not widen the send past the record

  const USBReply reply = SendUSBPacket(packet);

  EXPECT_EQ(reply.Bytes, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(packet.Target, 8);
  EXPECT_EQ(packet.ModelCode, 18);
  ASSERT_EQ(platform.ioCalls.size(), 1u);
  const fake::DeviceIoCall& call = platform.ioCalls[0];
  EXPECT_EQ(call.handle, 40);
  EXPECT_EQ(call.controlCode, 0x222028u);
  // ExtraLength travels as plain data in the last bytes (100, 0); the input stays at 8 bytes.
  EXPECT_EQ(call.input, (std::vector<std::uint8_t>{8, 18, 11, 10, 0xAA, 0xBB, 100, 0}));
  EXPECT_EQ(call.outputSize, 8u);
  EXPECT_FALSE(call.overlapped);
}

TEST_F(DeviceModuleTest, SendUSBPacketGivesZerosWhenTheExchangeFails) {
  DeviceHandle = 40;
  platform.ioResult = FALSE;
  // Nonzero data, so a reply copied despite the failed call would show.
  platform.replyData = {9, 9, 9, 9, 9, 9, 9, 9};
  USBPacket packet{};
  EXPECT_EQ(SendUSBPacket(packet), USBReply{});
}

TEST_F(DeviceModuleTest, SendUSBPacketTakesAReplyShorterThanTheRecordForNoReply) {
  DeviceHandle = 40;
  platform.replyData = {0xEF, 0xBE, 0xAB, 0, 0, 0, 0, 0};
  for (const DWORD returned : {0u, 1u, 2u, 7u}) {
    platform.bytesReturned = returned;
    // Cleared each round, so the error checked below comes from this call and not from the
    // previous one.
    SetLastError(ERROR_SUCCESS);
    USBPacket packet{};
    EXPECT_EQ(SendUSBPacket(packet), USBReply{}) << returned << " bytes";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << "the reason stays for whoever asks";
  }
  // The same data with the full count is accepted, so the length alone decided the rounds above.
  platform.bytesReturned = 8;
  USBPacket packet{};
  EXPECT_EQ(SendUSBPacket(packet).Bytes, (std::array<std::uint8_t, 8>{0xEF, 0xBE, 0xAB, 0, 0, 0, 0, 0}));
}

TEST_F(DeviceModuleTest, CloseUSBClosesOnlyARealHandle) {
  for (std::int32_t notOpen : {0, -1}) {
    DeviceHandle = notOpen;
    CloseUSB();
    EXPECT_EQ(DeviceHandle, 0);
  }
  EXPECT_TRUE(platform.closedHandles.empty()) << "0 is standard input on Linux; -1 is no handle";

  DeviceHandle = 44;
  CloseUSB();
  EXPECT_EQ(DeviceHandle, 0);
  EXPECT_EQ(platform.closedHandles, std::vector<std::intptr_t>{44});
}

TEST_F(DeviceModuleTest, PlatformHandleConversionKeepsTheFailureValue) {
  EXPECT_EQ(fromPlatformHandle(INVALID_HANDLE_VALUE), -1);
  // A large positive 32-bit value must survive the round trip unchanged.
  EXPECT_EQ(fromPlatformHandle(toPlatformHandle(0x7FFFFFFC)), 0x7FFFFFFC);
  // A null handle becomes 0, which SendUSBPacket and CloseUSB treat as not open.
  EXPECT_EQ(fromPlatformHandle(nullptr), 0);
}

}  // namespace
