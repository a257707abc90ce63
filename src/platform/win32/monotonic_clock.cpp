#include "platform/monotonic_clock.h"

#include <windows.h>

namespace platform {

std::chrono::nanoseconds monotonicNow() noexcept {
  // Milliseconds since boot, counting time asleep. Plus one so that the first reading is never 0,
  // which the status cycle uses for "no warm-up".
  return std::chrono::milliseconds(GetTickCount64() + 1);
}

void sleepUntilMonotonic(std::chrono::nanoseconds until) noexcept {
  // One sleep, not a loop until the tick count has caught up: the count moves in steps of the
  // system's timer (10 to 16 ms), so it often still reads a little early when the sleep ends, and
  // a second sleep would cost a second wake-up on every tick for nothing.
  const std::chrono::nanoseconds left = until - monotonicNow();
  if (left <= std::chrono::nanoseconds::zero()) return;
  Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

}  // namespace platform
