/*
 * Joins an error number and its description into one string.
 */
#include "device_link/open_failure_text.h"

namespace quorvane {

std::string openFailureText(long long errorNumber, std::string_view description) {
  std::string text = "OpenDevice() ERROR #";
  // to_string signs only negatives, so 5 gives "# 5" and -5 gives "#-5".
  if (errorNumber >= 0) {
    text += ' ';
  }
  text += std::to_string(errorNumber);
  text += " : ";
  text += description;
  return text;
}

}  // namespace quorvane
