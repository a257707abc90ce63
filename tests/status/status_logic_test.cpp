// Decoding the status bytes and the texts the panel shows, without a window.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "serial_number_cases.h"
#include "status/help_text.h"
#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"
#include "status/window_layout.h"

using namespace quorvane;

namespace {

// The rows pin the bit layout. The low three bits of byte0 are the top of the 11-bit width count
// and byte1 is the rest, so 0x07/0xFF gives 0x7FF = 2047. Bits 3-6 of byte0 are the width code,
// bit 4 is power off and bit 7 is warming up. Bit 4 belongs to the code too: 0x78 gives code 15
// with power off, while 0x68 gives code 13, whose bit of value 2 is clear, and stays Ready.
TEST(DecodeStatus, ReadsEveryFieldOfTheTwoBytes) {
  struct Case {
    std::uint8_t byte0, byte1;
    int widthCount, widthCode;
    bool powerOff, warmingUp;
    // The state is derived from the two flags, with power off tested ahead of warming: 0x90 sets
    // both and must come out as PowerOff.
    WarmUpState state;
  };
  const Case cases[] = {
      {0x00, 0x00, 0, 0, false, false, WarmUpState::Ready},         // no device
      {0x90, 0x00, 0, 2, true, true, WarmUpState::PowerOff},        // power off wins over warming
      {0x18, 0x00, 0, 3, true, false, WarmUpState::PowerOff},
      {0x07, 0xFF, 2047, 0, false, false, WarmUpState::Ready},
      {0x80, 0x7B, 123, 0, false, true, WarmUpState::Warming},
      {0x78, 0x00, 0, 15, true, false, WarmUpState::PowerOff},      // code 15 has the power bit
      {0x68, 0x05, 5, 13, false, false, WarmUpState::Ready},        // code 13 does not
      {0x68, 0x7B, 123, 13, false, false, WarmUpState::Ready},
      {0x80, 0x05, 5, 0, false, true, WarmUpState::Warming},
      {0xFF, 0xFF, 2047, 15, true, true, WarmUpState::PowerOff},
  };
  for (const Case& c : cases) {
    // The bytes are converted to int because a std::uint8_t would be streamed as a character, not
    // as a hex number.
    SCOPED_TRACE(testing::Message() << std::hex << int{c.byte0} << "/" << int{c.byte1});
    const InstrumentStatus status = decodeStatus(c.byte0, c.byte1);
    EXPECT_EQ(status.widthCount, c.widthCount);
    EXPECT_EQ(status.widthCode, c.widthCode);
    EXPECT_EQ(status.powerOff, c.powerOff);
    EXPECT_EQ(status.warmingUp, c.warmingUp);
    EXPECT_EQ(warmUpStateOf(status), c.state);
  }
}

// One count is 0.01 uS, so the third decimal is always 0: 123 counts are 1.230. The separator is a
// string rather than a char, since a locale's decimal point may take several bytes.
TEST(FormatWidth, ShowsMicrosecondsWithThreeDecimals) {
  EXPECT_EQ(formatWidth(0, "."), "0.000uS");
  EXPECT_EQ(formatWidth(5, "."), "0.050uS");
  EXPECT_EQ(formatWidth(123, "."), "1.230uS");
  EXPECT_EQ(formatWidth(2047, "."), "20.470uS");
  EXPECT_EQ(formatWidth(123, ","), "1,230uS");
  EXPECT_EQ(formatWidth(2047, "\u066B"), "20\u066B470uS") << "a multi-byte separator";
}

// 0 to 2047 is every value the 11-bit count can hold, so this compares all possible readings with
// printf's rounding.
TEST(FormatWidth, AgreesWithFloatingPointFormattingOverTheWholeRange) {
  for (int count = 0; count <= 2047; ++count) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.3fuS", count * 0.01);
    // ASSERT stops at the first count that differs, which keeps a systematic error from printing
    // up to 2048 failures.
    ASSERT_EQ(formatWidth(count, "."), expected) << count;
  }
}

