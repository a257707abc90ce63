// One panel per user, whatever state the user's runtime directory is in and whatever another
// user has put in the way: a bad place is passed over, never taken for "another panel runs" and
// never shared.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "file_contents.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = scratch_.path() / "run";
    home_ = scratch_.path() / "home";
    fs::create_directories(runtime_);
    fs::create_directories(home_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME"}) ::unsetenv(name);
  }

  // Two locks of the same name in this process conflict as two processes would (flock works on
  // the open file, not the process).
  void expectOnePanelOnly(const char* what) {
    InstanceLock first;
    ASSERT_EQ(first.acquire("panel"), InstanceLock::Result::Acquired) << what;
    InstanceLock second;
    EXPECT_EQ(second.acquire("panel"), InstanceLock::Result::HeldElsewhere) << what;
  }


 public:
  test_support::TempDir scratch_;
  fs::path runtime_, home_;
};

TEST_F(InstanceLockTest, OnePanelWhateverStateTheRuntimeDirectoryIsIn) {
  const struct {
    const char* what;
    std::function<void(InstanceLockTest&)> breakIt;
  } cases[] = {
      {"a usable runtime directory", [](InstanceLockTest&) {}},
      {"runtime directory missing", [](InstanceLockTest& t) { fs::remove_all(t.runtime_); }},
      {"runtime directory is a regular file",
       [](InstanceLockTest& t) {
         fs::remove_all(t.runtime_);
         test_support::writeFile(t.runtime_, "x");
       }},
      {"runtime directory open to others",
       [](InstanceLockTest& t) { fs::permissions(t.runtime_, fs::perms::all, fs::perm_options::replace); }},
      {"runtime variable unset", [](InstanceLockTest&) { ::unsetenv("XDG_RUNTIME_DIR"); }},
      {"lock path is a directory", [](InstanceLockTest& t) { fs::create_directory(t.runtime_ / "panel.lock"); }},
      {"lock path is a symbolic link",
       [](InstanceLockTest& t) { fs::create_symlink(t.scratch_.path() / "elsewhere", t.runtime_ / "panel.lock"); }},
      {"lock path is a FIFO",
       [](InstanceLockTest& t) { ASSERT_EQ(::mkfifo((t.runtime_ / "panel.lock").c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(scratch_.path());
    SetUp();
    c.breakIt(*this);
    expectOnePanelOnly(c.what);
  }
}

TEST_F(InstanceLockTest, TheFallbackIsAPrivateDirectoryInTheHomeNeverTmp) {
  ::unsetenv("XDG_RUNTIME_DIR");
  InstanceLock lock;
  ASSERT_EQ(lock.acquire("panel"), InstanceLock::Result::Acquired);
  const fs::path dir = home_ / ".local/state/quorvane";
  EXPECT_TRUE(fs::is_regular_file(dir / "panel.lock"));
  struct stat info {};
  ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists("/tmp/quorvane-" + std::to_string(::geteuid()) + "/panel.lock"));
}

TEST_F(InstanceLockTest, AFallbackDirectoryThatIsNotPrivateIsPassedOver) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path state = home_ / ".local/state/quorvane";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::all, fs::perm_options::replace);  // as if made by someone careless
  InstanceLock lock;
  ASSERT_EQ(lock.acquire("panel"), InstanceLock::Result::Acquired);
  EXPECT_FALSE(fs::exists(state / "panel.lock"));
  EXPECT_TRUE(fs::exists(home_ / ".cache/quorvane/panel.lock"));
}

TEST_F(InstanceLockTest, NoPlaceAtAllLetsThePanelRunWithoutALock) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("HOME");
  InstanceLock lock;
  EXPECT_EQ(lock.acquire("panel"), InstanceLock::Result::Unavailable);
  EXPECT_FALSE(lock.held());
}

}  // namespace
