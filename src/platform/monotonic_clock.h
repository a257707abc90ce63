// A clock for timing intervals on the panel: seconds, never going back, unaffected by midnight
// or by the wall clock being set, and counting time the machine spends suspended.
#pragma once

namespace platform {

// Seconds since an arbitrary fixed point (boot); always greater than zero.
double monotonicSeconds() noexcept;

}  // namespace platform
