// The DPI look-ups of the Win32 window: the per-monitor functions found by name where the system
// has them (Wine has them all), and the paths Windows 7 and 8 take without them giving the same
// answers on a screen at the system DPI.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "ui/win32/dpi.h"

namespace {

namespace dpi = quorvane::dpi;

constexpr DWORD kPanelStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Takes the DPI straight from the screen's device context, so the tests have an expected value
// that doesn't come from the dpi functions under test.
UINT screenPixelsPerInch() {
  HDC screen = GetDC(nullptr);
  const int pixels = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return static_cast<UINT>(pixels);
}

// A plain top-level window, destroyed with its owner.
class TestWindow {
 public:
  // STATIC is a class the system registers itself, so no window class is needed here. The style
  // has no WS_VISIBLE, so the window stays hidden. A failed creation leaves window_ null, which
  // the destructor allows for.
  TestWindow()
      : window_(CreateWindowExW(0, L"STATIC", L"dpi test", kPanelStyle, 10, 10, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr)) {}
  ~TestWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  // A copy would hold the same handle and destroy the window twice.
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

struct Case {
  const char* name;
  dpi::Functions functions;
};

// As on Windows 10 (all), Windows 8.1 (only shcore's) and Windows 7 and 8 (none).
std::vector<Case> systems() {
  dpi::Functions windows81;
  windows81.getDpiForMonitor = dpi::available().getDpiForMonitor;
  return {{"Windows 10", dpi::available()}, {"Windows 8.1", windows81}, {"Windows 7", dpi::Functions{}}};
}

TEST(Dpi, FindsEveryNewerFunctionWhereTheSystemHasIt) {
  const dpi::Functions& found = dpi::available();
  EXPECT_NE(found.getDpiForWindow, nullptr);
  EXPECT_NE(found.getDpiForSystem, nullptr);
  EXPECT_NE(found.adjustWindowRectExForDpi, nullptr);
  EXPECT_NE(found.getDpiForMonitor, nullptr);
  // Compares addresses, not contents: both calls must return the same object.
  EXPECT_EQ(&found, &dpi::available()) << "looked up once";
}

TEST(Dpi, EverySystemAgreesOnTheSystemAndTheWindowDpi) {
  TestWindow window;
  ASSERT_NE(window.get(), nullptr);
  const UINT screen = screenPixelsPerInch();
  // Without this, a failed reading of 0 could match look-ups that also failed with 0.
  ASSERT_GT(screen, 0u);
  for (const Case& system : systems()) {
    SCOPED_TRACE(system.name);
    EXPECT_EQ(dpi::systemDpi(system.functions), screen);
    EXPECT_EQ(dpi::windowDpi(window.get(), system.functions), screen);
    EXPECT_EQ(dpi::windowDpi(nullptr, system.functions), screen) << "no window: the system DPI";
  }
}

TEST(Dpi, TheFrameAtTheSystemDpiIsTheSameWithOrWithoutTheNewerFunction) {
  const UINT system = dpi::systemDpi();
  RECT plain{0, 0, 300, 200};
  // The reference frame comes from the system call that takes no DPI; FALSE means no menu bar.
  ASSERT_NE(AdjustWindowRectEx(&plain, kPanelStyle, FALSE, 0), FALSE);
  for (const Case& each : systems()) {
    SCOPED_TRACE(each.name);
    // A fresh rectangle for each pass, because adjustWindowRect grows it in place and a reused one
    // would gather several frames.
    RECT rect{0, 0, 300, 200};
    ASSERT_TRUE(dpi::adjustWindowRect(rect, kPanelStyle, 0, system, each.functions));
    EXPECT_EQ(rect.left, plain.left);
    EXPECT_EQ(rect.top, plain.top);
    EXPECT_EQ(rect.right, plain.right);
    EXPECT_EQ(rect.bottom, plain.bottom);
  }
}

TEST(Dpi, WithoutTheNewerFunctionTheFrameScalesWithTheMonitor) {
  const UINT system = dpi::systemDpi();
  // An empty client area leaves just the frame's thickness in the result. With a client width of
  // 300 and a border of 3, right would go from 303 to 306, not double.
  RECT base{0, 0, 0, 0};
  ASSERT_TRUE(dpi::adjustWindowRect(base, kPanelStyle, 0, system, dpi::Functions{}));
  // A frame of zero would pass the doubling checks below without proving anything.
  ASSERT_LT(base.top, 0) << "a caption above the client area";
  RECT doubled{0, 0, 0, 0};
  ASSERT_TRUE(dpi::adjustWindowRect(doubled, kPanelStyle, 0, system * 2, dpi::Functions{}));
  // Exact equality holds only if the system's frame is multiplied by the DPI ratio: a top of -25
  // must become -50.
  EXPECT_EQ(doubled.top, base.top * 2);
  EXPECT_EQ(doubled.left, base.left * 2);
  EXPECT_EQ(doubled.right, base.right * 2);
  EXPECT_EQ(doubled.bottom, base.bottom * 2);
}

}  // namespace
