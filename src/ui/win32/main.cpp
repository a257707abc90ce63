// Quorvane.exe: the always-on-top status panel of the pulse instrument, as a Win32 program.
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_text.h"
#include "check/device_check.h"
#include "ui/win32/command_line.h"
#include "ui/win32/console_text.h"
#include "ui/win32/form_main.h"

namespace {

constexpr int kExitUsage = 2;

std::string narrow(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(length - 1));
  return utf8;
}

// The arguments after the program's name, as the C runtime split them for wWinMain. Not
// CommandLineToArgvW: it lives in shell32, which would load COM and a dozen DLLs more at every start.
std::vector<std::string> commandLineArguments() {
  std::vector<std::string> arguments;
  if (__wargv == nullptr) return arguments;
  for (int i = 1; i < __argc; ++i) arguments.push_back(narrow(__wargv[i]));
  return arguments;
}

int showText(quorvane::win32::ConsoleText::Stream stream, const std::string& text, UINT icon, int status) {
  quorvane::win32::ConsoleText out(stream);
  out.write(text);
  out.finish(L"Quorvane", icon);
  return status;
}

// Ends the process at once, with no close-down work: a thread of ours may be stuck in a call that
// never returns, or on its way out. The runtime's exit would detach every DLL under the loader lock,
// which such a thread can be holding; ending the process outright cannot wait on it.
[[noreturn]] void endProcess(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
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
      endProcess(status);
    }
    case Request::CheckSteps:
      // The check's helper: its frames go to the checking process on standard output.
      endProcess(quorvane::check::runCheckSteps(platform::standardOutputSink()));
    case Request::ShowPanel:
      break;
  }

  quorvane::formMain window(instance);
  if (!window.Form_Load()) {
    return 0;  // another instance runs; this one ends before any window shows
  }
  window.show(showCommand);
  // The device's commands may be stuck in the driver on their own thread; nothing is left open
  // between commands.
  endProcess(window.run());
}
