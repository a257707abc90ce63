// The panel's clock on this platform: positive, never going back, and a sleep that ends at its time.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/monotonic_clock.h"

namespace {

using namespace std::chrono_literals;

TEST(MonotonicClock, IsPositiveAndNeverGoesBack) {
  std::chrono::nanoseconds previous = platform::monotonicNow();
  EXPECT_GT(previous.count(), 0);
  for (int i = 0; i < 1000; ++i) {
    const std::chrono::nanoseconds now = platform::monotonicNow();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(MonotonicClock, ASleepEndsAtItsTime) {
  const std::chrono::nanoseconds until = platform::monotonicNow() + 20ms;
  platform::sleepUntilMonotonic(until);
  // Windows' tick count moves in steps of the system's timer (up to 16 ms): it may read a step early.
  EXPECT_GE(platform::monotonicNow() + 16ms, until);
  const std::chrono::nanoseconds before = platform::monotonicNow();
  platform::sleepUntilMonotonic(before - 1s);  // a time gone by: at once
  EXPECT_GE(platform::monotonicNow(), before);
}

}  // namespace
