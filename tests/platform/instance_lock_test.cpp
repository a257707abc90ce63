// One panel per user, whatever the environment of the login and whatever state the places are in:
// a bad place is passed over, never taken for "another panel runs" and never shared.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "file_contents.h"
#include "platform/linux/lock_places.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;

// An environment variable set (or unset) for one scope, then put back.
class Variable {
 public:
  // The old value is copied into saved_ before the change, because the pointer from getenv may not
  // survive a setenv or unsetenv of the same name. A nullopt value removes the variable, which is
  // not the same as setting it to an empty string.
  Variable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // An empty saved_ records that the variable was not set before, so it is removed again instead
  // of being left behind empty.
  ~Variable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
  // A copy would put the old value back a second time, at the end of some other scope.
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  // Kept as a pointer for the destructor, so the characters of the name must outlive the object.
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(LockPlaces, FollowTheUsersIdentityNotTheLoginsEnvironment) {
  // Stays in force for both logins below, so a lock directory chosen in the surrounding
  // environment cannot decide the outcome.
  const Variable noChoice(platform::kLockDirectoryVariable, std::nullopt);
  // The lambda bounds the life of the variables: the places are worked out while they are set, and
  // the environment is back as it was before the next login is tried.
  const platform::UserPlaces graphical = [] {
    const Variable runtime("XDG_RUNTIME_DIR", "/run/user/" + std::to_string(::geteuid()));
    const Variable home("HOME", "/home/somewhere");
    return platform::userPlaces();
  }();
  const platform::UserPlaces terminal = [] {
    const Variable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const Variable home("HOME", "/tmp/another-home");
    const Variable state("XDG_STATE_HOME", "/tmp/state");
    return platform::userPlaces();
  }();
  EXPECT_EQ(graphical.runtime, terminal.runtime);
  EXPECT_EQ(graphical.home, terminal.home);
  // Equality alone would also hold for two empty answers. This pins the runtime place to the
  // effective user, for example /run/user/1000 for user id 1000.
  EXPECT_EQ(graphical.runtime, "/run/user/" + std::to_string(::geteuid()));
  EXPECT_EQ(platform::lockDirectories(graphical), platform::lockDirectories(terminal));
}

// Modes of a directory that others can use in some way: read (list), write, or enter.
constexpr fs::perms kOpenModes[] = {fs::perms::all, static_cast<fs::perms>(0755), static_cast<fs::perms>(0750),
                                    static_cast<fs::perms>(0711), static_cast<fs::perms>(0704),
                                    static_cast<fs::perms>(0720)};

TEST(LockPlaces, TheRuntimeDirectoryOnlyWhenPrivateThenTheHomeNeverTmp) {
  test_support::TempDir scratch;
  const fs::path runtime = scratch.path() / "run";
  const fs::path home = scratch.path() / "home";
  const std::string state = (home / ".local/state/quorvane").string();
  const std::string cache = (home / ".cache/quorvane").string();
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  platform::UserPlaces places{"", runtime.string(), home.string()};
  EXPECT_EQ(platform::lockDirectories(places), (std::vector<std::string>{runtime.string(), state, cache}));

  // Private means nobody else may read, write or enter it: any of the group's or others' bits opens it.
  for (const fs::perms mode : kOpenModes) {
    fs::permissions(runtime, mode, fs::perm_options::replace);
    EXPECT_EQ(platform::lockDirectories(places), (std::vector<std::string>{state, cache}))
        << "open to others: " << std::oct << static_cast<unsigned>(mode);
  }
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::remove(runtime);
  fs::create_symlink(scratch.path(), runtime);
  EXPECT_EQ(platform::lockDirectories(places), (std::vector<std::string>{state, cache})) << "a link";
  fs::remove(runtime);
  EXPECT_EQ(platform::lockDirectories(places), (std::vector<std::string>{state, cache})) << "missing";

  places.home.clear();
  EXPECT_TRUE(platform::lockDirectories(places).empty()) << "no home: no place, and never /tmp";
  places.chosen = "/somewhere/chosen";
  EXPECT_EQ(platform::lockDirectories(places), std::vector<std::string>{"/somewhere/chosen"});
}

// The lock itself, in a place the test chooses: two locks of the same name in this process
// conflict as two processes would (flock works on the open file, not the process).
class InstanceLockTest : public ::testing::Test {
 protected:
  // The first two locks are still alive when the third is tried, so the third can succeed only
  // through release() and not through a destructor.
  void expectOnePanelOnly(const char* what) {
    InstanceLock first;
    ASSERT_EQ(first.acquire("panel"), InstanceLock::Result::Acquired) << what;
    InstanceLock second;
    EXPECT_EQ(second.acquire("panel"), InstanceLock::Result::HeldElsewhere) << what;
    first.release();
    EXPECT_FALSE(first.held());
    InstanceLock third;
    EXPECT_EQ(third.acquire("panel"), InstanceLock::Result::Acquired) << what << ": once released";
  }

