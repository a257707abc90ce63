// The device link with the real registry and device stand-ins against a running simulated
// driver: the exact bytes on the wire, the failure table, and nothing left open.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "command_harness.h"
#include "protocol/usbiods_driver.h"
#include "process_resources.h"
#include "simulated_driver.h"
#include "temp_dir.h"

using namespace quorvane;
using test_support::SimulatedDriver;
using test_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

void writeHive(const std::filesystem::path& file, const std::string& deviceNameLine) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\r\n\r\n"
      << "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\r\n"
      << deviceNameLine << "\r\n";
}

// Counts how often a file is opened, by watching it.
class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& file)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Closes are watched too: identical consecutive events would be merged into one.
    inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
  }
  ~OpenCounter() { close(fd_); }
  int opensSoFar() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->mask & IN_OPEN) ++opens_;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int opens_ = 0;
};

class DeviceLinkDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<SimulatedDriver>();
    useRegistry(driver_->registryPath());
    DeviceHandle = 0;
  }
  void TearDown() override { unsetenv("QUORVANE_REGISTRY"); }
  void useRegistry(const std::filesystem::path& file) {
    setenv("QUORVANE_REGISTRY", file.c_str(), 1);
  }
  SimulatedDriver& driver() { return *driver_; }

  std::unique_ptr<SimulatedDriver> driver_;
  CommandHarness window;
};

TEST_F(DeviceLinkDriverTest, EachCommandPutsItsExactRecordOnTheWire) {
  driver().clearRequests();
  window.commands.ReadUSB();
  window.commands.GetSerialNumber();
  window.commands.ReadUSB();
  window.commands.Packet.DataLow = 0x5A;
  window.commands.Packet.DataHigh = 0xA5;
  window.commands.WriteUSB();

  const std::vector<Bytes> expected = {
      {0x08, 0x12, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x08, 0x12, 0x0B, 0x0A, 0xFF, 0xFF, 0x00, 0x00},
      {0x08, 0x12, 0x0B, 0x00, 0xFF, 0xFF, 0x00, 0x00},
      {0x08, 0x12, 0x0A, 0x0A, 0x5A, 0xA5, 0x00, 0x00},
  };
  EXPECT_EQ(driver().requestInputs(), expected);
  EXPECT_EQ(DeviceHandle, 0);
  EXPECT_EQ(window.tag, "");
}

TEST_F(DeviceLinkDriverTest, RepliesCarryTheInstrumentsBytes) {
  driver().control("status 87 65");
  driver().control("serial 4294967295");
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes, (std::array<std::uint8_t, 8>{0x87, 0x65, 0, 0, 0, 0, 0, 0}));
  window.commands.GetSerialNumber();
  ASSERT_EQ(window.repliesDisplayed.size(), 1u);
  EXPECT_EQ(window.repliesDisplayed[0].Bytes,
            (std::array<std::uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  EXPECT_GT(window.handleWhileDisplaying[0], 0) << "shown before the device closes";
  EXPECT_EQ(DeviceHandle, 0);
}

TEST_F(DeviceLinkDriverTest, EachCommandReadsTheRegistryOnceAndUsesOneConnection) {
  OpenCounter registryOpens(driver().registryPath());
  const std::string before = driver().control("state");
  window.commands.ReadUSB();
  window.commands.GetSerialNumber();
  window.commands.WriteUSB();
  EXPECT_EQ(registryOpens.opensSoFar(), 3);
  EXPECT_EQ(driver().requestInputs().size(), 3u);
  const std::string state = driver().control("state");
  EXPECT_NE(state.find("connections=3"), std::string::npos) << before << " / " << state;
}

TEST_F(DeviceLinkDriverTest, RegistryFailuresSendNothing) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string line;      // the DeviceName line, or "" for none
    bool expectConnect;    // whether an open is attempted
  };
  const Case cases[] = {
      {"no value", "", false},
      {"empty string", "\"DeviceName\"=\"\"", true},
      {"256-byte path", "\"DeviceName\"=\"" + std::string(255, 'p') + "\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hive = dir.path() / "hive.reg";
    writeHive(hive, c.line);
    useRegistry(hive);
    driver().clearRequests();
    window.commands.Reply.Bytes.fill(0xEE);
    window.commands.ReadUSB();
    EXPECT_EQ(window.commands.Reply, USBReply{});
    EXPECT_EQ(window.tag, "No USB connection.");
    EXPECT_EQ(DevicePath, "Device Not Found!");
    EXPECT_EQ(DeviceHandle, 0);
    EXPECT_TRUE(driver().requestInputs().empty());
  }
}

