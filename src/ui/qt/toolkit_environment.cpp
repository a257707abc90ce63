/*
 * Gathers facts from the environment and file system, decides on changes from those facts alone,
 * then writes them back as environment variables. environmentChanges touches nothing outside its
 * arguments; prepareToolkitEnvironment does the reading and writing around it, and has to run
 * before Qt starts for Qt to see the result.
 */
#include "ui/qt/toolkit_environment.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>

#include "platform/linux/lock_places.h"

namespace quorvane::toolkit {

Changes environmentChanges(const Facts& facts) {
  Changes changes;
  if (facts.sessionBusAddress.empty()) {
    changes.sessionBusAddress = facts.runtimeDirectoryPrivate && facts.runtimeBusSocket
                                    ? "unix:path=" + dbusAddressValue(facts.runtimeDirectory + "/bus")
                                    : "disabled:";
  }
  // Without a directory of the panel's own there is nothing to put in its place, so the variable
  // stays as it was.
  if (!facts.runtimeDirectoryPrivate && !facts.ownDirectory.empty()) {
    changes.runtimeDirectory = facts.ownDirectory;
    // A relative display name is resolved against the runtime directory, so it is pinned to the
    // old one: "wayland-0" under "/run/user/1000" becomes "/run/user/1000/wayland-0". An absolute
    // name needs no change.
    if (!facts.waylandDisplay.empty() && facts.waylandDisplay.front() != '/' && !facts.runtimeDirectory.empty()) {
      changes.waylandDisplay = facts.runtimeDirectory + "/" + facts.waylandDisplay;
    }
  }
  return changes;
}

std::string dbusAddressValue(const std::string& path) {
  std::string value;
  for (const char c : path) {
    // Unsigned, so a byte above 127 prints as two hex digits and not as a sign-extended int.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      value += c;
    } else {
      // Holds the percent sign, two digits and the terminating null: a space becomes "%20".
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", byte);
      value += escaped;
    }
  }
  return value;
}

void prepareToolkitEnvironment() {
  Facts facts;
  facts.sessionBusAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").toStdString();
  facts.runtimeDirectory = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
  facts.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY").toStdString();
  // An unset or relative path leaves both flags false, so it counts as not private.
  if (!facts.runtimeDirectory.empty() && facts.runtimeDirectory.front() == '/') {
    facts.runtimeDirectoryPrivate = platform::isPrivateDirectory(facts.runtimeDirectory);
    struct stat bus {};
    // lstat does not follow links: a symbolic link named "bus" is not taken for the socket.
    facts.runtimeBusSocket = ::lstat((facts.runtimeDirectory + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
  }
  if (!facts.runtimeDirectoryPrivate) {
    // The first directory that can be had as a private one wins; if none can, ownDirectory stays
    // empty.
    for (const std::string& dir : platform::lockDirectories(platform::userPlaces())) {
      if (platform::makePrivateDirectory(dir)) {
        facts.ownDirectory = dir;
        break;
      }
    }
  }
  const Changes changes = environmentChanges(facts);
  if (changes.sessionBusAddress) qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(*changes.sessionBusAddress));
  if (changes.runtimeDirectory) qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(*changes.runtimeDirectory));
  if (changes.waylandDisplay) qputenv("WAYLAND_DISPLAY", QByteArray::fromStdString(*changes.waylandDisplay));
}

}  // namespace quorvane::toolkit
