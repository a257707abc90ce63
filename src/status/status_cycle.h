// The 100 ms status cycle: hands each tick's device commands to a worker and writes what they
// bring back onto the window's controls. Shared by every front end; free of any toolkit.
//
// The window's thread never waits for the device. A tick whose commands are still running within
// their budget waits its turn, as a tick blocked in a slow device would; commands that run past
// their budget count as no answer, and the panel shows what it shows when no device answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "status/status_panel.h"
#include "status/tick_commands.h"

namespace quorvane {

class StatusCycle {
 public:
  // One tick's commands, serial refresh and port read together, get this long from the tick's start.
  static constexpr double kTickBudgetSeconds = 1.0;

  // clock: seconds from a fixed point, never going back.
  StatusCycle(DeviceWorker& worker, StatusPanel& panel, std::function<double()> clock);

  // One tick: shows the last tick's outcome if it is waiting, counts the tick, and starts the
  // serial number on every tenth tick (before the port read), then the port read.
  void tmrUpdate_Timer();
  // On the window's thread, when the worker says a tick's commands are done: shows their outcome.
  // True when no tick's commands are out any more.
  bool showFinishedCommands();
  // On the window's thread, when the worker hands back a tick's outcome: shows the serial number
  // (on a tenth tick), then the width, the width-setting code and the warm-up state.
  void commandsDone(const TickOutcome& outcome);

  // Whether a tick's commands are out and within their budget.
  bool waitingForDevice() const { return inFlight_.has_value(); }

  int TickCounter = 0;     // 0..9: ticks since the last serial-number refresh
  double WarmUpStart = 0;  // clock reading when the current warm-up was first seen; 0 = none

 private:
  struct InFlight {
    std::uint64_t id = 0;
    bool refreshSerial = false;
    double startedAt = 0;
  };

  void show(bool refreshSerial, const USBReply& serialReply, const USBReply& statusReply);
  void DisplaySerialNumber(const USBReply& reply);
  void showStatus(const USBReply& reply);

  DeviceWorker& worker_;
  StatusPanel& panel_;
  std::function<double()> clock_;
  std::optional<InFlight> inFlight_;
  std::uint64_t nextJobId_ = 1;
};

}  // namespace quorvane
