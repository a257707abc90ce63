// The panel's design layout, in twips (1/1440 inch), and its conversion to logical pixels.
// At 96 dpi a pixel is 15 twips; Qt's high-DPI scaling then keeps the proportions on any screen.
#pragma once

namespace quorvane::layout {

inline constexpr int kTwipsPerPixel = 15;

constexpr int toPixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

struct TwipsRect {
  int left, top, width, height;
};

inline constexpr TwipsRect kFormMain{5280, 4200, 3270, 2055};
inline constexpr TwipsRect kFrmCh{105, 330, 2955, 645};
inline constexpr TwipsRect kTxtWidth{105, 210, 1065, 330};   // inside frmCh
inline constexpr TwipsRect kLblWidth{1260, 255, 1380, 255};  // inside frmCh
inline constexpr TwipsRect kLblPower{105, 1050, 2340, 420};
inline constexpr TwipsRect kLblWarmingUp{105, 1575, 2385, 420};
inline constexpr TwipsRect kLblSerNum{50, 0, 2130, 250};

// The places Form_Load changes. The design draws the warm-up label below the power label; once
// loaded it takes the power label's place, and the shorter window cuts off the strip where it was
// designed. Each front end makes its controls at the designed places and applies the loaded ones.
struct MovedPlaces {
  TwipsRect formMain;
  TwipsRect lblWarmingUp;
};
inline constexpr MovedPlaces kDesignedPlaces{kFormMain, kLblWarmingUp};
inline constexpr MovedPlaces kLoadedPlaces{{kFormMain.left, kFormMain.top, kFormMain.width, 1900},
                                           {kLblWarmingUp.left, kLblPower.top, kLblWarmingUp.width,
                                            kLblWarmingUp.height}};

// The design's outer sizes include a fixed single border and a caption bar of the system it was
// drawn on: 3 px borders and an 18 px caption. The client area is the outer size less those, so
// the content keeps its designed margins whatever title bar the window manager draws.
inline constexpr int kNominalFrameWidth = 6 * kTwipsPerPixel;
inline constexpr int kNominalFrameHeight = 24 * kTwipsPerPixel;

constexpr int clientWidth(int outerWidthTwips) { return toPixels(outerWidthTwips - kNominalFrameWidth); }
constexpr int clientHeight(int outerHeightTwips) {
  return toPixels(outerHeightTwips - kNominalFrameHeight);
}

}  // namespace quorvane::layout
