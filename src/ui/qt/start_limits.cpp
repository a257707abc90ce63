/*
 * Probes by trial whether the process can get the descriptors and threads it needs, since a limit
 * read as a number would not show what is already in use. startShortage raises the soft descriptor
 * limit first, so the count runs against the raised one, and closes the test descriptors before it
 * tries threads. The first shortage found is returned as text.
 */
#include "ui/qt/start_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <string>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvane::limits {

namespace {

// How many of `wanted` descriptors could be open at once.
int descriptorsAvailable(int wanted) {
  std::vector<int> held;
  while (static_cast<int>(held.size()) < wanted) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Failure for whatever reason ends the count; the descriptors held so far are the answer.
    if (fd < 0) break;
    held.push_back(fd);
  }
  const int available = static_cast<int>(held.size());
  for (const int fd : held) ::close(fd);
  return available;
}

// How many of `wanted` threads could run at once, and the system's word when not all.
int threadsAvailable(int wanted, std::string& why) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::thread> held;
  try {
    while (static_cast<int>(held.size()) < wanted) {
      // Each thread waits until released, so the count is of threads alive together, not of
      // threads started one after another.
      held.emplace_back([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
      });
    }
  } catch (const std::system_error& failure) {
    // The threads started before the failure stay in held and are still released and joined below.
    why = failure.code().message();
  }
  {
    // Set under the mutex, so a thread between testing the flag and going to sleep cannot miss the
    // wake.
    const std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  const int available = static_cast<int>(held.size());
  for (std::thread& thread : held) thread.join();
  return available;
}

}  // namespace

std::string startShortage() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (descriptorsAvailable(kDescriptorsNeeded) < kDescriptorsNeeded) {
    // Read again because raising the limit may have failed, leaving files with a value not in
    // force; -1 means it could not be read.
    const long limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? static_cast<long>(files.rlim_cur) : -1;
    return "quorvane: cannot start: too few file descriptors: the limit is " + std::to_string(limit) +
           " (ulimit -n), and the panel needs " + std::to_string(kDescriptorsNeeded) +
           " besides those it starts with\n";
  }
  std::string why;
  if (threadsAvailable(kThreadsNeeded, why) < kThreadsNeeded) {
    return "quorvane: cannot start: the system gives too few threads (" + why +
           "): a limit on processes or memory (ulimit -u, ulimit -v); the panel needs " +
           std::to_string(kThreadsNeeded) + "\n";
  }
  return {};
}

}  // namespace quorvane::limits
