// window_probe: finds the panel's top-level window (class formMain, caption Quorvane) from inside
// the Windows session and prints what a user would see: styles, sizes, whether the window answers,
// and every control with the red pixels the screen shows in it, its text's colour and its
// background's as drawn there, their contrast, how far its text's pixels reach, and how wide its
// text is in the status labels' font.
//   window_probe [--wait SECONDS] [--window CLASS CAPTION] [--until TEXT]
//     --wait    how long to wait for the window (and, with --until, for the text); default 0
//     --window  another window, such as a message box: class #32770
//     --until   waits until one of the window's visible controls shows exactly TEXT; exit 1 if
//               none does
//     --end-session  asks the window to end as Restart Manager does before it replaces a program's
//               files: WM_QUERYENDSESSION with ENDSESSION_CLOSEAPP, then, when the window agrees,
//               WM_ENDSESSION; prints the answer; exit 1 when the window refuses or does not answer
// Exit 1 when there is no such window. All the waiting is done inside this one process: a Windows
// program's start is costly under an emulator, and tests poll.
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_picture.h"
#include "drawn_text.h"
#include "platform/win32/utf16.h"
#include "status/panel_colors.h"
#include "status/panel_look.h"
#include "ui/win32/dpi.h"

namespace {

// How wide `text` is in the status labels' font, made as the panel makes it, at `dpi`.
int statusTextWidth(const std::string& text, UINT dpi) {
  const quorvane::look::Font& look = quorvane::look::kStatusFont;
  HFONT font = CreateFontW(-MulDiv(look.hundredthsOfPoints, static_cast<int>(dpi), 7200), 0, 0, 0, FW_BOLD, TRUE,
                           FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                           VARIABLE_PITCH | FF_SWISS, platform::toUtf16(look.families[0]).c_str());
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  const std::wstring wide = platform::toUtf16(text);
  SIZE extent{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return extent.cx;
}

std::string hex(quorvane::look::Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

struct Control {
  HWND handle = nullptr;
  std::string className;
  bool visible = false;
  bool enabled = false;
  RECT rect{};  // in the parent's client coordinates
  long red = 0;
  test_support::DrawnText drawn;
  int inkReach = -1;  // how far right of its left edge its text's pixels reach; -1: none
  std::string text;
};

BOOL CALLBACK collectChild(HWND child, LPARAM found) {
  auto& controls = *reinterpret_cast<std::pair<HWND, std::vector<Control>>*>(found);
  if (GetParent(child) != controls.first) return TRUE;
  wchar_t className[64] = {};
  wchar_t text[2048] = {};
  GetClassNameW(child, className, 64);
  // WM_GETTEXT, not GetWindowText: across processes the latter gives only a window's title,
  // which an edit control does not keep its text in.
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(child, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                      &copied);
  Control control;
  control.handle = child;
  control.className = platform::toUtf8(className);
  control.visible = IsWindowVisible(child) != FALSE;
  control.enabled = IsWindowEnabled(child) != FALSE;
  GetWindowRect(child, &control.rect);
  MapWindowPoints(nullptr, controls.first, reinterpret_cast<POINT*>(&control.rect), 2);
  control.text = platform::toUtf8(text);
  controls.second.push_back(std::move(control));
  return TRUE;
}

std::vector<Control> controlsOf(HWND window) {
  std::pair<HWND, std::vector<Control>> found{window, {}};
  EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&found));
  return std::move(found.second);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 0;
  std::wstring className = L"formMain";
  std::wstring caption = L"Quorvane";
  const char* until = nullptr;
  bool endSession = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--window") == 0 && i + 2 < argc) {
      className = platform::toUtf16(argv[++i]);
      caption = platform::toUtf16(argv[++i]);
    } else if (std::strcmp(argv[i], "--until") == 0 && i + 1 < argc) {
      until = argv[++i];
    } else if (std::strcmp(argv[i], "--end-session") == 0) {
      endSession = true;
    } else {
      std::printf("usage: window_probe [--wait SECONDS] [--window CLASS CAPTION] [--until TEXT] [--end-session]\n");
      return 2;
    }
  }
  // Polling another process's window: there is nothing to wait on.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  HWND window = nullptr;
  std::vector<Control> controls;
  for (;;) {
    window = FindWindowW(className.c_str(), caption.c_str());
    if (window != nullptr) {
      controls = controlsOf(window);
      const bool shown = until == nullptr || std::any_of(controls.begin(), controls.end(),
                                                         [until](const Control& c) { return c.visible && c.text == until; });
      if (shown) break;
    }
    if (GetTickCount64() >= deadline) break;
    Sleep(100);
  }
  if (window == nullptr) {
    std::printf("window none\n");
    return 1;
  }
  if (endSession) {
    // Restart Manager waits a while for each answer; five seconds is ample for an idle window.
    DWORD_PTR agrees = FALSE;
    if (SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG, 5000,
                            &agrees) == 0) {
      std::printf("query-end-session no answer\n");
      return 1;
    }
    std::printf("query-end-session=%d\n", agrees != FALSE ? 1 : 0);
    if (agrees == FALSE) return 1;
    DWORD_PTR ignored = 0;
    const bool sent = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_ABORTIFHUNG,
                                          5000, &ignored) != 0;
    std::printf("end-session %s\n", sent ? "sent" : "no answer");
    return sent ? 0 : 1;
  }
  const auto style = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<unsigned long>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  RECT outer{};
  RECT client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  std::printf("window found dpi=%u\n", quorvane::dpi::windowDpi(window));
  // A window whose thread does not take its messages within a second is hung to the user.
  DWORD_PTR ignored = 0;
  const bool responds = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000,
                                            &ignored) != 0;
  std::printf("responds=%d\n", responds ? 1 : 0);
  std::printf("exstyle=%08lX topmost=%d\n", exStyle, (exStyle & WS_EX_TOPMOST) != 0 ? 1 : 0);
  std::printf("style=%08lX maximizebox=%d minimizebox=%d thickframe=%d\n", style,
              (style & WS_MAXIMIZEBOX) != 0 ? 1 : 0, (style & WS_MINIMIZEBOX) != 0 ? 1 : 0,
              (style & WS_THICKFRAME) != 0 ? 1 : 0);
  std::printf("outer=%ld,%ld,%ld,%ld client=%ld,%ld\n", outer.left, outer.top, outer.right - outer.left,
              outer.bottom - outer.top, client.right, client.bottom);
  bool shown = until == nullptr;
  // The screen is read once, for what is printed: reading it costs more than the rest of a look.
  const test_support::ClientPicture picture(window);
  for (Control& c : controls) {
    if (!c.visible) continue;
    // The control's whole rectangle in the window's client area, whichever its parent.
    RECT inWindow{};
    GetWindowRect(c.handle, &inWindow);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&inWindow), 2);
    c.red = picture.redPixels(inWindow);
    c.drawn = picture.measure(c.rect);
    const test_support::DrawnText onward = picture.measureOnward(c.rect);
    if (onward.inkRight >= 0) c.inkReach = onward.inkRight - c.rect.left + 1;
  }
  const UINT dpi = quorvane::dpi::windowDpi(window);
  for (const Control& c : controls) {
    std::printf("control class=%s visible=%d enabled=%d rect=%ld,%ld,%ld,%ld red=%ld drawn=%s/%s "
                "contrast=%.2f ink=%ld statuswidth=%d text=%s\n",
                c.className.c_str(), c.visible ? 1 : 0, c.enabled ? 1 : 0, c.rect.left, c.rect.top,
                c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, c.red, hex(c.drawn.text).c_str(),
                hex(c.drawn.background).c_str(), c.drawn.contrast,
                static_cast<long>(c.inkReach), statusTextWidth(c.text, dpi),
                c.text.c_str());
    if (until != nullptr && c.visible && c.text == until) shown = true;
  }
  return shown ? 0 : 1;
}
