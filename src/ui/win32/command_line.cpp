/*
 * Turns the argument list into a single request, and builds the usage text. parseCommandLine
 * returns at the first mistake, so a bad argument wins even over an earlier --help; only when the
 * whole list is good are the collected flags ranked.
 */
#include "ui/win32/command_line.h"

#include <string_view>

#include "check/check_text.h"
#include "check/device_check.h"
#include "status/help_text.h"

namespace quorvane::win32 {

namespace {

struct Option {
  std::string_view name;
  Request request;
};

// Names stand without dashes, which the parser strips first, so one entry serves both "-check" and
// "--check".
constexpr Option kOptions[] = {
    {"h", Request::Help},          {"help", Request::Help},       {"?", Request::Help},
    {"help-all", Request::Help},   {"v", Request::Version},       {"version", Request::Version},
    {"check", Request::Check},
};

CommandLine mistake(std::string complaint) { return {Request::Mistake, std::move(complaint)}; }

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  // Matched only as the sole argument; next to others it goes through the ordinary parsing below.
  if (arguments.size() == 1 && arguments[0] == check::kCheckStepsArgument) return {Request::CheckSteps, {}};
  bool help = false;
  bool version = false;
  bool check = false;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    const std::string_view text(argument);
    // No positional arguments are taken, so whatever follows "--" is a mistake, as are an empty
    // argument and a lone "-".
    if (optionsEnded || text.size() < 2 || text[0] != '-') {
      return mistake("Unexpected argument '" + argument + "'.");
    }
    if (text == "--") {
      optionsEnded = true;
      continue;
    }
    // The dashes are kept as typed for the complaint: "--check=1" splits into "--", "check" and a
    // value, and gives "Unexpected value after '--check'."
    const std::string_view spelled = text.substr(0, text.starts_with("--") ? 2 : 1);
    std::string_view name = text.substr(spelled.size());
    const auto equals = name.find('=');
    const bool hasValue = equals != std::string_view::npos;
    // With no equals sign the position is npos, and substr keeps the whole name.
    name = name.substr(0, equals);
    const Option* found = nullptr;
    for (const Option& option : kOptions) {
      if (option.name == name) found = &option;
    }
    // Tested before the value, so "--foo=1" is reported as unknown option 'foo'. Letters are not
    // bundled either: "-vh" is looked up as "vh".
    if (found == nullptr) return mistake("Unknown option '" + std::string(name) + "'.");
    if (hasValue) {
      return mistake("Unexpected value after '" + std::string(spelled) + std::string(name) + "'.");
    }
    help = help || found->request == Request::Help;
    version = version || found->request == Request::Version;
    check = check || found->request == Request::Check;
  }
  if (help) return {Request::Help, {}};
  if (version) return {Request::Version, {}};
  if (check) return {Request::Check, {}};
  // No options at all, or just "--", gives the default request, ShowPanel.
  return {};
}

std::string usageText() {
  // Qt's parser, on Linux, lists -h and --help; this one takes -? as well, as Windows programs do.
  constexpr help::OptionText kListed[] = {
      {"-?, -h, --help", help::kHelpDescription},
      {"-v, --version", help::kVersionDescription},
      {"--check", help::kCheckDescription},
  };
  return "Usage: quorvane [options]\n" + help::description(help::Registry::System) + "\n\nOptions:\n" +
         help::optionListing(kListed) + "\n" + help::panelExitStatusHelp(false) + check::exitStatusHelp();
}

}  // namespace quorvane::win32
