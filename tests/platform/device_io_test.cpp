// CreateFileA / DeviceIoControl / CloseHandle against a real usbiods-sim: every command, every
// way the open and the exchange can fail, and handle and descriptor hygiene.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_deadline.h"
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_api.h"
#include "scripted_driver.h"
#include "simulated_driver.h"
#include "temp_dir.h"

namespace {

using test_support::SimulatedDriver;
using test_support::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Record = std::array<std::uint8_t, 8>;

constexpr DWORD kControlCode = usbiods::kDeviceControlCode;

// The driver takes only records that start with 8 and 18; the refusal cases below change one of
// them to get a rejection. For example, record(10, 10, 0x12, 0x34) gives {8, 18, 10, 10, 0x12,
// 0x34, 0, 0}.
Record record(std::uint8_t major, std::uint8_t minor, std::uint8_t low = 0, std::uint8_t high = 0) {
  return {8, 18, major, minor, low, high, 0, 0};
}

// The caller owns the returned handle and must close it. Tests use this directly, instead of
// Device, when the moment or the result of CloseHandle is itself under test.
HANDLE openDevice(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Closes a device handle at the end of a test, whatever happens in between.
class Device {
 public:
  // Members are initialised in the order they are declared, so the open runs before GetLastError
  // reads its result. Swapping the two declarations would record a stale error. openError_ has a
  // meaning only when valid() is false.
  explicit Device(const std::filesystem::path& path) : handle_(openDevice(path.string())), openError_(GetLastError()) {}
  ~Device() {
    if (valid()) CloseHandle(handle_);
  }
  // A copy would hold the same handle and close it a second time in its destructor.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  DWORD openError() const { return openError_; }

 private:
  HANDLE handle_;
  DWORD openError_;
};

// The starting values are ones a call should not leave behind: returned begins at 0xFFFFFFFF, so a
// call that never writes the count can be told from one that writes 0.
struct Outcome {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0xFFFFFFFF;
  Record out{};
};

// This value differs from every byte the drivers in these tests send, so a buffer byte that still
// holds it was not written by the call.
constexpr std::uint8_t kUntouched = 0xCC;

// The output buffer is always the 8 bytes of Outcome::out, so outSize must not exceed 8; tests of
// larger buffers call DeviceIoControl themselves. The input is taken by value because the API
// wants a non-const pointer.
Outcome call(HANDLE handle, Record in, DWORD outSize = 8, DWORD code = kControlCode) {
  Outcome outcome;
  outcome.out.fill(kUntouched);
  // Seeding a value no case expects shows whether the call set the last error itself. The
  // round-trip test relies on this to see that success writes ERROR_SUCCESS.
  SetLastError(0xDEAD);
  outcome.ok = DeviceIoControl(handle, code, in.data(), static_cast<DWORD>(in.size()), outcome.out.data(), outSize,
                               &outcome.returned, nullptr);
  // Read straight after the call, before anything else can change the thread's last error.
  outcome.error = GetLastError();
  return outcome;
}

// Builds the expected buffer of a partly filled reply: {0x87, 0x65} becomes 87 65 CC CC CC CC CC
// CC, and an empty head means that nothing was written. The head must hold at most 8 bytes, as the
// copy does not check.
Record filledRecord(std::initializer_list<std::uint8_t> head) {
  Record result;
  result.fill(kUntouched);
  std::copy(head.begin(), head.end(), result.begin());
  return result;
}

// Counts the descriptors of this process, for a comparison before and after a test. With 0, 1 and
// 2 open, the listing also shows the one opendir took, so 4 entries give 3. Returns -1 when the
// listing cannot be opened.
int openDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// Gives each test its own driver, so a fault, delay or unplug set in one test cannot reach the
// next. The serial and status bytes all differ, which makes a swapped or shifted reply visible:
// 0xDEADBEEF must arrive low byte first, as EF BE AD DE.
class DeviceIo : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedDriver::Options options;
    options.serial = 0xDEADBEEF;
    options.status0 = 0x87;
    options.status1 = 0x65;
    driver_.emplace(options);
  }
  SimulatedDriver& driver() { return *driver_; }

