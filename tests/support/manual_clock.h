// A clock the test moves by hand, for running the status cycle's own threads in virtual time. The
// cycle's threads sleep on it; advance() moves the time on, waking each sleeper at its own time in
// turn and waiting (bounded, in real time) until every one of them sleeps again. A device call can
// take virtual time too, by sleeping on the clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "status/tick_clock.h"

namespace test_support {

class ManualClock final : public quorvane::TickClock {
 public:
  explicit ManualClock(Time start = std::chrono::seconds(500)) : now_(start) {}

  Time now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }

  void sleepUntil(Time until) override {
    std::unique_lock lock(mutex_);
    if (released_ || until <= now_) return;
    if (early_ > Time::zero()) until = std::max(until - early_, now_ + std::chrono::milliseconds(1));
    sleepers_.push_back(until);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || until <= now_; });
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), until));
    changed_.notify_all();
  }

  // Moves the time on by `step`. First waits until `threads` threads sleep past the present time,
  // then wakes the earliest sleepers at their own time, again and again until the next one sleeps
  // past the end of the step. False when the threads did not all sleep within ten real seconds.
  // A thread stuck outside the clock (in a call that never returns) is not one of `threads`.
  bool advance(Time step, int threads) {
    std::unique_lock lock(mutex_);
    const Time end = now_ + step;
    for (;;) {
      if (!settled(lock, threads)) return false;
      if (sleepers_.empty()) break;
      const Time next = *std::min_element(sleepers_.begin(), sleepers_.end());
      if (next > end) break;
      now_ = next;
      changed_.notify_all();
    }
    now_ = end;
    return true;
  }

  // Moves the time on by `step` in one go, as while the process was stopped: every sleeper due
  // within it wakes late, at its end. Then waits, as advance() does, for `threads` to sleep again.
  bool jump(Time step, int threads) {
    std::unique_lock lock(mutex_);
    now_ += step;
    changed_.notify_all();
    return settled(lock, threads);
  }

  // Waits until `threads` threads sleep past the present time; false if not within ten real seconds.
  // More may: a thread stuck outside the clock is not counted, and one of them may come back.
  bool settle(int threads) {
    std::unique_lock lock(mutex_);
    return settled(lock, threads);
  }

  // From now on each sleep ends `by` before its time, as on a clock that moves in steps (Windows'
  // tick count and its Sleep): the sleeper then reads a time short of the one it slept until. Each
  // sleep still lasts at least a millisecond, as Sleep(1) does, so time moves on for a sleeper that
  // looks again.
  void wakeEarly(Time by) {
    const std::lock_guard lock(mutex_);
    early_ = by;
  }

  // Every sleep returns at once from now on, so the threads that sleep here can end.
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Every sleeper woken has left its sleep, and `threads` sleep past the present time.
  bool settled(std::unique_lock<std::mutex>& lock, int threads) {
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      const bool woken = std::any_of(sleepers_.begin(), sleepers_.end(), [&](Time until) { return until <= now_; });
      return !woken && std::ssize(sleepers_) >= threads;
    });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Time now_;
  std::vector<Time> sleepers_;
  bool released_ = false;
  Time early_{};
};

}  // namespace test_support
