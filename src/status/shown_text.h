// A text as it may be shown on a terminal or in a message: whatever it holds (a path, a registry
// value, an environment variable, the system's words), it stays one line and cannot drive the
// terminal. Pure.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The text with control characters (C0, DEL, C1), line and paragraph separators, bidirectional
// overrides and bytes that are not UTF-8 as \xNN, byte by byte; printable UTF-8 stays as it is.
std::string shownText(std::string_view text);

}  // namespace quorvane
