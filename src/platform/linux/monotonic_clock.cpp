#include "platform/monotonic_clock.h"

#include <cerrno>
#include <time.h>

namespace platform {

namespace {

// CLOCK_BOOTTIME goes on through suspend; CLOCK_MONOTONIC where a kernel has no such clock.
clockid_t panelClock() noexcept {
  static const clockid_t id = [] {
    timespec probe{};
    return clock_gettime(CLOCK_BOOTTIME, &probe) == 0 ? CLOCK_BOOTTIME : CLOCK_MONOTONIC;
  }();
  return id;
}

}  // namespace

std::chrono::nanoseconds monotonicNow() noexcept {
  timespec now{};
  clock_gettime(panelClock(), &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void sleepUntilMonotonic(std::chrono::nanoseconds until) noexcept {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(until);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>((until - seconds).count());
  // One call for the whole sleep: an absolute time needs no arithmetic after a signal.
  while (clock_nanosleep(panelClock(), TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace platform
