// Peers of another user: the daemon's directory keeps them out, and where a careless mode lets
// them reach the socket, the daemon's own credential check still turns them away.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/win_api.h"
#include "simulated_driver.h"

namespace {

constexpr uid_t kNobody = 65534;

enum ExchangeResult { kExchanged = 0, kOpenFailed = 10, kExchangeFailed = 11, kCannotSwitchUser = 12 };

// Runs one read-ports exchange as user nobody, in a child process, and says how far it got.
int exchangeAsNobody(const std::filesystem::path& socket) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(kCannotSwitchUser);
    HANDLE device = CreateFileA(socket.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) _exit(kOpenFailed);
    std::array<std::uint8_t, 8> record = {8, 18, 11, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, 8> reply{};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(device, 0x222028, record.data(), 8, reply.data(), 8, &returned, nullptr);
    CloseHandle(device);
    _exit(ok ? kExchanged : kExchangeFailed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PeerCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

TEST_F(PeerCredentials, AnotherUserCannotReachThePrivateDirectory) {
  test_support::SimulatedDriver driver;
  EXPECT_EQ(exchangeAsNobody(driver.socketPath()), kOpenFailed);
}

TEST_F(PeerCredentials, AnotherUserIsTurnedAwayEvenWhenTheModesLetItConnect) {
  test_support::SimulatedDriver driver;
  chmod(driver.directory().c_str(), 0755);
  chmod(driver.socketPath().parent_path().c_str(), 0777);
  chmod(driver.socketPath().c_str(), 0777);
  EXPECT_EQ(exchangeAsNobody(driver.socketPath()), kExchangeFailed);
  EXPECT_EQ(driver.control("ping"), "ok") << "and the daemon serves on";
}

TEST_F(PeerCredentials, AnotherUserIsServedOnlyWhenAllowed) {
  test_support::SimulatedDriver::Options options;
  options.extraArgs = {"--allow-any-user"};
  test_support::SimulatedDriver driver(options);
  chmod(driver.directory().c_str(), 0755);
  EXPECT_EQ(exchangeAsNobody(driver.socketPath()), kExchanged);
}

}  // namespace
