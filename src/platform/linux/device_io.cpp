// CreateFileA, DeviceIoControl and CloseHandle for a device whose driver is a user-space daemon
// on a Unix-domain stream socket (framing in driver_protocol.h).
//
// Every call returns an error value, never throws and never raises SIGPIPE; no call waits more
// than about a second for the driver, so a hung or vanished driver costs the caller one bounded
// wait and an error code.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "platform/io_deadline.h"
#include "platform/linux/open_device.h"
#include "platform/linux/poll_timeout.h"
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "platform/linux/unique_fd.h"
#include "platform/win_api.h"

namespace {

using Clock = std::chrono::steady_clock;
using HandleTable = platform::HandleTable<platform::OpenDevice>;
using platform::OpenDevice;
using platform::UniqueFd;

// Each call's own bound, when no command deadline comes first.
constexpr std::chrono::milliseconds kConnectBound = usbiods::kCommandBound;
constexpr std::chrono::milliseconds kExchangeBound = usbiods::kCommandBound;

// The closed list of codes a failed open reports; callers never see errno.
DWORD windowsErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTSOCK:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EAGAIN:
    case ETIMEDOUT:
    case EINPROGRESS:
      return ERROR_SEM_TIMEOUT;
    case EPIPE:
    case ECONNRESET:
      return ERROR_BROKEN_PIPE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

HANDLE toHandle(HandleTable::Handle value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}


// A call's own bound, cut short by the command's deadline when it comes first.
Clock::time_point deadlineWithin(std::chrono::milliseconds bound) {
  const Clock::time_point own = Clock::now() + bound;
  const std::optional<Clock::time_point> command = platform::IoDeadline::current();
  return command && *command < own ? *command : own;
}

enum class Wait { ready, timedOut, failed };

// Waits until `fd` is ready for `events` or the deadline passes. Hang-ups and errors count as
// ready: the send or receive that follows reports them.
Wait waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int timeout = platform::millisecondsUntil(deadline, Clock::now());
    if (timeout == 0) return Wait::timedOut;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) return Wait::ready;
    if (ready < 0 && errno != EINTR) return Wait::failed;
  }
}

DWORD sendAll(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Wait wait = waitFor(fd, POLLOUT, deadline);
      if (wait == Wait::timedOut) return ERROR_SEM_TIMEOUT;
      if (wait == Wait::failed) return ERROR_GEN_FAILURE;
      continue;
    }
    return sent < 0 ? windowsErrorFromErrno(errno) : ERROR_GEN_FAILURE;
  }
  return ERROR_SUCCESS;
}

// Waits for the reply, then takes it in as few reads as it comes in: usually one. Bytes that
// arrive behind the reply are left over; the caller decides what they mean.
DWORD receiveReply(int fd, driver_protocol::ReplyParser& parser, std::size_t frameBytes,
                   Clock::time_point deadline, std::size_t& leftOver) {
  std::array<std::uint8_t, driver_protocol::kReplyHeaderSize + driver_protocol::kMaxPayloadLength> buffer{};
  leftOver = 0;
  while (parser.state() == driver_protocol::ParseState::needMore) {
    const Wait wait = waitFor(fd, POLLIN, deadline);
    if (wait == Wait::timedOut) return ERROR_SEM_TIMEOUT;
    if (wait == Wait::failed) return ERROR_GEN_FAILURE;
    const std::size_t want = std::min(std::max(parser.bytesWanted(), frameBytes), buffer.size());
    const ssize_t got = ::recv(fd, buffer.data(), want, MSG_DONTWAIT);
    if (got > 0) {
      const auto received = static_cast<std::size_t>(got);
      const std::size_t taken = parser.feed(std::span<const std::uint8_t>(buffer.data(), received));
      leftOver = received - taken;
      frameBytes = 0;  // after the first read, only what the frame still needs
      continue;
    }
    if (got == 0) return parser.started() ? ERROR_GEN_FAILURE : ERROR_BROKEN_PIPE;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return windowsErrorFromErrno(errno);
  }
  return parser.state() == driver_protocol::ParseState::complete ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

enum class Pending { nothing, bytes, closed, failed };

// What is waiting on a connection that should be idle between exchanges.
Pending pendingInput(int fd) {
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return Pending::bytes;
    if (got == 0) return Pending::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Pending::nothing;
    // A driver that stopped listening before it accepted us leaves a reset connection.
    if (errno == ECONNRESET || errno == EPIPE) return Pending::closed;
    return Pending::failed;
  }
}

// Connects to the socket at `path` within kConnectBound; returns the connection or an errno.
UniqueFd connectTo(const sockaddr_un& address, int& error) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    error = errno;
    return {};
  }
  const auto deadline = deadlineWithin(kConnectBound);
  for (;;) {
    // A listener whose backlog is full makes connect sleep; Linux bounds that sleep for AF_UNIX by
    // the send timeout, and fails it with EAGAIN.
    const int left = std::max(platform::millisecondsUntil(deadline, Clock::now()), 1);
    const timeval bound{left / 1000, static_cast<suseconds_t>((left % 1000) * 1000)};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
      error = errno;
      return {};
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return socket;
    }
    // An AF_UNIX connect cut short by a signal has not queued anything: it can simply be retried.
    if (errno == EINTR && Clock::now() < deadline) continue;
    error = errno == EINTR ? ETIMEDOUT : errno;
    return {};
  }
}

