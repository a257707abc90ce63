// Whether the desktop keeps the panel above other windows, as the front end finds it when it makes
// the window topmost, and what the panel says when it cannot be. Pure.
#pragma once

#include <string>

namespace quorvane {

enum class KeptAbove {
  Yes,                     // the window system keeps it above (Win32; an X window manager that offers it)
  NotApplicable,           // drawn off screen: there are no other windows
  WaylandWindow,           // a native Wayland window: Wayland lets no client keep itself on top
  NoWindowManager,         // an X display with no window manager to keep it above
  WindowManagerLacksAbove  // an X window manager without the above state (_NET_WM_STATE_ABOVE)
};

// The words for a window that is not kept above, in the panel's voice, one paragraph ending in a
// new line; empty when it is kept above or there is nothing to keep it above of.
std::string notKeptAboveText(KeptAbove why);

}  // namespace quorvane
