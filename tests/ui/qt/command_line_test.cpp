// The Linux program's command line, run as a user runs it: help, version, --check, and what it
// does with an option it does not know. No display is needed for any of them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "simulated_driver.h"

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
    EXPECT_NE(help.out.find("--check"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\nExit status:\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("  5  --check stopped at the read"), std::string::npos) << help.out;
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

// A stale remote session's DISPLAY, naming a server that is gone: the same plain words as no display
// at all and status 2, not Qt's abort with its list of plugins; the value itself shown escaped.
TEST(CommandLine, ADisplayThatDoesNotAnswerIsSaidPlainly) {
  for (const std::string& display : {std::string(":4711"), std::string(":4712\x1B[31m")}) {
    SCOPED_TRACE(display);
    const auto run = runCommand(QUORVANE_PATH, {},
                                {{"DISPLAY", display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("quorvane: cannot open the display (DISPLAY=:471"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("xvfb-run -a quorvane"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("platform plugin"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << "no raw escape from the environment";
  }
}

// A minimal system, a service or `env -i` names no locale, or one that is not UTF-8: the panel's
// help, version, usage mistakes, start-up failure and check read exactly as under a UTF-8 one, with
// nothing of Qt's before them.
TEST(CommandLine, WhatItPrintsIsTheSameUnderALocaleThatIsNotUtf8) {
  test_support::SimulatedDriver driver;
  struct Locale {
    const char* what;
    test_support::EnvironmentChanges variables;
  };
  const Locale locales[] = {
      {"no locale named", {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}},
      {"LANG=C", {{"LANG", "C"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}}},
      {"LC_ALL=POSIX over a UTF-8 LANG", {{"LANG", "C.UTF-8"}, {"LC_ALL", "POSIX"}, {"LC_CTYPE", std::nullopt}}},
      {"a locale that is not installed", {{"LANG", std::nullopt}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", "no_SUCH.UTF-8"}}},
  };
  // The check's figures of speed vary from run to run.
  const auto withoutFigures = [](const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9.]+ ms each"), "N ms each");
  };
  const std::vector<std::string> runs[] = {{"--help"}, {"--version"}, {"--unknown"}, {}, {"--check"}};
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments.empty() ? "(a display that does not answer)" : arguments.front());
    auto environment = kNoDisplay;
    if (arguments.empty()) environment.emplace_back("DISPLAY", ":4711");
    environment.emplace_back("QUORVANE_REGISTRY", driver.registryPath().string());
    auto inUtf8 = environment;
    inUtf8.insert(inUtf8.end(), {{"LANG", "C.UTF-8"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}});
    const auto expected = runCommand(QUORVANE_PATH, arguments, inUtf8);
    for (const Locale& locale : locales) {
      SCOPED_TRACE(locale.what);
      auto changes = environment;
      changes.insert(changes.end(), locale.variables.begin(), locale.variables.end());
      const auto run = runCommand(QUORVANE_PATH, arguments, changes);
      EXPECT_EQ(run.status, expected.status);
      EXPECT_EQ(withoutFigures(run.out), withoutFigures(expected.out));
      EXPECT_EQ(run.err, expected.err);
    }
  }
}

// The check's own cases are in tests/check; here, that the program runs it, prints its report on
// standard output and ends with its status, with no display.
TEST(CommandLine, CheckReportsOnStandardOutputAndExitsWithTheFailingStepsStatus) {
  test_support::SimulatedDriver driver;
  auto environment = kNoDisplay;
  environment.emplace_back("QUORVANE_REGISTRY", driver.registryPath().string());
  const auto answers = runCommand(QUORVANE_PATH, {"--check"}, environment);
  EXPECT_EQ(answers.status, 0) << answers.out << answers.err;
  EXPECT_NE(answers.out.find("\nserial     USB s/n: 123\nok         the instrument answers"), std::string::npos)
      << answers.out;
  EXPECT_EQ(answers.err, "");

  driver.control("unplug");
  const auto unplugged = runCommand(QUORVANE_PATH, {"-check"}, environment);
  EXPECT_EQ(unplugged.status, 4) << unplugged.out << unplugged.err;
  EXPECT_NE(unplugged.out.find("\ndevice     failed: cannot open "), std::string::npos) << unplugged.out;
}

}  // namespace