HANDLE openDevice(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = ::strnlen(path, sizeof address.sun_path);
  // The path must fit with its terminating NUL: a truncated path would name another socket.
  if (length == 0 || length >= sizeof address.sun_path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::memcpy(address.sun_path, path, length);
  if (platform::millisecondsUntil(deadlineWithin(kConnectBound), Clock::now()) == 0) {
    SetLastError(ERROR_SEM_TIMEOUT);  // the command's time is spent: do not even start
    return INVALID_HANDLE_VALUE;
  }

  int error = 0;
  UniqueFd socket = connectTo(address, error);
  if (!socket) {
    SetLastError(windowsErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  const HandleTable::Handle handle =
      platform::deviceHandles().add(std::make_shared<OpenDevice>(std::move(socket)));
  if (handle == 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return toHandle(handle);
}

// One request and its reply on an open connection. Returns the Windows result code.
DWORD exchange(OpenDevice& device, DWORD controlCode, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, DWORD& returned) {
  std::lock_guard lock(device.exchange);
  if (device.outOfStep) return ERROR_GEN_FAILURE;
  const int fd = device.socket.get();

  // Anything waiting on a connection that has served an exchange is a reply nobody asked for: the
  // stream is out of step. A new connection cannot be out of step yet, so it is not asked.
  if (device.exchanges > 0) {
    switch (pendingInput(fd)) {
      case Pending::nothing:
        break;
      case Pending::closed:
        device.outOfStep = true;
        return ERROR_BROKEN_PIPE;
      case Pending::bytes:
      case Pending::failed:
        device.outOfStep = true;
        return ERROR_GEN_FAILURE;
    }
  }
  ++device.exchanges;

  const auto deadline = deadlineWithin(kExchangeBound);
  const auto request = driver_protocol::encodeRequest(controlCode, input,
                                                      static_cast<std::uint32_t>(output.size()));
  if (const DWORD sent = sendAll(fd, request, deadline); sent != ERROR_SUCCESS) {
    device.outOfStep = true;  // part of a request may have gone out
    return sent;
  }

  driver_protocol::ReplyParser parser(static_cast<std::uint32_t>(output.size()));
  std::size_t leftOver = 0;
  const DWORD received = receiveReply(fd, parser, driver_protocol::kReplyHeaderSize + output.size(),
                                      deadline, leftOver);
  if (received != ERROR_SUCCESS) {
    device.outOfStep = true;
    return received;
  }
  // Bytes right behind the reply belong to no request: this reply stands, the next call fails.
  if (leftOver > 0) device.outOfStep = true;

  const driver_protocol::Reply& reply = parser.reply();
  if (reply.status != ERROR_SUCCESS) return reply.status;
  std::copy(reply.data.begin(), reply.data.end(), output.begin());
  returned = static_cast<DWORD>(reply.data.size());
  return ERROR_SUCCESS;
}

BOOL deviceControl(HANDLE handle, DWORD controlCode, LPVOID in, DWORD inSize, LPVOID out,
                   DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (bytesReturned != nullptr) *bytesReturned = 0;
  std::shared_ptr<OpenDevice> device = platform::deviceHandles().find(HandleTable::numberOf(handle));
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr || inSize > driver_protocol::kMaxPayloadLength ||
      outSize > driver_protocol::kMaxPayloadLength || (in == nullptr && inSize != 0) ||
      (out == nullptr && outSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::span<const std::uint8_t> input(static_cast<const std::uint8_t*>(in), inSize);
  const std::span<std::uint8_t> output(static_cast<std::uint8_t*>(out), outSize);
  DWORD returned = 0;
  const DWORD result = exchange(*device, controlCode, input, output, returned);
  SetLastError(result);
  if (result != ERROR_SUCCESS) return FALSE;
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return TRUE;
}

}  // namespace

namespace platform {

HandleTable<OpenDevice>& deviceHandles() {
  // Never destroyed: a call on another thread during process exit must not find it gone.
  static auto* const table = new HandleTable<OpenDevice>;
  return *table;
}

}  // namespace platform

HANDLE CreateFileA(LPCSTR lpFileName, DWORD /*dwDesiredAccess*/, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD /*dwCreationDisposition*/,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
  try {
    return openDevice(lpFileName);
  } catch (...) {  // only allocation can throw here
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
  try {
    return deviceControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                         nOutBufferSize, lpBytesReturned, lpOverlapped);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<OpenDevice> device = platform::deviceHandles().remove(HandleTable::numberOf(hObject));
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Wakes a call still waiting on this connection in another thread; the descriptor itself is
  // closed when the last holder lets go of the device, which is here when nobody else holds it.
  if (device.use_count() > 1) ::shutdown(device->socket.get(), SHUT_RDWR);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