 public:
  // The place, made and closed to others.
  fs::path privatePlace() {
    fs::create_directories(place_);
    fs::permissions(place_, fs::perms::owner_all, fs::perm_options::replace);
    return place_;
  }

  // The place, made with `mode`.
  void openPlace(fs::perms mode) {
    fs::create_directories(place_);
    fs::permissions(place_, mode, fs::perm_options::replace);
  }

  // Public because the lambdas in the tests reach these members through an InstanceLockTest&,
  // which protected access from a derived test class would refuse. The order matters too: place_
  // is built from scratch_, and chosen_ from place_.
  test_support::TempDir scratch_;
  fs::path place_ = scratch_.path() / "locks";
  Variable chosen_{platform::kLockDirectoryVariable, place_.string()};
};

TEST_F(InstanceLockTest, OnePanelOnlyWhatANewPlaceOrAnOldLockFileIsLike) {
  const struct {
    const char* what;
    std::function<void(InstanceLockTest&)> arrange;
  } cases[] = {
      {"a place not made yet", [](InstanceLockTest&) {}},
      {"a lock file left behind", [](InstanceLockTest& t) { test_support::writeFile(t.privatePlace() / "panel.lock", ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing, without the lock file or mode of the case before.
    fs::remove_all(place_);
    c.arrange(*this);
    expectOnePanelOnly(c.what);
    struct stat info {};
    // For the place not made yet, the directory seen here was created by acquire() itself, so its
    // mode is the lock's own doing. Masking with 0777 drops the file type bits from st_mode.
    ASSERT_EQ(::lstat(place_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the place is private";
  }
}

// A lock path that is not our own regular file is never locked, and never read as another panel:
// the panel runs without a lock instead.
TEST_F(InstanceLockTest, ALockPathThatIsNotOurFileIsPassedOver) {
  const struct {
    const char* what;
    std::function<void(InstanceLockTest&)> arrange;
  } cases[] = {
      {"the place is a regular file", [](InstanceLockTest& t) { test_support::writeFile(t.place_, "x"); }},
      {"the place is open to all", [](InstanceLockTest& t) { t.openPlace(fs::perms::all); }},
      {"the place can be read and entered by others (0755)",
       [](InstanceLockTest& t) { t.openPlace(static_cast<fs::perms>(0755)); }},
      {"the place can be entered by the group and others (0711)",
       [](InstanceLockTest& t) { t.openPlace(static_cast<fs::perms>(0711)); }},
      {"the place can be read by the group (0740)", [](InstanceLockTest& t) { t.openPlace(static_cast<fs::perms>(0740)); }},
      {"the lock path is a directory",
       [](InstanceLockTest& t) { fs::create_directories(t.privatePlace() / "panel.lock"); }},
      {"the lock path is a symbolic link",
       [](InstanceLockTest& t) { fs::create_symlink(t.scratch_.path() / "elsewhere", t.privatePlace() / "panel.lock"); }},
      {"the lock path is a FIFO",
       [](InstanceLockTest& t) { ASSERT_EQ(::mkfifo((t.privatePlace() / "panel.lock").c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(place_);
    c.arrange(*this);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire("panel"), InstanceLock::Result::Unavailable);
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(fs::exists(scratch_.path() / "elsewhere")) << "a link is not followed";
  }
}

}  // namespace
