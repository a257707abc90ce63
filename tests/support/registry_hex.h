// The bytes of a text as a registry file's hex data, for tests that write such values.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// As UTF-16LE for hex(2) and hex(7), whose text regedit writes so; as the bytes are for hex.
inline std::string hexData(std::string_view text, bool utf16) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    for (int i = 0; i < (utf16 ? 2 : 1); ++i) {
      const auto byte = static_cast<unsigned char>(i == 0 ? c : 0);
      if (!out.empty()) out += ',';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

}  // namespace test_support
