// The 100 ms status cycle, for every front end and free of any toolkit. A thread of the cycle's own
// keeps the beat and runs each tick's device commands (the serial number on every tenth beat, then
// the port read); a second thread watches for a command stuck past its bound, as in a driver or a
// file system that never returns. Both work out what the panel shows as a PanelSnapshot, and the
// window shows the snapshots it is handed and nothing else; so the window never waits for I/O.
//
// The rules, all judged by the cycle's one clock:
//  - A tick starts on a beat of the clock. A tick that runs long is not made up for: the next one
//    starts on the first beat after it. Ticks never overlap.
//  - TickCounter counts beats, so the serial number is read once a second by the clock however long
//    the ticks take: on ticks 10, 20, ... with a quick device, on every tick with a slow one.
//  - Each command gets usbiods::kCommandBound from its start. A reply within it is shown, whatever
//    the tick's other command does; a command that runs past it counts as no answer, whether it
//    comes back late or not at all. Its bound spans the ten beats from its tick's, so a serial
//    refresh is then due and has no answer either: the serial label turns red at once.
//  - A command is judged on the time the driver took, not on time the panel was not running: when
//    the watch wakes well after its time (the process was stopped, a session suspended, the
//    machine asleep), the command under way gets its bound again from then, whichever of the
//    two threads notices first. A clock that leaves out such time does not exist for a stopped
//    process on either system; a late watch does.
//  - A command with no answer leaves the serial refresh due, not used up: the next tick sends it,
//    so the serial number is sent once a second however often commands fail, and comes back with
//    the first tick after a hang.
//  - The window is handed a snapshot only when it differs from the one handed before, and shows
//    only the controls that differ from what it shows (showSnapshot).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "protocol/usbiods_driver.h"
#include "status/panel_snapshot.h"
#include "status/tick_clock.h"

namespace quorvane {

class StatusCycle {
 public:
  static constexpr std::chrono::milliseconds kTickPeriod{100};
  static constexpr int kTicksPerSerialRefresh = 10;
  static constexpr std::chrono::milliseconds kCommandBound = usbiods::kCommandBound;

  // wake runs on a thread of the cycle's when a snapshot is waiting and the window has taken the
  // one before it; it must only hand over to the window's thread (post a message), which then
  // calls showOn(). Nothing starts before start().
  StatusCycle(std::shared_ptr<TickClock> clock, std::function<void()> wake);
  // Stops the cycle. Does not wait for a command stuck in the kernel: its thread finishes on its
  // own and then ends, and nothing it touches goes away before it does.
  ~StatusCycle();
  StatusCycle(const StatusCycle&) = delete;
  StatusCycle& operator=(const StatusCycle&) = delete;

  // Starts the beat: the first tick one period from now. False when the system gives no thread
  // for it (a limit on threads or memory): then nothing runs.
  bool start();
  // No further tick, snapshot or wake.
  void stop();
  // The user's decimal separator (UTF-8), for the widths worked out from now on; "." until set.
  void setDecimalSeparator(const std::string& separator);
  // On the window's thread: shows the snapshot waiting, if any, on the panel, where it differs
  // from what the panel shows.
  void showOn(StatusPanel& panel);

  // Beats since the last serial refresh, 0..9 between ticks; 10 while a refresh is due that a
  // command with no answer left for the next tick.
  int tickCounter() const;

 private:
  struct Engine;
  std::shared_ptr<Engine> engine_;
  PanelSnapshot shown_;  // what the window's controls show; the window's thread's own
};

}  // namespace quorvane