TEST(FormatWidthCode, IsOneUpperCaseHexDigit) {
  const char* expected[] = {"0x0", "0x1", "0x2", "0x3", "0x4", "0x5", "0x6", "0x7",
                            "0x8", "0x9", "0xA", "0xB", "0xC", "0xD", "0xE", "0xF"};
  for (int code = 0; code < 16; ++code) {
    EXPECT_EQ(formatWidthCode(code), expected[code]);
  }
}

TEST(WarmUpCountdown, CountsDownFrom86AndRoundsDown) {
  const double start = 5000.25;
  EXPECT_EQ(warmUpCaption("Warming up...", warmUpRemaining(start, start)), "Warming up... 86");
  // Starts of different size and fraction guard against floating-point error: if the remainder
  // came out a hair below 86 at the very start, rounding down would show 85.
  for (const double at : {500.3, 0.1, 86400.7, 1e6 + 0.3}) {
    EXPECT_EQ(warmUpCaption("Warming up...", warmUpRemaining(at, at)), "Warming up... 86") << at;
  }
  // 85.9 s remain, which rounds down to 85, so 86 is on show only for an instant. Likewise 0.5 s
  // remaining shows 0.
  EXPECT_EQ(warmUpCaption("Warming up...", warmUpRemaining(start, start + 0.1)), "Warming up... 85");
  EXPECT_EQ(warmUpCaption("Warming up...", warmUpRemaining(start, start + 85.5)), "Warming up... 0");
  EXPECT_FALSE(warmUpRemaining(start, start + 86) > 0) << "at 86 s the caption stays as it is";
}

// "Warming up..." is exactly 13 characters. Cutting there drops the old number, so the caption can
// be fed back in at each tick without numbers piling up, also when the count goes from two digits
// to one.
TEST(WarmUpCountdown, KeepsOnlyTheFirst13CharactersOfTheCurrentCaption) {
  EXPECT_EQ(warmUpCaption("Warming up... 86", 42.7), "Warming up... 42");
  EXPECT_EQ(warmUpCaption("Warming up... 9", 8.0), "Warming up... 8");
}

TEST(SerialNumber, IsAssembledLittleEndianAsAnUnsigned32BitNumber) {
  for (const test_support::SerialNumberCase& c : test_support::kSerialNumberCases) {
    USBReply reply{};
    std::copy(c.bytes.begin(), c.bytes.end(), reply.Bytes.begin());
    // Written after the copy, so a nonzero byte follows the number: an assembly that read past
    // byte 3 would change the caption.
    reply.Bytes[4] = 0xEE;  // bytes 4-7 are not part of the number
    EXPECT_EQ(serialNumberCaption(assembleSerialNumber(reply)), c.caption);
    EXPECT_EQ(deviceAnswered(assembleSerialNumber(reply)), c.answered) << c.caption;
  }
}

TEST(WindowLayout, TheLoadedWindowShowsThePowerLabelButNotTheWarmUpLabelsDesignedStrip) {
  const int clientHeight = layout::clientHeight(layout::kLoadedPlaces.formMain.height);
  EXPECT_GE(clientHeight, layout::toPixels(layout::kLblPower.top + layout::kLblPower.height));
  // Equality is allowed because pixel rows run from 0 to clientHeight - 1, so a label starting at
  // clientHeight is already out of view.
  EXPECT_LE(clientHeight, layout::toPixels(layout::kLblWarmingUp.top));
  EXPECT_GE(layout::clientWidth(layout::kFormMain.width),
            layout::toPixels(layout::kFrmCh.left + layout::kFrmCh.width));
}

