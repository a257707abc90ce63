// The panel's own life, the same for every front end and free of any toolkit: one panel per user
// (the instance lock), the status cycle and what is shown of it, and the order the panel ends in.
// A front end makes the window and its controls, hands the core its key presses and wakes, and
// moves the values the core gives onto the controls; it decides nothing the user sees.
//
// The rules:
//  - Start: when another panel of the user runs, this one ends before it shows a window. When no
//    lock can be held anywhere, the panel runs anyway (showing the instrument matters more than
//    refusing a second panel) and says so once, on its standard error.
//  - While it runs: the window is woken when the panel changes, and shows only what changed.
//  - End (Escape, the close box, a signal, the session ending): at once, in this order: no further
//    tick or snapshot; the window goes; the lock goes, so a new panel can start while a thread of
//    this one may still be stuck in the kernel; then the front end leaves its event loop, lets the
//    display go, and ends the process with platform::endProcessNow, without close-down work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/instance_lock.h"
#include "status/kept_above.h"
#include "status/status_cycle.h"
#include "status/status_panel.h"
#include "status/tick_clock.h"

namespace quorvane {

class PanelCore {
 public:
  struct Options {
    // The status cycle's clock; the system's monotonic clock when none is given.
    std::shared_ptr<TickClock> clock;
    // The per-user lock's name.
    std::string instanceName = "quorvane";
    // Where the panel says what its user should know: its standard error when none is given.
    std::function<void(std::string_view)> say;
  };

  // wake runs on a thread of the status cycle's when a snapshot waits; it must only hand over to
  // the window's thread (post a message), which then calls showOn().
  PanelCore(Options options, std::function<void()> wake);
  // No further wake: the cycle's threads may outlive the window, stuck in the kernel.
  ~PanelCore();
  PanelCore(const PanelCore&) = delete;
  PanelCore& operator=(const PanelCore&) = delete;

  // Form_Load's part: false when another panel of the user runs.
  bool claimInstance();
  // Form_Load's topmost step, as the front end found it: where the desktop does not keep the window
  // above, the panel says so once, and runs on.
  void windowKeptAbove(KeptAbove how);
  // The status cycle's first tick, a period from now. When the system gives it no thread, the
  // panel says so and ends the process with kExitCannotStart: no window without its cycle.
  void start();
  // The user's decimal separator, for the widths shown from now on.
  void setDecimalSeparator(const std::string& separator);
  // On the window's thread, when woken: shows on the panel what changed since it last showed.
  void showOn(StatusPanel& panel);
  // Form_KeyPress: Escape (27) ends the panel; every other key is ignored. True when it ended it.
  bool keyPressed(int KeyAscii, const std::function<void()>& closeWindow);
  // Ends the panel in the order above: closeWindow takes the window off the screen. True the
  // first time; after that nothing happens.
  bool end(const std::function<void()>& closeWindow);
  bool ending() const { return ending_; }

  const StatusCycle& statusCycle() const { return statusCycle_; }

  static constexpr int kKeyEscape = 27;
  // The exit status of a panel that cannot get what it needs to run (a thread, file descriptors).
  static constexpr int kExitCannotStart = 1;

 private:
  Options options_;
  StatusCycle statusCycle_;
  platform::InstanceLock instanceLock_;
  bool ending_ = false;
  bool saidNotKeptAbove_ = false;
};

// What the panel says when the system gives its status cycle no thread.
std::string noCycleThreadText();

// What the panel says when no lock can be held in any of the places it tried.
std::string noInstanceLockText(const std::vector<std::string>& placesTried);

}  // namespace quorvane
