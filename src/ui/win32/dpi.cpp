#include "ui/win32/dpi.h"

#include <string>

namespace quorvane::dpi {

namespace {

// MDT_EFFECTIVE_DPI, which the headers declare only for Windows 8.1 builds.
constexpr int kEffectiveDpi = 0;

// A function of a loaded module, as the type it has. GetProcAddress gives every function one
// type; going through void (*)() says that the cast to the real one is meant.
template <typename Function>
Function lookUp(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// shcore.dll (Windows 8.1 and later), loaded from the system folder only, and freed at exit.
class SystemLibrary {
 public:
  explicit SystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const std::wstring path = std::wstring(folder, length) + L"\\" + name;
    module_ = LoadLibraryW(path.c_str());
  }
  ~SystemLibrary() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

Functions lookUpAll(HMODULE shcore) {
  Functions functions;
  // user32 is loaded already: the program imports it.
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  functions.getDpiForWindow = lookUp<decltype(functions.getDpiForWindow)>(user32, "GetDpiForWindow");
  functions.getDpiForSystem = lookUp<decltype(functions.getDpiForSystem)>(user32, "GetDpiForSystem");
  functions.adjustWindowRectExForDpi =
      lookUp<decltype(functions.adjustWindowRectExForDpi)>(user32, "AdjustWindowRectExForDpi");
  functions.getDpiForMonitor = lookUp<decltype(functions.getDpiForMonitor)>(shcore, "GetDpiForMonitor");
  return functions;
}

}  // namespace

const Functions& available() {
  static const SystemLibrary shcore(L"shcore.dll");
  static const Functions functions = lookUpAll(shcore.get());
  return functions;
}

UINT systemDpi(const Functions& functions) {
  UINT dpi = functions.getDpiForSystem != nullptr ? functions.getDpiForSystem() : 0;
  if (dpi == 0) {
    // The screen's logical pixels per inch; across and down are the same on every Windows.
    HDC screen = GetDC(nullptr);
    if (screen != nullptr) {
      const int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(nullptr, screen);
      if (pixelsPerInch > 0) dpi = static_cast<UINT>(pixelsPerInch);
    }
  }
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

UINT windowDpi(HWND window, const Functions& functions) {
  if (window == nullptr) return systemDpi(functions);
  if (functions.getDpiForWindow != nullptr) {
    const UINT dpi = functions.getDpiForWindow(window);
    if (dpi != 0) return dpi;
  }
  if (functions.getDpiForMonitor != nullptr) {
    UINT dpiX = 0;
    UINT dpiY = 0;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (monitor != nullptr && SUCCEEDED(functions.getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY)) &&
        dpiY != 0) {
      return dpiY;
    }
  }
  return systemDpi(functions);
}

bool adjustWindowRect(RECT& rect, DWORD style, DWORD exStyle, UINT dpi, const Functions& functions) {
  if (functions.adjustWindowRectExForDpi != nullptr) {
    return functions.adjustWindowRectExForDpi(&rect, style, FALSE, exStyle, dpi) != FALSE;
  }
  // Older Windows draws the frame for the system DPI. On another monitor of Windows 8.1 its
  // parts scale with that monitor's DPI, near enough for the window's outer size.
  RECT frame{0, 0, 0, 0};
  if (AdjustWindowRectEx(&frame, style, FALSE, exStyle) == FALSE) return false;
  const UINT system = systemDpi(functions);
  const auto scale = [dpi, system](LONG inset) {
    return dpi == system ? inset : MulDiv(inset, static_cast<int>(dpi), static_cast<int>(system));
  };
  rect.left += scale(frame.left);
  rect.top += scale(frame.top);
  rect.right += scale(frame.right);
  rect.bottom += scale(frame.bottom);
  return true;
}

}  // namespace quorvane::dpi
