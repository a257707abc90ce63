/*
 * Starts child processes with their output sent to files, and waits for them by polling against a
 * deadline. A pid from spawnProgram stays the caller's to reap, through waitForExit or, when that
 * returns false, killAndReap. Once reaped, the pid may be reused by the system and must not be
 * signalled. runCommand chains these steps and collects the exit status and both outputs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "file_contents.h"
#include "temp_dir.h"

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollStep = std::chrono::milliseconds(5);

// The test's environment with the changes made, as NAME=VALUE strings.
std::vector<std::string> changedEnvironment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Splitting at the first '=' keeps later ones in the value: A=b=c becomes A and b=c.
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    // An empty string still counts as a value and yields "NAME="; only nullopt removes the
    // variable.
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// Reaps `pid` if it has ended; returns whether it has.
bool reaped(pid_t pid, int* status) {
  int ignored = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, status ? status : &ignored, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno == EINTR) continue;
    // A result of 0 means the child is still running, so this gives false.
    return done < 0;  // ECHILD: not ours to wait for any more
  }
}

}  // namespace

pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& output, const std::filesystem::path& errors,
                   const EnvironmentChanges& environment) {
  std::string path = program.string();
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv{path.data()};
  // The pointers are taken only once the vector is full, since growth could move the strings; both
  // vectors must then outlive the posix_spawn call.
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = changedEnvironment(environment);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so descriptor 1 is already the output file when it is
  // duplicated onto 2.
  if (errors.empty()) {
    posix_spawn_file_actions_adddup2(&files, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&files, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask are inherited across exec, so both are reset; otherwise a
  // child might never react to SIGTERM.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default set above would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so it is kept while the two objects are
  // destroyed, before any throw.
  const int error = ::posix_spawn(&pid, path.c_str(), &files, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(error));
  return pid;
}

bool waitForExit(pid_t pid, std::chrono::milliseconds bound, int* status) {
  const auto deadline = Clock::now() + bound;
  // The child is checked before the clock, so even a zero bound gets one try.
  while (!reaped(pid, status)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

CommandRun runCommand(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const EnvironmentChanges& environment, std::chrono::milliseconds bound) {
  TempDir scratch("qvrun");
  const auto outputFile = scratch.path() / "out.txt";
  const auto errorFile = scratch.path() / "err.txt";
  const pid_t pid = spawnProgram(program, arguments, outputFile, errorFile, environment);
  CommandRun result;
  int status = 0;
  if (waitForExit(pid, bound, &status)) {
    // Only a normal exit has an exit code; death by a signal gives -1, and after a timeout the
    // field keeps its initial -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    killAndReap(pid);
  }
  // Reading waits until the child is reaped, so all it wrote itself is there, including partial
  // output after a kill.
  result.out = readFile(outputFile);
  result.err = readFile(errorFile);
  return result;
}

}  // namespace test_support
