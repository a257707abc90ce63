/*
 * Parses whole strings into bounded numbers: parseDigits() does the work, and the public functions
 * strip prefixes or split off a fraction before calling it. A stray character, missing digits or a
 * value over the limit yields nothing, never a partial result.
 */
#include "number_text.h"

namespace usbiods_sim {
namespace {

bool startsWithHexPrefix(std::string_view text) {
  // A bare "0x" does not count as a prefix; its x then fails as a digit.
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<std::uint32_t> digitValue(char c, std::uint32_t base) {
  std::uint32_t value = 0;
  if (c >= '0' && c <= '9') {
    value = static_cast<std::uint32_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<std::uint32_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<std::uint32_t>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  // Stops a to f from passing in base 10.
  if (value >= base) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parseDigits(std::string_view digits, std::uint32_t base, std::uint32_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = digitValue(c, base);
    if (!digit) return std::nullopt;
    value = value * base + *digit;
    // Checked at every digit, so value fits 32 bits before the next multiplication and the 64-bit
    // sum cannot overflow.
    if (value > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> parseUnsigned(std::string_view text, std::uint32_t max) {
  if (startsWithHexPrefix(text)) return parseDigits(text.substr(2), 16, max);
  return parseDigits(text, 10, max);
}

std::optional<std::uint8_t> parseHexByte(std::string_view text) {
  if (startsWithHexPrefix(text)) text.remove_prefix(2);
  if (text.size() > 2) return std::nullopt;
  const auto value = parseDigits(text, 16, 0xFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint32_t> parseSecondsAsMilliseconds(std::string_view text,
                                                        std::uint32_t maxSeconds) {
  const auto dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  const auto seconds = parseDigits(whole, 10, maxSeconds);
  if (!seconds) return std::nullopt;
  std::uint32_t milliseconds = 0;
  std::uint32_t scale = 100;
  for (const char c : fraction) {
    const auto digit = digitValue(c, 10);
    if (!digit) return std::nullopt;
    // "0.25" adds 2 * 100 and 5 * 10, giving 250; from the fourth digit on scale is 0, so later
    // digits are checked but add nothing.
    milliseconds += *digit * scale;
    scale /= 10;
  }
  // With a limit of 10, "10.0" passes and "10.001" does not.
  if (*seconds == maxSeconds && milliseconds > 0) return std::nullopt;
  return *seconds * 1000 + milliseconds;
}

}  // namespace usbiods_sim
