// usbiods-sim as a process: its sockets, their permissions, what it refuses, how it survives
// bad peers, and what its control socket, log and scenarios do.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "scenario.h"
#include "simulated_driver.h"
#include "temp_dir.h"

namespace {

using platform::UniqueFd;
using test_support::SimulatedDriver;
using test_support::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The control code the driver answers; the table in the first test sends another one and expects
// status 1 with no data.
constexpr std::uint32_t kCode = usbiods::kDeviceControlCode;

// Builds a well-formed eight-byte input: record(10, 10, 0x5A, 0xA5) is 08 12 0a 0a 5a a5 00 00.
// The cases that expect a refusal change one of the first two bytes, cut the length or use an
// unknown command.
Bytes record(std::uint8_t major, std::uint8_t minor, std::uint8_t low = 0, std::uint8_t high = 0) {
  return {8, 18, major, minor, low, high, 0, 0};
}

// A raw client on the device socket, speaking the framing by hand so tests can also break it.
class RawClient {
 public:
  // A failed connect leaves the client without a socket instead of throwing, so tests can assert
  // that a connection is refused. The address starts zeroed and at most its size less one is
  // copied, which keeps the path terminated.
  explicit RawClient(const std::filesystem::path& path) {
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) socket_.reset();
  }
  bool connected() const { return socket_.valid(); }

  // One call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
  // closed peer into a false result; otherwise SIGPIPE would end the whole test process.
  bool send(const Bytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads exactly `size` bytes, or fewer if the peer closes or `bound` passes.
  Bytes receive(std::size_t size, std::chrono::milliseconds bound = 5s) {
    Bytes bytes;
    // Set once before the loop, so a peer that trickles bytes cannot stretch the wait beyond
    // `bound`.
    const auto deadline = Clock::now() + bound;
    while (bytes.size() < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{socket_.get(), POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      std::array<std::uint8_t, 4096> chunk{};
      // Asks for no more than is still missing, so the start of a following reply stays in the
      // socket for the next call.
      const ssize_t n = ::recv(socket_.get(), chunk.data(), std::min(chunk.size(), size - bytes.size()), 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    return bytes;
  }

  // Whether the peer has closed the connection by now (what it sent first is dropped); no wait.
  bool peerClosed() {
    for (;;) {
      std::array<std::uint8_t, 256> chunk{};
      const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n == 0) return true;
      // Would-block means the connection is open with nothing left to read, and an interrupted
      // call settles nothing, so both give false. Another error, such as a reset, counts as
      // closed.
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    }
  }

  // Whether the peer closes the connection within `bound` (whatever it sends first is dropped).
  bool closedWithin(std::chrono::milliseconds bound) {
    // The deadline covers the whole wait, so a peer that keeps sending does not extend it. Unlike
    // peerClosed, this blocks until the close comes or the time is up.
    const auto deadline = Clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{socket_.get(), POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
      std::array<std::uint8_t, 256> chunk{};
      const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
      // Zero is an orderly close and a negative result an error such as a reset; a driver that
      // drops a connection with unread input may cause either.
      if (n <= 0) return true;
    }
  }

  // One request and its reply; nothing if the reply does not come.
  std::optional<driver_protocol::Reply> exchange(std::uint32_t code, const Bytes& input, std::uint32_t outputLength) {
    if (!send(driver_protocol::encodeRequest(code, input, outputLength))) return std::nullopt;
    return readReply(outputLength);
  }

  // The parser says how many bytes it wants next, and receive takes no more than that, so several
  // replies in a row can be read one by one. `outputLength` must be the length the request asked
  // for.
  std::optional<driver_protocol::Reply> readReply(std::uint32_t outputLength) {
    driver_protocol::ReplyParser parser(outputLength);
    while (parser.state() == driver_protocol::ParseState::needMore) {
      const Bytes some = receive(parser.bytesWanted());
      // An empty result means the peer closed or receive's default 5 s passed. That bound applies
      // to one read, not to the reply as a whole.
      if (some.empty()) return std::nullopt;
      parser.feed(some);
    }
    if (parser.state() != driver_protocol::ParseState::complete) return std::nullopt;
    return parser.reply();
  }

  // For calls the class does not wrap, such as shutting down the sending side alone.
  int fd() const { return socket_.get(); }

 private:
  UniqueFd socket_;
};

// Waits, with a bound, until `condition` holds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = 10s) {
  // The condition is tried before the clock is looked at, so it runs at least once, and a slow
  // condition can carry the wait past the bound.
  const auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so the mode is that of the path itself. Failure gives
  // 0, which matches none of the modes the tests expect.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Lets this process hold `count` descriptors, if its hard limit allows.
bool canOpenDescriptors(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // Raises the soft limit to the hard one when that is enough. The change outlasts the test and is
  // inherited by processes started afterwards.
  if (limit.rlim_cur < count && limit.rlim_max >= count) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  // The limit was read again after the attempt, so a setrlimit that failed shows up here as false.
  return limit.rlim_cur >= count;
}

int descriptorsOf(pid_t pid) {
  int count = 0;
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    // Skips the "." and ".." entries; the others are named after descriptor numbers.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

std::string stateField(SimulatedDriver& driver, const std::string& key) {
  const std::string state = driver.control("state");
  // The leading space and the equals sign keep a key from matching inside a longer one. In "ok
  // status0=80 status1=7b", status0 is found at 2, its value starts at 2 + 7 + 2 = 11 and ends
  // before the space at 13.
  const auto at = state.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  // For the last field find returns npos, and the huge length that results makes substr take the
  // rest of the line.
  return state.substr(start, state.find(' ', start) - start);
}

// --- serving ---

TEST(UsbiodsSim, ServesEachCommandOverTheSocket) {
  SimulatedDriver::Options options;
  options.serial = 0x01020304;
  options.status0 = 0x8C;
  options.status1 = 0x21;
  SimulatedDriver driver(options);
  RawClient client(driver.socketPath());
  ASSERT_TRUE(client.connected());

  struct Case {
    const char* name;
    std::uint32_t code;
    Bytes input;
    std::uint32_t outputLength;
    driver_protocol::Reply expected;
  };
  // The cases share one connection and run in order, so a refused request must leave it usable for
  // the next. The serial 0x01020304 comes back lowest byte first, and an output length of 1 cuts
  // the ports reply to its first byte.
  const Case cases[] = {
      {"read ports", kCode, record(11, 0), 8, {0, {0x8C, 0x21, 0, 0, 0, 0, 0, 0}}},
      {"read serial", kCode, record(11, 10), 8, {0, {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}}},
      {"write ports", kCode, record(10, 10, 0x5A, 0xA5), 8, {0, {0, 0, 0, 0, 0, 0, 0, 0}}},
      {"short output", kCode, record(11, 0), 1, {0, {0x8C}}},
      {"other control code", 0x222000, record(11, 0), 8, {1, {}}},
      {"bad target", kCode, Bytes{9, 18, 11, 0, 0, 0, 0, 0}, 8, {87, {}}},
      {"bad model code", kCode, Bytes{8, 0, 11, 0, 0, 0, 0, 0}, 8, {87, {}}},
      {"wrong input size", kCode, Bytes{8, 18, 11, 0}, 8, {87, {}}},
      {"unknown command", kCode, record(11, 11), 8, {87, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = client.exchange(c.code, c.input, c.outputLength);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, c.expected);
  }
  EXPECT_EQ(stateField(driver, "last_write"), "5a,a5");
  // One for each case above, refused ones included.
  EXPECT_EQ(stateField(driver, "requests"), "9");
  EXPECT_EQ(stateField(driver, "connections"), "1");
}

TEST(UsbiodsSim, ControlCommandsChangeWhatTheDeviceReports) {
  SimulatedDriver driver;
  RawClient client(driver.socketPath());
  // Takes the two port bytes from the front of the reply, or gives an empty result when none
  // comes, which then fails the comparison.
  const auto readPorts = [&] {
    const auto reply = client.exchange(kCode, record(11, 0), 8);
    return reply ? Bytes(reply->data.begin(), reply->data.begin() + 2) : Bytes{};
  };
  // 1234 is 0x04D2: the high part goes into the first port byte and the low part into the second.
  driver.control("width 1234");
  EXPECT_EQ(readPorts(), (Bytes{0x04, 0xD2}));
  // The settings add up in the first byte: code 9 contributes 0x48 (0x04 becomes 0x4C), power off
  // 0x10 (0x5C) and warming 0x80 (0xDC). The second byte stays D2 until the status command sets
  // both.
  driver.control("code 9");
  EXPECT_EQ(readPorts(), (Bytes{0x4C, 0xD2}));
  driver.control("power off");
  EXPECT_EQ(readPorts(), (Bytes{0x5C, 0xD2}));
  driver.control("warming on");
  EXPECT_EQ(readPorts(), (Bytes{0xDC, 0xD2}));
  driver.control("power on");
  driver.control("warming off");
  EXPECT_EQ(readPorts(), (Bytes{0x4C, 0xD2}));
  driver.control("status 07 ff");
  EXPECT_EQ(readPorts(), (Bytes{0x07, 0xFF}));
  // The largest value 32 bits can hold, so it must not pass through a signed or narrower type on
  // its way to the reply.
  driver.control("serial 4294967295");
  const auto serial = client.exchange(kCode, record(11, 10), 8);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->data, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST(UsbiodsSim, ControlRepliesAndErrors) {
  SimulatedDriver driver;
  EXPECT_EQ(driver.control("ping"), "ok");
  // The driver object's control() throws on an error reply, while sendControlLine hands the text
  // back, so the wording is checked with the latter.
  EXPECT_THROW(driver.control("width 5000"), std::runtime_error);
  EXPECT_EQ(test_support::sendControlLine(driver.controlPath(), "bogus"), "error: unknown command 'bogus'");
  EXPECT_TRUE(test_support::sendControlLine(driver.controlPath(), "width 5000").starts_with("error: usage"));
  EXPECT_EQ(stateField(driver, "plugged"), "yes");
  EXPECT_EQ(stateField(driver, "fault"), "none");
  driver.control("fault short");
  driver.control("delay 20");
  EXPECT_EQ(stateField(driver, "fault"), "short");
  EXPECT_EQ(stateField(driver, "delay"), "20");
}

TEST(UsbiodsSim, UnplugRemovesTheDeviceAndPlugBringsItBack) {
  SimulatedDriver driver;
  RawClient open(driver.socketPath());
  ASSERT_TRUE(open.exchange(kCode, record(11, 0), 8));
  driver.control("unplug");
  // Checked without waiting, so the path must be gone by the time the command is answered.
  EXPECT_FALSE(std::filesystem::exists(driver.socketPath()));
  EXPECT_TRUE(open.closedWithin(5s)) << "open connections are dropped";
  EXPECT_FALSE(RawClient(driver.socketPath()).connected());
  EXPECT_EQ(stateField(driver, "plugged"), "no");
  driver.control("unplug");  // twice is fine
  driver.control("plug");
  EXPECT_EQ(stateField(driver, "plugged"), "yes");
  // Plugging in does not revive the dropped connection; a client has to connect anew.
  RawClient again(driver.socketPath());
  ASSERT_TRUE(again.connected());
  EXPECT_TRUE(again.exchange(kCode, record(11, 0), 8));
  driver.control("plug");  // twice is fine
}

TEST(UsbiodsSim, StartsUnpluggedWhenAsked) {
  SimulatedDriver::Options options;
  options.extraArgs = {"--unplugged"};
  SimulatedDriver driver(options);
  // The driver starts without its device path, while the control socket already serves, as the
  // plug command below needs it.
  EXPECT_FALSE(std::filesystem::exists(driver.socketPath()));
  driver.control("plug");
  EXPECT_TRUE(RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8));
}

TEST(UsbiodsSim, RecordsRequestsForControlAndInTheLog) {
  SimulatedDriver driver;
  RawClient client(driver.socketPath());
  ASSERT_TRUE(client.exchange(kCode, record(11, 10), 8));
  ASSERT_TRUE(client.exchange(kCode, {}, 0));
  ASSERT_TRUE(client.exchange(kCode, record(10, 10, 1, 2), 4));
  // An input of no bytes appears as a dash, which keeps its place in the list.
  EXPECT_EQ(driver.control("requests"), "ok 08120b0a00000000 - 08120a0a01020000");
  EXPECT_EQ(driver.requestInputs(), (std::vector<Bytes>{record(11, 10), {}, record(10, 10, 1, 2)}));

  std::ifstream log(driver.logPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  // A line is the 16-byte header followed by the input, in hex; adjacent literals join into one
  // string. The last two header fields are the input and output lengths, low byte first: 8 and 8,
  // then 0 and 0, then 8 and 4. The driver is still running, so a line must be written out by the
  // time its reply arrives.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "55494f43282022000800000008000000" "08120b0a00000000",
                       "55494f43282022000000000000000000",
                       "55494f43282022000800000004000000" "08120a0a01020000",
                   }));
  driver.clearRequests();
  EXPECT_TRUE(driver.requestInputs().empty());
}

TEST(UsbiodsSim, AcceptsRequestsInAnyPiecesAndSeveralAtOnce) {
  SimulatedDriver driver;
  RawClient client(driver.socketPath());
  const Bytes one = driver_protocol::encodeRequest(kCode, record(11, 10), 8);
  // Sends the request one byte at a time, so the driver may see a header split at any point and
  // must keep the partial request between reads.
  for (const std::uint8_t byte : one) ASSERT_TRUE(client.send(Bytes{byte}));
  auto reply = client.readReply(8);
  ASSERT_TRUE(reply);
  // The low byte of the serial the driver has when the options do not set one.
  EXPECT_EQ(reply->data[0], 123);

  Bytes three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
  // Three requests go out in one buffer, so a single read by the driver may hold more than one,
  // and the later ones must not be lost.
  ASSERT_TRUE(client.send(three));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(client.readReply(8)) << i;
}

TEST(UsbiodsSim, AMalformedRequestClosesOnlyItsOwnConnection) {
  SimulatedDriver driver;
  RawClient bystander(driver.socketPath());
  ASSERT_TRUE(bystander.exchange(kCode, record(11, 0), 8));

  // The bad magic case sends 10 bytes, less than the 16-byte header, so the driver must not wait
  // for the rest before it refuses. 4097 is one more than the 4096-byte cap, for input and output
  // alike.
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"bad magic", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'}},
      {"input over the cap", driver_protocol::encodeRequest(kCode, Bytes(4097, 0), 8)},
      {"output over the cap", driver_protocol::encodeRequest(kCode, record(11, 0), 4097)},
      {"huge input length", [] {
         // Only the header is sent, with an announced length of nearly 4 GiB; the driver has to
         // refuse on the length alone, before it waits or makes room for such an input.
         auto header = driver_protocol::encodeRequestHeader({driver_protocol::kMagic, kCode, 0xFFFFFFF0u, 8});
         return Bytes(header.begin(), header.end());
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    RawClient offender(driver.socketPath());
    ASSERT_TRUE(offender.connected());
    // The result is ignored because the driver may close before the bytes are all taken.
    offender.send(bytes);
    EXPECT_TRUE(offender.closedWithin(5s));
    EXPECT_TRUE(bystander.exchange(kCode, record(11, 0), 8));
    EXPECT_TRUE(RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8));
  }
}

TEST(UsbiodsSim, AnIdleConnectionIsClosedAfterItsDeadline) {
  SimulatedDriver::Options options;
  options.extraArgs = {"--idle-timeout", "200"};
  SimulatedDriver driver(options);
  RawClient silent(driver.socketPath());
  ASSERT_TRUE(silent.send(Bytes{'U', 'I'}));  // half a header, then nothing
  EXPECT_TRUE(silent.closedWithin(10s));
  RawClient served(driver.socketPath());
  ASSERT_TRUE(served.exchange(kCode, record(11, 0), 8));
  EXPECT_TRUE(served.closedWithin(10s)) << "the deadline starts again after each reply";
  // Comes last since the fault applies to the requests that follow, and the two checks above need
  // a reply or a free deadline.
  driver.control("fault hang");
  RawClient hung(driver.socketPath());
  ASSERT_TRUE(hung.send(driver_protocol::encodeRequest(kCode, record(11, 0), 8)));
  EXPECT_TRUE(hung.closedWithin(10s)) << "a hung request does not hold its connection for ever";
}

TEST(UsbiodsSim, ManySilentConnectionsDoNotStopItServing) {
  constexpr std::size_t kSilent = 1000;
  // This process holds the client end of each connection, so its own limit has to cover them, with
  // 100 more for everything else it has open.
  if (!canOpenDescriptors(kSilent + 100)) GTEST_SKIP() << "cannot open " << kSilent << " descriptors here";

  // A long idle deadline: the silent connections must all still be open when the cap is tested.
  SimulatedDriver::Options options;
  options.extraArgs = {"--idle-timeout", "600000"};
  SimulatedDriver driver(options);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (std::size_t i = 0; i < kSilent; ++i) {
    silent.push_back(std::make_unique<RawClient>(driver.socketPath()));
    ASSERT_TRUE(silent.back()->connected()) << i;
  }
  EXPECT_TRUE(RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8));
  EXPECT_EQ(driver.control("ping"), "ok");
  // 1024 is the cap on device connections; the 100 on top leaves room for what the driver has open
  // besides.
  EXPECT_LT(descriptorsOf(driver.pid()), 1024 + 100);
  // Past the cap each newcomer is taken, and the longest idle connection makes room for it.
  for (std::size_t i = 0; i < 60; ++i) silent.push_back(std::make_unique<RawClient>(driver.socketPath()));
  // 1000 silent clients and 60 newcomers make 1060 against a cap of 1024, so about 36 have to go,
  // and the front one has been idle longest.
  EXPECT_TRUE(silent.front()->closedWithin(5s)) << "the longest idle connection goes";
  EXPECT_TRUE(silent.back()->exchange(kCode, record(11, 0), 8)) << "the newest is served";
  EXPECT_LT(descriptorsOf(driver.pid()), 1024 + 100);
  silent.clear();
  // Polled because the driver notices the hang-ups in its own time.
  EXPECT_TRUE(eventually([&] { return RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8).has_value(); }));
}

// Someone holding more device sockets than the cap, and opening a new one for each the driver
// closes, neither keeps a new client out nor takes the connection of a client that keeps talking.
TEST(UsbiodsSim, HeldConnectionsAtTheCapDoNotLockOutANewClient) {
  // 76 above the cap, so the driver is already closing held sockets while they are being opened.
  constexpr std::size_t kHeld = 1100;
  constexpr int kCap = 1024;
  if (!canOpenDescriptors(kHeld + 200)) GTEST_SKIP() << "cannot open " << kHeld << " descriptors here";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"the default idle deadline", {}},  // held sockets time out, and are opened again at once
      {"a long idle deadline", {"--idle-timeout", "600000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedDriver::Options options;
    options.extraArgs = c.arguments;
    SimulatedDriver driver(options);
    const auto& path = driver.socketPath();
    // A baseline taken before the first client connects, so the later bounds do not depend on how
    // many descriptors the driver needs for itself.
    const int idleDescriptors = descriptorsOf(driver.pid());

    // Opened before the held sockets, so it would be the first to go if age alone decided. It
    // survives because each exchange makes it recently used again.
    RawClient talker(path);
    ASSERT_TRUE(talker.exchange(kCode, record(11, 0), 8));
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t i = 0; i < kHeld; ++i) {
      held.push_back(std::make_unique<RawClient>(path));
      ASSERT_TRUE(held.back()->connected()) << i;
      // An exchange after every 100 new sockets stays far below the 1024 it would take for the
      // talker to become the longest idle.
      if (i % 100 == 0) {
        ASSERT_TRUE(talker.exchange(kCode, record(11, 0), 8)) << "the talking client lost at " << i;
      }
    }
    EXPECT_LE(descriptorsOf(driver.pid()), idleDescriptors + kCap + 1);

    const auto start = Clock::now();
    std::optional<Clock::duration> waited;
    while (Clock::now() - start < 10s) {
      // The talker keeps talking while the holder cycles its sockets, as it did while they were
      // opened: after a cap's worth of new sockets since its last request, a silent talker would
      // rightly be the idlest one.
      std::size_t reopened = 0;
      // One sweep replaces the sockets the driver has closed. peerClosed does not wait, so open
      // ones cost little and the pressure on the cap is kept up.
      for (auto& each : held) {
        if (!each->peerClosed()) continue;
        // The new connection is made before the assignment destroys the old client.
        each = std::make_unique<RawClient>(path);
        if (++reopened % 100 == 0) {
          ASSERT_TRUE(talker.exchange(kCode, record(11, 0), 8)) << "the talking client lost at " << reopened;
        }
      }
      // One attempt per sweep, on a fresh connection that ends with the statement. It can fail
      // while the holder is competing for places, so the loop tries again until 10 s have passed.
      if (RawClient(path).exchange(kCode, record(11, 0), 8)) {
        waited = Clock::now() - start;
        break;
      }
    }
    if (waited) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*waited).count();
      std::printf("[ measured ] %zu device connections held, %s: a new client was served after %lld ms\n", kHeld,
                  c.name, static_cast<long long>(ms));
    } else {
      std::printf("[ measured ] %zu device connections held, %s: a new client was not served within 10 s\n", kHeld,
                  c.name);
    }
    ASSERT_TRUE(waited) << "a new client was not served within 10 s";
    EXPECT_TRUE(talker.exchange(kCode, record(11, 0), 8)) << "the talking client keeps its connection";
    EXPECT_LE(descriptorsOf(driver.pid()), idleDescriptors + kCap + 1);

    held.clear();
    // The talker is still connected and accounts for the extra one.
    EXPECT_TRUE(eventually([&] { return descriptorsOf(driver.pid()) <= idleDescriptors + 1; }))
        << "descriptors held after the clients went: " << descriptorsOf(driver.pid()) << ", idle: " << idleDescriptors;
  }
}

