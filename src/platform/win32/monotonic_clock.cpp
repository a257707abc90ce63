#include "platform/monotonic_clock.h"

#include <windows.h>

namespace platform {

std::chrono::nanoseconds monotonicNow() noexcept {
  // Milliseconds since boot, counting time asleep. Plus one so that the first reading is never 0,
  // which the status cycle uses for "no warm-up".
  return std::chrono::milliseconds(GetTickCount64() + 1);
}

void sleepUntilMonotonic(std::chrono::nanoseconds until) noexcept {
  for (;;) {
    const std::chrono::nanoseconds left = until - monotonicNow();
    if (left <= std::chrono::nanoseconds::zero()) return;
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }
}

}  // namespace platform
