/*
 * Recognises two Qt messages by fixed pieces of their English text, so a message worded
 * differently is not matched.
 */
#include "ui/qt/startup_words.h"

namespace quorvane::display {

bool isLocaleSwitchNote(std::string_view message) {
  // Both pieces are required: the opening alone does not say that Qt switched.
  return message.starts_with("Detected locale \"") &&
         message.find("Qt depends on a UTF-8 locale, and has switched to") != std::string_view::npos;
}

bool isXcbCursorHint(std::string_view message) {
  return message.find("xcb-cursor0 or libxcb-cursor0 is needed to load the Qt xcb platform plugin") !=
         std::string_view::npos;
}

}  // namespace quorvane::display
