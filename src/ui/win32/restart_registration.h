// The panel's registration with Windows for a restart: when an installer's Restart Manager closes
// the panel to replace its files, Windows starts it again once the installation is done (and after
// a restart of Windows that an update needed). Windows restarts only a program that ran at least
// 60 seconds, so a panel that fails at once is not started over and over.
#pragma once

namespace quorvane::win32 {

// Registers this process, the panel, to be started again with no arguments. False when Windows
// refused; the panel runs all the same.
bool registerPanelRestart();

}  // namespace quorvane::win32
