// The device link with the real registry and device stand-ins against a running simulated
// driver: the shared cases (device_link_cases.h), and what only this platform has: the registry
// as a file, a driver process that dies and comes back, and a driver that misbehaves.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_harness.h"
#include "device_link_suite.h"
#include "file_contents.h"
#include "platform/linux/unique_fd.h"
#include "process_resources.h"
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "simulated_driver.h"
#include "temp_dir.h"

using namespace quorvane;
using test_support::SimulatedDriver;
using test_support::TempDir;

namespace {

using device_link_cases::CommandSeen;
using device_link_cases::RegistrySetup;

std::string hiveWith(const std::string& body) {
  return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}

std::string parametersKeyWith(const std::string& valueLine) {
  return hiveWith("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\r\n" +
                  valueLine);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

// The registry file, usbiods-sim and /proc: the platform half of the shared cases. Outside the
// anonymous namespace, so the cases' names read DeviceLink.Case<SimulatedDevice>.
class SimulatedDevice {
 public:
  // What the process holds: descriptors, and resident memory for the record.
  using Resources = test_support::ProcessResources;
  static constexpr int kWarmUpCommands = 1000;
  static constexpr int kManyCommands = 100000;

  void SetUp() {
    driver_ = std::make_unique<SimulatedDriver>();
    useRegistry(driver_->registryPath());
    baseline_ = Resources::now().openDescriptors;
  }
  void TearDown() { unsetenv("QUORVANE_REGISTRY"); }

  SimulatedDriver& driver() { return *driver_; }
  void useRegistry(const std::filesystem::path& file) { setenv("QUORVANE_REGISTRY", file.c_str(), 1); }

  // Each setup goes to a file of its own, so no two setups ever share a file's name and times.
  void setRegistry(const RegistrySetup& setup) {
    std::string contents;
    switch (setup.kind) {
      case RegistrySetup::Kind::noKey: contents = hiveWith(""); break;
      case RegistrySetup::Kind::noValue: contents = parametersKeyWith(""); break;
      case RegistrySetup::Kind::text:
        contents = parametersKeyWith("\"DeviceName\"=" + quoted(setup.text) + "\r\n");
        break;
      case RegistrySetup::Kind::dword: {
        char line[40];
        std::snprintf(line, sizeof line, "\"DeviceName\"=dword:%08x\r\n", static_cast<unsigned>(setup.dword));
        contents = parametersKeyWith(line);
        break;
      }
      case RegistrySetup::Kind::devicePath:
        contents = parametersKeyWith("\"DeviceName\"=" + quoted(devicePath()) + "\r\n");
        break;
    }
    const auto file = hives_.path() / ("hive" + std::to_string(++hiveCount_) + ".reg");
    test_support::writeFile(file, contents);
    useRegistry(file);
  }
  std::string devicePath() { return driver().socketPath().string(); }

  void setStatus(std::uint8_t status0, std::uint8_t status1) {
    char command[16];
    std::snprintf(command, sizeof command, "status %02x %02x", status0, status1);
    driver().control(command);
  }
  void setSerial(std::uint32_t serial) { driver().control("serial " + std::to_string(serial)); }
  void setPlugged(bool plugged) {
    if (plugged == plugged_) return;
    driver().control(plugged ? "plug" : "unplug");
    plugged_ = plugged;
  }
  void clear() { driver().clearRequests(); }

  std::vector<CommandSeen> commandsSeen() {
    std::vector<CommandSeen> seen;
    for (const driver_protocol::Request& request : driver().loggedRequests()) {
      CommandSeen command{request.controlCode, static_cast<std::uint32_t>(request.input.size()),
                          request.outputLength, {}};
      std::copy_n(request.input.begin(), std::min(request.input.size(), command.input.size()),
                  command.input.begin());
      seen.push_back(command);
    }
    return seen;
  }
  // Device connections the driver accepted.
  unsigned opensSeen() { return static_cast<unsigned>(std::stoul(stateValue("connections"))); }
  std::optional<std::array<std::uint8_t, 2>> lastWrite() {
    const std::string value = stateValue("last_write");  // LL,HH in hex, or none
    if (value == "none") return std::nullopt;
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(std::stoul(value.substr(0, 2), nullptr, 16)),
                                       static_cast<std::uint8_t>(std::stoul(value.substr(3, 2), nullptr, 16))};
  }

  // A command's socket is its only descriptor: none is left over the set-up's.
  void expectEverythingClosed() { EXPECT_EQ(Resources::now().openDescriptors, baseline_); }
  Resources resources() { return Resources::now(); }
  void expectNoGrowth(const Resources& before, const Resources& after) {
    EXPECT_EQ(after.openDescriptors, before.openDescriptors);
    // Memory is reported, not asserted to the byte: allocator noise is not a leak.
    std::printf("after %d commands: descriptors %d -> %d, RSS %ld -> %ld KiB\n", kManyCommands,
                before.openDescriptors, after.openDescriptors, before.residentKiB, after.residentKiB);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer freed memory sits in quarantine, and LeakSanitizer checks leaks instead.
    EXPECT_LT(after.residentKiB - before.residentKiB, 1024) << "more than 1 MiB grown";
#endif
  }

 private:
  std::string stateValue(const std::string& key) {
    std::istringstream words(driver().control("state"));
    for (std::string word; words >> word;) {
      if (word.starts_with(key + "=")) return word.substr(key.size() + 1);
    }
    ADD_FAILURE() << "no " << key << " in the driver's state";
    return "0";
  }

  std::unique_ptr<SimulatedDriver> driver_;
  TempDir hives_;
  int hiveCount_ = 0;
  bool plugged_ = true;
  int baseline_ = 0;
};

namespace device_link_cases {
INSTANTIATE_TYPED_TEST_SUITE_P(DeviceLink, SharedCases, SimulatedDevice);
}

namespace {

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
    ASSERT_NO_FATAL_FAILURE(device.SetUp());
    DeviceHandle = 0;
  }
  void TearDown() override { device.TearDown(); }
  SimulatedDriver& driver() { return device.driver(); }