TEST(UsbiodsSim, HeldControlConnectionsDoNotLockOutAControlCommand) {
  // 16 more than the control cap of 64, so the oldest held connections are already being pushed
  // out before the first command is sent.
  constexpr std::size_t kHeld = 80;
  constexpr int kCap = 64;
  SimulatedDriver driver;
  const int idleDescriptors = descriptorsOf(driver.pid());
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    held.push_back(std::make_unique<RawClient>(driver.controlPath()));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  EXPECT_EQ(test_support::sendControlLine(driver.controlPath(), "ping"), "ok");
  // The same check through the real command-line program, whose connection has to find room too.
  const auto ctl = test_support::runProgram(USBIODS_CTL_PATH, {driver.controlPath().string(), "ping"}, 20s);
  EXPECT_EQ(ctl.status, 0) << ctl.output;
  EXPECT_EQ(ctl.output, "ok\n");
  EXPECT_TRUE(held.front()->closedWithin(5s)) << "the longest idle control connection made room";
  // Silent since it was opened, yet among the most recent, so it must have outlived the evictions
  // that the commands above caused.
  EXPECT_TRUE(held.back()->send(Bytes{'p', 'i', 'n', 'g', '\n'}));
  EXPECT_EQ(held.back()->receive(3), (Bytes{'o', 'k', '\n'})) << "the newest held one is still served";
  EXPECT_LE(descriptorsOf(driver.pid()), idleDescriptors + kCap + 1);

  held.clear();
  // No client is left open here, so the count must return to the baseline itself.
  EXPECT_TRUE(eventually([&] { return descriptorsOf(driver.pid()) <= idleDescriptors; }))
      << "descriptors held after the clients went: " << descriptorsOf(driver.pid()) << ", idle: " << idleDescriptors;
}