TEST_F(DeviceLinkDriverTest, APathOf254BytesIsStillRead) {
  TempDir dir;
  const auto hive = dir.path() / "hive.reg";
  writeHive(hive, "\"DeviceName\"=\"" + std::string(254, 'p') + "\"");
  useRegistry(hive);
  const std::string path = ReadRegString(HKEY_LOCAL_MACHINE, std::string(usbiods::kParametersSubKey),
                                         "DeviceName", "");
  EXPECT_EQ(path, std::string(254, 'p') + '\0');
  window.commands.OpenUSB2();
  EXPECT_EQ(window.tag, "No USB connection.") << "no such socket, so the open fails";
  EXPECT_EQ(DevicePath, "Device Not Found!");
}

TEST_F(DeviceLinkDriverTest, TheDriverGoneAndBackNeedsNoReset) {
  driver().control("status 07 FF");
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes[1], 0xFF);

  driver().control("unplug");
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply, USBReply{});
  EXPECT_EQ(window.tag, "No USB connection.");

  driver().kill();
  window.commands.GetSerialNumber();
  EXPECT_EQ(window.commands.Reply, USBReply{});

  driver().restart();
  driver().control("status 07 FF");
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes[0], 0x07);
  EXPECT_EQ(window.commands.Reply.Bytes[1], 0xFF);
  EXPECT_EQ(window.tag, "");
  EXPECT_EQ(DeviceHandle, 0);
}

TEST_F(DeviceLinkDriverTest, AFailingExchangeGivesZeros) {
  driver().control("status 87 65");
  for (const char* fault : {"fault close", "fault garbage", "fault status 31", "fault bad-magic",
                            "fault oversize", "fault short", "fault accept-close"}) {
    SCOPED_TRACE(fault);
    driver().control(fault);
    window.commands.Reply.Bytes.fill(0xEE);
    window.commands.ReadUSB();
    EXPECT_EQ(window.commands.Reply, USBReply{});
    EXPECT_EQ(DeviceHandle, 0);
  }
  driver().control("fault none");
  window.commands.ReadUSB();
  EXPECT_EQ(window.commands.Reply.Bytes[0], 0x87);
}

TEST_F(DeviceLinkDriverTest, ManyCommandsLeaveNoDescriptorOrMemoryBehind) {
  const int commands = 100000;
  driver().control("status 80 7B");
  window.keepHistory = false;
  for (int i = 0; i < 1000; ++i) {
    window.commands.ReadUSB();  // warm up allocator pools before measuring
  }
  const test_support::ProcessResources before = test_support::ProcessResources::now();
  for (int i = 0; i < commands; ++i) {
    if (i % 10 == 9) {
      window.commands.GetSerialNumber();
    }
    window.commands.ReadUSB();
  }
  const test_support::ProcessResources after = test_support::ProcessResources::now();
  EXPECT_EQ(after.openDescriptors, before.openDescriptors);
  EXPECT_EQ(window.commands.Reply.Bytes[1], 0x7B);
  // Memory is reported, not asserted to the byte: allocator noise is not a leak.
  std::printf("after %d commands: descriptors %d -> %d, RSS %ld -> %ld KiB\n", commands,
              before.openDescriptors, after.openDescriptors, before.residentKiB, after.residentKiB);
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer freed memory sits in quarantine, and LeakSanitizer checks leaks instead.
  EXPECT_LT(after.residentKiB - before.residentKiB, 1024) << "more than 1 MiB grown";
#endif
}

}  // namespace
