// Text for the person who started the program. quorvane.exe is a GUI program, so it has no
// console of its own: its text goes where its standard handle already points (a file or pipe it
// was redirected to), else to the console it was started from, else, when it was started from
// Explorer or a shortcut, into a message box once everything is written.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvane::win32 {

class ConsoleText {
 public:
  enum class Stream { Output, Error };

  explicit ConsoleText(Stream stream);
  ~ConsoleText();
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

  // UTF-8 text, written at once where there is somewhere to write it.
  void write(std::string_view text);
  // Shows what was written in a message box, if there was nowhere else to show it; icon is one
  // of the MB_ICON... flags.
  void finish(const wchar_t* title, UINT icon);
  // Some text could not be written where it was to go (a full disk, a closed pipe).
  bool lost() const { return lost_; }

 private:
  HANDLE handle_ = nullptr;   // where the text goes, or null for the message box
  bool ownsHandle_ = false;   // the console's CONOUT$, opened here
  bool console_ = false;      // a console (UTF-16 through WriteConsoleW) rather than a file or pipe
  bool startedLine_ = false;  // something has been written to the parent's console
  std::string kept_;          // for the message box
  bool lost_ = false;
};

}  // namespace quorvane::win32
