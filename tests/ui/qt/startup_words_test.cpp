// Which of Qt's start-up words are the panel's to drop: Qt's notes as Qt 6.4 and 6.8 word them.
#include "ui/qt/startup_words.h"

#include <gtest/gtest.h>

namespace {

using quorvane::display::isLocaleSwitchNote;
using quorvane::display::isXcbCursorHint;

TEST(StartupWords, OnlyTheNotesThatNameNoFault) {
  struct Case {
    const char* message;
    bool localeSwitchNote;
    bool xcbCursorHint;
  };
  const Case cases[] = {
      {"Detected locale \"C\" with character encoding \"ANSI_X3.4-1968\", which is not UTF-8.\n"
       "Qt depends on a UTF-8 locale, and has switched to \"C.UTF-8\" instead.\n"
       "If this causes problems, reconfigure your locale. See the locale(1) manual\nfor more information.",
       true, false},
      // Text that may come out wrong: news for the user.
      {"Detected locale \"C\" with character encoding \"ANSI_X3.4-1968\", which is not UTF-8.\n"
       "Qt depends on a UTF-8 locale, but has failed to switch to one.\n",
       false, false},
      {"Qt depends on a UTF-8 locale, and has switched to \"C.UTF-8\" instead.", false, false},
      {"From 6.5.0, xcb-cursor0 or libxcb-cursor0 is needed to load the Qt xcb platform plugin.", false, true},
      {"Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(isLocaleSwitchNote(c.message), c.localeSwitchNote);
    EXPECT_EQ(isXcbCursorHint(c.message), c.xcbCursorHint);
  }
}

}  // namespace
