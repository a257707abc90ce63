#include "status/command_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/io_deadline.h"
#include "status/outcome_change.h"

namespace quorvane {

// The thread's clock and deadlines and the window's ledger count the same tick and budget.
static_assert(CommandThread::kTickBudget.count() == static_cast<int>(TickLedger::kBudgetSeconds * 1000));
static_assert(CommandThread::kTickPeriod.count() == static_cast<int>(TickLedger::kPeriodSeconds * 1000));

struct CommandThread::Shared {
  std::mutex mutex;
  std::condition_variable wakeWorker;
  // The post to the window has a lock of its own: a window woken by it takes the outcome at once,
  // and must not find the outcome's lock still held by the post.
  std::mutex wakeMutex;
  std::function<void()> wakeWindow;  // cleared when the window goes
  std::function<double()> clock;
  TickLedger ledger;
  std::optional<TickJob> job;  // started by the window's tick, not yet taken up
  platform::IoClock::time_point deadline;
  std::optional<TickOutcome> outcome;
  bool keepsClock = false;
  platform::IoClock::time_point nextTick;
  bool stopping = false;
  TickCommands commands;  // touched only by the command thread
  OutcomeChange change;   // touched only by the command thread

  // Under the lock: the next tick to run, once it is due, or none when stopping.
  std::optional<TickJob> nextJob(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stopping) return std::nullopt;
      if (job) {
        return std::exchange(job, std::nullopt);
      }
      if (!keepsClock) {
        wakeWorker.wait(lock);
        continue;
      }
      const platform::IoClock::time_point now = platform::IoClock::now();
      if (now < nextTick) {
        // A plain sleep, not a timed wait: only the end of the program could cut it short, and
        // that does not wait for this thread. A timed wait costs one more system call per tick,
        // as the lock comes back marked as contended.
        const platform::IoClock::time_point until = nextTick;
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
        continue;
      }
      // A tick that ran long is not made up for: the next one keeps to the clock's beat.
      while (nextTick <= now) nextTick += kTickPeriod;
      deadline = now + kTickBudget;
      return ledger.begin(clock());
    }
  }

  // Under the lock: the finished tick's outcome replaces one the window has not taken, keeping a
  // serial number that one brought and this one did not read.
  void keep(TickOutcome done) {
    if (outcome && outcome->refreshSerial && !done.refreshSerial) {
      done.refreshSerial = true;
      done.serialReply = outcome->serialReply;
    }
    outcome = std::move(done);
  }

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      const std::optional<TickJob> next = nextJob(lock);
      if (!next) return;
      const platform::IoClock::time_point until = deadline;
      lock.unlock();
      TickOutcome done;
      {
        const platform::IoDeadline bound(until);
        done = commands.run(*next);
      }
      const bool changes = change.changesPanel(done);
      lock.lock();
      if (!ledger.finish(next->id)) {
        // The window has given up on this tick and shows no answer, not this outcome.
        change.forget();
        continue;
      }
      keep(std::move(done));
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

CommandThread::CommandThread(std::function<void()> wake, std::function<double()> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->wakeWindow = std::move(wake);
  shared_->clock = std::move(clock);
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

void CommandThread::keepClock() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->keepsClock = true;
    shared_->nextTick = platform::IoClock::now() + kTickPeriod;
  }
  shared_->wakeWorker.notify_one();
}

WindowTick CommandThread::windowTick(double now) {
  WindowTick tick;
  {
    const std::lock_guard lock(shared_->mutex);
    tick = shared_->ledger.windowTick(now, !shared_->keepsClock);
    if (tick.kind != WindowTick::Kind::Started) return tick;
    shared_->job = tick.job;
    shared_->deadline = platform::IoClock::now() + kTickBudget;
  }
  // Woken after the lock is let go, so the worker does not wake into a lock still held.
  shared_->wakeWorker.notify_one();
  return tick;
}

DeviceCommands& CommandThread::commands() { return shared_->commands.commands(); }

std::optional<TickOutcome> CommandThread::takeOutcome() {
  const std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->outcome, std::nullopt);
}

void CommandThread::withLedger(const std::function<void(TickLedger&)>& use) {
  const std::lock_guard lock(shared_->mutex);
  use(shared_->ledger);
}

}  // namespace quorvane
