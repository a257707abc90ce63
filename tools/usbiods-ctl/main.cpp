// usbiods-ctl: sends one command to a running usbiods-sim's control socket and prints its reply.
//   usbiods-ctl CONTROL_SOCKET COMMAND...      e.g. usbiods-ctl run/control status 80 7B
// Exits 0 when the reply starts with "ok", 1 otherwise (another reply, none, one cut short, or
// nothing within 5 s: the connect or the reply), 2 when the socket cannot be reached or on a
// usage mistake. The reply is printed whole, however long, as it arrives.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/linux/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;

// A simulator answers at once; past this it is stopped, stuck or not a simulator at all.
constexpr std::chrono::seconds kBound{5};

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "usbiods-ctl: %s\n", why.c_str());
  return status;
}

bool writeOut(std::string_view bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: usbiods-ctl CONTROL_SOCKET COMMAND...\n");
    return 2;
  }
  std::string command;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command += ' ';
    command += argv[i];
  }
  command += '\n';

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = argv[1];
  if (path.empty() || path.size() >= sizeof address.sun_path) return fail(2, "socket path empty or too long");
  std::memcpy(address.sun_path, path.data(), path.size());

  const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(2, std::string("socket: ") + std::strerror(errno));
  // On a Unix socket the send timeout also bounds a connect that waits for room in a full
  // listen queue (nobody accepting); it then fails with EAGAIN.
  const timeval bound{static_cast<time_t>(kBound.count()), 0};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
    return fail(2, std::string("setsockopt: ") + std::strerror(errno));
  }
  const auto connectDeadline = Clock::now() + kBound;
  for (;;) {
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR && Clock::now() < connectDeadline) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ETIMEDOUT) {
      return fail(1, path + ": not accepted within 5 s (nobody takes connections there)");
    }
    return fail(2, "cannot reach " + path + ": " + std::strerror(errno));
  }

  std::size_t sent = 0;
  while (sent < command.size()) {
    const ssize_t n = ::send(socket.get(), command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return fail(1, path + ": the command was not taken within 5 s");
    } else {
      return fail(2, std::string("send failed: ") + (n < 0 ? std::strerror(errno) : "nothing sent"));
    }
  }

  // The reply is one line; it goes to stdout as it arrives, so its length needs no bound here.
  const auto replyDeadline = Clock::now() + kBound;
  std::array<char, 16 * 1024> chunk{};
  std::string start;  // its first bytes, enough to tell "ok" from the rest
  bool complete = false;
  bool timedOut = false;
  bool printed = true;
  while (!complete) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(replyDeadline - Clock::now()).count();
    pollfd waiting{socket.get(), POLLIN, 0};
    const int ready = left > 0 ? ::poll(&waiting, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) timedOut = true;
    if (ready <= 0) break;
    const ssize_t n = ::recv(socket.get(), chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view piece(chunk.data(), static_cast<std::size_t>(n));
    if (const auto end = piece.find('\n'); end != std::string_view::npos) {
      piece = piece.substr(0, end);
      complete = true;
    }
    if (start.size() < 2) start.append(piece.substr(0, 2 - start.size()));
    printed = writeOut(piece) && printed;
  }
  const bool anything = !start.empty() || complete;
  if (anything) printed = writeOut("\n") && printed;
  if (std::fflush(stdout) != 0 || !printed) return fail(1, "cannot write the reply to stdout");

  if (!complete) {
    const std::string how = timedOut ? " within 5 s" : " before the connection closed";
    return fail(1, path + (anything ? ": the reply was cut short, no end of line" : ": no reply") + how);
  }
  return start == "ok" ? 0 : 1;
}