  // Optional because the driver is built in SetUp, once its options are filled in. It outlives the
  // handles a test body holds in Device locals, since those are destroyed before the fixture.
  std::optional<SimulatedDriver> driver_;
};

// --- every command ---

struct CommandCase {
  const char* name;
  Record in;
  DWORD outSize;
  Record expectedOut;  // kUntouched past what the driver returns
  DWORD expectedReturned;
};

TEST_F(DeviceIo, EachCommandRoundTripsExactBytes) {
  // The last two cases pass a buffer smaller than the driver's 8-byte answer. The call still
  // succeeds, returns only as many bytes as fit, and leaves the rest of the buffer untouched, down
  // to a size of 0.
  const CommandCase cases[] = {
      {"read ports", record(11, 0), 8, {0x87, 0x65, 0, 0, 0, 0, 0, 0}, 8},
      {"read serial number", record(11, 10), 8, {0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}, 8},
      {"write ports", record(10, 10, 0x12, 0x34), 8, {0, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"read ports into two bytes", record(11, 0), 2, filledRecord({0x87, 0x65}), 2},
      {"read serial into nothing", record(11, 10), 0, filledRecord({}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The driver is shared by all the cases, so its log is emptied to let the check below expect
    // exactly one request, byte for byte.
    driver().clearRequests();
    Device device(driver().socketPath());
    ASSERT_TRUE(device.valid()) << device.openError();
    const Outcome outcome = call(device.get(), c.in, c.outSize);
    EXPECT_EQ(outcome.ok, TRUE) << outcome.error;
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(outcome.returned, c.expectedReturned);
    EXPECT_EQ(outcome.out, c.expectedOut);
    EXPECT_EQ(driver().requestInputs(), (std::vector<Bytes>{Bytes(c.in.begin(), c.in.end())}));
  }
  // The state shows the written bytes in hexadecimal, so 0x12 and 0x34 read as 12,34. The two
  // reads that ran after the write must not have changed them.
  EXPECT_NE(driver().control("state").find("last_write=12,34"), std::string::npos);
}

TEST_F(DeviceIo, SeveralExchangesOnOneHandle) {
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  for (int i = 0; i < 20; ++i) {
    const Outcome outcome = call(device.get(), record(11, 0));
    ASSERT_EQ(outcome.ok, TRUE) << outcome.error;
    EXPECT_EQ(outcome.out[0], 0x87);
  }
  // One request per call: nothing was sent twice, and nothing was answered without asking the
  // driver.
  EXPECT_EQ(driver().requestInputs().size(), 20u);
}

TEST_F(DeviceIo, RefusedRequestsFailWithTheDriversStatusAndLeaveTheBufferAlone) {
  struct Case {
    const char* name;
    Record in;
    DWORD code;
    DWORD error;
  };
  // Each case departs from the valid record(11, 0) request in a single value, so the refusal can
  // be put down to that value.
  const Case cases[] = {
      {"unknown command", record(12, 0), kControlCode, ERROR_INVALID_PARAMETER},
      {"wrong target", Record{7, 18, 11, 0, 0, 0, 0, 0}, kControlCode, ERROR_INVALID_PARAMETER},
      {"wrong model code", Record{8, 17, 11, 0, 0, 0, 0, 0}, kControlCode, ERROR_INVALID_PARAMETER},
      {"wrong control code", record(11, 0), 0x222024, ERROR_INVALID_FUNCTION},
  };
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = call(device.get(), c.in, 8, c.code);
    EXPECT_EQ(outcome.ok, FALSE);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.returned, 0u);
    EXPECT_EQ(outcome.out, filledRecord({}));
  }
  // A refusal is a proper reply: the connection is still in step.
  EXPECT_EQ(call(device.get(), record(11, 0)).ok, TRUE);
}

// --- the open ---

TEST_F(DeviceIo, OpenFailures) {
  TempDir scratch;
  const auto file = scratch.path() / "file";
  std::ofstream(file) << "not a socket";
  const auto dangling = scratch.path() / "dangling";
  std::filesystem::create_symlink(scratch.path() / "nowhere", dangling);
  const std::string tooLong = "/tmp/" + std::string(200, 'x');

  struct Case {
    const char* name;
    // An empty optional stands for a null pointer, which must fail differently from an empty
    // string.
    std::optional<std::string> path;
    DWORD error;
  };
  // A Linux socket address holds 108 bytes of path including the terminating NUL, so 107
  // characters is the longest that fits. The last case has 1 + 107 = 108 and must be refused, not
  // cut short.
  const Case cases[] = {
      {"null path", std::nullopt, ERROR_INVALID_PARAMETER},
      {"empty path", std::string(), ERROR_PATH_NOT_FOUND},
      {"missing path", (scratch.path() / "missing").string(), ERROR_FILE_NOT_FOUND},
      {"regular file", file.string(), ERROR_FILE_NOT_FOUND},
      {"directory", scratch.path().string(), ERROR_FILE_NOT_FOUND},
      {"dangling symlink", dangling.string(), ERROR_FILE_NOT_FOUND},
      {"through a file", (file / "x").string(), ERROR_PATH_NOT_FOUND},
      {"too long for a socket", tooLong, ERROR_PATH_NOT_FOUND},
      {"108 characters, no room for the NUL", "/" + std::string(107, 'y'), ERROR_PATH_NOT_FOUND},
  };
  // Taken after the scratch files are written and closed, so a difference at the end can only come
  // from an open that failed and kept its socket.
  const int before = openDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0xDEAD);
    const HANDLE handle = CreateFileA(c.path ? c.path->c_str() : nullptr, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(DeviceIo, OpenFailsWhileTheDriverIsDownOrUnpluggedAndWorksAgainAfter) {
  driver().control("unplug");
  EXPECT_FALSE(std::filesystem::exists(driver().socketPath()));
  EXPECT_EQ(Device(driver().socketPath()).openError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  driver().control("plug");
  EXPECT_TRUE(Device(driver().socketPath()).valid());

  // Unplugging removes the socket file, while a killed driver leaves it there. The connect
  // therefore fails for another reason, yet the caller must see the same ERROR_FILE_NOT_FOUND.
  driver().kill();  // leaves its socket file behind, with nobody listening
  EXPECT_TRUE(std::filesystem::exists(driver().socketPath()));
  EXPECT_EQ(Device(driver().socketPath()).openError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  driver().restart();
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  EXPECT_EQ(call(device.get(), record(11, 0)).ok, TRUE);
}

TEST_F(DeviceIo, OpenHandlesFailWhenTheDeviceGoesAway) {
  Device unplugged(driver().socketPath());
  ASSERT_TRUE(unplugged.valid());
  driver().control("unplug");
  EXPECT_EQ(call(unplugged.get(), record(11, 0)).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
  driver().control("plug");

  Device killed(driver().socketPath());
  ASSERT_TRUE(killed.valid());
  driver().kill();
  EXPECT_EQ(call(killed.get(), record(11, 0)).error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// A listener whose backlog is full would make connect wait without end.
TEST(DeviceIoOpen, ConnectToAListenerWithAFullBacklogIsBounded) {
  TempDir scratch;
  const auto path = scratch.path() / "full";
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);  // nobody ever accepts

  std::vector<HANDLE> opened;
  DWORD error = ERROR_SUCCESS;
  // Linux still queues a connection on a backlog of 0, so the first open can succeed. The loop
  // opens until one fails, with 16 as a cap that keeps it finite if none does.
  for (int i = 0; i < 16 && error == ERROR_SUCCESS; ++i) {
    const HANDLE handle = openDevice(path.string());
    if (handle == INVALID_HANDLE_VALUE) {
      error = GetLastError();
    } else {
      opened.push_back(handle);
    }
  }
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SEM_TIMEOUT));
  for (const HANDLE handle : opened) EXPECT_EQ(CloseHandle(handle), TRUE);
}

// --- the exchange ---

struct FaultCase {
  const char* command;
  DWORD error;  // of the first call after the fault is set
};

TEST_F(DeviceIo, EachDriverFaultFailsTheCallAndPutsTheHandleOutOfUse) {
  // The two cases where no reply comes in time end at the call's bound, a lost connection gives
  // ERROR_BROKEN_PIPE, and a reply that breaks the protocol gives ERROR_GEN_FAILURE.
  const FaultCase cases[] = {
      {"fault hang", ERROR_SEM_TIMEOUT},         {"fault garbage", ERROR_GEN_FAILURE},
      {"fault close", ERROR_BROKEN_PIPE},        {"fault bad-magic", ERROR_GEN_FAILURE},
      {"fault oversize", ERROR_GEN_FAILURE},     {"fault short", ERROR_GEN_FAILURE},
      {"fault accept-close", ERROR_BROKEN_PIPE}, {"delay 1500", ERROR_SEM_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Set before the open, because accept-close acts on the connection itself. Even then the open
    // succeeds, and the failure shows only in the first exchange.
    driver().control(c.command);
    driver().clearRequests();
    Device device(driver().socketPath());
    ASSERT_TRUE(device.valid()) << device.openError();
    const Outcome outcome = call(device.get(), record(11, 0));
    EXPECT_EQ(outcome.ok, FALSE);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.returned, 0u);
    EXPECT_EQ(outcome.out, filledRecord({}));

    // Fault and delay are separate settings and a case sets just one, so both are reset. With the
    // driver healthy again, a second failure on the old handle can only come from the handle's own
    // state.
    driver().control("fault none");
    driver().control("delay 0");
    // The stream is out of step (or gone): the handle fails at once and sends nothing more.
    const auto sentBefore = driver().requestInputs().size();
    EXPECT_EQ(call(device.get(), record(11, 0)).ok, FALSE);
    EXPECT_EQ(driver().requestInputs().size(), sentBefore);
    // The driver itself is fine: a new handle works.
    Device fresh(driver().socketPath());
    EXPECT_EQ(call(fresh.get(), record(11, 0)).ok, TRUE);
  }
}

TEST_F(DeviceIo, ExtraBytesAfterAReplyLeaveThatReplyGoodAndTheHandleOutOfUse) {
  driver().control("fault extra");
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  const Outcome first = call(device.get(), record(11, 0));
  EXPECT_EQ(first.ok, TRUE);
  EXPECT_EQ(first.out, (Record{0x87, 0x65, 0, 0, 0, 0, 0, 0}));
  // The surplus bytes cannot be told from the start of the next reply, so the handle must give up
  // here instead of reading them as an answer.
  const Outcome second = call(device.get(), record(11, 0));
  EXPECT_EQ(second.ok, FALSE);
  EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(DeviceIo, ANonzeroStatusIsTheErrorAndTheHandleStaysUsable) {
  // 1167 is the number of ERROR_DEVICE_NOT_CONNECTED: the driver's status reaches the caller
  // unchanged. The reply is well formed, so unlike the faults above it leaves the stream in step.
  driver().control("fault status 1167");
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  const Outcome outcome = call(device.get(), record(11, 0));
  EXPECT_EQ(outcome.ok, FALSE);
  EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(outcome.out, filledRecord({}));
  driver().control("fault none");
  EXPECT_EQ(call(device.get(), record(11, 0)).ok, TRUE);
}

TEST_F(DeviceIo, AReplyDelayedUnderTheBoundStillArrives) {
  driver().control("delay 300");
  Device device(driver().socketPath());
  const Outcome outcome = call(device.get(), record(11, 10));
  EXPECT_EQ(outcome.ok, TRUE) << outcome.error;
  EXPECT_EQ(outcome.out, (Record{0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}));
}

// The command's deadline cuts each call's own bound short: a driver that answers well inside the
// call's bound is still given up at the deadline, and an open after it does not even start.
TEST_F(DeviceIo, TheCommandsDeadlineCutsTheCallsOwnBoundShort) {
  using std::chrono::milliseconds;
  driver().control("delay 600");  // well inside the call's own bound of 1 s
  struct Case {
    const char* name;
    milliseconds left;  // from now until the command's deadline
    DWORD openError;
    DWORD callError;  // when the open succeeds
  };
  // Against a reply that takes 600 ms, 200 ms runs out during the exchange and 5000 ms does not.
  // In the first case the deadline is already past, the open fails, and callError is never looked
  // at.
  const Case cases[] = {
      {"spent before the open", milliseconds(-1), ERROR_SEM_TIMEOUT, ERROR_SUCCESS},
      {"passes while the driver works", milliseconds(200), ERROR_SUCCESS, ERROR_SEM_TIMEOUT},
      {"after the call's own bound", milliseconds(5000), ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done before the deadline is set, so that clearing the log does not use up any of the case's
    // time.
    driver().clearRequests();
    // The deadline applies while this object lives, and neither the open nor the call is passed
    // it. It is declared before the device and ends with the loop body, so the next case starts
    // without it.
    const platform::IoDeadline deadline(platform::IoClock::now() + c.left);
    Device device(driver().socketPath());
    // The stored error is used only for a failed open, since after a successful one it need not be
    // ERROR_SUCCESS.
    EXPECT_EQ(device.valid() ? static_cast<DWORD>(ERROR_SUCCESS) : device.openError(), c.openError);
    if (!device.valid()) {
      EXPECT_TRUE(driver().requestInputs().empty());
      continue;
    }
    const Outcome outcome = call(device.get(), record(11, 10));
    EXPECT_EQ(outcome.ok, c.callError == ERROR_SUCCESS ? TRUE : FALSE);
    EXPECT_EQ(outcome.ok ? static_cast<DWORD>(ERROR_SUCCESS) : outcome.error, c.callError);
    if (outcome.ok) {
      EXPECT_EQ(outcome.out, (Record{0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0}));
    }
  }
  EXPECT_FALSE(platform::IoDeadline::current()) << "each deadline went with its guard";
}

// A reply shorter than the buffer with stray bytes right behind it, all in one read: the reply's
// bytes are the result, the buffer past them stays as it was, and the stray bytes put the handle
// out of use.
TEST(DeviceIoReply, AShortReplyWithStrayBytesBehindItInALargerBuffer) {
  // The reply and the stray bytes go out as one block: 4 bytes of data in a well-formed reply,
  // then 3 more. 0xEE differs from kUntouched, so a stray byte copied into the buffer would show,
  // as would a count of 7 instead of 4.
  test_support::ScriptedDriver driver([](const driver_protocol::Request&) {
    std::vector<std::uint8_t> bytes = driver_protocol::encodeReply(0, Bytes{0x87, 0x65, 0x43, 0x21});
    bytes.insert(bytes.end(), {0xEE, 0xEE, 0xEE});
    return std::optional(bytes);
  });
  Device device(driver.socketPath());
  ASSERT_TRUE(device.valid()) << device.openError();
  const Outcome first = call(device.get(), record(11, 0), 8);
  EXPECT_EQ(first.ok, TRUE) << first.error;
  EXPECT_EQ(first.returned, 4u);
  EXPECT_EQ(first.out, filledRecord({0x87, 0x65, 0x43, 0x21}));
  const Outcome second = call(device.get(), record(11, 0), 8);
  EXPECT_EQ(second.ok, FALSE);
  EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_EQ(second.out, filledRecord({}));
}

// CloseHandle on another thread wakes an exchange that waits on a hung driver: the call ends on
// the closed connection (ERROR_BROKEN_PIPE), not at its bound (ERROR_SEM_TIMEOUT).
TEST_F(DeviceIo, CloseHandleFromAnotherThreadEndsAWaitingExchangeAtOnce) {
  driver().control("fault hang");
  // Written by the exchange thread and read here only after join, which is what makes the plain
  // struct sound to share. The returned flag is read while the thread runs, so it has to be
  // atomic.
  Outcome outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    driver().clearRequests();
    const HANDLE handle = openDevice(driver().socketPath().string());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    std::atomic<bool> returned = false;
    std::thread exchange([&] {
      outcome = call(handle, record(11, 0));
      returned = true;
    });
    // Until the driver holds the request: the call then waits for its reply.
    for (int i = 0; i < 500 && driver().requestInputs().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Sampled before the close: if the call had already returned, it ended at its own bound and
    // says nothing about CloseHandle, so the attempt is repeated, up to three times.
    const bool waiting = !returned;
    EXPECT_EQ(CloseHandle(handle), TRUE);
    exchange.join();
    if (waiting) break;  // else the machine was too slow to close within the bound: again
  }
  EXPECT_EQ(outcome.ok, FALSE);
  EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "121 is the bound's error";
  EXPECT_EQ(outcome.out, filledRecord({}));
}

TEST_F(DeviceIo, BadParametersFailBeforeAnythingIsSent) {
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  driver().clearRequests();
  // Larger than the 4097 bytes claimed below, so the lengths passed are true and only the limit is
  // tested.
  std::vector<std::uint8_t> big(5000, 0);
  Record out{};
  DWORD returned = 0;
  OVERLAPPED* overlapped = reinterpret_cast<OVERLAPPED*>(out.data());
  struct Case {
    const char* name;
    LPVOID in;
    DWORD inSize;
    LPVOID outBuffer;
    DWORD outSize;
    LPOVERLAPPED overlapped;
  };
  // The sizes are one past the limit of 4096, and each case breaks a single rule.
  const Case cases[] = {
      {"input over 4096", big.data(), 4097, out.data(), 8, nullptr},
      {"output over 4096", big.data(), 8, big.data(), 4097, nullptr},
      {"null input with a size", nullptr, 8, out.data(), 8, nullptr},
      {"null output with a size", big.data(), 8, nullptr, 8, nullptr},
      {"overlapped", big.data(), 8, out.data(), 8, overlapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceIoControl(device.get(), kControlCode, c.in, c.inSize, c.outBuffer, c.outSize, &returned,
                              c.overlapped),
              FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The driver would refuse these zero-filled inputs with the same ERROR_INVALID_PARAMETER, so the
  // error alone does not show who refused. The empty log proves that nothing was sent; for the
  // 4096-byte input below, the single logged request proves the opposite.
  EXPECT_TRUE(driver().requestInputs().empty());
  // The largest lengths allowed do go through (the driver refuses the odd input, in step).
  Record smallOut{};
  EXPECT_EQ(DeviceIoControl(device.get(), kControlCode, big.data(), 4096, smallOut.data(), 8, &returned, nullptr),
            FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(driver().requestInputs().size(), 1u);
  Record in = record(11, 0);
  std::vector<std::uint8_t> largest(4096, kUntouched);
  EXPECT_EQ(DeviceIoControl(device.get(), kControlCode, in.data(), 8, largest.data(), 4096, &returned, nullptr), TRUE);
  EXPECT_EQ(returned, 8u);
  // The first byte past the 8 returned: a large buffer is not cleared beyond the reply.
  EXPECT_EQ(largest[8], kUntouched);
}

// --- handles and descriptors ---

// Makes sure descriptor 0 is open (on /dev/null if it was closed), so tests can see it survive.
void ensureStandardInputOpen() {
  if (::fcntl(0, F_GETFD) == -1) {
    // An open takes the lowest free descriptor, which is 0 here because the check above found it
    // closed.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(fd, 0);
  }
}

TEST_F(DeviceIo, CloseHandleOnAnythingNotOpenDoesNothing) {
  ensureStandardInputOpen();
  Device device(driver().socketPath());
  ASSERT_TRUE(device.valid());
  const HANDLE closedAlready = openDevice(driver().socketPath().string());
  ASSERT_EQ(CloseHandle(closedAlready), TRUE);

  const auto value = reinterpret_cast<std::intptr_t>(device.get());
  // Besides null and the invalid value, the list has a handle already closed, a neighbour of a
  // live one, a large and a negative number, and 0x100000000, whose low 32 bits are zero and would
  // pass for descriptor 0 if cut to an int.
  const HANDLE notOpen[] = {
      nullptr,
      INVALID_HANDLE_VALUE,
      closedAlready,
      reinterpret_cast<HANDLE>(value + 1),
      reinterpret_cast<HANDLE>(std::intptr_t{0x7FFFFFFC}),
      reinterpret_cast<HANDLE>(std::intptr_t{-4}),
      reinterpret_cast<HANDLE>(std::intptr_t{0x100000000}),
  };
  for (const HANDLE handle : notOpen) {
    SCOPED_TRACE(reinterpret_cast<std::intptr_t>(handle));
    SetLastError(0);
    EXPECT_EQ(CloseHandle(handle), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The exchange must reject the same values, not only the close.
    EXPECT_EQ(call(handle, record(11, 0)).error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // A null handle taken for a descriptor number would have closed standard input.
  EXPECT_NE(::fcntl(0, F_GETFD), -1) << "descriptor 0 was closed";
  EXPECT_EQ(call(device.get(), record(11, 0)).ok, TRUE);
}

TEST_F(DeviceIo, AConnectionOnDescriptorZeroStillGetsANonzeroHandle) {
  ensureStandardInputOpen();
  // Keeps a copy of standard input at descriptor 3 or above, so that 0 can be freed for the
  // connection and put back at the end. The copy is checked before 0 is closed.
  const platform::UniqueFd savedInput(::fcntl(0, F_DUPFD_CLOEXEC, 3));
  ASSERT_TRUE(savedInput.valid());
  ::close(0);
  const HANDLE handle = openDevice(driver().socketPath().string());
  const bool onZero = ::fcntl(0, F_GETFD) != -1;
  // From here on the checks are EXPECT, not ASSERT, so a failure does not leave the test before
  // standard input is restored.
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_NE(handle, nullptr);
  EXPECT_TRUE(onZero) << "the connection should have taken the lowest free descriptor";
  EXPECT_EQ(call(handle, record(11, 0)).ok, TRUE);
  EXPECT_EQ(CloseHandle(nullptr), FALSE);
  EXPECT_NE(::fcntl(0, F_GETFD), -1) << "CloseHandle(0) closed descriptor 0";
  EXPECT_EQ(CloseHandle(handle), TRUE);
  EXPECT_EQ(::fcntl(0, F_GETFD), -1) << "closing the handle should have closed its descriptor";
  ASSERT_EQ(::dup2(savedInput.get(), 0), 0);
}

TEST_F(DeviceIo, NoDescriptorIsLeftAfterManyOpenExchangeCloseCycles) {
  const int before = openDescriptorCount();
  // Far more cycles than the usual limit of 1024 open descriptors, so a leak of one per cycle
  // would already make an open fail on the way, with its cycle number in the message.
  for (int i = 0; i < 10'000; ++i) {
    const HANDLE handle = openDevice(driver().socketPath().string());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "cycle " << i << ": " << GetLastError();
    const Outcome outcome = call(handle, record(11, 0));
    ASSERT_EQ(outcome.ok, TRUE) << "cycle " << i << ": " << outcome.error;
    ASSERT_EQ(CloseHandle(handle), TRUE);
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(DeviceIo, FailedExchangesLeaveNoDescriptorBehindEither) {
  const int before = openDescriptorCount();
  // These faults fail at once instead of waiting for the call's bound, as hang would, which keeps
  // 50 rounds of each quick.
  for (const char* fault : {"fault close", "fault garbage", "fault accept-close", "fault short"}) {
    driver().control(fault);
    for (int i = 0; i < 50; ++i) {
      const HANDLE handle = openDevice(driver().socketPath().string());
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
      EXPECT_EQ(call(handle, record(11, 0)).ok, FALSE);
      EXPECT_EQ(CloseHandle(handle), TRUE);
    }
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
