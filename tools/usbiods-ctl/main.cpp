// usbiods-ctl: sends one command to a running usbiods-sim's control socket and prints its reply.
//   usbiods-ctl CONTROL_SOCKET COMMAND...      e.g. usbiods-ctl run/control status 80 7B
// Exits 0 when the reply starts with "ok", 1 otherwise, 2 when the socket cannot be reached.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kReplyTimeoutMs = 5000;
constexpr std::size_t kMaxReply = 64 * 1024;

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
  if (std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "usbiods-ctl: socket path too long\n");
    return 2;
  }
  std::strcpy(address.sun_path, argv[1]);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "usbiods-ctl: cannot reach %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size())) {
    std::fprintf(stderr, "usbiods-ctl: send failed\n");
    close(fd);
    return 2;
  }
  std::string reply;
  char buffer[4096];
  while (reply.find('\n') == std::string::npos && reply.size() < kMaxReply) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, kReplyTimeoutMs) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  const std::size_t end = reply.find('\n');
  if (end != std::string::npos) reply.resize(end);
  std::printf("%s\n", reply.c_str());
  return reply.rfind("ok", 0) == 0 ? 0 : 1;
}
