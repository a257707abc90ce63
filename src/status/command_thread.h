// Runs each tick's device commands on a thread of their own, one tick at a time, so the window's
// thread never waits for the registry, a file system or the driver.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "status/tick_commands.h"

namespace quorvane {

class CommandThread final : public DeviceWorker {
 public:
  // wake runs on the command thread when a tick's commands are done and their outcome could
  // change the panel; it must only hand over to the window's thread (post a message), which then
  // calls takeOutcome(). An outcome that changes nothing waits for the window's next tick.
  explicit CommandThread(std::function<void()> wake);
  // Does not wait for commands still running: a thread stuck in the kernel must not hold the
  // window. It finishes on its own and then ends; nothing it touches goes away before it does.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Every tick's commands give up one second after the tick started, whatever they are doing.
  static constexpr std::chrono::milliseconds kTickBudget{1000};

  bool start(const TickJob& job) override;
  // The device commands with their Packet and Reply, for a look while no job runs.
  DeviceCommands& commands();
  std::optional<TickOutcome> takeOutcome() override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane
