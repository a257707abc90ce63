// What one tick's replies make of the panel: the serial number's display and the status bytes'
// (width, code, power and warm-up), worked out on a snapshot as finished texts. Pure: no clock,
// thread or window.
#pragma once

#include <string_view>

#include "device_link/usb_records.h"
#include "status/panel_snapshot.h"

namespace quorvane {

// The serial label after a serial-number refresh: the number in the button-text colour, or
// "Not connected to USB!" in red when the reply holds 0 (what no answer gives).
void showSerialNumber(PanelSnapshot& snapshot, const USBReply& reply);

// The width, code and status labels after a port read whose reply arrived at `now` (seconds on
// the cycle's clock), the width with the user's decimal separator. WarmUpStart is when the current
// warm-up was first seen, 0 for none; the one reading `now` serves both to start it and to count
// down, so a warm-up first shows 86. The count-down keeps the first 13 characters of the caption
// the snapshot holds ("Warming up...").
void showStatus(PanelSnapshot& snapshot, double& WarmUpStart, const USBReply& reply, double now,
                std::string_view decimalSeparator);

}  // namespace quorvane
