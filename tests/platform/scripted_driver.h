// A driver of a few lines, for the replies usbiods-sim does not give (one command answered and the
// next refused, a reply with stray bytes behind it): a child process on a socket of its own that
// answers each request with whatever the test's function makes of it. It serves one connection at
// a time, as the device link holds one. Forked while the test has no threads of its own.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "protocol/driver_protocol.h"
#include "temp_dir.h"

namespace test_support {

class ScriptedDriver {
 public:
  // The bytes to send for a request; empty: no reply, the connection is held until the caller
  // lets go; nothing: the connection is closed.
  using Answer = std::function<std::optional<std::vector<std::uint8_t>>(const driver_protocol::Request&)>;

  explicit ScriptedDriver(const Answer& answer) : socketPath_(directory_.path() / "driver") {
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
      throw std::runtime_error("scripted driver: cannot listen on " + socketPath_.string());
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("scripted driver: cannot fork");
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_IGN);
      try {
        serve(listener.get(), answer);
      } catch (...) {
      }
      ::_exit(0);
    }
  }
  ~ScriptedDriver() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ScriptedDriver(const ScriptedDriver&) = delete;
  ScriptedDriver& operator=(const ScriptedDriver&) = delete;

  const std::filesystem::path& socketPath() const { return socketPath_; }

 private:
  static void serve(int listener, const Answer& answer) {
    for (;;) {
      platform::UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      driver_protocol::RequestParser parser;
      std::uint8_t buffer[4096];
      for (bool open = true; open;) {
        const ssize_t got = ::read(connection.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        std::span<const std::uint8_t> rest(buffer, static_cast<std::size_t>(got));
        while (open && !rest.empty() && parser.state() != driver_protocol::ParseState::failed) {
          rest = rest.subspan(parser.feed(rest));
          if (parser.state() != driver_protocol::ParseState::complete) continue;
          const std::optional<std::vector<std::uint8_t>> reply = answer(parser.take());
          open = reply.has_value();
          if (open && !reply->empty()) ::send(connection.get(), reply->data(), reply->size(), MSG_NOSIGNAL);
        }
      }
    }
  }

  TempDir directory_{"qvscripted"};
  std::filesystem::path socketPath_;
  pid_t pid_ = -1;
};

}  // namespace test_support
