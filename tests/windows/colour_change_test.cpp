// colour_change_test: the panel's real window in this process, against the session's test driver,
// read from the screen before and after the system's colours change under it, as the display
// settings change them (SetSysColors, which sends every window WM_SYSCOLORCHANGE). Wine keeps the
// colours a process has read, so the change is made here, where the window reads them again.
//   colour_change_test NAME=R,G,B...    the colours to change to (system_colors' names)
// Prints "before|after serial|status|width drawn=#TEXT/#BACKGROUND contrast=N.NN" for the serial
// label, the warm-up label and the width label; puts the colours back. Exit 1 when the window
// does not show the serial number within 30 s, 2 on a bad argument.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_picture.h"
#include "system_colour_names.h"
#include "ui/win32/form_main.h"

namespace {

using system_colours::kColours;
using system_colours::Named;

// Runs the window's messages for up to `milliseconds`, until `done` holds.
template <typename Done>
bool pumpUntil(DWORD milliseconds, Done done) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (;;) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)),
                              QS_ALLINPUT);
  }
}

std::wstring textOf(HWND control) {
  wchar_t text[256] = {};
  GetWindowTextW(control, text, 256);
  return text;
}

std::string hex(quorvane::look::Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

struct Looks {
  test_support::DrawnText serial, status, width;
};

Looks look(const quorvane::formMain& window) {
  const test_support::ClientPicture picture(window.hwnd());
  const auto at = [&picture](HWND control) { return picture.measure(test_support::placeInParent(control)); };
  return {at(window.lblSerNum), at(window.lblWarmingUp), at(window.lblWidth)};
}

void show(const char* phase, const Looks& looks) {
  const std::pair<const char*, const test_support::DrawnText*> labels[] = {
      {"serial", &looks.serial}, {"status", &looks.status}, {"width", &looks.width}};
  for (const auto& [name, drawn] : labels) {
    std::printf("%s %s drawn=%s/%s contrast=%.2f\n", phase, name, hex(drawn->text).c_str(),
                hex(drawn->background).c_str(), drawn->contrast);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<INT> indices;
  std::vector<COLORREF> changed;
  for (int i = 1; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    unsigned red = 0, green = 0, blue = 0;
    const Named* found = nullptr;
    for (const Named& named : kColours) {
      if (equals != nullptr && std::string(argv[i], static_cast<std::size_t>(equals - argv[i])) == named.name) {
        found = &named;
      }
    }
    if (found == nullptr || std::sscanf(equals + 1, "%u,%u,%u", &red, &green, &blue) != 3) {
      std::printf("usage: colour_change_test NAME=R,G,B...\n");
      return 2;
    }
    indices.push_back(found->index);
    changed.push_back(RGB(red, green, blue));
  }
  std::vector<COLORREF> original;
  for (INT index : indices) original.push_back(GetSysColor(index));

  quorvane::formMain::Options options = quorvane::formMain::defaultOptions();
  options.instanceName = "QuorvaneColourChangeTest";
  quorvane::formMain window(GetModuleHandleW(nullptr), options);
  if (!window.Form_Load()) return 1;
  window.show(SW_SHOWNORMAL);
  const auto shown = [&window] {
    return textOf(window.lblSerNum).rfind(L"USB s/n: ", 0) == 0 && IsWindowVisible(window.lblWarmingUp) != FALSE;
  };
  if (!pumpUntil(30000, shown)) {
    std::printf("the serial number and the warm-up label were not shown\n");
    return 1;
  }
  // Until the screen shows both texts.
  Looks before;
  pumpUntil(10000, [&] {
    before = look(window);
    return before.serial.contrast > 1.5 && before.status.contrast > 1.5;
  });
  show("before", before);

  SetSysColors(static_cast<int>(indices.size()), indices.data(), changed.data());
  // Until every label's background has changed, or a bound passes: the window repaints as its
  // messages are handled.
  Looks after;
  pumpUntil(5000, [&] {
    after = look(window);
    return !(after.serial.background == before.serial.background) &&
           !(after.status.background == before.status.background) &&
           !(after.width.background == before.width.background);
  });
  show("after", after);

  SetSysColors(static_cast<int>(indices.size()), indices.data(), original.data());
  return 0;
}
