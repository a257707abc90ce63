#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hex_text.h"
#include "listening_socket.h"
#include "peer_policy.h"
#include "protocol/driver_protocol.h"
#include "platform/linux/poll_timeout.h"
#include "platform/linux/unique_fd.h"

namespace usbiods_sim {
namespace {

using Clock = std::chrono::steady_clock;
using platform::UniqueFd;
using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 4096;
// Room for one largest request and the start of the next; no more is read until it is parsed.
constexpr std::size_t kMaxDeviceInbound =
    2 * (driver_protocol::kRequestHeaderSize + driver_protocol::kMaxPayloadLength);
// Above this much unsent output a connection's input waits (a peer that sends without reading).
constexpr std::size_t kOutputBackPressure = 64 * 1024;
// Long enough for a person typing commands by hand; short, so held sockets free up soon.
constexpr auto kControlIdle = 30s;
constexpr std::size_t kMaxDeviceConnections = 1024;
constexpr std::size_t kMaxControlConnections = 64;
constexpr std::size_t kReservedDescriptors = 32;  // listeners, log, signals, stdio, slack
constexpr int kAcceptsPerWake = 64;

// Outcome of one non-blocking transfer. wouldBlock means try again after a later poll; closed is
// reported by receiveSome alone, when the peer has finished sending.
enum class Io { ok, wouldBlock, closed, failed };

// Sends what it can of `bytes` without blocking; `sent` grows by what went out.
Io sendSome(int fd, const std::uint8_t* bytes, std::size_t size, std::size_t& sent) {
  while (sent < size) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an EPIPE error; without it SIGPIPE would
    // end the process.
    const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Bytes already taken by the kernel are counted in `sent`, so the next call carries on from
      // there and repeats nothing.
      return Io::wouldBlock;
    } else {
      return Io::failed;
    }
  }
  return Io::ok;
}

// Reads up to `room` bytes without blocking and appends them to `into`.
template <typename Buffer>
Io receiveSome(int fd, Buffer& into, std::size_t room) {
  // A recv of zero bytes returns 0, which would be mistaken for the peer closing, so a full buffer
  // is reported as nothing to read.
  if (room == 0) return Io::wouldBlock;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t n = ::recv(fd, chunk.data(), std::min(room, chunk.size()), MSG_DONTWAIT);
    if (n > 0) {
      const auto* begin = reinterpret_cast<const typename Buffer::value_type*>(chunk.data());
      into.insert(into.end(), begin, begin + n);
      return Io::ok;
    }
    if (n == 0) return Io::closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::wouldBlock;
    return Io::failed;
  }
}

// One client of the device socket. In `reading` requests are parsed and answered; in
// `replyScheduled` a finished reply waits for replyAt and parsing pauses; in `hung` input is read
// and thrown away until the idle deadline or the peer's end of sending. Requests are therefore
// answered one at a time and in order.
struct DeviceConnection {
  enum class Phase { reading, replyScheduled, hung };

  DeviceConnection(UniqueFd fd, Clock::time_point now, Clock::time_point deadline)
      : socket(std::move(fd)), lastActive(now), idleDeadline(deadline) {}

  bool open() const { return socket.valid(); }
  std::size_t unsent() const { return outbound.size() - sent; }

  UniqueFd socket;
  // Bounded by kMaxDeviceInbound, because onDeviceEvents reads no more than the room that is left.
  std::vector<std::uint8_t> inbound;  // received and not yet parsed
  driver_protocol::RequestParser parser;
  std::vector<std::uint8_t> outbound;
  // How much of the front of outbound has gone out. outbound is cleared, and this set back to 0,
  // only when the two meet, so new replies can be appended in the middle of a partial send.
  std::size_t sent = 0;
  Phase phase = Phase::reading;
  Clock::time_point lastActive;  // accepted, or a request or reply went through
  // Moved forward when a reply is delivered or a request is left hanging, not when bytes arrive,
  // so a peer trickling in half a request does not keep its connection alive.
  Clock::time_point idleDeadline;
  // Means something only in the replyScheduled phase, as does `scheduled` below.
  Clock::time_point replyAt;
  DeviceResponse scheduled;
  bool closeWhenFlushed = false;
  bool peerDoneSending = false;
};