TEST(UsbiodsSim, SurvivesGarbageOnBothSockets) {
  SimulatedDriver driver;
  // A fixed seed gives the same sequence on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 40; ++round) {
    // Lengths are multiples of 40 from 0 to 10200, so some rounds may send nothing and others more
    // than one request could hold.
    Bytes garbage(static_cast<std::size_t>(byte(random)) * 40);
    for (auto& each : garbage) each = static_cast<std::uint8_t>(byte(random));
    // Every second round starts with the right magic, so the random bytes get past that check and
    // reach the code that reads the lengths.
    if (round % 2 == 0 && garbage.size() >= 4) {
      garbage[0] = 'U', garbage[1] = 'I', garbage[2] = 'O', garbage[3] = 'C';
    }
    RawClient device(driver.socketPath());
    device.send(garbage);
    RawClient control(driver.controlPath());
    control.send(garbage);
  }
  RawClient longLine(driver.controlPath());
  // A line with no end must be cut off at some size instead of being collected for as long as the
  // peer sends.
  longLine.send(Bytes(100'000, 'x'));
  EXPECT_TRUE(longLine.closedWithin(5s));
  EXPECT_EQ(driver.control("ping"), "ok");
  EXPECT_TRUE(RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8));
}

TEST(UsbiodsSim, ControlSocketTakesSeveralLinesAndALastLineWithoutNewline) {
  SimulatedDriver driver;
  RawClient control(driver.controlPath());
  // Mixes LF and CRLF endings, puts a bad command in the middle and leaves the last line open.
  // Closing the sending side then marks the end of input, while the replies can still be read.
  const std::string lines = "ping\nwidth 5\r\nnonsense\nstate\nwidth 7";
  ASSERT_TRUE(control.send(Bytes(lines.begin(), lines.end())));
  ::shutdown(control.fd(), SHUT_WR);
  std::string replies;
  // Reads byte by byte until the driver closes the connection, so the whole run of replies is
  // collected without knowing its length.
  for (Bytes some; !(some = control.receive(1)).empty();) replies += static_cast<char>(some[0]);
  EXPECT_TRUE(replies.starts_with("ok\nok\nerror: unknown command 'nonsense'\nok status0=00 status1=05 ")) << replies;
  EXPECT_TRUE(replies.ends_with("\nok\n")) << replies;
  // Shows that the unterminated last line was carried out and not merely answered: the width was 5
  // after the second line.
  EXPECT_EQ(stateField(driver, "width"), "7");
}

