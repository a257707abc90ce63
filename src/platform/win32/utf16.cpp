/*
 * Both conversions call Windows twice, first without a buffer to learn the length, then to fill a
 * string of that size; empty input, input over INT_MAX units or a failed sizing call gives an
 * empty string.
 */
#include "platform/win32/utf16.h"

#include <windows.h>

#include <climits>

namespace platform {

std::wstring toUtf16(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int count = static_cast<int>(utf8.size());
  // With an explicit count the input needs no terminator, and the length includes none.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, nullptr, 0);
  if (length <= 0) return {};
  std::wstring utf16(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, utf16.data(), length);
  return utf16;
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  const int count = static_cast<int>(utf16.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), count, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), count, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace platform
