// The Linux program's command line, run as a user runs it: help, version, and what it does with
// an option it does not know. No display is needed for any of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

using test_support::runCommand;

// Without a display, so that nothing here can open a window by mistake.
const test_support::EnvironmentChanges kNoDisplay = {
    {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};

test_support::CommandRun quorvane(const std::vector<std::string>& arguments) {
  return runCommand(QUORVANE_PATH, arguments, kNoDisplay);
}

TEST(CommandLine, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const auto help = quorvane({option});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--platform"), std::string::npos) << "Qt's options only with --help-all";
    EXPECT_EQ(help.err, "");
  }
  const auto all = quorvane({"--help-all"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("--platform <name[:options]>"), std::string::npos) << all.out;

  for (const char* option : {"--version", "-v"}) {
    const auto version = quorvane({option});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorvane " QUORVANE_VERSION "\n");
  }
}

TEST(CommandLine, WhatItDoesNotKnowIsAUsageMistake) {
  struct Case {
    std::vector<std::string> arguments;
    const char* complaint;
  };
  const Case cases[] = {
      {{"--anything-unknown"}, "quorvane: Unknown option 'anything-unknown'."},
      {{"-x"}, "quorvane: Unknown option 'x'."},
      {{"--version=3"}, "quorvane: Unexpected value after '--version'."},
      {{"stray"}, "quorvane: Unexpected argument 'stray'."},
      {{"--platform"}, "quorvane: Missing value after '--platform'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const auto run = quorvane(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.complaint, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Usage: "), std::string::npos) << "the usage follows: " << run.err;
  }
}

TEST(CommandLine, QtsOwnOptionsAreLeftToTheWindow) {
  // Accepted, so the program goes on to look for a display and, finding none, says so.
  const auto run = quorvane({"-style", "fusion", "-reverse"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no display found"), std::string::npos) << run.err;
}

}  // namespace
