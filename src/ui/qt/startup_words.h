// Which of Qt's words from while the application starts the panel passes on. Pure: a message in,
// a judgement out, so every message is a row of a table in the tests.
#pragma once

#include <string_view>

namespace quorvane::display {

// Qt's note that the environment's locale is not a UTF-8 one and that it switched the character
// type to UTF-8 itself (Qt 6.5 and later, four lines; Qt reads and writes UTF-8 whatever the
// locale): it names no fault of the panel's, and would stand before the panel's own output. That Qt
// could not switch is passed on.
bool isLocaleSwitchNote(std::string_view message);

// Qt's hint that the xcb plugin needs libxcb-cursor, which Qt gives whenever the plugin cannot start
// and its probe misses the library: a cause only where the library is not there.
bool isXcbCursorHint(std::string_view message);

}  // namespace quorvane::display
