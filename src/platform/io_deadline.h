// A deadline for the device calls of the calling thread, so that the open and the exchange of one
// command share its bound. The Linux stand-in gives up a connect or an exchange when it passes
// (besides each call's own bound). On Windows DeviceIoControl is the system's own synchronous call
// and cannot see it; there the status cycle's watch is what keeps the panel answering.
#pragma once

#include <chrono>
#include <optional>

namespace platform {

using IoClock = std::chrono::steady_clock;

class IoDeadline {
 public:
  // Sets the deadline until the guard goes, then restores the one before it.
  explicit IoDeadline(IoClock::time_point deadline) noexcept : previous_(slot()) { slot() = deadline; }
  ~IoDeadline() { slot() = previous_; }
  IoDeadline(const IoDeadline&) = delete;
  IoDeadline& operator=(const IoDeadline&) = delete;

  // The calling thread's deadline, if one is set.
  static std::optional<IoClock::time_point> current() noexcept { return slot(); }

 private:
  static std::optional<IoClock::time_point>& slot() noexcept {
    thread_local std::optional<IoClock::time_point> deadline;
    return deadline;
  }
  std::optional<IoClock::time_point> previous_;
};

}  // namespace platform
