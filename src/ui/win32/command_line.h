// The Windows program's command line: the same options and exits as the Linux program's, whose
// parser is Qt's. Pure, so it is tested as it stands.
#pragma once

#include <string>
#include <vector>

namespace quorvane::win32 {

// CheckSteps: the program started again as the check's helper (check/device_check.h); not in the usage.
enum class Request { ShowPanel, Help, Version, Check, CheckSteps, Mistake };

struct CommandLine {
  Request request = Request::ShowPanel;
  std::string complaint;  // for Mistake: what was wrong, in Qt's words
};

// arguments: after the program's own name, in UTF-8. Options start with one dash or two
// ("-help", "--help"); help wins over version, and version over check.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The usage text, as --help prints it, with the exit statuses.
std::string usageText();

}  // namespace quorvane::win32
