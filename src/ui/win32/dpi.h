// The screen's DPI for the Win32 window on every Windows from 7 on. The per-monitor functions of
// Windows 8.1 and 10 are looked up at run time: imported by name, they would keep the program
// from starting at all on older Windows.
#pragma once

#include <windows.h>

namespace quorvane::dpi {

// The newer DPI functions; each is null where this Windows lacks it.
struct Functions {
  UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;                                       // Windows 10 1607
  UINT(WINAPI* getDpiForSystem)() = nullptr;                                           // Windows 10 1607
  BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;  // Windows 10 1607
  HRESULT(WINAPI* getDpiForMonitor)(HMONITOR, int, UINT*, UINT*) = nullptr;           // Windows 8.1, shcore
};

// Those this system has, looked up once.
const Functions& available();

// The DPI the desktop is scaled for (the system DPI).
UINT systemDpi(const Functions& functions = available());

// The DPI of the monitor the window is on where Windows tells it (8.1 and later), else the
// system DPI.
UINT windowDpi(HWND window, const Functions& functions = available());

// Grows a client rectangle to the window's outer rectangle, with caption and borders as tall as
// they are drawn at that DPI. False when the system refuses the style.
bool adjustWindowRect(RECT& rect, DWORD style, DWORD exStyle, UINT dpi,
                      const Functions& functions = available());

}  // namespace quorvane::dpi