  SimulatedDevice device;
  CommandHarness cycle;
};

TEST_F(DeviceLinkDriverTest, EachCommandReadsTheRegistryOnceAndUsesOneConnection) {
  OpenCounter registryOpens(driver().registryPath());
  const std::string before = driver().control("state");
  cycle.commands.ReadUSB();
  cycle.commands.GetSerialNumber();
  cycle.commands.WriteUSB();
  EXPECT_EQ(registryOpens.opensSoFar(), 3);
  EXPECT_EQ(driver().requestInputs().size(), 3u);
  const std::string state = driver().control("state");
  EXPECT_NE(state.find("connections=3"), std::string::npos) << before << " / " << state;
}

TEST_F(DeviceLinkDriverTest, TheDriverKilledAndStartedAgainNeedsNoReset) {
  driver().control("status 07 FF");
  cycle.commands.ReadUSB();
  EXPECT_EQ(cycle.commands.Reply.Bytes[1], 0xFF);

  driver().kill();
  cycle.commands.GetSerialNumber();
  EXPECT_EQ(cycle.commands.Reply, USBReply{});

  driver().restart();
  driver().control("status 07 FF");
  cycle.commands.ReadUSB();
  EXPECT_EQ(cycle.commands.Reply.Bytes[0], 0x07);
  EXPECT_EQ(cycle.commands.Reply.Bytes[1], 0xFF);
  EXPECT_EQ(cycle.tag, "");
  EXPECT_EQ(DeviceHandle, 0);
}

TEST_F(DeviceLinkDriverTest, AFailingExchangeGivesZeros) {
  driver().control("status 87 65");
  for (const char* fault : {"fault close", "fault garbage", "fault status 31", "fault bad-magic",
                            "fault oversize", "fault short", "fault accept-close"}) {
    SCOPED_TRACE(fault);
    driver().control(fault);
    cycle.commands.Reply.Bytes.fill(0xEE);
    cycle.commands.ReadUSB();
    EXPECT_EQ(cycle.commands.Reply, USBReply{});
    EXPECT_EQ(DeviceHandle, 0);
  }
  driver().control("fault none");
  cycle.commands.ReadUSB();
  EXPECT_EQ(cycle.commands.Reply.Bytes[0], 0x87);
}

// A driver slow at both halves of a command: it takes the connection only after `openTakes`
// (its backlog full until then, so the connect waits), then answers after `answerTakes`.
class SlowDriver {
 public:
  SlowDriver(const std::filesystem::path& socket, std::chrono::milliseconds openTakes,
             std::chrono::milliseconds answerTakes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    listener_ = platform::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 0) != 0) {
      throw std::runtime_error("slow driver: cannot listen");
    }
    // Fills the backlog: a connect that cannot be queued at once fails without blocking.
    for (;;) {
      platform::UniqueFd filler(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
      fillers_.push_back(std::move(filler));
    }
    server_ = std::thread([this, openTakes, answerTakes] {
      std::this_thread::sleep_for(openTakes);
      for (std::size_t i = 0; i < fillers_.size(); ++i) platform::UniqueFd(::accept(listener_.get(), nullptr, nullptr));
      platform::UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
      std::uint8_t buffer[256];
      if (::read(connection.get(), buffer, sizeof buffer) <= 0) return;
      requested = true;
      std::this_thread::sleep_for(answerTakes);
      const std::vector<std::uint8_t> reply =
          driver_protocol::encodeReply(0, std::vector<std::uint8_t>{0x68, 0x7B, 0, 0, 0, 0, 0, 0});
      ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reply is read before the close
    });
  }
  ~SlowDriver() { server_.join(); }
  SlowDriver(const SlowDriver&) = delete;
  SlowDriver& operator=(const SlowDriver&) = delete;

  std::atomic<bool> requested{false};

 private:
  platform::UniqueFd listener_;
  std::vector<platform::UniqueFd> fillers_;
  std::thread server_;
};

// A command's open and exchange share its one bound: on a driver slow at both, each within a
// bound of its own but not together, the command has no answer.
TEST(DeviceLinkBound, TheOpenAndTheExchangeShareTheCommandsBound) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds openTakes, answerTakes;
    bool answers;
  };
  const Case cases[] = {
      {"slow to take the connection only", milliseconds(600), milliseconds(0), true},
      {"slow at both, 1.2 s together", milliseconds(600), milliseconds(600), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("qvslow");
    const std::filesystem::path socket = dir.path() / "usbiods0";
    const std::filesystem::path registry = dir.path() / "registry.reg";
    test_support::writeFile(registry, parametersKeyWith("\"DeviceName\"=" + quoted(socket.string()) + "\r\n"));
    setenv("QUORVANE_REGISTRY", registry.c_str(), 1);
    CommandHarness cycle;
    {
      SlowDriver driver(socket, c.openTakes, c.answerTakes);
      cycle.commands.ReadUSB();
      EXPECT_TRUE(driver.requested) << "the connect waited for the driver and went through";
    }
    unsetenv("QUORVANE_REGISTRY");
    EXPECT_EQ(cycle.commands.Reply.Bytes[0], c.answers ? 0x68 : 0x00);
    EXPECT_EQ(DeviceHandle, 0);
  }
}

}  // namespace
