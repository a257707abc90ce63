// The system colours the Windows test tools set and read, by the names HKCU\Control Panel\Colors
// gives them: one list, so that the tools take the same names.
#pragma once

#include <windows.h>

namespace system_colours {

struct Named {
  const char* name;
  int index;
};
inline constexpr Named kColours[] = {{"ButtonFace", COLOR_BTNFACE},       {"ButtonText", COLOR_BTNTEXT},
                                     {"Highlight", COLOR_HIGHLIGHT},      {"HighlightText", COLOR_HIGHLIGHTTEXT},
                                     {"Window", COLOR_WINDOW},            {"WindowText", COLOR_WINDOWTEXT},
                                     {"GrayText", COLOR_GRAYTEXT}};

}  // namespace system_colours
