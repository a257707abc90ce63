// The Windows program's command line: the same options, exits and complaints as the Linux
// program's (whose parser is Qt's).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/win32/command_line.h"

namespace {

using quorvane::win32::parseCommandLine;
using quorvane::win32::Request;

TEST(CommandLine, OptionsAndMistakes) {
  struct Case {
    std::vector<std::string> arguments;
    Request request;
    // Requests that are not mistakes leave this out, and the comparison below then requires an
    // empty complaint from the parser too.
    const char* complaint = "";
  };
  // The rows with two arguments fix the precedence: a mistake beats Help, Help beats Version, and
  // Version beats Check. The option --check-steps is known only when it stands alone; beside
  // --check it is reported as unknown. After "--" everything is a plain argument, so even --help
  // is then unexpected.
  const Case cases[] = {
      {{}, Request::ShowPanel},
      {{"--help"}, Request::Help},
      {{"-h"}, Request::Help},
      {{"-?"}, Request::Help},
      {{"-help"}, Request::Help},
      {{"--help-all"}, Request::Help},
      {{"--version"}, Request::Version},
      {{"-v"}, Request::Version},
      {{"--version", "--help"}, Request::Help},
      {{"--check"}, Request::Check},
      {{"-check"}, Request::Check},
      {{"--check", "--version"}, Request::Version},
      {{"--check-steps"}, Request::CheckSteps},
      {{"--check-steps", "--check"}, Request::Mistake, "Unknown option 'check-steps'."},
      {{"--"}, Request::ShowPanel},
      {{"--anything-unknown"}, Request::Mistake, "Unknown option 'anything-unknown'."},
      {{"--help", "-x"}, Request::Mistake, "Unknown option 'x'."},
      {{"--version=3"}, Request::Mistake, "Unexpected value after '--version'."},
      {{"stray"}, Request::Mistake, "Unexpected argument 'stray'."},
      {{"-"}, Request::Mistake, "Unexpected argument '-'."},
      {{"--", "--help"}, Request::Mistake, "Unexpected argument '--help'."},
      {{"/?"}, Request::Mistake, "Unexpected argument '/?'."},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joins the arguments into a label for failures, such as "--check --version "; the row without
    // arguments gives an empty one.
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const auto parsed = parseCommandLine(c.arguments);
    EXPECT_EQ(parsed.request, c.request);
    EXPECT_EQ(parsed.complaint, c.complaint);
  }
}

TEST(CommandLine, UsageNamesEveryOption) {
  const std::string usage = quorvane::win32::usageText();
  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins.
  EXPECT_EQ(usage.rfind("Usage: quorvane [options]\n", 0), 0u);
  // These may stand anywhere in the text. The last one ties exit status 4 to its meaning, spacing
  // included.
  for (const char* option : {"--help", "--version", "--check", "Exit status:", "  4  --check stopped at the device"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
