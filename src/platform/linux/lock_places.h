// Where the one-panel lock may live on Linux, found from who the user is, not from variables that
// one way of logging in sets and another does not: the user's runtime directory /run/user/UID when
// it is the user's own private directory, else a directory of ours in the home directory that the
// password database gives. QUORVANE_LOCK_DIR names one place instead (tests, sandboxed panels).
#pragma once

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kLockDirectoryVariable = "QUORVANE_LOCK_DIR";

// Where the user's places are, as the system knows them.
struct UserPlaces {
  std::string chosen;   // QUORVANE_LOCK_DIR when it names an absolute path, else empty
  std::string runtime;  // /run/user/UID
  std::string home;     // the home directory in the password database; empty when it has none
};

UserPlaces userPlaces();

// The directories to try for the lock, best first. The runtime directory only when it is private
// to the user (its own, not a link, closed to others); never a shared name under /tmp.
std::vector<std::string> lockDirectories(const UserPlaces& places);

// A directory only this user can reach: ours, not a link, nobody else may write or enter it.
bool isPrivateDirectory(const std::string& dir);
// Makes `dir` (and its missing parents, 0700) and checks that it is private.
bool makePrivateDirectory(const std::string& dir);

}  // namespace platform