TEST(WindowLayout, LoadingMovesTheWarmUpLabelIntoThePowerLabelsPlaceAndShortensOnlyTheWindow) {
  constexpr auto same = [](const layout::TwipsRect& a, const layout::TwipsRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
  };
  EXPECT_TRUE(same(layout::kDesignedPlaces.formMain, layout::kFormMain));
  EXPECT_TRUE(same(layout::kDesignedPlaces.lblWarmingUp, layout::kLblWarmingUp));

  const layout::MovedPlaces& loaded = layout::kLoadedPlaces;
  EXPECT_EQ(loaded.lblWarmingUp.top, 1050);
  EXPECT_EQ(loaded.lblWarmingUp.top, layout::kLblPower.top);
  EXPECT_EQ(loaded.lblWarmingUp.left, layout::kLblWarmingUp.left);
  EXPECT_EQ(loaded.lblWarmingUp.width, layout::kLblWarmingUp.width);
  EXPECT_EQ(loaded.lblWarmingUp.height, layout::kLblWarmingUp.height);
  EXPECT_EQ(loaded.formMain.height, 1900);
  // The height is set to 0 on both sides so that same() compares just the left, top and width,
  // which loading must leave alone.
  EXPECT_TRUE(same({loaded.formMain.left, loaded.formMain.top, loaded.formMain.width, 0},
                   {layout::kFormMain.left, layout::kFormMain.top, layout::kFormMain.width, 0}));
}

// Descriptions start after a two-space indent, the longest name and two more spaces. With "-a"
// that is column 6, and the 74 characters of text end at exactly 80; "-ab" shifts them to 81, so
// the last word wraps to the same indent.
TEST(HelpText, ListsEachOptionBesideTheLongestNamesWrappedAt80Columns) {
  struct Case {
    const char* what;
    std::vector<help::OptionText> options;
    std::string listing;
  };
  // Declared ahead of the cases, which take a pointer into it, so the pointer stays valid while
  // they are used.
  const std::string longWord(90, 'x');
  const Case cases[] = {
      {"the Windows program's options",
       {{"-?, -h, --help", help::kHelpDescription},
        {"-v, --version", help::kVersionDescription},
        {"--check", help::kCheckDescription}},
       "  -?, -h, --help  Displays help on commandline options.\n"
       "  -v, --version   Displays version information.\n"
       "  --check         Walks the road the panel takes to the instrument once\n"
       "                  (registry, device, status, serial number), prints each step\n"
       "                  and its result, and exits.\n"},
      {"a line of exactly 80 columns stays one line",
       {{"-a", "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo"}},
       "  -a  aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo\n"},
      {"one column more wraps its last word",
       {{"-ab", "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo"}},
       "  -ab  aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn\n"
       "       oooo\n"},
      {"a word longer than a line has a line of its own, and no empty one before it",
       {{"-l", longWord.c_str()}},
       "  -l  " + longWord + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(help::optionListing(c.options), c.listing) << c.what;
  }
}

TEST(HelpText, DescribesThePanelInLinesThatFitAndNamesWhereTheDevicePathComesFrom) {
  struct Case {
    help::Registry registry;
    const char* devicePathFrom;
  };
  for (const Case& c : {Case{help::Registry::File, "$QUORVANE_REGISTRY"}, Case{help::Registry::System, "DeviceName"}}) {
    const std::string text = help::description(c.registry);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // starts-with test.
    EXPECT_EQ(text.rfind("Shows the pulse instrument's status in an always-on-top panel. Escape ends it.\n", 0), 0u);
    EXPECT_NE(text.find(c.devicePathFrom), std::string::npos) << text;
    std::istringstream lines(text);
    // The size counts bytes, which equals columns as long as the text is plain ASCII; getline has
    // already removed the newline.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(HelpText, SaysExit2ForNoDisplayOnlyWhereThePanelNeedsOne) {
  // Left without a final newline because the two variants end differently: one goes on with the
  // display clause, the other stops here.
  const std::string statuses =
      "Exit status:\n"
      "  0  the panel ended, or another panel runs; with --check, the instrument answers\n"
      "  1  the panel cannot get a thread or file descriptors it needs, its output could\n"
      "     not be written, or --check itself failed\n"
      "  2  a mistake on the command line";
  EXPECT_EQ(help::panelExitStatusHelp(true), statuses + ", or no display for the panel\n");
  EXPECT_EQ(help::panelExitStatusHelp(false), statuses + "\n");
}

}  // namespace
