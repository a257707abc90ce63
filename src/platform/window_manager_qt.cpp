#include "platform/window_manager.h"

#include <QWidget>

HWND hwndOf(QWidget* window) { return reinterpret_cast<HWND>(window); }

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int, int, int, int, UINT uFlags) {
  auto* window = reinterpret_cast<QWidget*>(hWnd);
  if (window == nullptr || (uFlags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hWndInsertAfter != HWND_TOPMOST && hWndInsertAfter != HWND_NOTOPMOST) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool wasVisible = window->isVisible();
  // The window system keeps a stays-on-top window above the others (_NET_WM_STATE_ABOVE on X11).
  window->setWindowFlag(Qt::WindowStaysOnTopHint, hWndInsertAfter == HWND_TOPMOST);
  if (wasVisible) {
    window->show();  // changing the flags re-creates the native window, which hides it
  }
  return TRUE;
}
