// The words of `quorvane --check`, without a device: lines, quoting, the status bytes in the
// panel's texts, the exit statuses and the causes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "check/check_text.h"
#include "check/panel_after.h"
#include "platform/win_api.h"
#include "status/help_text.h"

namespace {

using namespace quorvane::check;
using quorvane::shownText;
using quorvane::USBReply;

// These tests pin the exact wording of the check's report by calling its text functions directly
// with fixed values. Labels, escaping and quoting come first, then the summaries of replies, and
// last the causes and endings printed for a failed step. Whole strings are compared where the
// layout matters; the longer explanations are searched for a telling phrase, so the rest of their
// wording may change.
TEST(CheckText, LinesKeepTheirLabelsInOneColumn) {
  EXPECT_EQ(reportLine("read", "status 00 00"), "read       status 00 00\n");
  EXPECT_EQ(reportLine("registry", "x"), "registry   x\n");
  EXPECT_EQ(reportLine("", "error 2"), "           error 2\n");
  // The label column is 11 characters wide: "read" gets 7 spaces. This label has 16, so it is
  // neither cut nor given a space before the text.
  EXPECT_EQ(reportLine("a-label-too-long", "x"), "a-label-too-longx\n");
}

// Whatever a path, a value or the system's words hold, a report line stays one line of plain
// text: controls, separators, direction overrides and bytes that are not UTF-8 show as \xNN.
TEST(CheckText, OutsideTextCannotDriveTheTerminalOrForgeALine) {
  struct Case {
    const char* what;
    std::string text;
    const char* shown;
  };
  // A bad or unsafe sequence is escaped byte by byte, while printable UTF-8 passes unchanged. The
  // literals are split after \x07 and \x9B because a hex escape would otherwise swallow the
  // following "b" or "31". The NUL row passes its length of 3, or the string would end at the NUL.
  const Case cases[] = {
      {"plain ASCII", "/home/lab/registry.reg", "/home/lab/registry.reg"},
      {"printable UTF-8", "/home/M\xC3\xBCller/\xE6\x97\xA5.reg", "/home/M\xC3\xBCller/\xE6\x97\xA5.reg"},
      {"ESC", "reg-\x1B[31mx", R"(reg-\x1B[31mx)"},
      {"BEL", "a\x07" "b", R"(a\x07b)"},
      {"newline and a forged line", "x\nok         the instrument answers", R"(x\x0Aok         the instrument answers)"},
      {"carriage return", "x\ry", R"(x\x0Dy)"},
      {"DEL", "x\x7Fy", R"(x\x7Fy)"},
      {"0xFF", "x\xFFy", R"(x\xFFy)"},
      {"a C1 control (CSI)", "x\xC2\x9B" "31m", R"(x\xC2\x9B31m)"},
      {"a right-to-left override", "x\xE2\x80\xAEy", R"(x\xE2\x80\xAEy)"},
      {"a line separator", "x\xE2\x80\xA8y", R"(x\xE2\x80\xA8y)"},
      {"an overlong slash", "x\xC0\xAFy", R"(x\xC0\xAFy)"},
      {"a surrogate", "x\xED\xA0\x80y", R"(x\xED\xA0\x80y)"},
      {"a cut sequence at the end", "x\xE2\x82", R"(x\xE2\x82)"},
      {"a NUL", std::string("x\0y", 3), R"(x\x00y)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shownText(c.text), c.shown) << c.what;
    EXPECT_EQ(reportLine("registry", c.text), std::string("registry   ") + c.shown + "\n") << c.what;
  }
}

TEST(CheckText, ADeviceNameThatIsNoPathIsNamedForWhatItIs) {
  // Type 0 gives the same words as an empty REG_SZ. A type without words of its own, such as 42,
  // is reported by its number.
  EXPECT_EQ(deviceNameProblem(0), "DeviceName is empty");
  EXPECT_EQ(deviceNameProblem(REG_SZ), "DeviceName is empty");
  EXPECT_EQ(deviceNameProblem(REG_DWORD), "DeviceName is a DWORD, not a string");
  EXPECT_EQ(deviceNameProblem(REG_BINARY), "DeviceName is binary data, not a string");
  EXPECT_EQ(deviceNameProblem(42), "DeviceName is a value of type 42, not a string");
  EXPECT_NE(deviceNameProblemCause(REG_DWORD).find("string value (REG_SZ)"), std::string::npos);
  EXPECT_NE(deviceNameProblemCause(0).find("names no device"), std::string::npos);
}

TEST(CheckText, QuotingShowsEveryByteForWhatItIs) {
  EXPECT_EQ(quotedText("/run/usbiods/usbiods0"), "\"/run/usbiods/usbiods0\"");
  EXPECT_EQ(quotedText(R"(\\.\USBIODS0)"), R"("\\.\USBIODS0")");
  EXPECT_EQ(quotedText(std::string("a\0b\tc\"\x7f\xc3\xa9", 9)), "\"a\\x00b\\x09c\\x22\\x7F\xc3\xa9\"");
  // Printable UTF-8 stays as it is; only controls and bytes that are not UTF-8 are escaped.
  EXPECT_EQ(quotedText("/run/\xC3\xA9\xE2\x82\xAC"), "\"/run/\xC3\xA9\xE2\x82\xAC\"");
  EXPECT_EQ(quotedText("/run/\xE9"), R"("/run/\xE9")");
  EXPECT_EQ(quotedText("\"\"x\""), R"("\x22\x22x\x22")");
  EXPECT_EQ(quotedText(""), "\"\"");

  EXPECT_EQ(plainOrQuoted("/run/usbiods/usbiods0"), "/run/usbiods/usbiods0");
  EXPECT_EQ(plainOrQuoted(R"(\\.\USBIODS0)"), R"(\\.\USBIODS0)");
  EXPECT_EQ(plainOrQuoted("/a b"), "\"/a b\"");
  EXPECT_EQ(plainOrQuoted(""), "\"\"");
}

TEST(CheckText, StatusBytesInThePanelsTexts) {
  struct Case {
    std::uint8_t byte0, byte1;
    const char* expected;
  };
  // The width is the low three bits of the first byte followed by the second byte, in steps of
  // 0.010: 07 FF is 0x7FF, or 2047, giving 20.470. The code is bits 3 to 6 of the first byte: 0x68
  // shifted right by 3 is 0xD. In 0x90 both the 0x80 of warming up and the 0x10 of power off are
  // set.
  const Case cases[] = {
      {0x68, 0x7B, "status 68 7B: width 1.230uS, code 0xD, ready"},
      {0x10, 0x00, "status 10 00: width 0.000uS, code 0x2, \"Power is off...\""},
      {0x80, 0x05, "status 80 05: width 0.050uS, code 0x0, \"Warming up...\""},
      {0x90, 0x00, "status 90 00: width 0.000uS, code 0x2, \"Power is off...\""},  // power off wins
      {0x07, 0xFF, "status 07 FF: width 20.470uS, code 0x0, ready"},
  };
  for (const Case& c : cases) {
    USBReply reply;
    reply.Bytes[0] = c.byte0;
    reply.Bytes[1] = c.byte1;
    EXPECT_EQ(statusSummary(reply), c.expected);
  }
}

TEST(CheckText, AnswerSummaryGivesTheTimePerCommand) {
  // The seconds are the total for all commands: 0.00062 s over 2 commands is 0.31 ms each. 12.3 ms
  // has one decimal where the small values have two.
  EXPECT_EQ(answerSummary(2, 0.00062), "the instrument answers (2 commands, 0.31 ms each)");
  EXPECT_EQ(answerSummary(2, 0.0246), "the instrument answers (2 commands, 12.3 ms each)");
  EXPECT_EQ(answerSummary(1, 0.0), "the instrument answers (1 command, 0.00 ms each)");
  // With no commands there is nothing to divide by, so the time reads 0.00 whatever the total is.
  EXPECT_EQ(answerSummary(0, 1.0), "the instrument answers (0 commands, 0.00 ms each)");
}

TEST(CheckText, EachStepHasItsOwnExitStatusAndNoneIsUsageOrSuccess) {
  std::set<int> statuses;
  for (const Step step : {Step::Registry, Step::Device, Step::Read, Step::Serial}) {
    const int status = exitStatusFor(step);
    EXPECT_NE(status, kExitAnswers);
    EXPECT_NE(status, quorvane::help::kExitUsage);
    EXPECT_TRUE(statuses.insert(status).second) << stepName(step);
    EXPECT_NE(exitStatusHelp().find("  " + std::to_string(status) + "  --check stopped at"), std::string::npos)
        << "the help documents " << status;
  }
  EXPECT_EQ(stepName(Step::Registry), "registry");
  EXPECT_EQ(stepName(Step::Serial), "serial");
}

TEST(CheckText, RegistryGapsNameTheKeyAndTheFileWhenThereIsOne) {
  EXPECT_EQ(fullParametersKey(), R"(HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Delcom\USBIODS\Parameters)");
  EXPECT_EQ(fullDriverKey(), R"(HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Delcom\USBIODS)");
  EXPECT_EQ(registryGapText(RegistryGap::NoDriverKey, "/etc/quorvane/registry.reg"),
            "no key " + fullDriverKey() + " in /etc/quorvane/registry.reg");
  EXPECT_EQ(registryGapText(RegistryGap::NoValue, "HKEY_LOCAL_MACHINE"),
            "no value DeviceName under " + fullParametersKey());
  // Counted in bytes, as the buffer is: 85 euro signs are 255 bytes and a NUL.
  EXPECT_EQ(registryGapText(RegistryGap::TooLong, "r.reg", 256),
            "DeviceName under " + fullParametersKey() +
                " in r.reg takes 256 bytes with its terminating NUL, and the panel reads it into a buffer of 255");
  EXPECT_NE(registryGapCause(RegistryGap::TooLong).find("at most 254 bytes"), std::string::npos);
  EXPECT_NE(registryGapCause(RegistryGap::NoDriverKey).find("not installed"), std::string::npos);
}

TEST(CheckText, CausesTellTheCommonFailuresApart) {
  EXPECT_NE(openCause(ERROR_FILE_NOT_FOUND).find("not running or not installed"), std::string::npos);
  EXPECT_NE(openCause(ERROR_ACCESS_DENIED).find("permission denied"), std::string::npos);
  EXPECT_NE(exchangeCause(ERROR_SEM_TIMEOUT).find("does not answer within 1 s"), std::string::npos);
  EXPECT_NE(exchangeCause(ERROR_GEN_FAILURE).find("not well formed"), std::string::npos);
  EXPECT_NE(exchangeCause(ERROR_BROKEN_PIPE).find("closed the connection"), std::string::npos);
  // An error number without an explanation of its own must still yield some text, or the report's
  // cause line would be blank.
  EXPECT_FALSE(openCause(9999).empty());
  EXPECT_FALSE(exchangeCause(9999).empty());
}

TEST(CheckText, AFailuresEndNamesTheStepAndItsStatus) {
  EXPECT_EQ(failureEnd(Step::Read, "why", "what"),
            "cause      why\npanel      what\nfailed     read (exit status 5)\n");
  // Zeros at the end of the fraction are dropped, so 1000 ms reads "1 s" and not "1.00 s".
  EXPECT_EQ(secondsText(kCommandWait), "1.25 s");
  EXPECT_EQ(secondsText(std::chrono::milliseconds(1000)), "1 s");
  EXPECT_NE(stuckCause(Step::Registry).find("file system"), std::string::npos);
  EXPECT_NE(stuckCause(Step::Read).find("hung"), std::string::npos);
}

// The panel line is the snapshot the status cycle's display rules make of the replies the check
// saw, in the panel's own texts: each control the commands decide, and only those.
TEST(CheckText, ThePanelLineIsWhatTheDisplayRulesMakeOfTheReplies) {
  const auto reply = [](std::uint8_t byte0, std::uint8_t byte1, std::uint8_t byte2 = 0) {
    USBReply r;
    r.Bytes[0] = byte0;
    r.Bytes[1] = byte1;
    r.Bytes[2] = byte2;
    return r;
  };
  struct Case {
    const char* what;
    CommandsSeen seen;
    const char* line;
  };
  const Case cases[] = {
      {"no device", {USBReply{}, USBReply{}, "No USB connection."},
       "shows \"Not connected to USB!\" in red, width 0.000uS, code 0x0; "
       "the serial label's hidden tag: \"No USB connection.\""},
      {"a hang: no answer within the bound", withoutAnswer(""),
       "shows \"Not connected to USB!\" in red, width 0.000uS, code 0x0"},
      {"a failed read, the serial number not seen", {std::nullopt, USBReply{}, ""}, "shows width 0.000uS, code 0x0"},
      {"a serial failure after a ready read", {USBReply{}, reply(0x68, 0x7B), ""},
       "shows \"Not connected to USB!\" in red, width 1.230uS, code 0xD"},
      {"warming up", {std::nullopt, reply(0x80, 0x05), ""}, "shows width 0.050uS, code 0x0, \"Warming up... 86\""},
      {"power off wins", {std::nullopt, reply(0x90, 0x00), ""}, "shows width 0.000uS, code 0x2, \"Power is off...\""},
      {"a serial number", {reply(0xEF, 0xBE), std::nullopt, ""}, "shows \"USB s/n: 48879\""},
  };
  for (const Case& c : cases) EXPECT_EQ(panelLine(c.seen), c.line) << c.what;
  EXPECT_EQ(errorLine(2, "The system cannot find the file specified."),
            "error 2: The system cannot find the file specified.");
}

// A DeviceName the panel opens all the same, but not as a plain string, is named on the registry
// line; the causes for an open that failed on the value say what the value holds.
TEST(CheckText, UnusualValuesAndTheirOpensAreNamedForWhatTheyAre) {
  EXPECT_EQ(deviceNameTypeNote(REG_SZ), "");
  EXPECT_EQ(deviceNameTypeNote(REG_MULTI_SZ), "a multi-string, not a string: the panel opens its bytes up to the first NUL as the path");
  EXPECT_EQ(deviceNameTypeNote(REG_BINARY), "binary data, not a string: the panel opens its bytes up to the first NUL as the path");
  EXPECT_NE(deviceNameTypeNote(REG_EXPAND_SZ).find("without expanding %VARIABLES%"), std::string::npos);
  EXPECT_NE(unexpandedCause().find("does not expand"), std::string::npos);
  EXPECT_EQ(ansiCause("\\\\.\\USB\xE2\x82\xAC", "\\\\.\\USB?").substr(0, 26), "DeviceName is \"\\\\.\\USB\xE2\x82\xAC\"");
  EXPECT_NE(ansiCause("a", "b").find("ANSI code page"), std::string::npos);
  // Every error of a path Windows cannot follow to a device is the not-found cause.
  for (const std::uint32_t error : {2u, 3u, 15u, 53u, 67u, 123u, 161u}) {
    EXPECT_EQ(openCause(error), openCause(ERROR_FILE_NOT_FOUND)) << error;
  }
}

}  // namespace