// One client of the control socket. Commands are answered as their lines are parsed, so there is
// no phase here, only the two buffers and the two flags that lead to closing.
struct ControlConnection {
  explicit ControlConnection(UniqueFd fd, Clock::time_point now)
      : socket(std::move(fd)), lastActive(now), idleDeadline(now + kControlIdle) {}

  bool open() const { return socket.valid(); }
  std::size_t unsent() const { return outbound.size() - sent; }

  UniqueFd socket;
  std::string inbound;
  std::string outbound;
  std::size_t sent = 0;
  Clock::time_point lastActive;  // accepted, or the last command line
  Clock::time_point idleDeadline;
  bool closeWhenFlushed = false;
  bool peerDoneSending = false;
};

// Makes room for one more connection at the cap. Closed ones go first; otherwise the one that
// has gone longest without a request or command, so whoever holds idle sockets cannot lock out
// a client that is talking.
template <typename Connection>
void makeRoom(std::vector<std::unique_ptr<Connection>>& connections) {
  // A closed entry still counts towards the cap until it is erased, so dropping one costs no live
  // client its connection.
  const auto closed = std::find_if(connections.begin(), connections.end(),
                                   [](const auto& connection) { return !connection->open(); });
  if (closed != connections.end()) {
    connections.erase(closed);
    return;
  }
  const auto idlest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
    return a->lastActive < b->lastActive;
  });
  // Erasing the entry destroys its UniqueFd, which closes the socket without sending whatever
  // output was pending.
  if (idlest != connections.end()) connections.erase(idlest);
}

}  // namespace

struct Server::Impl {
  Impl(ServerSettings s, Simulator& sim, std::optional<ScenarioRunner> runner)
      : settings(std::move(s)), simulator(sim), scenario(std::move(runner)) {}

  ServerSettings settings;
  Simulator& simulator;
  std::optional<ScenarioRunner> scenario;

  ListeningSocket deviceListener;
  ListeningSocket controlListener;
  UniqueFd signals;
  UniqueFd requestLog;
  // Opened early, while descriptors are still to be had; see dropOnePending.
  UniqueFd spareDescriptor;  // given up to accept-and-drop when out of descriptors
  std::vector<std::unique_ptr<DeviceConnection>> devices;
  std::vector<std::unique_ptr<ControlConnection>> controls;
  std::size_t deviceCap = kMaxDeviceConnections;
  std::size_t controlCap = kMaxControlConnections;
  // Set by a quit command or a stop signal. The loops check it between steps, so commands queued
  // behind a quit are not carried out.
  bool stopping = false;

  // --- setup ---

  void raiseDescriptorLimit() {
    // Raises the soft limit towards the hard one, then sizes the caps from what was really
    // granted. If the limit cannot be read, the default caps stay.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
      const rlim_t wanted = limit.rlim_max;
      limit.rlim_cur = wanted;
      // An unlimited hard limit is still capped by the kernel's nr_open: settle for enough.
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && wanted > 4096) {
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // With a limit of 1024, 992 are usable: 64 for control and 928 for devices. With 97 or fewer,
    // usable is taken as 65, which gives 32 and 33.
    const auto usable = limit.rlim_cur > kReservedDescriptors + kMaxControlConnections + 1
                            ? static_cast<std::size_t>(limit.rlim_cur) - kReservedDescriptors
                            : kMaxControlConnections + 1;
    // Control takes at most half, so a small limit still leaves descriptors for devices.
    controlCap = std::min(kMaxControlConnections, usable / 2);
    deviceCap = std::max<std::size_t>(1, std::min(kMaxDeviceConnections, usable - controlCap));
  }

