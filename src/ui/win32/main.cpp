// Quorvane.exe: the always-on-top status panel of the pulse instrument, as a Win32 program.
#include <windows.h>

#include <cstdlib>

#include "ui/win32/form_main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int showCommand) {
  quorvane::formMain window(instance);
  if (!window.Form_Load()) {
    return 0;  // another instance runs; this one ends before any window shows
  }
  window.show(showCommand);
  // No close-down work: the device's commands may be stuck in the driver on their own thread, and
  // nothing is left open between commands.
  std::_Exit(window.run());
}
