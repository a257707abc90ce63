#include "status/command_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/io_deadline.h"
#include "status/outcome_change.h"

namespace quorvane {

struct CommandThread::Shared {
  std::mutex mutex;
  std::condition_variable wakeWorker;
  // The post to the window has a lock of its own: a window woken by it takes the outcome at once,
  // and must not find the outcome's lock still held by the post.
  std::mutex wakeMutex;
  std::function<void()> wakeWindow;  // cleared when the window goes
  std::optional<TickJob> job;
  platform::IoClock::time_point deadline;
  std::optional<TickOutcome> outcome;
  bool busy = false;
  bool stopping = false;
  TickCommands commands;  // touched only by the command thread
  OutcomeChange change;   // touched only by the command thread

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wakeWorker.wait(lock, [this] { return stopping || job.has_value(); });
      if (stopping) return;
      const TickJob next = *job;
      job.reset();
      const platform::IoClock::time_point until = deadline;
      lock.unlock();
      TickOutcome done;
      {
        const platform::IoDeadline bound(until);
        done = commands.run(next);
      }
      bool changes = change.changesPanel(done);
      if (platform::IoClock::now() > until) {
        // The window has given up on this tick and shows no answer, not this outcome.
        change.forget();
        changes = true;
      }
      lock.lock();
      outcome = std::move(done);
      busy = false;
      if (changes) {
        lock.unlock();
        {
          // Posted under its lock, so the window cannot go between the check and the post.
          const std::lock_guard wakeLock(wakeMutex);
          if (wakeWindow) wakeWindow();
        }
        lock.lock();
      }
    }
  }
};

CommandThread::CommandThread(std::function<void()> wake) : shared_(std::make_shared<Shared>()) {
  shared_->wakeWindow = std::move(wake);
  std::thread([shared = shared_] { shared->serve(); }).detach();
}

CommandThread::~CommandThread() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  {
    const std::lock_guard wakeLock(shared_->wakeMutex);
    shared_->wakeWindow = nullptr;
  }
  shared_->wakeWorker.notify_one();
}

bool CommandThread::start(const TickJob& job) {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->busy) return false;
    shared_->busy = true;
    shared_->job = job;
    shared_->deadline = platform::IoClock::now() + kTickBudget;
    shared_->outcome.reset();
  }
  // Woken after the lock is let go, so the worker does not wake into a lock still held.
  shared_->wakeWorker.notify_one();
  return true;
}

DeviceCommands& CommandThread::commands() { return shared_->commands.commands(); }

std::optional<TickOutcome> CommandThread::takeOutcome() {
  const std::lock_guard lock(shared_->mutex);
  std::optional<TickOutcome> taken = std::move(shared_->outcome);
  shared_->outcome.reset();
  return taken;
}

}  // namespace quorvane
