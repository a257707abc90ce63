// The one window-manager call the panel makes, under its Windows name: keeping a window on top.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include <cstdint>

#include "platform/win_api.h"

class QWidget;

struct HWND__;
using HWND = HWND__*;
using UINT = unsigned int;

inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(std::intptr_t{-1});
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(std::intptr_t{-2});

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;

// Our windows' handles are their widgets.
HWND hwndOf(QWidget* window);

// Only the z-order part is supported: HWND_TOPMOST / HWND_NOTOPMOST with SWP_NOMOVE | SWP_NOSIZE.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);

#endif
