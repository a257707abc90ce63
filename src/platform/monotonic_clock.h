// The panel's clock: never going back, unaffected by midnight or by the wall clock being set, and
// counting time the machine spends suspended, so a warm-up across a suspend still counts down.
#pragma once

#include <chrono>

namespace platform {

// Time since an arbitrary fixed point (boot); always greater than zero.
std::chrono::nanoseconds monotonicNow() noexcept;

// Returns once monotonicNow() has reached `until`, or about then: on Windows the clock moves in
// steps of the system's timer and may still read up to a step early. At once when it has.
void sleepUntilMonotonic(std::chrono::nanoseconds until) noexcept;

}  // namespace platform
