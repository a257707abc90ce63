/*
 * Builds the texts by integer arithmetic and fixed digits, so the process locale does not affect
 * them.
 */
#include "status/status_text.h"

#include <cmath>

namespace quorvane {

std::string formatWidth(int widthCount, std::string_view decimalSeparator) {
  // Integer arithmetic gives exactly what count x 0.01 rounds to at three decimals.
  const bool negative = widthCount < 0;
  // Widened before negating, because the smallest int has no positive counterpart.
  const long long count = negative ? -static_cast<long long>(widthCount) : widthCount;
  const long long thousandths = count * 10;
  std::string text = negative ? "-" : "";
  text += std::to_string(thousandths / 1000);
  text += decimalSeparator;
  const std::string fraction = std::to_string(thousandths % 1000);
  // Count 5 is 50 thousandths, padded to "050" for 0.050uS.
  text.append(3 - fraction.size(), '0');
  text += fraction;
  text += "uS";
  return text;
}

std::string formatWidthCode(int widthCode) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[widthCode & 0x0F];
}

std::string warmUpCaption(std::string_view currentCaption, double remaining) {
  // The cut drops the previous number, so "Warming up... 86" does not grow with each call.
  std::string caption(currentCaption.substr(0, 13));
  caption += ' ';
  caption += std::to_string(static_cast<long long>(std::floor(remaining)));
  return caption;
}

}  // namespace quorvane
