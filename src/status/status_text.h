// The texts the status cycle shows: pulse width, width-setting code and warm-up countdown.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// The width in microseconds in the "0.000uS" pattern: one count is 0.01 us, so 123 shows as
// "1.230uS". The separator is the user's locale's decimal point.
std::string formatWidth(int widthCount, std::string_view decimalSeparator);

// "0x" and the code as one upper-case hex digit: 0x0 .. 0xF.
std::string formatWidthCode(int widthCode);

inline constexpr double kWarmUpSeconds = 86.0;

// Seconds left of the warm-up that started at warmUpStart, by the clock reading now. The time
// gone by is taken first, so a warm-up seen at the same reading it started at has exactly 86 left
// (start + 86 - now can round to 85.99...).
constexpr double warmUpRemaining(double warmUpStart, double now) {
  return kWarmUpSeconds - (now - warmUpStart);
}

// The first 13 characters of the current caption ("Warming up..."), a space (the sign position of
// a non-negative number) and the whole seconds left, rounded down. Only for remaining > 0.
std::string warmUpCaption(std::string_view currentCaption, double remaining);

}  // namespace quorvane
