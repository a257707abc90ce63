// The 100 ms status cycle: reads the instrument through the window's device commands and writes
// what it finds onto the window's controls. Shared by every front end; free of any toolkit.
#pragma once

#include <functional>

#include "device_link/device_commands.h"
#include "status/status_panel.h"

namespace quorvane {

class StatusCycle {
 public:
  // clock: seconds from a fixed point, never going back.
  StatusCycle(DeviceCommands& device, StatusPanel& panel, std::function<double()> clock);

  // One tick: the serial number on every tenth tick (before the port read), then the port read,
  // the width, the width-setting code and the warm-up state.
  void tmrUpdate_Timer();

  // The display half of GetSerialNumber, for the reply the device has just given.
  void DisplaySerialNumber(const USBReply& reply);

  int TickCounter = 0;     // 0..9: ticks since the last serial-number refresh
  double WarmUpStart = 0;  // clock reading when the current warm-up was first seen; 0 = none

 private:
  DeviceCommands& device_;
  StatusPanel& panel_;
  std::function<double()> clock_;
};

}  // namespace quorvane
