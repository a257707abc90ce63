/*
 * Runs the simulator as a child process and talks to it over its control socket, with a new
 * connection for each command. start() spawns it and pings until it answers; later commands go
 * through control(), which turns a missing or refused answer into an exception. Requests can be
 * read back as inputs only, from a control reply, or whole, from the log file. pid_ is -1 while no
 * child is owned, and whatever reaps the child sets it back, so that no later signal reaches a
 * reused process number.
 */
#include "simulated_driver.h"

#include "hex_text.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "file_contents.h"
#include "platform/linux/unique_fd.h"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartBound = 10s;
constexpr auto kStopBound = 5s;
constexpr auto kReplyBound = 5s;
constexpr auto kPollStep = 5ms;
// Stops a reply that never brings a newline from growing without end; 8 << 20 is 8 MiB.
constexpr std::size_t kMaxReply = 8 << 20;

// Reaps `pid` if it has ended; returns whether it has.
bool reaped(pid_t pid, int* status = nullptr) { return waitForExit(pid, std::chrono::milliseconds(0), status); }

// The log writes each request record in hex, as the simulator's own hex_text reads it back.
std::vector<std::uint8_t> bytesOfHex(std::string_view text) {
  std::optional<std::vector<std::uint8_t>> bytes = usbiods_sim::bytesOfHex(text);
  if (!bytes) throw std::runtime_error("usbiods-sim sent a request record that is not hex");
  return std::move(*bytes);
}

}  // namespace

const char* usbiodsSimPath() { return USBIODS_SIM_PATH; }

