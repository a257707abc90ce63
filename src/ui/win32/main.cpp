// Quorvane.exe: the always-on-top status panel of the pulse instrument, as a Win32 program.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_text.h"
#include "check/device_check.h"
#include "platform/process_end.h"
#include "platform/win32/utf16.h"
#include "status/help_text.h"
#include "ui/win32/command_line.h"
#include "ui/win32/console_text.h"
#include "ui/win32/form_main.h"
#include "ui/win32/restart_registration.h"

namespace {

using quorvane::help::kExitOutputLost;
using quorvane::help::kExitUsage;

// The arguments after the program's name, as the C runtime split them for wWinMain. Not
// CommandLineToArgvW: it lives in shell32, which would load COM and a dozen DLLs more at every start.
std::vector<std::string> commandLineArguments() {
  std::vector<std::string> arguments;
  if (__wargv == nullptr) return arguments;
  for (int i = 1; i < __argc; ++i) arguments.push_back(platform::toUtf8(__wargv[i]));
  return arguments;
}

int showText(quorvane::win32::ConsoleText::Stream stream, const std::string& text, UINT icon, int status) {
  quorvane::win32::ConsoleText out(stream);
  out.write(text);
  out.finish(L"Quorvane", icon);
  return out.lost() ? kExitOutputLost : status;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int showCommand) {
  using quorvane::win32::ConsoleText;
  using quorvane::win32::Request;
  const quorvane::win32::CommandLine commandLine = quorvane::win32::parseCommandLine(commandLineArguments());
  switch (commandLine.request) {
    case Request::Help:
      return showText(ConsoleText::Stream::Output, quorvane::win32::usageText(), MB_ICONINFORMATION, 0);
    case Request::Version:
      return showText(ConsoleText::Stream::Output, "quorvane " QUORVANE_VERSION "\n", MB_ICONINFORMATION, 0);
    case Request::Mistake:
      return showText(ConsoleText::Stream::Error,
                      "quorvane: " + commandLine.complaint + "\n\n" + quorvane::win32::usageText(),
                      MB_ICONWARNING, kExitUsage);
    case Request::Check: {
      ConsoleText out(ConsoleText::Stream::Output);
      const int status = quorvane::check::runDeviceCheck([&out](std::string_view line) { out.write(line); });
      out.finish(L"Quorvane check", status == quorvane::check::kExitAnswers ? MB_ICONINFORMATION : MB_ICONWARNING);
      platform::endProcessNow(out.lost() ? kExitOutputLost : status);
    }
    case Request::CheckSteps:
      // The check's helper: its frames go to the checking process on standard output.
      platform::endProcessNow(quorvane::check::runCheckSteps(platform::standardOutputSink()));
    case Request::ShowPanel:
      break;
  }

  quorvane::formMain window(instance);
  if (!window.Form_Load()) {
    return 0;  // another instance runs; this one ends before any window shows
  }
  // Only the panel: the check and a second start end on their own, and are not to come back.
  quorvane::win32::registerPanelRestart();
  window.show(showCommand);
  // The window and its lock have gone when run() returns (PanelCore's order); a command thread may
  // still be stuck in the driver, and nothing is left open between commands.
  platform::endProcessNow(window.run());
}
