// Where the desktop does not keep the panel above other windows, the panel says so once, in its
// own voice, and runs on.
#include "status/kept_above.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "manual_clock.h"
#include "status/panel_core.h"
#include "temp_dir.h"

namespace {

using quorvane::KeptAbove;
using quorvane::notKeptAboveText;

TEST(KeptAbove, TheWordsSayWhyAndWhatKeepsItAbove) {
  struct Case {
    KeptAbove why;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {KeptAbove::Yes, {}},
      {KeptAbove::NotApplicable, {}},
      {KeptAbove::WaylandWindow, {"it runs as a Wayland window", "XWayland", "QT_QPA_PLATFORM=xcb", "\"always on top\""}},
      {KeptAbove::NoWindowManager, {"no window manager runs on its X display", "_NET_WM_STATE_ABOVE"}},
      {KeptAbove::WindowManagerLacksAbove,
       {"its window manager does not offer the above state (_NET_WM_STATE_ABOVE)", "\"always on top\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.why));
    const std::string text = notKeptAboveText(c.why);
    if (c.said.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_EQ(text.rfind("quorvane: this desktop does not keep the panel above other windows: ", 0), 0u) << text;
    EXPECT_NE(text.find("The panel runs, but other windows can cover it."), std::string::npos) << text;
    for (const std::string& words : c.said) EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one paragraph: " << text;
  }
}

TEST(KeptAbove, ThePanelSaysItOnceAndOnlyWhenItIsNotKeptAbove) {
  test_support::TempDir dir;
  ::setenv("QUORVANE_LOCK_DIR", dir.path().c_str(), 1);
  std::vector<std::string> said;
  quorvane::PanelCore::Options options;
  options.clock = std::make_shared<test_support::ManualClock>();
  options.instanceName = "panel";
  options.say = [&](std::string_view text) { said.emplace_back(text); };
  quorvane::PanelCore core(options, [] {});
  ASSERT_TRUE(core.claimInstance());

  core.windowKeptAbove(KeptAbove::Yes);
  core.windowKeptAbove(KeptAbove::NotApplicable);
  EXPECT_TRUE(said.empty());
  core.windowKeptAbove(KeptAbove::WaylandWindow);
  core.windowKeptAbove(KeptAbove::WaylandWindow);
  core.windowKeptAbove(KeptAbove::WindowManagerLacksAbove);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said.front(), notKeptAboveText(KeptAbove::WaylandWindow));
  ::unsetenv("QUORVANE_LOCK_DIR");
}

}  // namespace
