/*
 * Walks the text one UTF-8 sequence at a time. The lead byte sets the length and smallest code
 * point, the bytes after it fill in the value, and the sequence is then copied or escaped whole. A
 * byte that starts no valid sequence is escaped alone.
 */
#include "status/shown_text.h"

#include <cstdint>

namespace quorvane {

namespace {

std::string hexByte(std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

}  // namespace

std::string shownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  const auto escape = [&shown](std::string_view bytes) {
    for (const char c : bytes) shown += "\\x" + hexByte(static_cast<std::uint8_t>(c));
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    // The sequence's length and smallest code point by its lead byte (none for a stray byte).
    std::size_t length = 1;
    char32_t point = lead;
    char32_t least = 0;
    // 0xC0 and 0xC1 could only start overlong forms, so they fall to the stray-byte branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, point = lead & 0x07, least = 0x10000;
    } else if (lead >= 0x80) {
      escape(text.substr(at, 1));
      ++at;
      continue;
    }
    // Tested before the loop so that a sequence cut off by the end is not read past it.
    bool valid = at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<std::uint8_t>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms fail here: E0 80 80 gives point 0, below least 0x800.
    valid = valid && point >= least && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
    if (!valid) {
      // Only the lead byte is consumed, so a good character right after it still shows.
      escape(text.substr(at, 1));
      ++at;
      continue;
    }
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    const bool layout = point == 0x2028 || point == 0x2029 || (point >= 0x202A && point <= 0x202E) ||
                        (point >= 0x2066 && point <= 0x2069) || point == 0x200E || point == 0x200F ||
                        point == 0x061C;
    if (control || layout) {
      escape(text.substr(at, length));
    } else {
      shown.append(text.substr(at, length));
    }
    at += length;
  }
  return shown;
}

}  // namespace quorvane
