#include "ui/win32/form_main.h"

#include <commctrl.h>

#include <string>
#include <utility>

#include "platform/win32/utf16.h"
#include "status/panel_colors.h"
#include "status/panel_look.h"
#include "status/panel_texts.h"
#include "status/window_layout.h"
#include "ui/win32/dpi.h"

namespace quorvane {

namespace {

using platform::toUtf16;

constexpr wchar_t kWindowClass[] = L"formMain";
// Posted by the status cycle when a snapshot waits.
constexpr UINT kSnapshotWaiting = WM_APP + 1;
constexpr int kTwipsPerInch = 1440;
constexpr int kIconResource = 1;

constexpr COLORREF toColorRef(const look::Rgb& rgb) { return RGB(rgb.red, rgb.green, rgb.blue); }

look::Rgb systemColor(int index) {
  const COLORREF colour = GetSysColor(index);
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

// Windows' high contrast, where every program is to paint with the system's colours alone.
bool highContrastOn() {
  HIGHCONTRASTW highContrast{};
  highContrast.cbSize = sizeof highContrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof highContrast, &highContrast, 0) != FALSE &&
         (highContrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

// The design's face; where no such font is installed the system maps it to one of its kind.
HFONT makeFont(const look::Font& font, UINT dpi) {
  // Negative height: the character height, as a point size means it.
  const int height = -MulDiv(font.hundredthsOfPoints, static_cast<int>(dpi), 7200);
  const BYTE pitch = font.fixedPitch ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS;
  return CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, font.italic ? TRUE : FALSE, FALSE,
                     FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitch,
                     toUtf16(font.families[0]).c_str());
}

HWND makeControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                 DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, className, text, WS_CHILD | style, 0, 0, 0, 0, parent, nullptr,
                         nullptr, nullptr);
}

}  // namespace

formMain::formMain(HINSTANCE instance, Options options)
    : instance_(instance),
      // The wake runs on a thread of the cycle's: it only posts to the window's thread. A window
      // that is gone by then makes the post fail, which is harmless.
      core_(std::move(options), [this] { PostMessageW(snapshotTarget_.load(), kSnapshotWaiting, 0, 0); }),
      warmingUpCaption_(toUtf16(texts::kWarmingUp)) {
  readDecimalSeparator();
}

formMain::~formMain() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  destroyFonts();
}

formMain::SolidBrush::~SolidBrush() {
  if (brush_ != nullptr) DeleteObject(brush_);
}

HBRUSH formMain::SolidBrush::of(COLORREF colour) {
  if (brush_ != nullptr && colour == colour_) return brush_;
  if (brush_ != nullptr) DeleteObject(brush_);
  brush_ = CreateSolidBrush(colour);
  colour_ = colour;
  return brush_;
}

bool formMain::Form_Load() {
  if (!core_.claimInstance()) return false;  // before any window is made
  if (!registerWindowClass()) return false;
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // A fixed single border: caption, system menu and minimise box; no maximise box, no sizing.
  // Not WS_CLIPCHILDREN: the group box paints no background of its own, the window does.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  const UINT systemDpi = dpi::systemDpi();
  window_ = CreateWindowExW(0, kWindowClass, toUtf16(texts::kCaption).c_str(), style,
                            MulDiv(places_.formMain.left, static_cast<int>(systemDpi), kTwipsPerInch),
                            MulDiv(places_.formMain.top, static_cast<int>(systemDpi), kTwipsPerInch),
                            0, 0, nullptr, nullptr, instance_, this);
  if (window_ == nullptr) return false;
  snapshotTarget_ = window_;
  dpi_ = dpi::windowDpi(window_);
  readSystemColors();
  createFonts();
  createControls();

  // Made at the design's places, shown at the loaded ones.
  places_ = layout::kLoadedPlaces;
  layOut();
  // Topmost, leaving position and size as they are.
  SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The tool tip is a topmost popup owned by the window; made before the call above, Wine
  // would move it in the window's place and leave the window itself without WS_EX_TOPMOST.
  createToolTip();
  core_.start();
  return true;
}

bool formMain::registerWindowClass() const {
  WNDCLASSEXW windowClass{};
  if (GetClassInfoExW(instance_, kWindowClass, &windowClass) != FALSE) return true;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance_;
  windowClass.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(kIconResource));
  windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                      GetSystemMetrics(SM_CXSMICON),
                                                      GetSystemMetrics(SM_CYSMICON), 0));
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  // A colour index, not a system brush: the background follows a change of the system's colours.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kWindowClass;
  return RegisterClassExW(&windowClass) != 0;
}

void formMain::createFonts() {
  destroyFonts();
  windowFont_ = makeFont(look::kWindowFont, dpi_);
  statusFont_ = makeFont(look::kStatusFont, dpi_);
  serialFont_ = makeFont(look::kSerialFont, dpi_);
}

