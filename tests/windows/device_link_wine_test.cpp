// The device link as the Windows program runs it: the real registry, CreateFileA and
// DeviceIoControl, against the usbiods-wdm test driver loaded by Wine (or Windows). The shared
// cases (device_link_cases.h), and what only this driver tells: the status it answered each
// command with.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_harness.h"
#include "device_link/device_module.h"
#include "device_link_suite.h"
#include "protocol/usbiods_driver.h"
#include "test_control.h"

using namespace quorvane;

namespace {

using device_link_cases::CommandSeen;
using device_link_cases::RegistrySetup;

// Relative to the HKEY_LOCAL_MACHINE handle passed with it, so it names no hive and starts with no
// backslash.
constexpr const char* kParametersKey = "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters";
constexpr const char* kDevicePath = USBIODS_DEVICE_PATH;

// HKLM's DeviceName value, written and removed with the registry API itself.
struct DeviceNameValue {
  // Opens the key, or creates it with any missing parents, so it also works after removeKey(). A
  // failed ASSERT leaves only this function; a caller that must stop as well wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  static void set(const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating NUL, as REG_SZ data should: a text of 3 characters is stored
    // as 4 bytes. The result is checked only after RegCloseKey, because a failed ASSERT returns at
    // once and would leave the key open.
    const LONG result = RegSetValueExA(key, "DeviceName", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    ASSERT_EQ(result, ERROR_SUCCESS);
  }
  // Puts a value of the wrong type under the same name. Type and data are replaced together, so a
  // later set() turns it back into a string.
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
    // Opens, never creates: a key that is absent stays absent, and there is then nothing to
    // delete.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "DeviceName");
      RegCloseKey(key);
    }
  }
  static void removeKey() {
    remove();
    // RegDeleteKeyA takes only the last key of the path, and only when it has no subkeys; the
    // parent keys stay.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kParametersKey);
  }
};

// The test driver's test channel.
class TestDriver {
 public:
  // A failed open does not throw. It leaves INVALID_HANDLE_VALUE, which loaded() reports and the
  // destructor does not close.
  TestDriver()
      : handle_(CreateFileA(USBIODS_TEST_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  // The object owns its handle; a copy would close it a second time.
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
  // The result starts zeroed, so a failed request that writes nothing reads as zero opens and zero
  // records, next to the failure send() has reported.
  USBIODS_TEST_STATE state() {
    USBIODS_TEST_REQUEST request{};
    request.operation = USBIODS_TEST_READ_STATE;
    USBIODS_TEST_STATE result{};
    send(request, &result, sizeof result);
    return result;
  }

 private:
  // Synchronous: with no OVERLAPPED, DeviceIoControl requires the returned-bytes pointer even
  // though the count is not used. The request is copied because the input parameter is not const.
  // A failure is recorded with EXPECT, so the calling test goes on.
  void send(const USBIODS_TEST_REQUEST& request, void* output = nullptr, DWORD outputSize = 0) {
    DWORD returned = 0;
    USBIODS_TEST_REQUEST input = request;
    const BOOL ok = DeviceIoControl(handle_, USBIODS_TEST_CODE, &input, sizeof input, output,
                                    outputSize, &returned, nullptr);
    EXPECT_NE(ok, FALSE) << "test request " << request.operation << " failed: " << GetLastError();
  }

  HANDLE handle_;
};

}  // namespace

// The registry API and the test driver's test channel: the platform half of the shared cases.
// Outside the anonymous namespace, so the cases' names read DeviceLink.Case<WdmDevice>.
class WdmDevice {
 public:
  // The process's handle count.
  using Resources = DWORD;
  static constexpr int kWarmUpCommands = 1;
  static constexpr int kManyCommands = 300;

  // The driver keeps its state outside this object, so each setting an earlier test may have
  // changed is put back first. The loaded() check must lead: the requests after it need an open
  // handle.
  void SetUp() {
    ASSERT_TRUE(driver_.loaded()) << "the usbiods-wdm driver is not started";
    driver_.setPlugged(true);
    driver_.setStatus(0, 0);
    driver_.setSerial(0);
    driver_.clear();
    ASSERT_NO_FATAL_FAILURE(DeviceNameValue::set(kDevicePath));
  }
  // Undoes an unplugged device and whatever setRegistry() left; set() recreates a removed key and
  // overwrites a DWORD.
  void TearDown() {
    driver_.setPlugged(true);
    DeviceNameValue::set(kDevicePath);
  }

  TestDriver& driver() { return driver_; }

