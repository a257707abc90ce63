// Whether a tick's outcome must reach the window at once. On a steady instrument most ticks bring
// back what the panel already shows; such an outcome waits for the window's next tick instead of
// waking the window once more. One whose showing depends on the clock (the warm-up count-down)
// never waits.
#pragma once

#include <optional>
#include <string>

#include "status/tick_commands.h"

namespace quorvane {

class OutcomeChange {
 public:
  // True when showing `next` could change the panel against the outcomes seen before it; `next`
  // counts as seen from then on.
  bool changesPanel(const TickOutcome& next);
  // The next outcome counts as a change: the window dropped one it was not shown (a tick past its
  // budget), so what was seen is no longer what is shown.
  void forget();

 private:
  std::optional<USBReply> status_;
  std::optional<USBReply> serial_;  // from the last tick that refreshed the serial number
  std::optional<std::string> tag_;
};

}  // namespace quorvane
