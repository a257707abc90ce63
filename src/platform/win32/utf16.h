// UTF-8, the program's own text, to and from UTF-16, the Windows API's: the one conversion for the
// Windows side. Bytes that are not UTF-8 (and lone surrogates the other way) become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring toUtf16(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

}  // namespace platform
