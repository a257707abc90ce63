// Which colours the panel's labels take, from the colours of the system's theme. One rule for both
// front ends, which read the system's colours, hand them here, and paint what comes back:
//
// - Where the system's button text is legible on the design's silver (4.5:1, the contrast normal
//   text needs), every label keeps the design's colours: silver and button text, red. That is
//   every light theme, and there nothing changes.
// - Where it is not (a dark or a high-contrast theme with light button text), the serial label
//   takes the system's own pair, button text on button face, and every red text keeps its red
//   but at least 3:1 against what is behind it, as drawn: lightened on a dark background,
//   darkened on a light one.
// - Under Windows' high contrast every label takes the system's colours, as Windows asks: button
//   text on button face, and the red texts highlight text on highlight, which keeps them distinct.
//
// Contrast is WCAG 2's: the ratio of the two colours' relative luminances, each plus 0.05.
#pragma once

#include "status/panel_look.h"

namespace quorvane::look {

// The theme's colours the panel is painted with.
struct SystemColors {
  Rgb window;         // behind the status labels: the window's background
  Rgb buttonFace;     // COLOR_BTNFACE, QPalette::Button
  Rgb buttonText;     // COLOR_BTNTEXT, QPalette::ButtonText
  Rgb highlight;      // COLOR_HIGHLIGHT, QPalette::Highlight
  Rgb highlightText;  // COLOR_HIGHLIGHTTEXT, QPalette::HighlightedText
  bool highContrast = false;  // Windows' high-contrast mode is on (SPI_GETHIGHCONTRAST)
};

struct TextColors {
  Rgb text;
  Rgb background;
  bool operator==(const TextColors&) const = default;
};

struct PanelColors {
  TextColors serial;          // lblSerNum: "Checking for USB..." and the serial number
  TextColors serialWarning;   // lblSerNum: "Not connected to USB!"
  TextColors status;          // lblPower and lblWarmingUp
  bool operator==(const PanelColors&) const = default;
};

inline constexpr double kNormalTextContrast = 4.5;  // WCAG 2 AA, normal text
inline constexpr double kLargeTextContrast = 3.0;   // WCAG 2 AA, large text; the red texts' floor
// The serial label's warning is 8-point text, whose thin strokes are drawn blended into the
// background by anti-aliasing: aimed at this, they still measure 3:1 on the screen.
inline constexpr double kSmallRedContrast = 3.5;

// WCAG 2 relative luminance, 0 (black) to 1 (white).
double relativeLuminance(Rgb color);
// 1 (the same) to 21 (black on white), whichever of the two is the lighter.
double contrastRatio(Rgb a, Rgb b);
// The design's red where it has `least` contrast against `background`; else the least lightened
// (on a dark background) or darkened (on a light one) red that has.
Rgb legibleRed(Rgb background, double least = kLargeTextContrast);
// The rule above.
PanelColors panelColors(const SystemColors& system);

}  // namespace quorvane::look
