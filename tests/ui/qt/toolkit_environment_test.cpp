// What the panel hands Qt as its session bus and runtime directory, from what it finds: a table
// of desktops, with and without a bus and a runtime directory of the user's own.
#include "ui/qt/toolkit_environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using quorvane::toolkit::Changes;
using quorvane::toolkit::dbusAddressValue;
using quorvane::toolkit::environmentChanges;
using quorvane::toolkit::Facts;

TEST(ToolkitEnvironment, NoAutolaunchedBusAndNoRuntimeDirectoryOfTheToolkits) {
  struct Case {
    const char* what;
    Facts facts;  // bus address, runtime directory, private, its bus socket, the panel's own, Wayland
    std::optional<std::string> bus, runtime;
  };
  const Case cases[] = {
      {"a desktop session", {"unix:path=/run/user/1000/bus", "/run/user/1000", true, true, "", ""}, std::nullopt, std::nullopt},
      {"a bus named, no runtime directory", {"unix:path=/tmp/b", "", false, false, "/home/u/.local/state/quorvane", ""},
       std::nullopt, "/home/u/.local/state/quorvane"},
      {"the runtime directory's bus, not named", {"", "/run/user/1000", true, true, "", ""}, "unix:path=/run/user/1000/bus",
       std::nullopt},
      {"a runtime directory without a bus", {"", "/run/user/1000", true, false, "", ""}, "disabled:", std::nullopt},
      {"from cron: neither", {"", "", false, false, "/home/u/.local/state/quorvane", ""}, "disabled:",
       "/home/u/.local/state/quorvane"},
      {"a missing runtime directory", {"", "/run/user/1000", false, false, "/home/u/.cache/quorvane", ""}, "disabled:",
       "/home/u/.cache/quorvane"},
      {"a runtime directory open to others, its bus not trusted", {"", "/tmp/rt", false, true, "/l", ""}, "disabled:", "/l"},
      {"no place of the panel's own either", {"", "", false, false, "", ""}, "disabled:", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Changes changes = environmentChanges(c.facts);
    EXPECT_EQ(changes.sessionBusAddress, c.bus);
    EXPECT_EQ(changes.runtimeDirectory, c.runtime);
    EXPECT_EQ(changes.waylandDisplay, std::nullopt);
  }
}

// The Wayland socket lives in the runtime directory: where that is replaced for Qt, the display
// keeps its place by its whole path.
TEST(ToolkitEnvironment, AWaylandDisplayInAReplacedRuntimeDirectoryIsNamedByItsPath) {
  struct Case {
    const char* what;
    Facts facts;
    std::optional<std::string> wayland;
  };
  const Case cases[] = {
      {"kept directory", {"", "/run/user/1000", true, true, "", "wayland-0"}, std::nullopt},
      {"replaced directory", {"", "/tmp/rt", false, false, "/l", "wayland-0"}, "/tmp/rt/wayland-0"},
      {"a display named by its path", {"", "/tmp/rt", false, false, "/l", "/tmp/w/wayland-1"}, std::nullopt},
      {"no runtime directory to find it in", {"", "", false, false, "/l", "wayland-0"}, std::nullopt},
      {"no Wayland", {"", "/tmp/rt", false, false, "/l", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(environmentChanges(c.facts).waylandDisplay, c.wayland);
  }
}

TEST(ToolkitEnvironment, PathsInABusAddressAreEscaped) {
  EXPECT_EQ(dbusAddressValue("/run/user/1000/bus"), "/run/user/1000/bus");
  EXPECT_EQ(dbusAddressValue("/tmp/a b;c=d,e/bus"), "/tmp/a%20b%3bc%3dd%2ce/bus");
  EXPECT_EQ(dbusAddressValue("/tmp/\xc3\xa9"), "/tmp/%c3%a9");
}

}  // namespace
