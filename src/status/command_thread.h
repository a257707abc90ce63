// Runs each tick's device commands on a thread of their own, one tick at a time, so the window's
// thread never waits for the registry, a file system or the driver. Once it keeps the clock, the
// thread also starts every tick itself, and the window wakes only for what changes the panel and
// to watch for commands stuck past their budget.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "status/device_worker.h"

namespace quorvane {

class CommandThread final : public DeviceWorker {
 public:
  // wake runs on the command thread when a tick's commands are done and their outcome could
  // change the panel; it must only hand over to the window's thread (post a message), which then
  // calls takeOutcome(). An outcome that changes nothing waits for the window's next look.
  // clock: the status cycle's clock, seconds from a fixed point, never going back.
  CommandThread(std::function<void()> wake, std::function<double()> clock);
  // Does not wait for commands still running: a thread stuck in the kernel must not hold the
  // window. It finishes on its own and then ends; nothing it touches goes away before it does.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Every tick's commands give up one second after the tick started, whatever they are doing.
  static constexpr std::chrono::milliseconds kTickBudget{1000};
  static constexpr std::chrono::milliseconds kTickPeriod{100};

  // From now on the thread starts a tick every period on its own, the first one a period from now;
  // the window's ticks only watch.
  void keepClock();

  WindowTick windowTick(double now) override;
  std::optional<TickOutcome> takeOutcome() override;
  void withLedger(const std::function<void(TickLedger&)>& use) override;
  // The device commands with their Packet and Reply, for a look while no tick's commands are out.
  DeviceCommands& commands();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane
