#include "status/tick_clock.h"

#include "platform/monotonic_clock.h"

namespace quorvane {

namespace {

class SystemClock final : public TickClock {
 public:
  Time now() override { return platform::monotonicNow(); }
  void sleepUntil(Time until) override { platform::sleepUntilMonotonic(until); }
};

}  // namespace

std::shared_ptr<TickClock> systemClock() {
  // Never destroyed: a cycle's thread may still sleep on it while the process ends.
  static auto* const clock = new std::shared_ptr<TickClock>(std::make_shared<SystemClock>());
  return *clock;
}

}  // namespace quorvane
