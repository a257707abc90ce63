// Which registry file the panel reads: the variable, the user's own file, or the system's, with
// the environment and the system's file given to the lookup so no test needs root or a fixed path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "file_contents.h"
#include "platform/linux/registry_location.h"
#include "platform/win_api.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using registry::HiveFileOrigin;

// A scratch tree with a system file, a configuration directory and a home directory. Which of the
// user files exist is up to each case.
class HiveFileLookupTest : public testing::Test {
 protected:
  // Afterwards the system file exists and the two user directories are empty, so without further
  // steps a lookup ends at the system's file.
  HiveFileLookupTest() {
    fs::create_directories(systemFile_.parent_path());
    test_support::writeFile(systemFile_, "system");
    fs::create_directories(configHome_);
    fs::create_directories(home_);
  }

  // The directory below the configuration directory is not made by the constructor, so it is
  // created here first.
  static void makeFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    test_support::writeFile(file, "user");
  }

  // Builds the lookup's input without touching the real environment. A null argument stands for an
  // unset variable, which the cases keep apart from an empty one.
  registry::HiveFileLookup lookup(const char* variable, const char* configHome, const char* home) const {
    registry::HiveFileLookup result;
    result.variable = variable;
    result.configHome = configHome;
    result.home = home;
    result.systemFile = systemFile_;
    return result;
  }

  // Must stay the first field: the paths below are built from it in declaration order. It is also
  // destroyed last.
  test_support::TempDir dir_;
  const fs::path systemFile_ = dir_.path() / "etc" / "quorvane" / "registry.reg";
  const fs::path configHome_ = dir_.path() / "config";
  const fs::path home_ = dir_.path() / "home";
  const fs::path configFile_ = configHome_ / "quorvane" / "registry.reg";
  const fs::path homeFile_ = home_ / ".config" / "quorvane" / "registry.reg";
};

TEST_F(HiveFileLookupTest, TheVariableThenTheUsersFileThenTheSystems) {
  // Named strings, because the cases hold their c_str() pointers until the loop is done.
  const std::string variableFile = (dir_.path() / "named.reg").string();
  const std::string config = configHome_.string();
  const std::string home = home_.string();
  struct Case {
    const char* name;
    bool configFileExists;
    bool homeFileExists;
    const char* variable;
    const char* configHome;
    const char* home;
    fs::path expected;
    HiveFileOrigin origin;
  };
  // The order under test is the variable, then one user location, then the system's file. There is
  // just one user location: a usable XDG_CONFIG_HOME replaces ~/.config even when it has no file,
  // so with only the home file present the system's is chosen. Empty or relative values don't
  // count as usable.
  const Case cases[] = {
      {"the variable wins over a user file", true, true, variableFile.c_str(), config.c_str(),
       home.c_str(), variableFile, HiveFileOrigin::Variable},
      {"the variable names a file that need not exist", false, false, variableFile.c_str(), nullptr,
       nullptr, variableFile, HiveFileOrigin::Variable},
      {"an empty variable counts as unset", true, false, "", config.c_str(), home.c_str(),
       configFile_, HiveFileOrigin::User},
      {"the user's file shadows the system's", true, false, nullptr, config.c_str(), home.c_str(),
       configFile_, HiveFileOrigin::User},
      {"no user file: the system's", false, false, nullptr, config.c_str(), home.c_str(),
       systemFile_, HiveFileOrigin::System},
      {"XDG_CONFIG_HOME unset: ~/.config", false, true, nullptr, nullptr, home.c_str(), homeFile_,
       HiveFileOrigin::User},
      {"XDG_CONFIG_HOME empty: ~/.config", false, true, nullptr, "", home.c_str(), homeFile_,
       HiveFileOrigin::User},
      {"XDG_CONFIG_HOME relative: ignored", false, true, nullptr, "config", home.c_str(), homeFile_,
       HiveFileOrigin::User},
      {"XDG_CONFIG_HOME set: ~/.config is not looked at", false, true, nullptr, config.c_str(),
       home.c_str(), systemFile_, HiveFileOrigin::System},
      {"no HOME and no XDG_CONFIG_HOME: the system's", false, true, nullptr, nullptr, nullptr,
       systemFile_, HiveFileOrigin::System},
      {"a relative HOME: the system's", false, true, nullptr, nullptr, "home", systemFile_,
       HiveFileOrigin::System},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made. Removing a file that isn't there is not an error, so
    // this works in the first round too.
    fs::remove(configFile_);
    fs::remove(homeFile_);
    if (c.configFileExists) makeFile(configFile_);
    if (c.homeFileExists) makeFile(homeFile_);
    const registry::HiveFileChoice choice = registry::chooseHiveFile(lookup(c.variable, c.configHome, c.home));
    EXPECT_EQ(choice.file, c.expected);
    EXPECT_EQ(choice.origin, c.origin);
    EXPECT_EQ(choice.examined.has_value(), c.origin == HiveFileOrigin::User)
        << "only the user's file is looked at, and what was seen is kept for the reader";
  }
}

TEST_F(HiveFileLookupTest, WhatTheChoiceSawOfTheUsersFileIsWhatTheReaderWouldSee) {
  const std::string config = configHome_.string();
  makeFile(configFile_);
  const registry::HiveFileChoice choice = registry::chooseHiveFile(lookup(nullptr, config.c_str(), nullptr));
  ASSERT_TRUE(choice.examined);
  registry::FileIdentity identity;
  int osError = -1;
  // Looks at the same file directly, with nothing changed in between, so status, identity and
  // osError must match what the choice kept.
  EXPECT_EQ(choice.examined->status, registry::identifyHiveFile(configFile_, identity, osError));
  EXPECT_EQ(choice.examined->identity, identity);
  EXPECT_EQ(choice.examined->osError, osError);
  // Without this, two looks that failed in the same way would also count as equal.
  EXPECT_EQ(choice.examined->status, registry::HiveFileStatus::Ok);
}

