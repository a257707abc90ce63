// The device link as the Windows program runs it: the real registry, CreateFileA and
// DeviceIoControl, against the usbiods-wdm test driver loaded by Wine (or Windows). The failure
// table, the exact command bytes the driver receives, and no handle left open.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "command_harness.h"
#include "device_link/device_module.h"
#include "protocol/usbiods_driver.h"
#include "test_control.h"

using namespace quorvane;

namespace {

using Bytes = std::array<std::uint8_t, 8>;

constexpr const char* kParametersKey = "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters";
constexpr const char* kDevicePath = USBIODS_DEVICE_PATH;

// HKLM's DeviceName value, written and removed with the registry API itself.
struct DeviceNameValue {
  static void set(const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const LONG result = RegSetValueExA(key, "DeviceName", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS);
  }
  static void setDword(DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "DeviceName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  static void remove() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "DeviceName");
      RegCloseKey(key);
    }
  }
  static void removeKey() {
    remove();
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParametersKey);
  }
};

// The test driver's test channel.
class TestDriver {
 public:
  TestDriver()
      : handle_(CreateFileA(USBIODS_TEST_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;
  ~TestDriver() {
    if (loaded()) CloseHandle(handle_);
  }
  bool loaded() const { return handle_ != INVALID_HANDLE_VALUE; }

  void setStatus(std::uint8_t status0, std::uint8_t status1) {
    USBIODS_TEST_REQUEST request{};
    request.operation = USBIODS_TEST_SET_STATUS;
    request.status0 = status0;
    request.status1 = status1;
    send(request);
  }
  void setSerial(std::uint32_t serial) {
    USBIODS_TEST_REQUEST request{};
    request.operation = USBIODS_TEST_SET_SERIAL;
    request.serial = serial;
    send(request);
  }
  void setPlugged(bool plugged) {
    USBIODS_TEST_REQUEST request{};
    request.operation = USBIODS_TEST_SET_PLUGGED;
    request.plugged = plugged ? 1u : 0u;
    send(request);
  }
  void clear() {
    USBIODS_TEST_REQUEST request{};
    request.operation = USBIODS_TEST_CLEAR;
    send(request);
  }
  USBIODS_TEST_STATE state() {
    USBIODS_TEST_REQUEST request{};
    request.operation = USBIODS_TEST_READ_STATE;
    USBIODS_TEST_STATE result{};
    send(request, &result, sizeof result);
    return result;
  }
  std::vector<Bytes> commandInputs() {
    const USBIODS_TEST_STATE s = state();
    std::vector<Bytes> inputs;
    for (std::uint32_t i = 0; i < s.recordCount; ++i) {
      Bytes bytes{};
      for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = s.records[i].input[b];
      inputs.push_back(bytes);
    }
    return inputs;
  }

 private:
  void send(const USBIODS_TEST_REQUEST& request, void* output = nullptr, DWORD outputSize = 0) {
    DWORD returned = 0;
    USBIODS_TEST_REQUEST input = request;
    const BOOL ok = DeviceIoControl(handle_, USBIODS_TEST_CODE, &input, sizeof input, output,
                                    outputSize, &returned, nullptr);
    EXPECT_NE(ok, FALSE) << "test request " << request.operation << " failed: " << GetLastError();
  }

  HANDLE handle_;
};

class DeviceLinkWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.loaded()) << "the usbiods-wdm driver is not started";
    driver.setPlugged(true);
    driver.setStatus(0, 0);
    driver.setSerial(0);
    driver.clear();
    DeviceNameValue::set(kDevicePath);
    DeviceHandle = 0;
  }
  void TearDown() override {
    driver.setPlugged(true);
    DeviceNameValue::set(kDevicePath);
  }

  // Every open the device saw has been closed again.
  void expectEverythingClosed() {
    const USBIODS_TEST_STATE s = driver.state();
    EXPECT_EQ(DeviceHandle, 0);
    EXPECT_EQ(s.opens, s.closes);
  }

  TestDriver driver;
  CommandHarness window;
};

