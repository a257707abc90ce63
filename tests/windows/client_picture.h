// A window's client area as the screen shows it, read once, and what it shows where a control
// is: shared by the probe, which reads another process's window, and the test that changes the
// system's colours under a window of its own.
#pragma once

#include <windows.h>

#include <vector>

#include "drawn_text.h"
#include "status/panel_look.h"

namespace test_support {

class ClientPicture {
 public:
  explicit ClientPicture(HWND window);

  // Inside the control's rectangle (client coordinates): its text and background.
  DrawnText measure(const RECT& control) const;
  // From the control's left edge to the client area's right, on the control's rows: a caption
  // cut off would have gone on there, so its pixels' reach (inkRight) is read here.
  DrawnText measureOnward(const RECT& control) const;
  // How many pixels inside the rectangle (client coordinates) are clearly red: text drawn in red,
  // as the serial label's warning is, and not black or grey text on the grey panel.
  long redPixels(const RECT& area) const;

 private:
  DrawnText measureArea(int left, int top, int right, int bottom) const;

  int width_ = 0;
  int height_ = 0;
  std::vector<quorvane::look::Rgb> pixels_;
};

// A control's rectangle in its parent's client coordinates.
RECT placeInParent(HWND control);

}  // namespace test_support
