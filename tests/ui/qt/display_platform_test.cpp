// Which platform the panel asks Qt for, from the environment it was started in, and what it says
// when that platform cannot be opened: a table of sessions.
#include "ui/qt/display_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvane::display::choosePlatform;
using quorvane::display::Environment;
using quorvane::display::Plan;
using quorvane::display::startupFailureText;
using Kind = Plan::Kind;

// The rows fix an order of precedence. A platform the user names wins first, even with no display
// at all; then having neither display means NoDisplay; then both sockets mean XWayland, unless the
// session type is x11. So {"", "wayland-0", ":0"} gives ThroughXWayland, while {"x11",
// "wayland-1", ":0"} stays AsQtPicks.
TEST(DisplayPlatform, XWaylandWhereTheSessionOffersItAndTheUsersChoiceKept) {
  struct Case {
    const char* what;
    // The rows fill this by position and all five values are strings, so two of them swapped would
    // still compile and test another session.
    Environment environment;  // session type, WAYLAND_DISPLAY, DISPLAY, QT_QPA_PLATFORM, -platform
    Kind kind;
    // Empty except for ThroughXWayland. Qt tries the names in such a list from left to right, so
    // "xcb;wayland" falls back to Wayland when xcb does not start.
    const char* request;
  };
  const Case cases[] = {
      {"nothing to show on", {"", "", "", "", ""}, Kind::NoDisplay, ""},
      {"a tty's session, nothing to show on", {"tty", "", "", "", ""}, Kind::NoDisplay, ""},
      {"an X11 session", {"x11", "", ":0", "", ""}, Kind::AsQtPicks, ""},
      {"a bare X server", {"", "", ":1", "", ""}, Kind::AsQtPicks, ""},
      {"a Wayland session with XWayland", {"wayland", "wayland-0", ":0", "", ""}, Kind::ThroughXWayland, "xcb;wayland"},
      {"both sockets, no session type", {"", "wayland-0", ":0", "", ""}, Kind::ThroughXWayland, "xcb;wayland"},
      {"an X11 session that also names a nested compositor", {"x11", "wayland-1", ":0", "", ""}, Kind::AsQtPicks, ""},
      {"a Wayland session without XWayland", {"wayland", "wayland-0", "", "", ""}, Kind::AsQtPicks, ""},
      {"the user's QT_QPA_PLATFORM", {"wayland", "wayland-0", ":0", "wayland", ""}, Kind::AsChosen, ""},
      {"the user's QT_QPA_PLATFORM with no display", {"", "", "", "offscreen", ""}, Kind::AsChosen, ""},
      {"the user's -platform", {"wayland", "wayland-0", ":0", "", "wayland"}, Kind::AsChosen, ""},
      {"the user's -platform over QT_QPA_PLATFORM", {"wayland", "wayland-0", ":0", "xcb", "wayland"}, Kind::AsChosen, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Plan plan = choosePlatform(c.environment);
    // AsQtPicks, AsChosen and NoDisplay all come with an empty request, so only the kind tells
    // them apart.
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.platformRequest, c.request);
  }
}