  // Acquires what run() needs and returns "" or a one-line error. What was opened before a failure
  // stays with the members and is closed when they are destroyed.
  std::string start() {
    raiseDescriptorLimit();
    spareDescriptor.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // The signals have to be blocked before signalfd can deliver them; unblocked, SIGTERM, SIGINT
    // or SIGHUP would take its default action and end the process in the middle of a pass.
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return std::string("sigprocmask: ") + std::strerror(errno);
    signals.reset(::signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals) return std::string("signalfd: ") + std::strerror(errno);

    if (!settings.logFile.empty()) {
      requestLog.reset(::open(settings.logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
      if (!requestLog) return "cannot open log " + settings.logFile.string() + ": " + std::strerror(errno);
    }

    std::string error;
    // The control socket is opened even when starting unplugged and stays open across unplug and
    // plug, since a plug command may have to arrive through it.
    controlListener = ListeningSocket::open(settings.controlPath, settings.allowAnyUser, error);
    if (!controlListener.valid()) return "control socket: " + error;
    if (!settings.startUnplugged) {
      deviceListener = ListeningSocket::open(settings.socketPath, settings.allowAnyUser, error);
      if (!deviceListener.valid()) return "device socket: " + error;
    }
    simulator.setPlugged(!settings.startUnplugged);
    return {};
  }

  // --- control commands, from a socket or the scenario ---

  std::string carryOut(const ControlCommand& command) {
    // The simulator applies the command to its own state and names the part that only the server
    // can do, such as opening or closing sockets.
    ControlOutcome outcome = simulator.apply(command);
    switch (outcome.action) {
      case ServerAction::none:
        break;
      case ServerAction::unplug:
        unplug();
        break;
      case ServerAction::plug:
        // A failed plug replaces the simulator's reply, so the caller is not told of success. The
        // "error" prefix is also what runScenario looks for.
        if (auto error = plug(); !error.empty()) outcome.reply = "error: " + error;
        break;
      case ServerAction::quit:
        stopping = true;
        break;
    }
    return outcome.reply;
  }

  void unplug() {
    deviceListener.close();
    // Only the sockets are closed; the objects stay in the list until dropClosed. An unplug can
    // come from a control connection in the middle of run()'s event pass, where removing entries
    // would shift the indices.
    for (auto& device : devices) device->socket.reset();
    simulator.setPlugged(false);
  }

  std::string plug() {
    // Plugging in twice is a successful no-op; opening again would replace a listener in use.
    if (deviceListener.valid()) return {};
    std::string error;
    deviceListener = ListeningSocket::open(settings.socketPath, settings.allowAnyUser, error);
    if (!deviceListener.valid()) return error;
    simulator.setPlugged(true);
    return {};
  }

  void runScenario(Clock::time_point now) {
    if (!scenario) return;
    for (const auto& command : scenario->due(now)) {
      const std::string reply = carryOut(command);
      if (reply.starts_with("error")) std::fprintf(stderr, "usbiods-sim: scenario: %s\n", reply.c_str());
      // Commands that fell due together with a quit but come after it are dropped.
      if (stopping) return;
    }
  }

  // --- accepting ---

  // Out of descriptors: take the oldest pending connection off the queue and drop it, so the
  // listener does not stay readable forever.
  void dropOnePending(int listener) {
    // Closing the spare frees one descriptor, just enough for accept4 to take the connection. It
    // is opened again after the drop to be ready for the next time.
    spareDescriptor.reset();
    UniqueFd dropped(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    dropped.reset();
    spareDescriptor.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }

  bool peerAllowed(int fd) const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    std::optional<uid_t> peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials) {
      // Left empty when the kernel gives no credentials, so acceptPeer can tell an unknown peer
      // from one running as uid 0.
      peer = credentials.uid;
    }
    return acceptPeer(peer, ::geteuid(), settings.allowAnyUser);
  }

  // Takes pending connections until the queue is empty or the per-wake bound is reached. The
  // listener has to be non-blocking, or the accept after the last pending connection would stall
  // the whole loop.
  template <typename Accepted>
  void acceptOn(int listener, Accepted&& accepted) {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!connection) {
        // Both concern this one attempt and not the listener, so the next connection is tried; the
        // attempt still counts towards the bound.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) dropOnePending(listener);
        return;
      }
      if (!peerAllowed(connection.get())) continue;  // closes it
      accepted(std::move(connection));
    }
  }

  void acceptDevices(Clock::time_point now) {
    acceptOn(deviceListener.fd(), [&](UniqueFd connection) {
      simulator.connectionAccepted();
      // Returning destroys `connection` and so closes it: the client sees its connect succeed and
      // then an end of file. The simulator has already been told of the accept.
      if (simulator.fault() == FaultMode::acceptClose) return;
      while (!devices.empty() && devices.size() >= deviceCap) makeRoom(devices);
      devices.push_back(std::make_unique<DeviceConnection>(std::move(connection), now, now + settings.deviceIdle));
    });
  }

  void acceptControls(Clock::time_point now) {
    acceptOn(controlListener.fd(), [&](UniqueFd connection) {
      while (!controls.empty() && controls.size() >= controlCap) makeRoom(controls);
      controls.push_back(std::make_unique<ControlConnection>(std::move(connection), now));
    });
  }

  // --- device connections ---

  void logRequest(const driver_protocol::Request& request) {
    if (!requestLog) return;
    // The frame is encoded again from the parsed request, so a line holds exactly one request
    // however its bytes were split on arrival.
    const auto frame = driver_protocol::encodeRequest(request.controlCode, request.input, request.outputLength);
    const std::string line = hexOf(frame) + "\n";
    // One write per line, so concurrent readers never see half a line; a failed write is not
    // worth stopping the driver for.
    [[maybe_unused]] const ssize_t written = ::write(requestLog.get(), line.data(), line.size());
  }

  // Sends what the socket will take now. A remainder stays queued, and deviceEvents then asks for
  // POLLOUT, which brings the connection back here.
  void flush(DeviceConnection& device) {
    if (!device.open()) return;
    if (device.unsent() > 0 &&
        sendSome(device.socket.get(), device.outbound.data(), device.outbound.size(), device.sent) == Io::failed) {
      device.socket.reset();
      return;
    }
    if (device.unsent() == 0) {
      device.outbound.clear();
      device.sent = 0;
      // The close waits until the last byte is handed over, so a reply that ends the connection is
      // not cut short.
      if (device.closeWhenFlushed) device.socket.reset();
    }
  }

  // Moves the scheduled reply into outbound and returns to reading. It sends nothing itself: both
  // ways here lead on to the flush at the end of serve.
  void deliver(DeviceConnection& device, Clock::time_point now) {
    device.outbound.insert(device.outbound.end(), device.scheduled.bytes.begin(), device.scheduled.bytes.end());
    if (device.scheduled.then == DeviceResponse::Then::close) device.closeWhenFlushed = true;
    device.scheduled = {};
    device.phase = DeviceConnection::Phase::reading;
    device.lastActive = now;
    device.idleDeadline = now + settings.deviceIdle;
  }

  void handleRequest(DeviceConnection& device, const driver_protocol::Request& request, Clock::time_point now) {
    logRequest(request);
    device.lastActive = now;
    DeviceResponse response = simulator.receive(request);
    // No reply is queued, and the idle deadline starts afresh, so the client waits up to
    // deviceIdle before the socket closes.
    if (response.then == DeviceResponse::Then::hang) {
      device.phase = DeviceConnection::Phase::hung;
      device.idleDeadline = now + settings.deviceIdle;
      return;
    }
    device.scheduled = std::move(response);
    if (simulator.replyDelay().count() == 0) {
      deliver(device, now);
    } else {
      // Ends the parsing loop in serve. Requests already received stay in inbound until
      // runDeviceTimers delivers this reply and calls serve again.
      device.phase = DeviceConnection::Phase::replyScheduled;
      device.replyAt = now + simulator.replyDelay();
    }
  }

  // Parses and answers what has arrived, as far as the connection's state allows.
  void serve(DeviceConnection& device, Clock::time_point now) {
    while (device.open() && device.phase == DeviceConnection::Phase::reading && !device.closeWhenFlushed &&
           device.unsent() < kOutputBackPressure && !device.inbound.empty()) {
      const std::size_t taken = device.parser.feed(device.inbound);
      // What the parser did not take stays at the front. With two requests in one read, the second
      // is parsed on a later turn, after the first has been handled.
      device.inbound.erase(device.inbound.begin(), device.inbound.begin() + static_cast<std::ptrdiff_t>(taken));
      if (device.parser.state() == driver_protocol::ParseState::failed) {
        device.socket.reset();  // malformed or oversized: this connection only
        return;
      }
      if (device.parser.state() == driver_protocol::ParseState::complete) {
        handleRequest(device, device.parser.take(), now);
      }
    }
    // Emptying the buffer keeps room for more, so a hung connection goes on swallowing input and
    // its peer sees no answer, not a blocked write.
    if (device.phase == DeviceConnection::Phase::hung) device.inbound.clear();
    // Nothing more can arrive and nothing is waiting to be answered.
    if (device.peerDoneSending && device.phase != DeviceConnection::Phase::replyScheduled) {
      device.closeWhenFlushed = true;
    }
    flush(device);
  }

  void onDeviceEvents(DeviceConnection& device, short events, Clock::time_point now) {
    if (!device.open()) return;
    if ((events & (POLLHUP | POLLERR)) != 0) {  // the peer is gone both ways: nobody to answer
      device.socket.reset();
      return;
    }
    if ((events & POLLIN) != 0) {
      // The inner min keeps the unsigned subtraction from wrapping; a full buffer gives room 0,
      // which receiveSome reports as wouldBlock.
      const std::size_t room = kMaxDeviceInbound - std::min(kMaxDeviceInbound, device.inbound.size());
      const Io read = receiveSome(device.socket.get(), device.inbound, room);
      // The end of input is only noted here, since serve may still have buffered requests to
      // answer before it arranges the close.
      if (read == Io::closed) device.peerDoneSending = true;
      if (read == Io::failed) {
        device.socket.reset();
        return;
      }
    }
    serve(device, now);
  }

  short deviceEvents(const DeviceConnection& device) const {
    short events = 0;
    // While a reply is waiting, input is left in the kernel's socket buffer, which in time slows
    // the sender down. A hung connection still counts as reading.
    const bool reading = device.phase != DeviceConnection::Phase::replyScheduled;
    if (reading && !device.peerDoneSending && device.inbound.size() < kMaxDeviceInbound) events |= POLLIN;
    // Asked for only with output pending, because an idle socket is nearly always writable and
    // poll would return at once each time.
    if (device.unsent() > 0) events |= POLLOUT;
    return events;
  }

  void runDeviceTimers(DeviceConnection& device, Clock::time_point now) {
    if (!device.open()) return;
    // A waiting reply shields the connection from the idle deadline, so a reply delay longer than
    // deviceIdle still ends in an answer.
    if (device.phase == DeviceConnection::Phase::replyScheduled) {
      if (now >= device.replyAt) {
        deliver(device, now);
        // Sends the reply and also parses requests that arrived before or during the wait; no new
        // socket event would announce those.
        serve(device, now);
      }
    } else if (now >= device.idleDeadline) {
      device.socket.reset();
    }
  }

  // --- control connections ---

  void flush(ControlConnection& control) {
    if (!control.open()) return;
    if (control.unsent() > 0 &&
        sendSome(control.socket.get(), reinterpret_cast<const std::uint8_t*>(control.outbound.data()),
                 control.outbound.size(), control.sent) == Io::failed) {
      control.socket.reset();
      return;
    }
    if (control.unsent() == 0) {
      control.outbound.clear();
      control.sent = 0;
      if (control.closeWhenFlushed) control.socket.reset();
    }
  }

  // Queues one reply line per command line, errors included, so a client can match replies to
  // commands by order. The line may view inbound, which stays untouched here.
  void answer(ControlConnection& control, std::string_view line) {
    const auto parsed = parseControlCommand(line);
    const std::string reply = parsed.command ? carryOut(*parsed.command) : "error: " + parsed.error;
    control.outbound += reply;
    control.outbound += '\n';
  }

  void serve(ControlConnection& control, Clock::time_point now) {
    std::size_t start = 0;
    // Stops after a quit, and also when the client is not reading its replies; unread lines then
    // wait in inbound.
    while (!stopping && !control.closeWhenFlushed && control.unsent() < kOutputBackPressure) {
      const auto end = control.inbound.find('\n', start);
      if (end == std::string::npos) break;
      answer(control, std::string_view(control.inbound).substr(start, end - start));
      start = end + 1;
      control.lastActive = now;
      control.idleDeadline = now + kControlIdle;
    }
    // Erased once after the loop, so the views handed to answer stay valid and a batch of short
    // lines is not shifted again for each one.
    control.inbound.erase(0, start);
    // For a client that never sends a newline. It gets the error, and the connection closes once
    // that has been sent.
    if (control.inbound.size() > kMaxControlLineLength) {
      control.outbound += "error: line too long\n";
      control.inbound.clear();
      control.closeWhenFlushed = true;
    }
    // Full lines held back by unsent output must be answered first, so the close waits while a
    // newline is left in the buffer.
    if (control.peerDoneSending && !stopping && control.inbound.find('\n') == std::string::npos) {
      // A last command without its newline still counts.
      if (!control.inbound.empty() && !control.closeWhenFlushed) answer(control, control.inbound);
      control.inbound.clear();
      control.closeWhenFlushed = true;
    }
    flush(control);
  }

  void onControlEvents(ControlConnection& control, short events, Clock::time_point now) {
    if (!control.open()) return;
    // Unlike a device connection, this one is still read after a hang-up, so a command from a
    // client that wrote it and closed at once is carried out. Reading goes on until recv reports
    // the end.
    if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !control.peerDoneSending) {
      // Leaves room for a line of the greatest length, its newline and one byte more, so a line
      // over the limit can grow long enough for serve to notice it.
      const std::size_t room = kMaxControlLineLength + 2 - std::min(kMaxControlLineLength + 2, control.inbound.size());
      const Io read = receiveSome(control.socket.get(), control.inbound, room);
      if (read == Io::closed) control.peerDoneSending = true;
      if (read == Io::failed) {
        control.socket.reset();
        return;
      }
    } else if ((events & (POLLHUP | POLLERR)) != 0) {
      control.socket.reset();
      return;
    }
    serve(control, now);
  }

  short controlEvents(const ControlConnection& control) const {
    short events = 0;
    if (!control.peerDoneSending && !control.closeWhenFlushed && control.unsent() < kOutputBackPressure) {
      events |= POLLIN;
    }
    if (control.unsent() > 0) events |= POLLOUT;
    return events;
  }

  // --- the loop ---

  void dropClosed() {
    // Called before the poll entries are built and not again until they are done with, so
    // devices[i] and controls[i] keep matching their entries.
    std::erase_if(devices, [](const auto& device) { return !device->open(); });
    std::erase_if(controls, [](const auto& control) { return !control->open(); });
  }

  int pollTimeout(Clock::time_point now) const {
    Clock::time_point wake = now + std::chrono::milliseconds(platform::kLongestPollMs);
    if (scenario) {
      if (const auto next = scenario->nextWake()) wake = std::min(wake, *next);
    }
    for (const auto& device : devices) {
      wake = std::min(wake, device->phase == DeviceConnection::Phase::replyScheduled ? device->replyAt
                                                                                   : device->idleDeadline);
    }
    for (const auto& control : controls) wake = std::min(wake, control->idleDeadline);
    return platform::millisecondsUntil(wake, now);
  }

  // Each pass runs what is due by time, sweeps closed connections, polls, and then handles events.
  // Returns 0 after a quit or stop signal and 1 if poll fails.
  int run() {
    std::vector<pollfd> entries;
    while (!stopping) {
      Clock::time_point now = Clock::now();
      runScenario(now);
      for (auto& device : devices) runDeviceTimers(*device, now);
      for (auto& control : controls) {
        if (control->open() && now >= control->idleDeadline) control->socket.reset();
      }
      dropClosed();
      if (stopping) break;

      entries.clear();
      entries.push_back({signals.get(), POLLIN, 0});
      // poll skips negative descriptors, so an unplugged device listener keeps its slot and the
      // fixed positions 0 to 2 hold. With two devices and one control client, the devices sit at 3
      // and 4 and the client at 5.
      entries.push_back({deviceListener.valid() ? deviceListener.fd() : -1, POLLIN, 0});
      entries.push_back({controlListener.fd(), POLLIN, 0});
      const std::size_t firstDevice = entries.size();
      for (const auto& device : devices) {
        const short events = deviceEvents(*device);
        // A connection that waits only on a timer is left out, or its hang-up would wake the
        // loop again and again.
        const bool watch = events != 0 || !device->peerDoneSending;
        entries.push_back({watch ? device->socket.get() : -1, events, 0});
      }
      const std::size_t firstControl = entries.size();
      for (const auto& control : controls) {
        const short events = controlEvents(*control);
        const bool watch = events != 0 || !control->peerDoneSending;
        entries.push_back({watch ? control->socket.get() : -1, events, 0});
      }

      const int ready = ::poll(entries.data(), entries.size(), pollTimeout(now));
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "usbiods-sim: poll: %s\n", std::strerror(errno));
        return 1;
      }
      // poll may have slept for up to a minute; with the old time, new deadlines would be set too
      // early.
      now = Clock::now();
      if (entries[0].revents != 0) {
        signalfd_siginfo info{};
        while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) stopping = true;
        if (stopping) break;
      }
      // Connections first: accepting may add to the lists the entries point into.
      const std::size_t deviceCount = firstControl - firstDevice;
      const std::size_t controlCount = entries.size() - firstControl;
      for (std::size_t i = 0; i < deviceCount && !stopping; ++i) {
        if (entries[firstDevice + i].revents != 0) onDeviceEvents(*devices[i], entries[firstDevice + i].revents, now);
      }
      for (std::size_t i = 0; i < controlCount && !stopping; ++i) {
        if (entries[firstControl + i].revents != 0) {
          onControlEvents(*controls[i], entries[firstControl + i].revents, now);
        }
      }
      // Validity is checked again because a control command handled just above may have unplugged
      // the device.
      if (!stopping && entries[1].revents != 0 && deviceListener.valid()) acceptDevices(now);
      if (!stopping && entries[2].revents != 0) acceptControls(now);
    }
    // Last replies (the "ok" to a quit) go out if they can without waiting.
    for (auto& control : controls) flush(*control);
    return 0;
  }
};

// Opens nothing yet; sockets and signal handling wait for start(), which can report an error.
Server::Server(ServerSettings settings, Simulator& simulator, std::optional<ScenarioRunner> scenario)
    : impl_(std::make_unique<Impl>(std::move(settings), simulator, std::move(scenario))) {}

// Defined here because destroying Impl needs its full definition, which exists only in this source
// file.
Server::~Server() = default;

std::string Server::start() { return impl_->start(); }

int Server::run() { return impl_->run(); }

}  // namespace usbiods_sim
