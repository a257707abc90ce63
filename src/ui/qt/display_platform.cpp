/*
 * Picks the platform Qt is asked for from the session's values, and words the message for a start
 * that finds no display or fails. The choice is made before the application object exists; the
 * failure text is built later from the same Environment and the lines Qt gave on the way. Causes
 * are recognised by fixed fragments of Qt's English messages, so a changed wording there falls
 * through to the general text. Nothing is kept between calls.
 */
#include "ui/qt/display_platform.h"

#include <algorithm>

#include "status/shown_text.h"
#include "ui/qt/startup_words.h"

namespace quorvane::display {

namespace {

constexpr std::string_view kWithoutADesktop =
    "To run it without a desktop, start it under a virtual display:\n"
    "  xvfb-run -a quorvane\n"
    "or draw it off screen: QT_QPA_PLATFORM=offscreen quorvane\n";

// A variable set to nothing also shows as "(unset)", since both reach Environment as an empty
// string.
std::string shownValue(const std::string& value) { return value.empty() ? "(unset)" : shownText(value); }

// The platform the user chose, or empty.
const std::string& chosenPlatform(const Environment& environment) {
  // The option wins: "-platform xcb" with QT_QPA_PLATFORM=offscreen gives "xcb". The reference
  // points into the environment passed in, which must outlive it.
  return environment.platformOption.empty() ? environment.qtPlatform : environment.platformOption;
}

bool said(const std::vector<std::string>& qtWords, std::string_view words) {
  return std::any_of(qtWords.begin(), qtWords.end(),
                     [&](const std::string& line) { return line.find(words) != std::string::npos; });
}

bool pluginMissing(const std::vector<std::string>& qtWords, std::string_view plugin) {
  // The closing quote is part of the match, so a message about "wayland-egl" does not count as one
  // about "wayland".
  return said(qtWords, "Could not find the Qt platform plugin \"" + std::string(plugin) + "\"");
}

// Qt's words that name a cause. Those that only repeat that a plugin could not start, or list the
// plugins there are, add nothing to what the panel says first; nor does a hint at a library that is
// there.
std::string causeWords(const std::vector<std::string>& qtWords, bool xcbCursorThere) {
  constexpr std::string_view kNothingToAdd[] = {
      "even though it was found", "This application failed to start", "could not connect to display"};
  std::string words;
  for (const std::string& line : qtWords) {
    const bool adds = std::none_of(std::begin(kNothingToAdd), std::end(kNothingToAdd),
                                   [&](std::string_view nothing) { return line.find(nothing) != std::string::npos; });
    // The result is empty or ends in a newline, so callers can join it to their text without a
    // separator.
    if (adds && !line.empty() && !(xcbCursorThere && isXcbCursorHint(line))) words += "Qt: " + shownText(line) + "\n";
  }
  return words;
}

}  // namespace

Plan choosePlatform(const Environment& environment) {
  if (!chosenPlatform(environment).empty()) return {Plan::Kind::AsChosen, {}};
  const bool wayland = !environment.waylandDisplay.empty();
  const bool x11 = !environment.x11Display.empty();
  if (!wayland && !x11) return {Plan::Kind::NoDisplay, {}};
  // An X11 session names its own platform (Qt honours XDG_SESSION_TYPE=x11 itself).
  if (wayland && x11 && environment.sessionType != "x11") return {Plan::Kind::ThroughXWayland, "xcb;wayland"};
  // One display alone, or both in an x11 session; the empty request leaves QT_QPA_PLATFORM
  // untouched.
  return {Plan::Kind::AsQtPicks, {}};
}

std::string noDisplayText() {
  return "quorvane: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n" + std::string(kWithoutADesktop);
}

std::string startupFailureText(const Environment& environment, const std::vector<std::string>& qtWords,
                               bool xcbCursorThere) {
  const std::string& chosen = chosenPlatform(environment);
  const std::string qt = causeWords(qtWords, xcbCursorThere);
  // Tested first, so that a missing plugin the user asked for is blamed on the setting that named
  // it, not on the display.
  if (!chosen.empty() && pluginMissing(qtWords, chosen)) {
    const bool wayland = chosen.starts_with("wayland");
    return "quorvane: cannot start on the platform \"" + shownText(chosen) + "\" that " +
           (environment.platformOption.empty() ? "QT_QPA_PLATFORM" : "-platform") +
           " names: Qt has no plugin of that name here" +
           (wayland ? " (Qt's Wayland plugin is in the Debian package qt6-wayland)" : "") + ".\n" + qt;
  }
  // Needs DISPLAY empty: with WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0, the same missing plugin
  // gets the general text below.
  if (!environment.waylandDisplay.empty() && environment.x11Display.empty() && pluginMissing(qtWords, "wayland")) {
    return "quorvane: cannot open the Wayland display (WAYLAND_DISPLAY=" + shownText(environment.waylandDisplay) +
           "): Qt's Wayland plugin is not installed (Debian package qt6-wayland), and XWayland is off "
           "(DISPLAY is unset), so Qt's X11 plugin has no display to open either.\n"
           "Install qt6-wayland, or turn XWayland on.\n" +
           qt;
  }
  // Every remaining failure, including a chosen platform whose plugin Qt did not report missing.
  return "quorvane: cannot open the display (DISPLAY=" + shownValue(environment.x11Display) +
         ", WAYLAND_DISPLAY=" + shownValue(environment.waylandDisplay) + "): no display server answers there.\n" +
         qt + std::string(kWithoutADesktop);
}

}  // namespace quorvane::display
