// system_colors: sets the session's system colours and high-contrast flag, as the display settings
// do, so that every running window hears of it (WM_SYSCOLORCHANGE, WM_SETTINGCHANGE), and prints
// them as they are then.
//   system_colors [NAME=R,G,B...] [--high-contrast on|off]
//     NAME  ButtonFace, ButtonText, Highlight, HighlightText, Window, WindowText, GrayText
// Prints one line a colour ("ButtonFace=240,240,240") and "high-contrast=0|1"; exit 1 when a
// change is refused.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "system_colour_names.h"

namespace {

using system_colours::kColours;
using system_colours::Named;

bool highContrast() {
  HIGHCONTRASTW state{};
  state.cbSize = sizeof state;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof state, &state, 0) != FALSE &&
         (state.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<INT> indices;
  std::vector<COLORREF> values;
  int setHighContrast = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--high-contrast") == 0 && i + 1 < argc) {
      setHighContrast = std::strcmp(argv[++i], "on") == 0 ? 1 : 0;
      continue;
    }
    const char* equals = std::strchr(argv[i], '=');
    unsigned red = 0, green = 0, blue = 0;
    const Named* found = nullptr;
    for (const Named& named : kColours) {
      if (equals != nullptr && std::string(argv[i], static_cast<std::size_t>(equals - argv[i])) == named.name) found = &named;
    }
    if (found == nullptr || std::sscanf(equals + 1, "%u,%u,%u", &red, &green, &blue) != 3 || red > 255 ||
        green > 255 || blue > 255) {
      std::printf("usage: system_colors [NAME=R,G,B...] [--high-contrast on|off]\n");
      return 2;
    }
    indices.push_back(found->index);
    values.push_back(RGB(red, green, blue));
  }
  int status = 0;
  if (!indices.empty() && SetSysColors(static_cast<int>(indices.size()), indices.data(), values.data()) == FALSE) {
    std::printf("SetSysColors failed: %lu\n", GetLastError());
    status = 1;
  }
  if (setHighContrast >= 0) {
    HIGHCONTRASTW state{};
    state.cbSize = sizeof state;
    state.dwFlags = setHighContrast == 1 ? HCF_HIGHCONTRASTON : 0;
    if (SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof state, &state, SPIF_SENDCHANGE) == FALSE) {
      std::printf("SPI_SETHIGHCONTRAST failed: %lu\n", GetLastError());
      status = 1;
    }
  }
  for (const Named& named : kColours) {
    const COLORREF c = GetSysColor(named.index);
    std::printf("%s=%u,%u,%u\n", named.name, GetRValue(c), GetGValue(c), GetBValue(c));
  }
  std::printf("high-contrast=%d\n", highContrast() ? 1 : 0);
  return status;
}
