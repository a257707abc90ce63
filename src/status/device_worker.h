// Where the status cycle's ticks run their device commands: a worker that keeps the tick ledger
// and hands back each tick's outcome.
#pragma once

#include <functional>
#include <optional>

#include "status/tick_commands.h"
#include "status/tick_ledger.h"

namespace quorvane {

class DeviceWorker {
 public:
  // One of the window's ticks at `now`, through the ledger. A worker whose window keeps the clock
  // starts the tick's commands when it is Started.
  virtual WindowTick windowTick(double now) = 0;
  // The outcome of the last finished tick, once; none while it runs or after it was taken.
  virtual std::optional<TickOutcome> takeOutcome() = 0;
  // Runs `use` on the ledger, under the worker's lock.
  virtual void withLedger(const std::function<void(TickLedger&)>& use) = 0;

 protected:
  ~DeviceWorker() = default;
};

}  // namespace quorvane
