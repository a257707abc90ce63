// usbiods-ctl as a process: its exit statuses, its bounds against listeners that never answer,
// and replies of any length printed whole.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "platform/linux/unique_fd.h"
#include "simulated_driver.h"
#include "temp_dir.h"

namespace {

using platform::UniqueFd;
using test_support::ProgramExit;
using test_support::SimulatedDriver;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Well past usbiods-ctl's own bound of 5 s, so a run killed at this bound is its fault.
constexpr auto kRunBound = 20s;

ProgramExit runCtl(const std::vector<std::string>& arguments) {
  return test_support::runProgram(USBIODS_CTL_PATH, arguments, kRunBound);
}

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A listening socket that nobody accepts on unless the test does.
UniqueFd listenAt(const std::filesystem::path& path, int backlog) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = addressOf(path);
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), backlog) != 0) {
    return {};
  }
  return socket;
}

// Connects without waiting; an invalid result when the listener's queue is full.
UniqueFd connectNow(const std::filesystem::path& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const sockaddr_un address = addressOf(path);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return socket;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Takes one connection on `listener`, reads the command line, answers `reply` and hangs up;
// gives up after a bound so a test that fails cannot leave it waiting.
void answerOnce(int listener, std::string reply) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 15'000) <= 0) return;
  const UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return;
  std::string line;
  std::array<char, 256> chunk{};
  while (line.find('\n') == std::string::npos && line.size() < 4096) {
    pollfd reading{peer.get(), POLLIN, 0};
    if (::poll(&reading, 1, 15'000) <= 0) return;
    const ssize_t n = ::recv(peer.get(), chunk.data(), chunk.size(), 0);
    if (n <= 0) return;
    line.append(chunk.data(), static_cast<std::size_t>(n));
  }
  sendAll(peer.get(), std::vector<std::uint8_t>(reply.begin(), reply.end()));
}

TEST(UsbiodsCtl, ExitStatusAndReplyLine) {
  SimulatedDriver driver;
  const std::string control = driver.controlPath().string();
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"an ok reply", {control, "ping"}, 0, "ok\n"},
      {"a command in several words", {control, "status", "80", "7B"}, 0, "ok\n"},
      {"an error reply", {control, "bogus"}, 1, "error: unknown command 'bogus'\n"},
      {"no command", {control}, 2, "usage: usbiods-ctl"},
      {"nobody at the path", {(driver.directory() / "nothing").string(), "ping"}, 2, "cannot reach"},
      {"a path too long", {std::string(200, 'x'), "ping"}, 2, "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramExit exit = runCtl(c.arguments);
    EXPECT_EQ(exit.status, c.status) << exit.output;
    if (c.status == 2) {
      EXPECT_NE(exit.output.find(c.says), std::string::npos) << exit.output;
    } else {
      EXPECT_EQ(exit.output, c.says);
    }
  }
  EXPECT_TRUE(test_support::sendControlLine(driver.controlPath(), "state").starts_with("ok status0=80 status1=7b"));
}

// Both wait for someone who never comes: the connect on a full listen queue, the reply on a
// connection that sits in the queue unaccepted.
TEST(UsbiodsCtl, GivesUpOnAListenerThatNeverAnswers) {
  struct Case {
    const char* name;
    bool fillQueue;
    std::string says;
  };
  const Case cases[] = {
      {"a full listen queue", true, "not accepted within 5 s"},
      {"an unaccepted connection", false, "no reply within 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch("qvctl");
    const auto path = scratch.path() / "control";
    const UniqueFd listener = listenAt(path, 0);
    ASSERT_TRUE(listener.valid());
    std::vector<UniqueFd> queued;
    while (c.fillQueue && queued.size() < 64) {
      UniqueFd one = connectNow(path);
      if (!one) break;
      queued.push_back(std::move(one));
    }
    ASSERT_TRUE(!c.fillQueue || (!queued.empty() && queued.size() < 64)) << "the queue never filled";

    const auto start = Clock::now();
    const ProgramExit exit = runCtl({path.string(), "ping"});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("[ measured ] usbiods-ctl gave up on %s after %lld ms\n", c.name, static_cast<long long>(took));
    EXPECT_EQ(exit.status, 1) << "-1 means it was still waiting after 20 s; output: " << exit.output;
    EXPECT_NE(exit.output.find(c.says), std::string::npos) << exit.output;
  }
}

TEST(UsbiodsCtl, PrintsALongReplyWhole) {
  SimulatedDriver driver;
  // The `requests` reply carries the hex of each input: 24 inputs of 4 KiB make it about 192 KiB.
  constexpr std::size_t kRequests = 24;
  const UniqueFd device = connectNow(driver.socketPath());
  ASSERT_TRUE(device.valid());
  for (std::size_t i = 0; i < kRequests; ++i) {
    const std::vector<std::uint8_t> input(driver_protocol::kMaxPayloadLength, static_cast<std::uint8_t>(i));
    const auto request = driver_protocol::encodeRequest(usbiods::kDeviceControlCode, input, 8);
    // Non-blocking socket: a full buffer means waiting for the driver to read on.
    std::size_t sent = 0;
    const auto deadline = Clock::now() + 10s;
    while (sent < request.size() && Clock::now() < deadline) {
      const ssize_t n = ::send(device.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n < 0) {
        pollfd writable{device.get(), POLLOUT, 0};
        ::poll(&writable, 1, 100);
      }
    }
    ASSERT_EQ(sent, request.size()) << i;
  }
  std::string expected;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    expected = test_support::sendControlLine(driver.controlPath(), "requests");
    if (expected.size() > kRequests * 2 * driver_protocol::kMaxPayloadLength) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(expected.size(), kRequests * 2 * driver_protocol::kMaxPayloadLength) << "the driver did not take every request";
  ASSERT_GT(expected.size(), 64u * 1024u);

  const ProgramExit exit = runCtl({driver.controlPath().string(), "requests"});
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.output.size(), expected.size() + 1);
  EXPECT_TRUE(exit.output == expected + "\n") << "the printed reply differs from the driver's";
}

// Whatever the first bytes say, a reply that never reaches its end of line is not a reply.
TEST(UsbiodsCtl, AReplyCutShortIsAFailure) {
  struct Case {
    const char* name;
    std::string reply;
    std::string says;
  };
  const Case cases[] = {
      {"cut short", "ok status0=", "cut short"},
      {"nothing at all", "", "no reply before the connection closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch("qvctl");
    const auto path = scratch.path() / "control";
    const UniqueFd listener = listenAt(path, 4);
    ASSERT_TRUE(listener.valid());
    std::thread server(answerOnce, listener.get(), c.reply);
    const ProgramExit exit = runCtl({path.string(), "state"});
    server.join();
    EXPECT_EQ(exit.status, 1) << exit.output;
    EXPECT_NE(exit.output.find(c.says), std::string::npos) << exit.output;
  }
}

}  // namespace
