#include "platform/diagnostics.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/utf16.h"

namespace platform {

RegistrySource registrySource() { return {"HKEY_LOCAL_MACHINE", {}}; }

RegistryStoreProblem lastRegistryStoreProblem() { return {}; }

std::string devicePathLimitText(std::string_view /*path*/) { return {}; }

std::optional<std::string> registryStringAsStored(const std::string& subKey, const std::string& valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, toUtf16(subKey).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // As long as the ANSI query may take, in UTF-16, and one more for the end.
  std::wstring buffer(256, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  const LONG queried = RegQueryValueExW(key, toUtf16(valueName).c_str(), nullptr, &type,
                                        reinterpret_cast<LPBYTE>(buffer.data()), &size);
  RegCloseKey(key);
  if (queried != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  buffer.resize(size / sizeof(wchar_t));
  buffer.resize(std::min(buffer.size(), buffer.find(L'\0')));
  return toUtf8(buffer);
}

std::string utf8FromAnsi(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::string(text);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return toUtf8(wide);
}

std::string systemErrorText(std::uint32_t error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer != nullptr ? toUtf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // The system's messages end with a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "Unknown error." : text;
}

}  // namespace platform
