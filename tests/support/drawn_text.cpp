#include "drawn_text.h"

#include <map>
#include <tuple>

#include "status/panel_colors.h"

namespace test_support {

namespace {

using quorvane::look::Rgb;

// Anti-aliased edges blend text into the background; a colour seen this often is a stroke's own.
constexpr int kSolidStroke = 3;
// Below this a pixel is the background's, give or take a rendering's rounding.
constexpr double kInk = 1.15;

auto key(Rgb c) { return std::make_tuple(c.red, c.green, c.blue); }

}  // namespace

DrawnText measureDrawnText(const std::function<Rgb(int x, int y)>& pixel, PixelRect area) {
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>, int> counts;
  for (int y = area.top; y < area.top + area.height; ++y) {
    for (int x = area.left; x < area.left + area.width; ++x) ++counts[key(pixel(x, y))];
  }
  DrawnText drawn;
  if (counts.empty()) return drawn;
  int most = 0;
  for (const auto& [colour, count] : counts) {
    if (count > most) {
      most = count;
      drawn.background = {std::get<0>(colour), std::get<1>(colour), std::get<2>(colour)};
    }
  }
  drawn.text = drawn.background;
  for (const auto& [colour, count] : counts) {
    const Rgb c{std::get<0>(colour), std::get<1>(colour), std::get<2>(colour)};
    const double contrast = quorvane::look::contrastRatio(c, drawn.background);
    if (count >= kSolidStroke && contrast > drawn.contrast) {
      drawn.contrast = contrast;
      drawn.text = c;
    }
  }
  for (int y = area.top; y < area.top + area.height; ++y) {
    for (int x = area.left; x < area.left + area.width; ++x) {
      if (quorvane::look::contrastRatio(pixel(x, y), drawn.background) >= kInk) {
        ++drawn.inkPixels;
        if (x > drawn.inkRight) drawn.inkRight = x;
      }
    }
  }
  return drawn;
}

}  // namespace test_support