  void setRegistry(const RegistrySetup& setup) {
    switch (setup.kind) {
      case RegistrySetup::Kind::noKey: DeviceNameValue::removeKey(); return;
      case RegistrySetup::Kind::noValue:
        // An earlier noKey may have removed the key, and remove() would not bring it back. Writing
        // the value first is what makes this case differ from noKey.
        ASSERT_NO_FATAL_FAILURE(DeviceNameValue::set(kDevicePath));  // the key, for certain
        DeviceNameValue::remove();
        return;
      case RegistrySetup::Kind::text: DeviceNameValue::set(setup.text); return;
      case RegistrySetup::Kind::dword: DeviceNameValue::setDword(setup.dword); return;
      case RegistrySetup::Kind::devicePath: DeviceNameValue::set(kDevicePath); return;
    }
  }
  std::string devicePath() { return kDevicePath; }

  void setStatus(std::uint8_t status0, std::uint8_t status1) { driver_.setStatus(status0, status1); }
  void setSerial(std::uint32_t serial) { driver_.setSerial(serial); }
  void setPlugged(bool plugged) { driver_.setPlugged(plugged); }
  void clear() { driver_.clear(); }

  // Takes one snapshot and converts its records in the driver's order. The whole input array is
  // copied whatever inputLength says, so the length must be compared separately.
  std::vector<CommandSeen> commandsSeen() {
    const USBIODS_TEST_STATE s = driver_.state();
    std::vector<CommandSeen> seen;
    for (std::uint32_t i = 0; i < s.recordCount; ++i) {
      CommandSeen command{s.records[i].controlCode, s.records[i].inputLength, s.records[i].outputLength, {}};
      for (std::size_t b = 0; b < command.input.size(); ++b) command.input[b] = s.records[i].input[b];
      seen.push_back(command);
    }
    return seen;
  }
  unsigned opensSeen() { return driver_.state().opens; }
  std::optional<std::array<std::uint8_t, 2>> lastWrite() {
    const USBIODS_TEST_STATE s = driver_.state();
    // Tells no write at all from a write of 0, 0.
    if (s.lastWriteValid == 0) return std::nullopt;
    return std::array<std::uint8_t, 2>{s.lastWriteLow, s.lastWriteHigh};
  }

  // Every open the device saw has been closed again.
  void expectEverythingClosed() {
    const USBIODS_TEST_STATE s = driver_.state();
    // The module's global must hold no handle, and the driver's counts must agree: 3 opens with 2
    // closes means one handle is still open.
    EXPECT_EQ(DeviceHandle, 0);
    EXPECT_EQ(s.opens, s.closes);
  }
  // Counts every handle in the process, the test channel's included, so only the difference
  // between two readings means anything.
  Resources resources() {
    DWORD count = 0;
    EXPECT_NE(GetProcessHandleCount(GetCurrentProcess(), &count), FALSE);
    return count;
  }
  // Exact equality: a single leaked handle fails, and so does a drop.
  void expectNoGrowth(Resources before, Resources after) { EXPECT_EQ(after, before); }

 private:
  TestDriver driver_;
};

namespace device_link_cases {
// The macro builds identifiers from the suite's name and cannot take a qualified one, so the
// suite's namespace is reopened here.
INSTANTIATE_TYPED_TEST_SUITE_P(DeviceLink, SharedCases, WdmDevice);
}

namespace {

class DeviceLinkWineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT inside device.SetUp() returns only from that function; the wrapper ends this SetUp
    // too, and googletest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(device.SetUp());
    // A global that outlives each fixture: reset, so that a test does not start with a handle
    // value left by an earlier one.
    DeviceHandle = 0;
  }
  void TearDown() override { device.TearDown(); }

  WdmDevice device;
  CommandHarness cycle;
};

// Runs the whole table first, then reads the driver's records once and matches them to the steps
// by position.
TEST_F(DeviceLinkWineTest, TheDriverAcceptsEveryCommand) {
  for (const device_link_cases::CommandStep& step : device_link_cases::kCommandSteps) {
    // A step without data leaves the packet's bytes as they were before it.
    if (step.data) {
      cycle.commands.Packet.DataLow = (*step.data)[0];
      cycle.commands.Packet.DataHigh = (*step.data)[1];
    }
    device_link_cases::run(cycle, step.command);
  }
  const USBIODS_TEST_STATE s = device.driver().state();
  // Must be an ASSERT: the loop below uses the record's index in kCommandSteps, and one missing or
  // extra record would pair statuses with the wrong steps or run past the table.
  ASSERT_EQ(s.recordCount, std::size(device_link_cases::kCommandSteps));
  for (std::uint32_t i = 0; i < s.recordCount; ++i) {
    SCOPED_TRACE(device_link_cases::kCommandSteps[i].name);
    EXPECT_EQ(s.records[i].status, 0u) << "the driver accepted the command";
  }
}

}  // namespace