// --- sockets, permissions, refusals ---

TEST(UsbiodsSim, MakesItsDirectoryAndSocketsPrivate) {
  SimulatedDriver driver;
  EXPECT_EQ(modeOf(driver.socketPath().parent_path()), 0700u);
  EXPECT_EQ(modeOf(driver.socketPath()), 0600u);
  EXPECT_EQ(modeOf(driver.controlPath()), 0600u);
  // A separate lstat, because modeOf masks out the file type that S_ISSOCK looks at.
  EXPECT_TRUE(S_ISSOCK([&] {
    struct stat info {};
    ::lstat(driver.socketPath().c_str(), &info);
    return info.st_mode;
  }()));
}

TEST(UsbiodsSim, WritesItsSocketPathIntoTheRegistryFile) {
  SimulatedDriver driver;
  std::ifstream in(driver.registryPath());
  // The extra parentheses around the first argument keep this from being read as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"DeviceName\"=\"" + driver.socketPath().string() + "\""), std::string::npos) << text;
}

TEST(UsbiodsSim, RefusesPathsItMustNotTakeOver) {
  TempDir scratch;
  const auto file = scratch.path() / "file";
  // The temporary stream is destroyed at the end of the statement, so the byte is on file before
  // the driver looks at it.
  std::ofstream(file) << "x";
  SimulatedDriver live;

  struct Case {
    const char* name;
    std::filesystem::path socket;
    std::string says;
  };
  // A Unix socket address on Linux holds 108 bytes of path, so a name of 120 characters is too
  // long wherever the scratch directory lies.
  const Case cases[] = {
      {"a regular file", file, "not a socket"},
      {"a live socket", live.socketPath(), "live socket"},
      {"a path too long", scratch.path() / std::string(120, 'x'), "too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto exit = test_support::runUsbiodsSim(
        {"--socket", c.socket.string(), "--control", (scratch.path() / "control").string()});
    // Status 1 marks a path that cannot be used; mistakes on the command line and in scenarios
    // give 2 in the tests below.
    EXPECT_EQ(exit.status, 1) << exit.output;
    EXPECT_NE(exit.output.find(c.says), std::string::npos) << exit.output;
  }
  EXPECT_EQ(std::ifstream(file).get(), 'x') << "the file is left alone";
  EXPECT_TRUE(RawClient(live.socketPath()).exchange(kCode, record(11, 0), 8)) << "the live driver keeps serving";
}

