/*
 * Explains, for each reason a window can be covered, the cause, what it means for the user and
 * what to do about it.
 */
#include "status/kept_above.h"

namespace quorvane {

std::string notKeptAboveText(KeptAbove why) {
  // Every case that reaches the end must set both: appending a null pointer to a string is
  // undefined behaviour. A new KeptAbove value therefore needs its own case here.
  const char* because = nullptr;
  const char* remedy = nullptr;
  switch (why) {
    case KeptAbove::Yes:
    case KeptAbove::NotApplicable:
      // PanelCore::windowKeptAbove takes the empty text as nothing to report.
      return {};
    case KeptAbove::WaylandWindow:
      because = "it runs as a Wayland window, and Wayland lets no window keep itself on top";
      remedy = "run it through XWayland (turn XWayland on, or start it with QT_QPA_PLATFORM=xcb), or give "
               "it the desktop's own \"always on top\" window command or rule";
      break;
    case KeptAbove::NoWindowManager:
      because = "no window manager runs on its X display";
      remedy = "start a window manager that offers the above state (_NET_WM_STATE_ABOVE)";
      break;
    case KeptAbove::WindowManagerLacksAbove:
      because = "its window manager does not offer the above state (_NET_WM_STATE_ABOVE)";
      remedy = "give it the desktop's own \"always on top\" window command or rule, or use a window "
               "manager that offers it";
      break;
  }
  return std::string("quorvane: this desktop does not keep the panel above other windows: ") + because +
         ". The panel runs, but other windows can cover it. To keep it above, " + remedy + ".\n";
}

}  // namespace quorvane
