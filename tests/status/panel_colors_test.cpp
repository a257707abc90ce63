// Which colours the labels take in each theme, from the theme's own colours.
#include <gtest/gtest.h>

#include <cstdio>

#include "status/panel_colors.h"

using namespace quorvane::look;

namespace {

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

std::string hex(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

TEST(ContrastRatio, IsWcagsOnKnownPairs) {
  struct Case {
    Rgb a, b;
    double ratio;
  };
  const Case cases[] = {
      {kBlack, kWhite, 21.0},
      {kWhite, kBlack, 21.0},       // either way round
      {kSilver, kSilver, 1.0},
      {kRed, kSilver, 2.20},        // the design's warning
      {kWhite, kSilver, 1.82},      // high-contrast black's button text on silver
      {kBlack, kSilver, 11.54},
      {kRed, kBlack, 5.25},
      {{0x77, 0x77, 0x77}, kWhite, 4.48},  // the grey just short of 4.5:1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.a) + " on " + hex(c.b));
    EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.005);
  }
}

TEST(LegibleRed, KeepsRedWhereItStandsOutAndShiftsItLeastWhereNot) {
  struct Case {
    Rgb background;
    Rgb red;
  };
  const Case cases[] = {
      {kBlack, kRed},                 // 5.25:1
      {{0x35, 0x35, 0x35}, kRed},     // Adwaita-Dark's window, 3.07:1
      {{0xef, 0xef, 0xef}, kRed},     // Fusion's light window, 3.48:1
      {{0x42, 0x42, 0x45}, {255, 73, 73}},   // qt6ct's "darker" button face: lightened
      {{0x37, 0x37, 0x37}, {255, 9, 9}},   // Adwaita-Dark's button face
      {kSilver, {213, 0, 0}},         // a light background: darkened
      {{0x77, 0x77, 0x77}, {101, 0, 0}},      // mid grey, where black stands out more
  };
  // The serial label's small warning asks more.
  EXPECT_EQ(hex(legibleRed({0x37, 0x37, 0x37}, kSmallRedContrast)), "#ff4545");
  EXPECT_EQ(hex(legibleRed(kBlack, kSmallRedContrast)), hex(kRed));
  for (const Case& c : cases) {
    SCOPED_TRACE("on " + hex(c.background));
    const Rgb red = legibleRed(c.background);
    EXPECT_EQ(hex(red), hex(c.red));
    EXPECT_GE(contrastRatio(red, c.background), kLargeTextContrast);
    EXPECT_GT(red.red, red.green) << "still red";
    EXPECT_EQ(red.green, red.blue);
  }
}

TEST(PanelColors, DesignsColoursInLightThemesTheSystemsPairWhereTheyAreNotLegible) {
  struct Case {
    const char* theme;
    SystemColors system;
    PanelColors expected;
  };
  // Real themes' colours: window, button face, button text, highlight, highlight text.
  const SystemColors fusion{{0xef, 0xef, 0xef}, {0xef, 0xef, 0xef}, kBlack, {0x30, 0x8c, 0xc6}, kWhite};
  const SystemColors adwaita{{0xf6, 0xf5, 0xf4}, {0xf6, 0xf5, 0xf4}, {0x2e, 0x34, 0x36}, {0x35, 0x84, 0xe4}, kWhite};
  const SystemColors adwaitaDark{{0x35, 0x35, 0x35}, {0x37, 0x37, 0x37}, {0xee, 0xee, 0xec}, {0x15, 0x53, 0x9e},
                                 kWhite};
  const SystemColors qt6ctDarker{{0x22, 0x20, 0x20}, {0x42, 0x42, 0x45}, kWhite, {0x12, 0x60, 0x8a},
                                 {0xf9, 0xf9, 0xf9}};
  const SystemColors highContrastInverse{{0x30, 0x30, 0x30}, {0x32, 0x32, 0x32}, {0xf3, 0xf3, 0xf1},
                                         {0x0f, 0x3b, 0x71}, kWhite};
  const SystemColors windowsDefault{{0xf0, 0xf0, 0xf0}, {0xf0, 0xf0, 0xf0}, kBlack, {0x00, 0x78, 0xd7}, kWhite};
  // Windows' high contrast black, with its flag; and the same colours with the flag off, as a
  // system that reports none gives them.
  SystemColors windowsBlack{kBlack, kBlack, kWhite, {0x1a, 0xeb, 0xff}, kBlack, true};
  SystemColors windowsBlackUnflagged = windowsBlack;
  windowsBlackUnflagged.highContrast = false;
  SystemColors windowsWhite{kWhite, kWhite, kBlack, {0x37, 0x00, 0x6e}, kWhite, true};
  // A theme whose own pair is worse than the design's: the design's stays.
  const SystemColors poorOwnPair{{0x90, 0x90, 0x90}, {0x90, 0x90, 0x90}, {0x60, 0x60, 0x60}, kBlack, kWhite};

  const Case cases[] = {
      {"Fusion", fusion, {{kBlack, kSilver}, {kRed, kSilver}, {kRed, fusion.window}}},
      {"Adwaita", adwaita, {{adwaita.buttonText, kSilver}, {kRed, kSilver}, {kRed, adwaita.window}}},
      {"Windows default", windowsDefault, {{kBlack, kSilver}, {kRed, kSilver}, {kRed, windowsDefault.window}}},
      {"Adwaita-Dark", adwaitaDark,
       {{adwaitaDark.buttonText, adwaitaDark.buttonFace}, {legibleRed(adwaitaDark.buttonFace, 3.5), adwaitaDark.buttonFace},
        {kRed, adwaitaDark.window}}},
      {"qt6ct darker", qt6ctDarker,
       {{kWhite, qt6ctDarker.buttonFace}, {legibleRed(qt6ctDarker.buttonFace, 3.5), qt6ctDarker.buttonFace},
        {kRed, qt6ctDarker.window}}},
      {"Adwaita-HighContrastInverse", highContrastInverse,
       {{highContrastInverse.buttonText, highContrastInverse.buttonFace},
        {legibleRed(highContrastInverse.buttonFace, 3.5), highContrastInverse.buttonFace},
        {legibleRed(highContrastInverse.window), highContrastInverse.window}}},
      {"Windows high contrast black", windowsBlack,
       {{kWhite, kBlack}, {kBlack, {0x1a, 0xeb, 0xff}}, {kBlack, {0x1a, 0xeb, 0xff}}}},
      {"high contrast black, no flag", windowsBlackUnflagged, {{kWhite, kBlack}, {kRed, kBlack}, {kRed, kBlack}}},
      {"Windows high contrast white", windowsWhite,
       {{kBlack, kWhite}, {kWhite, {0x37, 0x00, 0x6e}}, {kWhite, {0x37, 0x00, 0x6e}}}},
      {"own pair worse", poorOwnPair, {{poorOwnPair.buttonText, kSilver}, {kRed, kSilver}, {kRed, poorOwnPair.window}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    const PanelColors colors = panelColors(c.system);
    EXPECT_EQ(hex(colors.serial.text) + " on " + hex(colors.serial.background),
              hex(c.expected.serial.text) + " on " + hex(c.expected.serial.background));
    EXPECT_EQ(hex(colors.serialWarning.text) + " on " + hex(colors.serialWarning.background),
              hex(c.expected.serialWarning.text) + " on " + hex(c.expected.serialWarning.background));
    EXPECT_EQ(hex(colors.status.text) + " on " + hex(colors.status.background),
              hex(c.expected.status.text) + " on " + hex(c.expected.status.background));
    if (c.system.highContrast) continue;
    // Off high contrast, the serial label is legible wherever the theme allows it, and each red
    // text is red and stands out from what is behind it.
    if (contrastRatio(c.system.buttonText, c.system.buttonFace) >= kNormalTextContrast) {
      EXPECT_GE(contrastRatio(colors.serial.text, colors.serial.background), kNormalTextContrast);
    }
    EXPECT_EQ(colors.serialWarning.text.red, 255);
    EXPECT_EQ(colors.status.text.red, 255);
    if (!(colors.serial.background == kSilver)) {
      EXPECT_GE(contrastRatio(colors.serialWarning.text, colors.serialWarning.background), kSmallRedContrast);
      EXPECT_GE(contrastRatio(colors.status.text, colors.status.background), kLargeTextContrast);
    }
  }
}

}  // namespace
