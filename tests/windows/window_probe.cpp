// window_probe: finds the panel's top-level window (class formMain, caption Quorvane) from inside
// the Windows session and prints what a user would see: styles, sizes and every control.
//   window_probe [SECONDS [CLASS CAPTION]]   waits up to SECONDS (default 0) for the window (or
//   for another window, such as a message box: class #32770); exit 1 if none.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/win32/dpi.h"

namespace {

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.resize(result.size() - 1);
  return result;
}

std::wstring wide(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  result.resize(result.size() - 1);
  return result;
}

BOOL CALLBACK printChild(HWND child, LPARAM parent) {
  if (GetParent(child) != reinterpret_cast<HWND>(parent)) return TRUE;
  wchar_t className[64] = {};
  wchar_t text[2048] = {};
  GetClassNameW(child, className, 64);
  // WM_GETTEXT, not GetWindowText: across processes the latter gives only a window's title,
  // which an edit control does not keep its text in.
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                      &copied);
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, reinterpret_cast<HWND>(parent), reinterpret_cast<POINT*>(&r), 2);
  std::printf("control class=%s visible=%d enabled=%d rect=%ld,%ld,%ld,%ld text=%s\n",
              utf8(className).c_str(), IsWindowVisible(child) != FALSE ? 1 : 0,
              IsWindowEnabled(child) != FALSE ? 1 : 0, r.left, r.top, r.right - r.left,
              r.bottom - r.top, utf8(text).c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::wstring className = argc > 3 ? wide(argv[2]) : L"formMain";
  const std::wstring caption = argc > 3 ? wide(argv[3]) : L"Quorvane";
  HWND window = nullptr;
  for (int tries = 0; tries <= seconds * 10; ++tries) {
    window = FindWindowW(className.c_str(), caption.c_str());
    if (window != nullptr || tries == seconds * 10) break;
    Sleep(100);  // polling for another process's window: there is nothing to wait on
  }
  if (window == nullptr) {
    std::printf("window none\n");
    return 1;
  }
  const auto style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  RECT outer{};
  RECT client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::printf("window found dpi=%u\n", quorvane::dpi::windowDpi(window));
  std::printf("exstyle=%08lX topmost=%d\n", exStyle, (exStyle & WS_EX_TOPMOST) != 0 ? 1 : 0);
  std::printf("style=%08lX maximizebox=%d minimizebox=%d thickframe=%d\n", style,
              (style & WS_MAXIMIZEBOX) != 0 ? 1 : 0, (style & WS_MINIMIZEBOX) != 0 ? 1 : 0,
              (style & WS_THICKFRAME) != 0 ? 1 : 0);
  std::printf("outer=%ld,%ld,%ld,%ld client=%ld,%ld\n", outer.left, outer.top, outer.right - outer.left,
              outer.bottom - outer.top, client.right, client.bottom);
  EnumChildWindows(window, printChild, reinterpret_cast<LPARAM>(window));
  return 0;
}