// The text is worked out from the environment together with the messages Qt left. With
// DISPLAY=:4711, "could not connect" becomes plain words with no line of Qt's; a Wayland plugin
// that is not found has Qt's own line quoted after "Qt: ".
TEST(DisplayPlatform, AFailedStartNamesItsCause) {
  const std::string notFound = "Could not find the Qt platform plugin \"wayland\" in \"\"";
  const std::string noX = "could not connect to display :4711";
  // Qt's closing line, which tells nothing of the cause: each row that passes it also checks that
  // it is not repeated to the user.
  const std::string notLoaded = "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.";
  const std::string noWlDisplay = "Failed to create wl_display (No such file or directory)";
  const std::string xcbCursorHint =
      "From 6.5.0, xcb-cursor0 or libxcb-cursor0 is needed to load the Qt xcb platform plugin.";
  struct Case {
    const char* what;
    Environment environment;
    std::vector<std::string> qtWords;
    // Each piece is looked for on its own, so their order is not checked. A piece that begins with
    // "\nQt: " and ends in "\n" pins a whole line.
    std::vector<std::string> said;     // each in the text
    // Matched as exact substrings: "Qt:" rules out a quoted Qt line but would let "Qt's" pass.
    std::vector<std::string> notSaid;  // none of them in it
    // Qt can give the xcb-cursor hint whether or not the library is missing, so the hint alone
    // does not settle the cause. Rows that leave this out get true; the one that passes false
    // expects the hint quoted.
    bool xcbCursorThere = true;        // libxcb-cursor loads
  };
  // In the last row "\x1B" is one escape character going in, and "\\x1B" is the four visible
  // characters expected out. A hex escape takes in every hex digit after it, so the character that
  // follows it in these literals must not be one.
  const Case cases[] = {
      {"Wayland only, no plugin for it",
       {"wayland", "wayland-m1", "", "", ""},
       {notFound, "could not connect to display ", notLoaded},
       {"quorvane: cannot open the Wayland display (WAYLAND_DISPLAY=wayland-m1): Qt's Wayland plugin is not "
        "installed (Debian package qt6-wayland), and XWayland is off (DISPLAY is unset)",
        "\nQt: " + notFound + "\n"},
       {"no display server answers", "even though it was found", "could not connect"}},
      {"the user chose Wayland, and there is no plugin for it",
       {"wayland", "wayland-0", ":0", "wayland", ""},
       {notFound},
       {"quorvane: cannot start on the platform \"wayland\" that QT_QPA_PLATFORM names", "qt6-wayland",
        "\nQt: " + notFound + "\n"},
       {"no display server answers"}},
      {"the user's -platform names a plugin there is not",
       {"", "", ":0", "", "nosuch"},
       {"Could not find the Qt platform plugin \"nosuch\" in \"\""},
       {"cannot start on the platform \"nosuch\" that -platform names: Qt has no plugin of that name here.\n"},
       {"qt6-wayland"}},
      {"a stale DISPLAY",
       {"", "", ":4711", "", ""},
       {noX, notLoaded},
       {"quorvane: cannot open the display (DISPLAY=:4711, WAYLAND_DISPLAY=(unset)): no display server answers there.\n",
        "xvfb-run -a quorvane"},
       {"Qt:", "platform plugin"}},
      {"a stale DISPLAY, Qt hinting at libxcb-cursor, which is there",
       {"", "", ":4711", "", ""},
       {xcbCursorHint, noX, notLoaded},
       {"quorvane: cannot open the display (DISPLAY=:4711, WAYLAND_DISPLAY=(unset)): no display server answers there.\n"},
       {"Qt:", "xcb-cursor"}},
      {"the xcb plugin without libxcb-cursor",
       {"", "", ":0", "", ""},
       {xcbCursorHint, notLoaded},
       {"\nQt: " + xcbCursorHint + "\n"},
       {"even though"},
       false},
      {"a Wayland socket that is gone, the plugin there",
       {"wayland", "wayland-9", "", "", ""},
       {noWlDisplay, "Could not load the Qt platform plugin \"wayland\" in \"\" even though it was found."},
       {"cannot open the display (DISPLAY=(unset), WAYLAND_DISPLAY=wayland-9): no display server answers there.\n"
        "Qt: " + noWlDisplay + "\n"},
       {"even though"}},
      {"what the environment and Qt say is shown harmlessly",
       {"", "wayland-\x1B[31m", "", "", ""},
       {"Could not find the Qt platform plugin \"wayland\" in \"\x1B]0;\""},
       {"WAYLAND_DISPLAY=wayland-\\x1B[31m", "in \"\\x1B]0;\""},
       {"\x1B"}},
  };
  // The checks do not stop at a failure, so a single run reports every row that is wrong, each
  // under its own name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = startupFailureText(c.environment, c.qtWords, c.xcbCursorThere);
    for (const std::string& words : c.said) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    for (const std::string& words : c.notSaid) EXPECT_EQ(text.find(words), std::string::npos) << words << "\n" << text;
    // The pieces above may match in the middle of the text, so this alone shows that its last line
    // is ended.
    EXPECT_EQ(text.back(), '\n');
  }
}

}  // namespace
