// Which Qt platform the panel asks for, and what it says when none can be opened. Pure: the
// environment comes in as values, so every case is a row of a table in the tests.
//
// The rules:
//  - A platform the user chose (QT_QPA_PLATFORM, -platform) is kept as chosen.
//  - With neither DISPLAY nor WAYLAND_DISPLAY there is no display: the panel says so and ends.
//  - In a Wayland session that also offers XWayland (both set), the panel asks for X11 first and
//    Wayland after it ("xcb;wayland"): there the window manager keeps it above (mutter, KWin,
//    xfwm4 do), which Wayland lets no window ask for; an XWayland that does not answer still
//    leaves it a Wayland window.
//  - Otherwise Qt picks, as for any program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::display {

struct Environment {
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string x11Display;      // DISPLAY
  std::string qtPlatform;      // QT_QPA_PLATFORM
  std::string platformOption;  // the -platform option's value; empty when not given
};

struct Plan {
  enum class Kind { NoDisplay, AsChosen, ThroughXWayland, AsQtPicks };
  Kind kind;
  // What QT_QPA_PLATFORM is set to before the application starts; empty: left as it is.
  std::string platformRequest;
};

Plan choosePlatform(const Environment& environment);

// For no display at all.
std::string noDisplayText();

// For a platform that could not be opened, with the platform plugins' own words as Qt gave them
// while it started: the real cause (a missing plugin, XWayland off, no server answering), and
// those of Qt's words that add to it. xcbCursorThere: libxcb-cursor loads here, so Qt's hint that it
// is needed names no cause.
std::string startupFailureText(const Environment& environment, const std::vector<std::string>& qtWords,
                               bool xcbCursorThere);

}  // namespace quorvane::display