TEST_F(DeviceLinkWineTest, TheRegistryValueIsReadIntoA255ByteBuffer) {
  const std::string path = ReadRegString(HKEY_LOCAL_MACHINE, std::string(usbiods::kParametersSubKey),
                                         std::string(usbiods::kDeviceNameValue), "");
  std::string expected = std::string(kDevicePath) + '\0';
  expected.resize(kRegStringBufferSize, ' ');
  EXPECT_EQ(path, expected) << "the data, its NUL, then the spaces the query left";
}

TEST_F(DeviceLinkWineTest, EachCommandPutsItsExactRecordOnTheWire) {
  window.commands.ReadUSB();
  EXPECT_EQ(DeviceHandle, 0);
  window.commands.GetSerialNumber();
  EXPECT_EQ(DeviceHandle, 0);
  window.commands.ReadUSB();
  EXPECT_EQ(DeviceHandle, 0);
  window.commands.Packet.DataLow = 0x5A;
  window.commands.Packet.DataHigh = 0xA5;
  window.commands.WriteUSB();
  EXPECT_EQ(DeviceHandle, 0);

  const std::vector<Bytes> expected = {
      {0x08, 0x12, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00},  // ReadUSB
      {0x08, 0x12, 0x0B, 0x0A, 0xFF, 0xFF, 0x00, 0x00},  // GetSerialNumber
      {0x08, 0x12, 0x0B, 0x00, 0xFF, 0xFF, 0x00, 0x00},  // ReadUSB keeps the serial's data bytes
      {0x08, 0x12, 0x0A, 0x0A, 0x5A, 0xA5, 0x00, 0x00},  // WriteUSB
  };
  EXPECT_EQ(driver.commandInputs(), expected);
  const USBIODS_TEST_STATE s = driver.state();
  ASSERT_EQ(s.recordCount, 4u);
  for (std::uint32_t i = 0; i < s.recordCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.records[i].controlCode, usbiods::kDeviceControlCode);
    EXPECT_EQ(s.records[i].inputLength, 8u);
    EXPECT_EQ(s.records[i].outputLength, 8u);
    EXPECT_EQ(s.records[i].status, 0u) << "the driver accepted the command";
  }
  EXPECT_EQ(s.opens, 4u) << "one open per command";
  EXPECT_EQ(s.lastWriteValid, 1u);
  EXPECT_EQ(s.lastWriteLow, 0x5A);
  EXPECT_EQ(s.lastWriteHigh, 0xA5);
  EXPECT_EQ(window.tag, "");
  expectEverythingClosed();
}

TEST_F(DeviceLinkWineTest, RepliesCarryTheInstrumentsBytes) {
  driver.setStatus(0x87, 0x65);
  driver.setSerial(0xFFFFFFFFu);
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes, (Bytes{0x87, 0x65, 0, 0, 0, 0, 0, 0}));
  window.commands.GetSerialNumber();
  ASSERT_EQ(window.repliesDisplayed.size(), 1u);
  EXPECT_EQ(window.repliesDisplayed[0].Bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_GT(window.handleWhileDisplaying[0], 0) << "shown before the device closes";

  driver.setSerial(48879);
  window.commands.GetSerialNumber();
  EXPECT_EQ(window.commands.Reply.Bytes, (Bytes{0xEF, 0xBE, 0, 0, 0, 0, 0, 0})) << "little-endian";
  expectEverythingClosed();
}

