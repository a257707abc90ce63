// What --help says, for every front end. Each prints it its own way: the Qt program hands these
// words to Qt's parser, which lays out its own option listing; the Win32 program lays them out
// itself. Only where the device path comes from, and whether there is a display to miss, differ.
#pragma once

#include <span>
#include <string>

namespace quorvane::help {

// The panel's own options, as the usage lists them. The Qt parser lists help and version itself,
// in these same words.
struct OptionText {
  const char* names;  // as listed: "-h, --help"
  const char* description;
};
inline constexpr const char* kHelpDescription = "Displays help on commandline options.";
inline constexpr const char* kVersionDescription = "Displays version information.";
inline constexpr const char* kCheckDescription =
    "Walks the road the panel takes to the instrument once (registry, device, status, serial number), "
    "prints each step and its result, and exits.";

// What the panel is and where the device path comes from, lines of at most 80 characters.
enum class Registry { File, System };
std::string description(Registry registry);

// The front ends' exit status for a mistake on the command line (and, on Linux, no display).
inline constexpr int kExitUsage = 2;
// Their exit status when what --help, --version or --check printed could not be written.
inline constexpr int kExitOutputLost = 1;

// "Exit status:" and the statuses of the panel itself (0 to kExitUsage); the check's follow.
// withDisplay: the panel needs a display server, and ends with 2 when it finds none.
std::string panelExitStatusHelp(bool withDisplay);

// Rows of names and descriptions under "Options:", each description wrapped at 80 columns
// beside the longest names, as Qt lays out its own.
std::string optionListing(std::span<const OptionText> options);

}  // namespace quorvane::help
