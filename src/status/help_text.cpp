/*
 * Builds the blocks of the help output as strings for a front end to print; nothing here keeps
 * state or writes anything.
 */
#include "status/help_text.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "protocol/usbiods_driver.h"

namespace quorvane::help {

namespace {

constexpr std::size_t kColumns = 80;

}  // namespace

// Either text ends without a new line, unlike the exit statuses and the option rows, so whoever
// joins them must add one.
std::string description(Registry registry) {
  std::string text = "Shows the pulse instrument's status in an always-on-top panel. Escape ends it.\n";
  if (registry == Registry::File) {
    return text +
           "The device path is read from the registry file: $QUORVANE_REGISTRY if set, else\n"
           "$XDG_CONFIG_HOME/quorvane/registry.reg (~/.config/quorvane/registry.reg) if it\n"
           "exists, else /etc/quorvane/registry.reg.";
  }
  return text + "The device path is read from the registry: the value " + std::string(usbiods::kDeviceNameValue) +
         " under\n" + std::string(usbiods::kParametersKeyPath) + ".";
}

std::string panelExitStatusHelp(bool withDisplay) {
  return std::string(
             "Exit status:\n"
             "  0  the panel ended, or another panel runs; with --check, the instrument answers\n"
             "  1  the panel cannot get a thread or file descriptors it needs, its output could\n"
             "     not be written, or --check itself failed\n"
             "  " + std::to_string(kExitUsage) + "  a mistake on the command line") +
         (withDisplay ? ", or no display for the panel\n" : "\n");
}

std::string optionListing(std::span<const OptionText> options) {
  std::size_t namesWidth = 0;
  for (const OptionText& option : options) namesWidth = std::max(namesWidth, std::strlen(option.names));
  // Two blanks before the names and two after the longest: with "-h, --help" (10 characters) as
  // the longest, descriptions start after 14 columns and have 66 left.
  const std::size_t indent = 2 + namesWidth + 2;
  std::string listing;
  for (const OptionText& option : options) {
    std::string line = "  " + std::string(option.names);
    line.resize(indent, ' ');
    std::istringstream words(option.description);
    bool lineHasWord = false;
    for (std::string word; words >> word;) {
      // The 1 is the blank before the word, and a line of exactly 80 stays whole. Without
      // lineHasWord, a first word too long for its column would leave the names alone on their
      // row; as it is, such a word runs past the edge unbroken.
      if (lineHasWord && line.size() + 1 + word.size() > kColumns) {
        listing += line + "\n";
        line.assign(indent, ' ');
        lineHasWord = false;
      }
      if (lineHasWord) line += ' ';
      line += word;
      lineHasWord = true;
    }
    listing += line + "\n";
  }
  return listing;
}

}  // namespace quorvane::help
