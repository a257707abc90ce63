#include "ui/win32/restart_registration.h"

#include <windows.h>

namespace quorvane::win32 {

bool registerPanelRestart() {
  // No flags: restarted after an update, a reboot for one, a crash or a hang alike. kernel32 has
  // had it since Vista, so it is linked directly.
  return SUCCEEDED(RegisterApplicationRestart(L"", 0));
}

}  // namespace quorvane::win32