void formMain::destroyFonts() noexcept {
  for (HFONT* font : {&windowFont_, &statusFont_, &serialFont_}) {
    if (*font != nullptr) {
      DeleteObject(*font);
      *font = nullptr;
    }
  }
}

void formMain::createControls() {
  frmCh = makeControl(window_, WC_BUTTONW, toUtf16(texts::kWidthSetting).c_str(), WS_VISIBLE | BS_GROUPBOX);
  txtWidth = makeControl(window_, WC_EDITW, L"", WS_VISIBLE | WS_DISABLED | ES_CENTER | ES_AUTOHSCROLL,
                         WS_EX_CLIENTEDGE);
  SendMessageW(txtWidth, EM_SETLIMITTEXT, 5, 0);
  lblWidth = makeControl(window_, WC_STATICW, L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
  lblPower = makeControl(window_, WC_STATICW, toUtf16(texts::kPowerIsOff).c_str(), SS_LEFT | SS_NOPREFIX);
  lblWarmingUp = makeControl(window_, WC_STATICW, warmingUpCaption_.c_str(), SS_LEFT | SS_NOPREFIX);
  lblSerNum = makeControl(window_, WC_STATICW, toUtf16(texts::kCheckingForUsb).c_str(),
                          WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_NOTIFY);
  // The group box is drawn before the controls inside it, so they stay on top of its frame.
  SetWindowPos(frmCh, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void formMain::createToolTip() {
  tipSerNum = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_,
                              nullptr, instance_, nullptr);
  std::wstring tipText = toUtf16(texts::kSerialToolTip);
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = window_;
  tool.uId = reinterpret_cast<UINT_PTR>(lblSerNum);
  tool.lpszText = tipText.data();
  SendMessageW(tipSerNum, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

int formMain::toPixels(int twips) const { return MulDiv(twips, static_cast<int>(dpi_), kTwipsPerInch); }

void formMain::layOut() {
  const auto place = [this](HWND control, const layout::TwipsRect& r, int offsetLeft = 0, int offsetTop = 0) {
    SetWindowPos(control, nullptr, toPixels(offsetLeft + r.left), toPixels(offsetTop + r.top),
                 toPixels(r.width), toPixels(r.height), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  for (HWND control : {frmCh, txtWidth, lblWidth}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont_), FALSE);
  }
  SendMessageW(lblPower, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), FALSE);
  SendMessageW(lblWarmingUp, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_), FALSE);
  SendMessageW(lblSerNum, WM_SETFONT, reinterpret_cast<WPARAM>(serialFont_), FALSE);

  place(frmCh, layout::kFrmCh);
  // The edit and the width label sit inside the frame; they are the window's children so the
  // frame needs no message forwarding, placed at the frame's offset.
  place(txtWidth, layout::kTxtWidth, layout::kFrmCh.left, layout::kFrmCh.top);
  place(lblWidth, layout::kLblWidth, layout::kFrmCh.left, layout::kFrmCh.top);
  place(lblPower, layout::kLblPower);
  place(lblWarmingUp, places_.lblWarmingUp);
  place(lblSerNum, layout::kLblSerNum);
  sizeToText(lblPower, toUtf16(texts::kPowerIsOff));
  sizeToText(lblWarmingUp, warmingUpCaption_);

  // The outer size is the design's, in twips at this DPI. Where this system's caption and
  // borders are taller than those the design was drawn with, the power label would be cut off:
  // then the client area gets the design's size instead, as on Linux.
  const int outerWidth = toPixels(places_.formMain.width);
  const int outerHeight = toPixels(places_.formMain.height);
  RECT frame{0, 0, 0, 0};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  dpi::adjustWindowRect(frame, style, exStyle, dpi_);
  const int frameWidth = frame.right - frame.left;
  const int frameHeight = frame.bottom - frame.top;
  RECT power{};
  GetWindowRect(lblPower, &power);
  const int powerBottom = toPixels(layout::kLblPower.top) + (power.bottom - power.top);
  int width = outerWidth;
  int height = outerHeight;
  if (outerHeight - frameHeight < powerBottom) {
    width = MulDiv(layout::clientWidth(places_.formMain.width), static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI) + frameWidth;
    height = MulDiv(layout::clientHeight(places_.formMain.height), static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI) + frameHeight;
  }
  SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window_, nullptr, TRUE);
}

void formMain::sizeToText(HWND label, const std::wstring& text) {
  HDC dc = GetDC(label);
  const auto font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
  HGDIOBJ previous = SelectObject(dc, font);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(label, dc);
  // Italic glyphs lean past their advance; the overhang keeps the last one whole.
  SetWindowPos(label, nullptr, 0, 0, extent.cx + metrics.tmOverhang + metrics.tmAveCharWidth / 4,
               metrics.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void formMain::show(int showCommand) {
  ShowWindow(window_, showCommand);
  UpdateWindow(window_);
}

int formMain::run() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Key preview: a typed key goes to the window first, whichever of its controls has focus.
    if (message.message == WM_CHAR && window_ != nullptr &&
        (message.hwnd == window_ || IsChild(window_, message.hwnd) != FALSE)) {
      Form_KeyPress(static_cast<int>(message.wParam));
      if (core_.ending()) continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

void formMain::Form_KeyPress(int KeyAscii) {
  core_.keyPressed(KeyAscii, [this] { DestroyWindow(window_); });
}

void formMain::endProgram() {
  // DestroyWindow ends the message loop (WM_DESTROY).
  core_.end([this] {
    if (window_ != nullptr) DestroyWindow(window_);
  });
}

LRESULT CALLBACK formMain::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<formMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr || form->window_ != window) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return form->handle(message, wParam, lParam);
}

LRESULT formMain::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kSnapshotWaiting:
      core_.showOn(*this);
      return 0;
    case WM_CTLCOLORSTATIC:
      return controlColors(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SETTINGCHANGE:
      // The user's regional settings: the decimal separator the next width is shown with.
      if (lParam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lParam)) == L"intl") readDecimalSeparator();
      if (wParam == SPI_SETHIGHCONTRAST) readSystemColors();
      return DefWindowProcW(window_, message, wParam, lParam);
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      readSystemColors();
      return 0;
    case WM_DPICHANGED:
      dpi_ = HIWORD(wParam);
      createFonts();
      layOut();
      return 0;
    case WM_CLOSE:
      endProgram();
      return 0;
    case WM_QUERYENDSESSION:
      // Logging off, shutting down, or an installer's Restart Manager asking (ENDSESSION_CLOSEAPP)
      // to replace the program: the panel has nothing to save and may always go. It goes on
      // WM_ENDSESSION, since another program may still refuse.
      return TRUE;
    case WM_ENDSESSION:
      // The session ends, or Restart Manager closes the panel: the close box's way out, at once.
      if (wParam != FALSE) endProgram();
      return 0;
    case WM_DESTROY:
      snapshotTarget_ = nullptr;
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

void formMain::readSystemColors() {
  colors_ = look::panelColors({systemColor(COLOR_BTNFACE), systemColor(COLOR_BTNFACE), systemColor(COLOR_BTNTEXT),
                               systemColor(COLOR_HIGHLIGHT), systemColor(COLOR_HIGHLIGHTTEXT), highContrastOn()});
  // The controls' own colours (the frame's, the edit's) follow as well.
  for (HWND control : {frmCh, txtWidth, lblWidth, lblPower, lblWarmingUp, lblSerNum, tipSerNum}) {
    if (control != nullptr) SendMessageW(control, WM_SYSCOLORCHANGE, 0, 0);
  }
  RedrawWindow(window_, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
}

LRESULT formMain::controlColors(HDC dc, HWND control) {
  const auto paint = [dc](const look::TextColors& colors, SolidBrush& brush) {
    SetTextColor(dc, toColorRef(colors.text));
    SetBkColor(dc, toColorRef(colors.background));
    return reinterpret_cast<LRESULT>(brush.of(toColorRef(colors.background)));
  };
  if (control == lblSerNum) {
    return paint(serialTextColor_ == SerialTextColor::Red ? colors_.serialWarning : colors_.serial, serialBrush_);
  }
  if (control == lblPower || control == lblWarmingUp) return paint(colors_.status, statusBrush_);
  SetTextColor(dc, GetSysColor(control == txtWidth ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

// The core calls each setter only when its control's value changed; nothing here asks a control
// what it shows (under Wine each question is a round trip to the server).

void formMain::setSerialLabelTag(const std::string& text) { serialLabelTag_ = text; }

void formMain::setWidthText(const std::string& text) { SetWindowTextW(lblWidth, toUtf16(text).c_str()); }

void formMain::setWidthCodeText(const std::string& text) { SetWindowTextW(txtWidth, toUtf16(text).c_str()); }

void formMain::setPowerOffVisible(bool visible) { ShowWindow(lblPower, visible ? SW_SHOWNA : SW_HIDE); }

void formMain::setWarmingUpVisible(bool visible) { ShowWindow(lblWarmingUp, visible ? SW_SHOWNA : SW_HIDE); }

void formMain::setWarmingUpCaption(const std::string& text) {
  warmingUpCaption_ = toUtf16(text);
  SetWindowTextW(lblWarmingUp, warmingUpCaption_.c_str());
  sizeToText(lblWarmingUp, warmingUpCaption_);
}

void formMain::setSerialNumberText(const std::string& text, SerialTextColor color) {
  serialTextColor_ = color;
  SetWindowTextW(lblSerNum, toUtf16(text).c_str());
  InvalidateRect(lblSerNum, nullptr, TRUE);
}

void formMain::readDecimalSeparator() {
  wchar_t separator[8] = {};
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  core_.setDecimalSeparator(length <= 1 ? "."
                                        : platform::toUtf8(std::wstring_view(separator, static_cast<std::size_t>(length - 1))));
}

}  // namespace quorvane
