// The one clock of the status cycle: it keeps the 100 ms beat by it, judges each command's bound by
// it, and reads it for the warm-up count-down. The program runs on the system's monotonic clock;
// tests hand the cycle a clock they move by hand, so the same cycle runs in virtual time.
#pragma once

#include <chrono>
#include <memory>

namespace quorvane {

class TickClock {
 public:
  // Time since a fixed point: never going back, always greater than zero.
  using Time = std::chrono::nanoseconds;

  virtual Time now() = 0;
  // Returns once now() has reached `until`, or about then (a system clock that moves in steps may
  // still read a step early); at once when it already has. The cycle looks at the time again.
  virtual void sleepUntil(Time until) = 0;

 protected:
  ~TickClock() = default;
};

// The system's monotonic clock, counting time suspended. Lives as long as the process.
std::shared_ptr<TickClock> systemClock();

}  // namespace quorvane
