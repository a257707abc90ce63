// The panel's core, as both front ends use it, without a window: one panel per user, what it says
// when no lock can be held, Escape, and the order it ends in. The lock is the platform's own, in a
// directory of the test's.
#include "status/panel_core.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "manual_clock.h"
#include "temp_dir.h"

namespace {

using quorvane::PanelCore;

class PanelCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("QUORVANE_LOCK_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("QUORVANE_LOCK_DIR"); }

  // A core on a clock the test holds, whose words go to `said`.
  std::unique_ptr<PanelCore> makeCore() {
    PanelCore::Options options;
    options.clock = std::make_shared<test_support::ManualClock>();
    options.instanceName = "panel";
    options.say = [this](std::string_view text) { said.emplace_back(text); };
    return std::make_unique<PanelCore>(options, [] {});
  }

  test_support::TempDir dir;
  std::vector<std::string> said;
};

TEST_F(PanelCoreTest, OnePanelPerUserAndTheLockGoesOnlyAfterTheWindow) {
  auto first = makeCore();
  ASSERT_TRUE(first->claimInstance());
  auto second = makeCore();
  EXPECT_FALSE(second->claimInstance()) << "another panel runs";

  bool lockHeldWhileTheWindowWent = false;
  int windowClosed = 0;
  EXPECT_TRUE(first->end([&] {
    ++windowClosed;
    lockHeldWhileTheWindowWent = !makeCore()->claimInstance();
  }));
  EXPECT_TRUE(lockHeldWhileTheWindowWent) << "the window goes first, then the lock";
  EXPECT_TRUE(first->ending());
  EXPECT_TRUE(makeCore()->claimInstance()) << "a new panel starts once the lock has gone";

  EXPECT_FALSE(first->end([&] { ++windowClosed; })) << "a second end does nothing";
  EXPECT_EQ(windowClosed, 1);
  EXPECT_TRUE(said.empty());
}

TEST_F(PanelCoreTest, EscapeEndsThePanelAndEveryOtherKeyIsIgnored) {
  auto core = makeCore();
  ASSERT_TRUE(core->claimInstance());
  int windowClosed = 0;
  for (const int key : {13, 32, int{'a'}, int{'Q'}, 0, 255}) {
    EXPECT_FALSE(core->keyPressed(key, [&] { ++windowClosed; })) << key;
  }
  EXPECT_FALSE(core->ending());
  EXPECT_TRUE(core->keyPressed(PanelCore::kKeyEscape, [&] { ++windowClosed; }));
  EXPECT_EQ(windowClosed, 1);
  EXPECT_TRUE(core->ending());
}

// Where no lock can be kept, the panel runs anyway, and says so once, naming where it looked, with
// whatever that place's name holds shown harmlessly.
TEST_F(PanelCoreTest, WithNowhereToKeepTheLockThePanelRunsAndSaysSoOnce) {
  const std::filesystem::path place = dir.path() / "not\x1B[31ma-directory";
  std::ofstream(place) << "a file where the lock's directory should be";
  ::setenv("QUORVANE_LOCK_DIR", place.c_str(), 1);
  auto core = makeCore();
  EXPECT_TRUE(core->claimInstance());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "quorvane: nowhere to keep the lock that allows one panel per user (" +
                         (dir.path() / "not\\x1B[31ma-directory").string() +
                         "); this panel runs, but would not stop a second one\n");
  EXPECT_TRUE(makeCore()->claimInstance()) << "nor would it stop a second one";
}

}  // namespace
