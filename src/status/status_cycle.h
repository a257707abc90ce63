// The 100 ms status cycle: the ticks' device commands run on a worker, and the cycle writes what
// they bring back onto the window's controls. Shared by every front end; free of any toolkit.
//
// The window's thread never waits for the device. A tick whose commands are still running within
// their budget waits its turn, as a tick blocked in a slow device would; commands that run past
// their budget count as no answer, and the panel shows what it shows when no device answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "status/device_worker.h"
#include "status/status_panel.h"

namespace quorvane {

class StatusCycle {
 public:
  static constexpr double kTickBudgetSeconds = TickLedger::kBudgetSeconds;

  // clock: seconds from a fixed point, never going back.
  StatusCycle(DeviceWorker& worker, StatusPanel& panel, std::function<double()> clock);

  // One of the window's ticks: shows the last tick's outcome if it is waiting, then counts the
  // tick and starts its commands, the serial number on every tenth tick and then the port read.
  // Where the worker keeps the clock, the window's tick only watches: it shows commands past their
  // budget as no answer, tick by tick, until they come back.
  void tmrUpdate_Timer();
  // On the window's thread, when the worker says a tick's commands are done: shows their outcome.
  // True when no tick's commands are out any more.
  bool showFinishedCommands();
  // Shows a tick's outcome: the serial number (on a tenth tick), then the width, the width-setting
  // code and the warm-up state.
  void commandsDone(const TickOutcome& outcome);
  // Where the worker keeps the clock: milliseconds until the window's next tick must watch.
  int millisecondsToNextLook();

  // Whether a tick's commands are out and within their budget.
  bool waitingForDevice();
  // Ticks since the last serial-number refresh, 0..9.
  int tickCounter();
  void setTickCounter(int ticks);

  double WarmUpStart = 0;  // clock reading when the current warm-up was first seen; 0 = none

 private:
  void show(bool refreshSerial, const USBReply& serialReply, const USBReply& statusReply);
  void DisplaySerialNumber(const USBReply& reply);
  void showStatus(const USBReply& reply);

  DeviceWorker& worker_;
  StatusPanel& panel_;
  std::function<double()> clock_;
};

}  // namespace quorvane
