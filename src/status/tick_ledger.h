// The status cycle's count of ticks and the tick whose commands are out. It decides when a tick's
// commands start, when a tick waits for the one before it, and when commands that overran their
// budget count as no answer. The device worker keeps it under its lock: the window's ticks and the
// worker's own clock both go through it, so the two never count a tick twice.
#pragma once

#include <cstdint>
#include <optional>

#include "status/tick_commands.h"

namespace quorvane {

// What one of the window's ticks found.
struct WindowTick {
  enum class Kind {
    Started,   // the tick's commands start now (the window keeps the clock)
    Waiting,   // the last tick's commands are out and within their budget
    Idle,      // nothing out; the worker starts the next tick on its own clock
    NoAnswer,  // commands past their budget: the tick in `job` shows as unanswered
  };
  Kind kind = Kind::Idle;
  TickJob job;
};

class TickLedger {
 public:
  // Ten ticks a second; one tick's commands, serial refresh and port read together, get a second.
  static constexpr double kPeriodSeconds = 0.1;
  static constexpr double kBudgetSeconds = 1.0;
  static constexpr int kTicksPerSerialRefresh = 10;

  // Counts a tick whose commands start at `now`, and gives its job.
  TickJob begin(double now);
  // One of the window's ticks at `now`. Starts the tick's commands when none are out and
  // startIfIdle; gives up on commands out for a budget or longer, and while they stay stuck counts
  // each tick as unanswered.
  WindowTick windowTick(double now, bool startIfIdle);
  // The commands of tick `id` are done. False when the tick already showed as no answer, and their
  // outcome must not show any more.
  bool finish(std::uint64_t id);

  // Commands are out, whether within their budget or stuck past it.
  bool busy() const { return out_.has_value(); }
  // Commands are out and within their budget.
  bool waiting() const { return out_ && !out_->givenUp; }
  // When the worker keeps the clock: seconds from `now` until the window must look again. At the
  // end of the budget of the commands out; every tick while they are stuck; otherwise a budget
  // from now, when any tick started since still has its budget's end ahead of it.
  double secondsToNextLook(double now) const;

  int TickCounter = 0;  // 0..9: ticks since the last serial-number refresh

 private:
  struct Out {
    TickJob job;
    double startedAt = 0;
    bool givenUp = false;
  };

  TickJob count();

  std::optional<Out> out_;
  std::uint64_t nextId_ = 1;
};

}  // namespace quorvane
