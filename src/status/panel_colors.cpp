#include "status/panel_colors.h"

#include <cmath>

namespace quorvane::look {

namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

double linear(std::uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

bool legible(Rgb text, Rgb background, double least) { return contrastRatio(text, background) >= least; }

}  // namespace

double relativeLuminance(Rgb color) {
  return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(Rgb a, Rgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

Rgb legibleRed(Rgb background, double least) {
  if (legible(kRed, background, least)) return kRed;
  // Whichever of white and black stands out more from the background is the way to go; one of
  // them has at least 4.58:1 against any colour, so a step on the way reaches `least` up to that.
  const bool lighten = contrastRatio(kWhite, background) >= contrastRatio(kBlack, background);
  for (int step = 1; step <= 255; ++step) {
    const auto s = static_cast<std::uint8_t>(step);
    const Rgb red = lighten ? Rgb{255, s, s} : Rgb{static_cast<std::uint8_t>(255 - step), 0, 0};
    if (legible(red, background, least)) return red;
  }
  return lighten ? kWhite : kBlack;
}

PanelColors panelColors(const SystemColors& system) {
  if (system.highContrast) {
    const TextColors warning{system.highlightText, system.highlight};
    return {{system.buttonText, system.buttonFace}, warning, warning};
  }
  // The design's pair also stays where the system's own is no better.
  const bool designLegible =
      legible(system.buttonText, kSilver, kNormalTextContrast) ||
      contrastRatio(system.buttonText, kSilver) >= contrastRatio(system.buttonText, system.buttonFace);
  if (designLegible) {
    return {{system.buttonText, kSilver}, {kRed, kSilver}, {kRed, system.window}};
  }
  return {{system.buttonText, system.buttonFace},
          {legibleRed(system.buttonFace, kSmallRedContrast), system.buttonFace},
          {legibleRed(system.window), system.window}};
}

}  // namespace quorvane::look
