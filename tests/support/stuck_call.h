// A call that never returns, as in a file system or a driver that stops answering: every thread
// that enters it stays there for good, and the test can see that one has.
#pragma once

#include <condition_variable>
#include <mutex>

namespace test_support {

class StuckCall {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [] { return false; });
  }
  int entered() {
    const std::lock_guard lock(mutex_);
    return entered_;
  }
  // Waits up to `bound` for a thread to be stuck; false if none came.
  template <typename Duration>
  bool waitForEntry(Duration bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return entered_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
};

}  // namespace test_support