TEST_F(DeviceLinkWineTest, RegistryFailuresOpenNothingAndSendNothing) {
  struct Case {
    const char* name;
    void (*prepare)();
  };
  const Case cases[] = {
      {"no key", [] { DeviceNameValue::removeKey(); }},
      {"no value", [] { DeviceNameValue::remove(); }},
      {"empty string", [] { DeviceNameValue::set(""); }},
      {"255 characters: 256 bytes with the NUL", [] { DeviceNameValue::set(std::string(255, 'p')); }},
      {"far too long", [] { DeviceNameValue::set(std::string(1000, 'p')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    driver.clear();
    window.tag = "stale";
    window.commands.Reply.Bytes.fill(0xEE);
    window.commands.ReadUSB();
    EXPECT_EQ(window.commands.Reply, USBReply{});
    EXPECT_EQ(window.tag, "No USB connection.");
    EXPECT_EQ(DevicePath, "Device Not Found!");
    EXPECT_EQ(DeviceHandle, 0);
    const USBIODS_TEST_STATE s = driver.state();
    EXPECT_EQ(s.opens, 0u);
    EXPECT_EQ(s.commands, 0u);
  }
}

TEST_F(DeviceLinkWineTest, APathOf254CharactersIsStillRead) {
  DeviceNameValue::set(std::string(254, 'p'));
  const std::string path = ReadRegString(HKEY_LOCAL_MACHINE, std::string(usbiods::kParametersSubKey),
                                         "DeviceName", "");
  EXPECT_EQ(path, std::string(254, 'p') + '\0');
  window.commands.OpenUSB2();
  EXPECT_EQ(window.tag, "No USB connection.") << "no such device, so the open fails";
  EXPECT_EQ(DevicePath, "Device Not Found!");
  CloseUSB();
}

TEST_F(DeviceLinkWineTest, AValueOfAnotherTypeIsReadAsItsBytes) {
  // The query does not check the type: four DWORD bytes are not a device path, so the open fails.
  DeviceNameValue::setDword(0x41414141u);
  driver.clear();
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply, USBReply{});
  EXPECT_EQ(window.tag, "No USB connection.");
  EXPECT_EQ(driver.state().opens, 0u);
}

TEST_F(DeviceLinkWineTest, TheDeviceUnpluggedAndBackNeedsNoReset) {
  driver.setStatus(0x07, 0xFF);
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes[1], 0xFF);

  driver.setPlugged(false);
  driver.clear();
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply, USBReply{});
  EXPECT_EQ(window.tag, "No USB connection.");
  EXPECT_EQ(DevicePath, "Device Not Found!");
  window.commands.GetSerialNumber();
  EXPECT_EQ(window.commands.Reply, USBReply{});
  ASSERT_FALSE(window.repliesDisplayed.empty());
  EXPECT_EQ(window.repliesDisplayed.back(), USBReply{}) << "shown as not connected";
  USBIODS_TEST_STATE s = driver.state();
  EXPECT_EQ(s.opens, s.closes) << "no open left behind";
  EXPECT_EQ(s.commands, 0u) << "nothing reaches an unplugged device";
  EXPECT_EQ(DeviceHandle, 0);

  driver.setPlugged(true);
  driver.clear();
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes[0], 0x07);
  EXPECT_EQ(window.commands.Reply.Bytes[1], 0xFF);
  EXPECT_EQ(window.tag, "");
  EXPECT_EQ(DevicePath.substr(0, std::string(kDevicePath).size()), kDevicePath);
  expectEverythingClosed();
}

TEST_F(DeviceLinkWineTest, ManyCommandsLeaveNoHandleBehind) {
  driver.setStatus(0x80, 0x7B);
  window.keepHistory = false;
  window.commands.ReadUSB();
  DWORD before = 0;
  ASSERT_NE(GetProcessHandleCount(GetCurrentProcess(), &before), FALSE);
  const int commands = 300;
  for (int i = 0; i < commands; ++i) {
    if (i % 10 == 9) window.commands.GetSerialNumber();
    window.commands.ReadUSB();
  }
  DWORD after = 0;
  ASSERT_NE(GetProcessHandleCount(GetCurrentProcess(), &after), FALSE);
  EXPECT_EQ(after, before);
  EXPECT_EQ(window.commands.Reply.Bytes[1], 0x7B);
  expectEverythingClosed();
}

}  // namespace
