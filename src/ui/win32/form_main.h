// The panel as a native Win32 window: the same controls, places, fonts and colours as the Qt
// window, over the same core (PanelCore: the lock, the status cycle, the ending order). It moves
// the values the core gives onto its controls and decides nothing the user sees; the core's cycle
// runs the device commands on threads of its own, so the window never waits for the driver.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "status/panel_colors.h"
#include "status/panel_core.h"
#include "status/status_panel.h"
#include "status/tick_clock.h"
#include "status/window_layout.h"

namespace quorvane {

class formMain final : private StatusPanel {
 public:
  // The core's: the clock, the lock's name, where the panel's words go.
  using Options = PanelCore::Options;
  // The core's defaults but the lock: the mutex's name (in the session's Local\ namespace) that
  // this program has always held, so a panel of an earlier version is found as well.
  static Options defaultOptions() {
    Options options;
    options.instanceName = "Quorvane";
    return options;
  }

  explicit formMain(HINSTANCE instance, Options options);
  explicit formMain(HINSTANCE instance) : formMain(instance, defaultOptions()) {}
  ~formMain();
  formMain(const formMain&) = delete;
  formMain& operator=(const formMain&) = delete;

  // Start-up: false when another instance runs; then no window has been made. Otherwise the
  // window exists (not yet shown), is topmost and the status cycle runs.
  bool Form_Load();
  void show(int showCommand);
  // Escape (27) ends the program; every other key is ignored.
  void Form_KeyPress(int KeyAscii);
  // Runs the message loop until the window ends; the loop gives the window every typed key
  // first, whichever control has the focus. Returns the exit code.
  int run();

  HWND hwnd() const { return window_; }
  // The serial label's hidden tag (the device link's diagnostic text).
  const std::string& serialLabelTag() const { return serialLabelTag_; }

  // The controls.
  HWND frmCh = nullptr;
  HWND txtWidth = nullptr;
  HWND lblWidth = nullptr;
  HWND lblPower = nullptr;
  HWND lblWarmingUp = nullptr;
  HWND lblSerNum = nullptr;
  HWND tipSerNum = nullptr;

 private:
  // StatusPanel
  void setWidthText(const std::string& text) override;
  void setWidthCodeText(const std::string& text) override;
  void setPowerOffVisible(bool visible) override;
  void setWarmingUpVisible(bool visible) override;
  void setWarmingUpCaption(const std::string& text) override;
  void setSerialNumberText(const std::string& text, SerialTextColor color) override;
  void setSerialLabelTag(const std::string& text) override;

  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool registerWindowClass() const;
  void createControls();
  void createToolTip();
  void createFonts();
  void destroyFonts() noexcept;
  // Places the window and every control for the window's current DPI.
  void layOut();
  // An auto-sizing label: exactly as large as `text` in its font.
  void sizeToText(HWND label, const std::wstring& text);
  int toPixels(int twips) const;
  LRESULT controlColors(HDC dc, HWND control);
  // The system's colours and high-contrast flag, read again, and every control repainted.
  void readSystemColors();
  void endProgram();
  void readDecimalSeparator();

  HINSTANCE instance_;
  PanelCore core_;
  HWND window_ = nullptr;
  std::atomic<HWND> snapshotTarget_{nullptr};  // read by the status cycle's threads
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  layout::MovedPlaces places_ = layout::kDesignedPlaces;
  HFONT windowFont_ = nullptr;
  HFONT statusFont_ = nullptr;
  HFONT serialFont_ = nullptr;
  // A brush of one colour, made again only when asked for another.
  class SolidBrush {
   public:
    SolidBrush() = default;
    SolidBrush(const SolidBrush&) = delete;
    SolidBrush& operator=(const SolidBrush&) = delete;
    ~SolidBrush();
    HBRUSH of(COLORREF colour);

   private:
    HBRUSH brush_ = nullptr;
    COLORREF colour_ = 0;
  };
  look::PanelColors colors_{};
  SerialTextColor serialTextColor_ = SerialTextColor::ButtonText;
  SolidBrush serialBrush_;
  SolidBrush statusBrush_;
  std::string serialLabelTag_;
  std::wstring warmingUpCaption_;  // the warm-up label's caption, which its size follows
};

}  // namespace quorvane
