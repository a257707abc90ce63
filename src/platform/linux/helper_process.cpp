#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/unique_fd.h"

namespace platform {

namespace {

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

constexpr int kHelperPipe = 3;

// In the child: the pipe on descriptor 3 and every other descriptor of the caller's closed, the
// standard streams on /dev/null. A helper left behind then holds nothing of the caller's: no
// terminal, no pipe a reader waits on, no device whose last holder must let go (a user-space file
// system's own, say, which would otherwise wait on itself). SIGPIPE ignored, so a caller that
// stopped reading is an error value.
int detach(int pipe) {
  if (pipe != kHelperPipe && ::dup2(pipe, kHelperPipe) < 0) ::_exit(1);
  if (::close_range(kHelperPipe + 1, ~0U, 0) != 0) {
    const long open = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = kHelperPipe + 1; fd < open; ++fd) ::close(fd);
  }
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int stream = 0; stream <= 2; ++stream) ::dup2(null, stream);
    if (null > kHelperPipe) ::close(null);
  }
  ::signal(SIGPIPE, SIG_IGN);
  return kHelperPipe;
}

}  // namespace

struct HelperProcess::Handles {
  pid_t child = -1;
  UniqueFd pipe;  // the read end
  bool ended = false;
};

HelperProcess::HelperProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

std::unique_ptr<HelperProcess> HelperProcess::start(const std::function<int(const ByteSink&)>& work,
                                                    std::string_view /*argument*/) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return nullptr;
  if (child == 0) {
    const int fd = detach(writeEnd.get());
    const int status = work([fd](std::span<const std::uint8_t> bytes) { return writeAll(fd, bytes); });
    ::_exit(status & 0xFF);
  }
  writeEnd.reset();
  auto handles = std::make_unique<Handles>();
  handles->child = child;
  handles->pipe = std::move(readEnd);
  return std::unique_ptr<HelperProcess>(new HelperProcess(std::move(handles)));
}

HelperProcess::~HelperProcess() {
  // A helper stuck in the kernel takes the signal when its call returns; it is reaped now if it
  // has ended, else by init once this process has ended.
  if (!handles_->ended) ::kill(handles_->child, SIGKILL);
  int status = 0;
  ::waitpid(handles_->child, &status, WNOHANG);
}

HelperProcess::Read HelperProcess::read(std::span<std::uint8_t> buffer, std::size_t& got,
                                        std::chrono::steady_clock::time_point deadline) {
  got = 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
    pollfd ready{handles_->pipe.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeout);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return Read::Failed;
    if (polled == 0) {
      if (timeout == 0) return Read::TimedOut;
      continue;
    }
    const ssize_t count = ::read(handles_->pipe.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Read::Failed;
    if (count == 0) {
      handles_->ended = true;
      return Read::Ended;
    }
    got = static_cast<std::size_t>(count);
    return Read::Data;
  }
}

ByteSink standardOutputSink() {
  return [](std::span<const std::uint8_t> bytes) { return writeAll(STDOUT_FILENO, bytes); };
}

}  // namespace platform
