// A poll's timeout until a deadline, for the driver socket's calls and the simulated driver alike.
#pragma once

#include <algorithm>
#include <chrono>

namespace platform {

// The longest one poll waits: a deadline further off is waited for a minute at a time.
inline constexpr int kLongestPollMs = 60'000;

// Whole milliseconds from `now` until `deadline`, rounded up so a wait never ends before its
// deadline; 0 once it has passed, at most kLongestPollMs.
inline int millisecondsUntil(std::chrono::steady_clock::time_point deadline,
                             std::chrono::steady_clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kLongestPollMs));
}

}  // namespace platform
