// What a picture of a control shows, as a user reads it: the colour behind its text, the text's
// own colour, their contrast, and how far the text's pixels reach. Toolkit-free, so the Qt tests
// (from the widget's own rendering) and the Windows probe (from the screen under Wine) measure
// the same way.
#pragma once

#include <cstdint>
#include <functional>

#include "status/panel_look.h"

namespace test_support {

struct PixelRect {
  int left, top, width, height;
};

struct DrawnText {
  quorvane::look::Rgb background;  // the commonest colour in the area
  quorvane::look::Rgb text;        // the colour that stands out most from it, where the strokes are solid
  double contrast = 1.0;           // WCAG 2, text against background
  int inkPixels = 0;               // pixels that differ from the background
  int inkRight = -1;               // the last column holding one, or -1 when none does
};

// `pixel(x, y)` gives a colour for every point of `area`.
DrawnText measureDrawnText(const std::function<quorvane::look::Rgb(int x, int y)>& pixel, PixelRect area);

}  // namespace test_support