std::string sendControlLine(const std::filesystem::path& path, std::string_view command) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, to keep room for the terminating zero: with a 108-byte sun_path, 107
  // characters fit and 108 do not.
  if (path.native().size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  const std::string line = std::string(command) + "\n";
  std::size_t sent = 0;
  // A stream socket may take only part of the line, so sending goes on from where the last call
  // stopped.
  while (sent < line.size()) {
    // MSG_NOSIGNAL makes a closed peer an error here; otherwise SIGPIPE could end the whole test
    // process.
    const ssize_t n = ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  // One deadline covers the whole reply, so a driver that trickles out bytes cannot extend the
  // wait.
  const auto deadline = Clock::now() + kReplyBound;
  std::array<char, 4096> chunk{};
  while (reply.find('\n') == std::string::npos && reply.size() < kMaxReply) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    pollfd entry{socket.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    const ssize_t n = ::recv(socket.get(), chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // On a close or an error the newline check below decides: a line cut short is dropped and
    // counts as no answer.
    if (n <= 0) break;
    reply.append(chunk.data(), static_cast<std::size_t>(n));
  }
  const auto end = reply.find('\n');
  if (end == std::string::npos) return {};
  return reply.substr(0, end);
}

SimulatedDriver::SimulatedDriver() : SimulatedDriver(Options{}) {}

// The paths are built from directory_, which must therefore stay declared before them. If start()
// throws, the destructor does not run, so start() has to end and reap the child itself before it
// throws.
SimulatedDriver::SimulatedDriver(Options options)
    : options_(std::move(options)),
      directory_("qvsim"),
      socketPath_(directory_.path() / "run" / "usbiods0"),
      controlPath_(directory_.path() / "run" / "control"),
      registryPath_(directory_.path() / "registry.reg"),
      logPath_(directory_.path() / "requests.log"),
      outputPath_(directory_.path() / "output.txt") {
  start();
}

SimulatedDriver::~SimulatedDriver() { stop(); }

void SimulatedDriver::start() {
  // Two hex pairs, a comma and the terminating zero take 6 bytes: 0x80 and 0x7b become "80,7b".
  char status[8];
  std::snprintf(status, sizeof status, "%02x,%02x", options_.status0, options_.status1);
  std::vector<std::string> arguments{"--socket",   socketPath_.string(),   "--control", controlPath_.string(),
                                     "--registry", registryPath_.string(), "--log",     logPath_.string(),
                                     "--serial",   std::to_string(options_.serial),     "--status", status};
  arguments.insert(arguments.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  pid_ = spawnProgram(usbiodsSimPath(), arguments, outputPath_);

  const auto deadline = Clock::now() + kStartBound;
  for (;;) {
    int exitStatus = 0;
    // Looked at before each ping, so a child that refuses its options is reported at once, with
    // its output, rather than after the full bound.
    if (reaped(pid_, &exitStatus)) {
      pid_ = -1;
      throw std::runtime_error("usbiods-sim exited at start:\n" + output());
    }
    if (sendControlLine(controlPath_, "ping") == "ok") return;
    // Checked only between pings, and one ping may itself wait up to kReplyBound, so giving up can
    // come later than kStartBound.
    if (Clock::now() >= deadline) {
      killAndReap(pid_);
      pid_ = -1;
      throw std::runtime_error("usbiods-sim did not answer within 10 s:\n" + output());
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

void SimulatedDriver::stop() {
  // Makes a second stop, or one after kill(), do nothing. The guard is essential: ::kill with -1
  // would signal every process this one may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!waitForExit(pid_, kStopBound)) killAndReap(pid_);
  pid_ = -1;
}

void SimulatedDriver::kill() {
  if (pid_ <= 0) return;
  killAndReap(pid_);
  pid_ = -1;
}

void SimulatedDriver::restart() {
  stop();
  start();
}

std::string SimulatedDriver::output() const { return readFile(outputPath_); }

std::string SimulatedDriver::control(std::string_view command) {
  const std::string reply = sendControlLine(controlPath_, command);
  if (reply.empty()) throw std::runtime_error("usbiods-sim did not answer '" + std::string(command) + "'");
  if (!reply.starts_with("ok")) {
    throw std::runtime_error("usbiods-sim refused '" + std::string(command) + "': " + reply);
  }
  return reply;
}

std::vector<std::vector<std::uint8_t>> SimulatedDriver::requestInputs() {
  std::istringstream words(control("requests"));
  std::string word;
  words >> word;  // "ok"
  // An empty input arrives as "-", since an empty word would vanish between the blanks: "ok 0102
  // -" gives two inputs, {1, 2} and {}.
  std::vector<std::vector<std::uint8_t>> inputs;
  while (words >> word) inputs.push_back(word == "-" ? std::vector<std::uint8_t>{} : bytesOfHex(word));
  return inputs;
}

std::vector<driver_protocol::Request> SimulatedDriver::loggedRequests() {
  const std::string log = readFile(logPath_);
  // substr() throws when the start lies past the end, so a log now shorter than the mark is read
  // as holding nothing new.
  std::istringstream lines(log.substr(std::min(logSizeAtClear_, log.size())));
  std::vector<driver_protocol::Request> requests;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::uint8_t> frame = bytesOfHex(line);
    driver_protocol::RequestParser parser;
    // Each line must be exactly one request: bytes left over and a request cut short both throw.
    if (parser.feed(frame) != frame.size() || parser.state() != driver_protocol::ParseState::complete) {
      throw std::runtime_error("usbiods-sim logged a request that does not parse: " + line);
    }
    requests.push_back(parser.take());
  }
  return requests;
}

void SimulatedDriver::clearRequests() {
  control("clear");
  // The driver logs each request before it replies, so the log holds every request answered so far.
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(logPath_, error);
  // With no readable log the mark is 0, so whatever is logged later counts from its first byte.
  logSizeAtClear_ = error ? 0 : static_cast<std::size_t>(size);
}

SimulatorExit runUsbiodsSim(const std::vector<std::string>& arguments, std::chrono::milliseconds bound) {
  return runProgram(usbiodsSimPath(), arguments, bound);
}

ProgramExit runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds bound) {
  TempDir scratch("qvrun");
  const auto outputFile = scratch.path() / "output.txt";
  const pid_t pid = spawnProgram(program, arguments, outputFile);
  ProgramExit result;
  int status = 0;
  if (waitForExit(pid, bound, &status)) {
    // An exit code passes through, while an end by signal leaves -1, the same as running out of
    // time.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    killAndReap(pid);
  }
  // Read only once the process has ended, so the output is whole, and before scratch goes out of
  // scope.
  result.output = readFile(outputFile);
  return result;
}

}  // namespace test_support
