// slow_start: runs a program as a PC whose virus scanner looks at every new process first: each
// process the program starts is held for a while before its first instruction; the program itself
// is not. It does this as a debugger does, the one way Windows gives to stop a new process at its
// start. Ends with the program's exit status.
//   slow_start MILLISECONDS PROGRAM [ARGUMENTS...]     PROGRAM as a Windows path
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>

namespace {

// One argument as the C runtime splits a command line again.
std::wstring quoted(const wchar_t* argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t* c = argument; *c != L'\0'; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(*c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += *c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: slow_start MILLISECONDS PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const DWORD holdMilliseconds = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
  std::wstring commandLine = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) commandLine += L" " + quoted(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION program{};
  // DEBUG_PROCESS: the program and every process it starts report to us.
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DEBUG_PROCESS, nullptr, nullptr,
                     &startup, &program) == FALSE) {
    std::fwprintf(stderr, L"slow_start: cannot start %ls: error %lu\n", argv[2], GetLastError());
    return 2;
  }
  // Should this end first, the processes go on without a debugger.
  DebugSetProcessKillOnExit(FALSE);

  std::set<DWORD> seenBreakpoint;  // each process's first breakpoint is the loader's own
  DWORD exitCode = 1;
  for (;;) {
    DEBUG_EVENT event{};
    if (WaitForDebugEvent(&event, INFINITE) == FALSE) break;
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
        if (event.dwProcessId != program.dwProcessId) Sleep(holdMilliseconds);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT &&
            seenBreakpoint.insert(event.dwProcessId).second) {
          break;
        }
        continueStatus = DBG_EXCEPTION_NOT_HANDLED;  // the process's own to handle
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        if (event.dwProcessId == program.dwProcessId) exitCode = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    const bool programEnded = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT &&
                              event.dwProcessId == program.dwProcessId;
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
    if (programEnded) break;
  }
  CloseHandle(program.hThread);
  CloseHandle(program.hProcess);
  return static_cast<int>(exitCode);
}
