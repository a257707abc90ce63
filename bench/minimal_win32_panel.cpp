// The floor for the Windows program's cost: a minimal Win32 window with the panel's controls (the
// group box, the disabled edit, four labels and the serial label's tool tip, the designed fonts
// and colours, common controls 6 by the panel's own manifest) that does the
// panel's device I/O every 100 ms with bare calls and shows what it read. Each command reads the
// registry value afresh (open, query, close) and makes one exchange on a handle of its own
// (CreateFileA, DeviceIoControl, CloseHandle); every tenth tick the serial number is read before
// the ports, as the panel does. A text is set, and a label shown or hidden, only when it differs,
// so a steady instrument redraws nothing.
//   minimal_win32_panel.exe               the I/O on the window's thread, on its 100 ms timer
//   minimal_win32_panel.exe --threaded    the I/O on a thread of its own that keeps the beat and
//                                         posts to the window what changed, as a window that must
//                                         never wait for the device has to
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "protocol/usbiods_driver.h"
#include "status/window_layout.h"

namespace layout = quorvane::layout;

namespace {

using Record = std::array<std::uint8_t, 8>;

constexpr UINT_PTR kTimer = 1;
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kSilver = RGB(192, 192, 192);

// One command, as the panel's device link makes it: the path from the registry, then open,
// exchange and close. Zeros when anything fails.
Record command(std::uint8_t minor, std::uint8_t dataLow, std::uint8_t dataHigh) {
  Record reply{};
  char path[256] = {};
  HKEY key = nullptr;
  RegOpenKeyExA(HKEY_LOCAL_MACHINE, std::string(usbiods::kParametersSubKey).c_str(), 0, KEY_QUERY_VALUE, &key);
  DWORD size = sizeof path - 1;
  const LONG queried = RegQueryValueExA(key, std::string(usbiods::kDeviceNameValue).c_str(), nullptr, nullptr,
                                        reinterpret_cast<BYTE*>(path), &size);
  RegCloseKey(key);
  if (queried != ERROR_SUCCESS || path[0] == '\0') return reply;
  HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return reply;
  Record packet = {usbiods::kTarget, usbiods::kModelCode, usbiods::kMajorRead, minor, dataLow, dataHigh, 0, 0};
  Record output{};
  DWORD returned = 0;
  if (DeviceIoControl(device, usbiods::kDeviceControlCode, packet.data(), 8, output.data(), 8, &returned, nullptr) !=
          FALSE &&
      returned == 8) {
    reply = output;
  }
  CloseHandle(device);
  return reply;
}

// What one tick read, as the window shows it.
struct Reading {
  bool serialRead = false;
  std::wstring serial;
  COLORREF serialColor = 0;
  std::wstring width, code;
  bool power = false, warming = false;
  bool operator==(const Reading&) const = default;
};

struct Panel {
  HWND window = nullptr, frame = nullptr, edit = nullptr, width = nullptr, power = nullptr, warming = nullptr,
       serial = nullptr;
  HFONT windowFont = nullptr, statusFont = nullptr, serialFont = nullptr;
  HBRUSH silver = nullptr;
  COLORREF serialColor = 0;
  std::wstring shownWidth, shownCode, shownSerial;
  bool powerShown = false, warmingShown = false;
  int tick = 0;
  std::uint8_t dataLow = 0, dataHigh = 0;  // as the panel's command record keeps them
  // --threaded: the reading handed from the I/O thread to the window.
  CRITICAL_SECTION lock;
  Reading handedOver;
  bool waiting = false;
};
Panel panel;
constexpr UINT kReadingWaits = WM_APP + 1;

void setText(HWND control, std::wstring& shown, const std::wstring& text) {
  if (shown == text) return;
  shown = text;
  SetWindowTextW(control, text.c_str());
}

void setShown(HWND control, bool& shown, bool visible) {
  if (shown == visible) return;
  shown = visible;
  ShowWindow(control, visible ? SW_SHOWNA : SW_HIDE);
}

Reading readTick() {
  Reading reading;
  if (++panel.tick == 10) {
    panel.tick = 0;
    panel.dataLow = panel.dataHigh = 255;
    const Record reply = command(usbiods::kMinorSerialNumber, 255, 255);
    const std::uint32_t number = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<std::uint32_t>(reply[3]) << 24;
    reading.serialRead = true;
    reading.serialColor = number != 0 ? GetSysColor(COLOR_BTNTEXT) : kRed;
    reading.serial = number != 0 ? L"USB s/n: " + std::to_wstring(number) : L"Not connected to USB!";
  }
  const Record reply = command(usbiods::kMinorReadPorts, panel.dataLow, panel.dataHigh);
  const int count = (reply[0] & 7) * 256 + reply[1];
  wchar_t width[32];
  std::swprintf(width, 32, L"%d.%02d0uS", count / 100, count % 100);
  reading.width = width;
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  reading.code = std::wstring(L"0x") + kDigits[(reply[0] & 0x78) / 8];
  reading.power = (reply[0] & 0x10) != 0;
  reading.warming = !reading.power && (reply[0] & 0x80) != 0;
  return reading;
}

void show(const Reading& reading) {
  if (reading.serialRead && (reading.serialColor != panel.serialColor || reading.serial != panel.shownSerial)) {
    panel.serialColor = reading.serialColor;
    setText(panel.serial, panel.shownSerial, reading.serial);
    InvalidateRect(panel.serial, nullptr, TRUE);
  }
  setText(panel.width, panel.shownWidth, reading.width);
  setText(panel.edit, panel.shownCode, reading.code);
  setShown(panel.power, panel.powerShown, reading.power);
  setShown(panel.warming, panel.warmingShown, reading.warming);
}

// --threaded: ticks on the beat of its own clock, and wakes the window only for a change.
DWORD WINAPI keepBeat(void*) {
  ULONGLONG next = GetTickCount64() + 100;
  Reading last;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now < next) Sleep(static_cast<DWORD>(next - now));
    next += 100;
    if (next <= GetTickCount64()) next = GetTickCount64() + 100;  // not made up for
    Reading reading = readTick();
    if (!reading.serialRead) {
      reading.serialRead = last.serialRead;
      reading.serial = last.serial;
      reading.serialColor = last.serialColor;
    }
    if (reading == last) continue;
    last = reading;
    EnterCriticalSection(&panel.lock);
    panel.handedOver = reading;
    const bool wake = !panel.waiting;
    panel.waiting = true;
    LeaveCriticalSection(&panel.lock);
    if (wake) PostMessageW(panel.window, kReadingWaits, 0, 0);
  }
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      show(readTick());
      return 0;
    case kReadingWaits: {
      EnterCriticalSection(&panel.lock);
      const Reading reading = panel.handedOver;
      panel.waiting = false;
      LeaveCriticalSection(&panel.lock);
      show(reading);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      const auto control = reinterpret_cast<HWND>(lParam);
      if (control == panel.serial) {
        SetTextColor(dc, panel.serialColor);
        SetBkColor(dc, kSilver);
        return reinterpret_cast<LRESULT>(panel.silver);
      }
      SetTextColor(dc, control == panel.power || control == panel.warming ? kRed : GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CHAR:
      if (wParam == 27) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

HWND control(const wchar_t* kind, const wchar_t* text, DWORD style, const layout::TwipsRect& r, int offsetLeft = 0,
             int offsetTop = 0, DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, kind, text, WS_CHILD | style, layout::toPixels(offsetLeft + r.left),
                         layout::toPixels(offsetTop + r.top), layout::toPixels(r.width), layout::toPixels(r.height),
                         panel.window, nullptr, nullptr, nullptr);
}

HFONT font(const wchar_t* face, int tenthsOfPoints, bool bold, bool italic, BYTE pitch) {
  return CreateFontW(-MulDiv(tenthsOfPoints, 96, 720), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch, face);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = L"MinimalWin32Panel";
  RegisterClassExW(&windowClass);
  panel.window = CreateWindowExW(WS_EX_TOPMOST, L"MinimalWin32Panel", L"Minimal Win32 panel",
                                 WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, layout::toPixels(layout::kFormMain.width),
                                 layout::toPixels(layout::kLoadedPlaces.formMain.height), nullptr, nullptr, instance, nullptr);
  panel.windowFont = font(L"Fixedsys", 90, false, false, FIXED_PITCH | FF_MODERN);
  panel.statusFont = font(L"Arial", 180, true, true, VARIABLE_PITCH | FF_SWISS);
  panel.serialFont = font(L"MS Sans Serif", 83, false, false, VARIABLE_PITCH | FF_SWISS);
  panel.silver = CreateSolidBrush(kSilver);
  panel.serialColor = GetSysColor(COLOR_BTNTEXT);

  panel.frame = control(L"BUTTON", L"Width Setting", WS_VISIBLE | BS_GROUPBOX, layout::kFrmCh);
  panel.edit = control(L"EDIT", L"", WS_VISIBLE | WS_DISABLED | ES_CENTER, layout::kTxtWidth, layout::kFrmCh.left,
                       layout::kFrmCh.top, WS_EX_CLIENTEDGE);
  panel.width = control(L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, layout::kLblWidth, layout::kFrmCh.left,
                        layout::kFrmCh.top);
  panel.power = control(L"STATIC", L"Power is off...", SS_LEFT | SS_NOPREFIX, layout::kLblPower);
  panel.warming = control(L"STATIC", L"Warming up...", SS_LEFT | SS_NOPREFIX, layout::kLoadedPlaces.lblWarmingUp);
  panel.serial = control(L"STATIC", L"Checking for USB...", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, layout::kLblSerNum);
  SetWindowPos(panel.frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  for (HWND each : {panel.frame, panel.edit, panel.width}) {
    SendMessageW(each, WM_SETFONT, reinterpret_cast<WPARAM>(panel.windowFont), FALSE);
  }
  SendMessageW(panel.power, WM_SETFONT, reinterpret_cast<WPARAM>(panel.statusFont), FALSE);
  SendMessageW(panel.warming, WM_SETFONT, reinterpret_cast<WPARAM>(panel.statusFont), FALSE);
  SendMessageW(panel.serial, WM_SETFONT, reinterpret_cast<WPARAM>(panel.serialFont), FALSE);

  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, panel.window, nullptr, instance, nullptr);
  wchar_t tipText[] = L"Serial number of the Delcom USB device.";
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = panel.window;
  tool.uId = reinterpret_cast<UINT_PTR>(panel.serial);
  tool.lpszText = tipText;
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

  ShowWindow(panel.window, showCommand);
  if (std::wstring(GetCommandLineW()).find(L"--threaded") != std::wstring::npos) {
    InitializeCriticalSection(&panel.lock);
    CloseHandle(CreateThread(nullptr, 0, keepBeat, nullptr, 0, nullptr));
  } else {
    SetTimer(panel.window, kTimer, 100, nullptr);
  }
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
