// Whether this desktop keeps a stays-on-top window above the others, asked of the platform Qt
// runs on: an X window manager says so in _NET_SUPPORTED; Wayland has no such request.
#pragma once

#include "status/kept_above.h"

namespace quorvane {

// After the application has started.
KeptAbove desktopKeepsWindowsAbove();

}  // namespace quorvane
