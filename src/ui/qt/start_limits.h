// What the panel needs of the system to run, found at its start, before Qt: a limit set too low
// (ulimit -n, -u, -v) is then one line and an exit, not a Qt thread that never starts (a panel
// with no window and no word) or a device that seems never to answer (commands without a
// descriptor). The check looks the same way, so it agrees with the panel under the same limits.
#pragma once

#include <string>

namespace quorvane::limits {

// Besides what the process holds now: Qt's threads and the panel's own, and the descriptors of Qt
// (its display connection and event loop) and of one device command (registry file, socket),
// with room to spare.
inline constexpr int kThreadsNeeded = 5;
inline constexpr int kDescriptorsNeeded = 16;

// Raises the descriptor limit to what the system allows, then tries to hold the threads and the
// descriptors all at once, and lets them go. Empty when it could; else the line that says what
// is short.
std::string startShortage();

}  // namespace quorvane::limits