TEST(UsbiodsSim, RefusesAPathOwnedByAnotherUser) {
  // Only a privileged process may give a file away, so an ordinary run skips this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir scratch;
  const auto path = scratch.path() / "theirs";
  std::ofstream(path) << "x";
  if (::chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot chown here";
  const auto exit = test_support::runUsbiodsSim({"--socket", path.string()});
  EXPECT_EQ(exit.status, 1) << exit.output;
  // The path is also a regular file, so this message shows that ownership is what gets reported
  // when both reasons apply.
  EXPECT_NE(exit.output.find("another user"), std::string::npos) << exit.output;
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(UsbiodsSim, ReplacesAStaleSocketOfItsOwn) {
  SimulatedDriver driver;
  driver.kill();
  // Makes sure the killed driver really left its socket behind, as the restart would otherwise
  // prove nothing.
  ASSERT_TRUE(std::filesystem::exists(driver.socketPath()));
  driver.restart();
  EXPECT_TRUE(RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8));
}

TEST(UsbiodsSim, StopsCleanlyOnSigtermAndOnQuit) {
  {
    SimulatedDriver driver;
    ASSERT_EQ(::kill(driver.pid(), SIGTERM), 0);
    // The signal is handled in the driver's own time, so the removal is waited for.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(driver.socketPath()); }));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(driver.controlPath()); }));
  }
  {
    SimulatedDriver driver;
    EXPECT_EQ(driver.control("quit"), "ok");
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(driver.socketPath()); }));
  }
}

