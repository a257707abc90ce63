#include "platform/monotonic_clock.h"

#include <windows.h>

namespace platform {

double monotonicSeconds() noexcept {
  // Milliseconds since boot, counting time asleep, so a warm-up across a suspend still counts
  // down. Plus one so that the first reading is never 0, which the cycle uses for "none".
  return static_cast<double>(GetTickCount64() + 1) / 1000.0;
}

}  // namespace platform
