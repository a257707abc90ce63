// What the panel shows after the commands the check saw, worked out by the status cycle's own
// display rules (status_display.h) on a snapshot, and put in words for the report's "panel" line.
// Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device_link/usb_records.h"
#include "status/panel_snapshot.h"

namespace quorvane::check {

// What the panel's two commands gave, as the check saw them: each one's reply (all zeros for one
// that failed, as the device link gives it), or nothing for a command whose outcome the check did
// not see; and the serial label's hidden tag as the last open left it.
struct CommandsSeen {
  std::optional<USBReply> serial;
  std::optional<USBReply> status;
  std::string serialLabelTag;
};

// A command with no answer within its bound: the status cycle shows it as an all-zero reply, and
// the serial refresh due by then has none either.
CommandsSeen withoutAnswer(std::string_view serialLabelTag);

// The snapshot the panel shows after them: the serial number's display, then the status (the order
// of a serial tick). Controls the check did not see keep their first state.
PanelSnapshot panelAfter(const CommandsSeen& seen);

// "shows "Not connected to USB!" in red, width 0.000uS, code 0x0; the serial label's hidden tag:
// "No USB connection."": the controls the commands seen decide, in the panel's own texts.
std::string panelLine(const CommandsSeen& seen);

}  // namespace quorvane::check
