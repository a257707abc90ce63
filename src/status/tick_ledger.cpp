#include "status/tick_ledger.h"

#include <algorithm>

namespace quorvane {

TickJob TickLedger::count() {
  ++TickCounter;
  const bool refreshSerial = TickCounter >= kTicksPerSerialRefresh;
  if (refreshSerial) TickCounter = 0;
  return TickJob{nextId_++, refreshSerial};
}

TickJob TickLedger::begin(double now) {
  const TickJob job = count();
  out_ = Out{job, now, false};
  return job;
}

WindowTick TickLedger::windowTick(double now, bool startIfIdle) {
  if (out_) {
    if (!out_->givenUp) {
      // A tick blocked in a slow device waits its turn, uncounted.
      if (now - out_->startedAt < kBudgetSeconds) return {WindowTick::Kind::Waiting, out_->job};
      out_->givenUp = true;
      return {WindowTick::Kind::NoAnswer, out_->job};
    }
    // Still stuck: the clock goes on, and no command starts behind the stuck one.
    return {WindowTick::Kind::NoAnswer, count()};
  }
  if (startIfIdle) return {WindowTick::Kind::Started, begin(now)};
  return {WindowTick::Kind::Idle, {}};
}

bool TickLedger::finish(std::uint64_t id) {
  if (!out_ || out_->job.id != id) return false;
  const bool wanted = !out_->givenUp;
  out_.reset();
  return wanted;
}

double TickLedger::secondsToNextLook(double now) const {
  if (!out_) return kBudgetSeconds;
  if (out_->givenUp) return kPeriodSeconds;
  return std::max(0.0, out_->startedAt + kBudgetSeconds - now);
}

}  // namespace quorvane