TEST(UsbiodsSim, CommandLineHelpAndMistakes) {
  const auto help = test_support::runUsbiodsSim({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--socket PATH"), std::string::npos);
  const auto wrong = test_support::runUsbiodsSim({"--socket", "/tmp/x", "--frobnicate"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.output.find("unknown option"), std::string::npos);

  TempDir scratch;
  const auto scenario = scratch.path() / "bad.scn";
  std::ofstream(scenario) << "ping\nwidth lots\n";
  const auto bad = test_support::runUsbiodsSim({"--socket", (scratch.path() / "s").string(), "--scenario", scenario.string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.output.find("line 2"), std::string::npos) << bad.output;
}

// --- scenarios ---

TEST(UsbiodsSim, RefusesAScenarioThatIsNotARegularFile) {
  TempDir scratch;
  const auto fifo = scratch.path() / "fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, so a driver that simply
  // opened the path would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto linkToFifo = scratch.path() / "link";
  std::filesystem::create_symlink(fifo, linkToFifo);
  const auto directory = scratch.path() / "directory";
  std::filesystem::create_directory(directory);
  const auto large = scratch.path() / "large.scn";
  // One byte over the limit. The text is a single comment line, so its size is the one thing wrong
  // with it.
  std::ofstream(large) << std::string(usbiods_sim::kMaxScenarioBytes + 1, '#');

  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string says;
  };
  const Case cases[] = {
      {"a FIFO", fifo, "not a regular file"},
      {"a link to a FIFO", linkToFifo, "not a regular file"},
      {"a directory", directory, "not a regular file"},
      {"a missing file", scratch.path() / "missing.scn", "No such file"},
      {"a file over 1 MiB", large, "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto socket = scratch.path() / "socket";
    const auto exit = test_support::runUsbiodsSim({"--socket", socket.string(), "--scenario", c.file.string()});
    EXPECT_EQ(exit.status, 2) << exit.output;
    EXPECT_NE(exit.output.find(c.file.string()), std::string::npos) << exit.output;
    EXPECT_NE(exit.output.find(c.says), std::string::npos) << exit.output;
    // The scenario has to be rejected before the socket is made, and the shared path stays free
    // for the next case.
    EXPECT_FALSE(std::filesystem::exists(socket)) << "it does not start serving";
  }
}

TEST(UsbiodsSim, RunsAScenarioFile) {
  TempDir scratch;
  const auto scenario = scratch.path() / "steps.scn";
  // The serial comes last, so once it reads 777 the earlier steps have run and the two status
  // fields can be checked without waiting.
  std::ofstream(scenario) << "# two steps\nstatus 12 34\nsleep 0.05\nstatus 56 78\nserial 777\n";
  SimulatedDriver::Options options;
  options.extraArgs = {"--scenario", scenario.string()};
  SimulatedDriver driver(options);
  EXPECT_TRUE(eventually([&] { return stateField(driver, "serial") == "777"; }));
  EXPECT_EQ(stateField(driver, "status0"), "56");
  EXPECT_EQ(stateField(driver, "status1"), "78");
}

TEST(UsbiodsSim, TheDemoStartsSwitchedOff) {
  SimulatedDriver::Options options;
  options.extraArgs = {"--demo"};
  SimulatedDriver driver(options);
  // Waited for because the demo's steps run beside the serving and may not have started when the
  // constructor returns.
  EXPECT_TRUE(eventually([&] { return stateField(driver, "power") == "off"; }));
  // Power off changes what the device reports; it still has to answer requests.
  EXPECT_TRUE(RawClient(driver.socketPath()).exchange(kCode, record(11, 0), 8));
}

}  // namespace
