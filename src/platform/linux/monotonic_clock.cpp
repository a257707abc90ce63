#include "platform/monotonic_clock.h"

#include <time.h>

namespace platform {

double monotonicSeconds() noexcept {
  timespec now{};
  // CLOCK_BOOTTIME goes on through suspend, so a warm-up that spans one still counts down.
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    clock_gettime(CLOCK_MONOTONIC, &now);
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace platform
