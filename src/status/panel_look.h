// How the panel's controls look, for every front end: its fixed colours and its three fonts. A
// front end turns these into its own colour and font objects; the system's colours (button face,
// button text) are its own to look up.
#pragma once

#include <array>
#include <cstdint>

namespace quorvane::look {

struct Rgb {
  std::uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kRed{255, 0, 0};           // lblPower, lblWarmingUp; lblSerNum with no device
inline constexpr Rgb kSilver{192, 192, 192};    // lblSerNum's background

struct Font {
  // The design's face first, then faces with its metrics, where the design's is not installed.
  std::array<const char*, 4> families;
  int hundredthsOfPoints;
  bool bold;
  bool italic;
  bool fixedPitch;
};

// lblPower and lblWarmingUp: Arial, or its metric-compatible stand-ins.
inline constexpr Font kStatusFont{{"Arial", "Liberation Sans", "Arimo", nullptr}, 1800, true, true, false};
// lblSerNum.
inline constexpr Font kSerialFont{{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial"},
                                  825, false, false, false};
// The window, and with it frmCh, txtWidth and lblWidth.
inline constexpr Font kWindowFont{{"Fixedsys", "DejaVu Sans Mono", "Liberation Mono", nullptr}, 900, false, false,
                                  true};

}  // namespace quorvane::look
