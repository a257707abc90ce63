// What the panel puts in its environment before Qt starts, so that Qt and the libraries under it
// start nothing that outlives the panel and make nothing outside the panel's own places:
//  - D-Bus: without a session bus, libdbus would start one (dbus-launch and a dbus-daemon) for
//    Qt's accessibility bridge, and both outlive the panel. The user's session bus is kept
//    (DBUS_SESSION_BUS_ADDRESS, or "bus" in the user's runtime directory); without one the
//    address is "disabled:", which reaches nothing and starts nothing.
//  - The runtime directory: Qt makes XDG_RUNTIME_DIR when it is missing, and one under $TMPDIR
//    when it is unset. One that is not the user's own private directory is replaced, for Qt, by
//    the panel's own private directory (where its lock lives); nothing is made or changed there.
//    A Wayland display named in the replaced directory is then named by its whole path.
#pragma once

#include <optional>
#include <string>

namespace quorvane::toolkit {

struct Facts {
  std::string sessionBusAddress;         // DBUS_SESSION_BUS_ADDRESS; empty when unset
  std::string runtimeDirectory;          // XDG_RUNTIME_DIR; empty when unset
  bool runtimeDirectoryPrivate = false;  // it is the user's own directory, closed to others
  bool runtimeBusSocket = false;         // and holds the session bus's socket, "bus"
  std::string ownDirectory;              // the panel's own private directory; empty when none
  std::string waylandDisplay;            // WAYLAND_DISPLAY; empty when unset
};

struct Changes {
  std::optional<std::string> sessionBusAddress;
  std::optional<std::string> runtimeDirectory;
  std::optional<std::string> waylandDisplay;
};

Changes environmentChanges(const Facts& facts);

// A path as a D-Bus address value: bytes outside its plain set %-escaped.
std::string dbusAddressValue(const std::string& path);

// Reads the facts from the environment and the file system, and sets what changes.
void prepareToolkitEnvironment();

}  // namespace quorvane::toolkit