TEST_F(HiveFileLookupTest, AUserFileThatIsThereButCannotBeUsedIsStillTheUsers) {
  const std::string config = configHome_.string();
  // A directory in its place: the panel reports the problem instead of silently reading /etc.
  fs::create_directories(configFile_);
  const registry::HiveFileChoice directory = registry::chooseHiveFile(lookup(nullptr, config.c_str(), nullptr));
  EXPECT_EQ(directory.file, configFile_);
  ASSERT_TRUE(directory.examined);
  // The choice keeps the reason as well as the path, so the file is known to be unusable without a
  // second look.
  EXPECT_EQ(directory.examined->status, registry::HiveFileStatus::NotRegularFile);
  // Frees the name; the link below can't be created while the directory is there.
  fs::remove(configFile_);

  // A dangling link is no file: the system's is read.
  fs::create_symlink(dir_.path() / "gone.reg", configFile_);
  EXPECT_EQ(registry::chooseHiveFile(lookup(nullptr, config.c_str(), nullptr)).file, systemFile_);
  // Removes the link itself, not what it points to.
  fs::remove(configFile_);

  // quorvane is a file, so there is nothing below it.
  const fs::path other = dir_.path() / "other";
  fs::create_directories(other);
  test_support::writeFile(other / "quorvane", "");
  EXPECT_EQ(registry::chooseHiveFile(lookup(nullptr, other.c_str(), nullptr)).file, systemFile_);
}

// The registry calls themselves read the user's file when it is there. The system's file never
// comes into it, so the test does not depend on what this machine has in /etc.
TEST_F(HiveFileLookupTest, TheRegistryCallsReadTheUsersFile) {
  // Saves one environment variable and restores it on leaving the scope, including when an ASSERT
  // returns early. It keeps the name as a pointer, so the name must outlive it.
  struct Environment {
    const char* name;
    // Stays empty if the variable was unset, so that the destructor unsets it again and doesn't
    // leave it set to an empty string.
    std::optional<std::string> saved;
    explicit Environment(const char* variable) : name(variable) {
      // Copied into a string because getenv's result may not survive the setenv calls that follow.
      if (const char* value = std::getenv(variable)) saved = value;
    }
    ~Environment() {
      if (saved) {
        ::setenv(name, saved->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  };
  // Both must be saved before the changes below. The file variable has to be unset because it
  // would win over the user's file, and XDG_CONFIG_HOME then points the lookup at the scratch
  // directory.
  const Environment variable(registry::kHiveFileVariable), configHome("XDG_CONFIG_HOME");
  ::unsetenv(registry::kHiveFileVariable);
  ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
  fs::create_directories(configFile_.parent_path());
  // The key path here must match the one opened below, and the value's name the one queried.
  test_support::writeFile(configFile_,
                          "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\r\n"
                          "\"DeviceName\"=\"/run/user/1000/usbiods/usbiods0\"\r\n");

  // Unlike chooseHiveFile in the other tests, these calls take no lookup and so work from the
  // process environment set above.
  EXPECT_EQ(registry::currentHiveFile().origin, HiveFileOrigin::User);
  EXPECT_EQ(registry::hiveFilePath(), configFile_);
  HKEY key = nullptr;
  // Stops the test on failure, since the query needs an open key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters",
                          0, KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  char data[64] = {};
  // Goes in as the buffer's capacity. The device name has 31 characters, so with its terminator it
  // fits easily in 64.
  DWORD size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "DeviceName", nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(data, "/run/user/1000/usbiods/usbiods0");
}

// The registry cache's margin, on the file systems whose timestamps are coarsest: a file is kept
// parsed only when no later rewrite can carry the same times. The file's times are stamped as such
// a file system stamps them (whole steps of its granularity, by a kernel clock up to a tick behind
// the wall clock), and judged by the wall clock's whole seconds, as the cache judges them.
TEST(HiveFileCache, NoRewriteAfterAFileIsTakenAsSettledCanKeepItsTimes) {
  constexpr std::int64_t kTickMs = 10;  // the kernel's coarse clock: a jiffy at 100 Hz
  for (const std::int64_t stepMs : {std::int64_t{1}, std::int64_t{1000}, std::int64_t{2000}}) {
    SCOPED_TRACE("timestamps in steps of " + std::to_string(stepMs) + " ms");
    const auto stamped = [stepMs](std::int64_t wallMs, std::int64_t lagMs) {
      return (wallMs - lagMs) / stepMs * stepMs / 1000;  // whole seconds, as the cache reads them
    };
    int failures = 0;
    for (std::int64_t writtenMs = 100'000; writtenMs < 106'000 && failures < 3; writtenMs += 5) {
      for (std::int64_t readMs = writtenMs; readMs < writtenMs + 5000 && failures < 3; readMs += 5) {
        for (const std::int64_t lagMs : {std::int64_t{0}, kTickMs}) {
          const std::int64_t changed = stamped(writtenMs, lagMs);
          if (registry::mayChangeUnseen(changed, readMs / 1000)) continue;  // read afresh every time
          // Taken as settled at readMs: the earliest rewrite after it must carry other times.
          for (const std::int64_t laterLagMs : {std::int64_t{0}, kTickMs}) {
            if (stamped(readMs, laterLagMs) == changed) {
              ADD_FAILURE() << "written at " << writtenMs << " ms (stamped " << changed << " s), taken as settled at "
                            << readMs << " ms, rewritten then with the same times";
              ++failures;
            }
          }
        }
      }
    }
  }
}

}  // namespace
