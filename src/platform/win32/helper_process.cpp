/*
 * Runs a second copy of this program as a helper and collects the bytes it writes to its standard
 * output through an anonymous pipe. start() sets up the pipe and the process, read() polls the
 * pipe until data, its end or a deadline, and the destructor kills a helper whose pipe has not
 * been seen to end. standardOutputSink() is the writing side, over the calling process's own
 * standard output.
 */
#include "platform/helper_process.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace platform {

namespace {

std::wstring thisProgram() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and the full buffer size returned, so only a smaller length
    // proves it whole; otherwise 260 grows to 520 and so on.
    if (length < path.size()) return std::wstring(path.data(), length);
    path.resize(path.size() * 2);
  }
}

bool writeAll(HANDLE handle, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    // Writing nothing counts as failure, or the loop could spin forever on the same bytes.
    if (WriteFile(handle, bytes.data(), chunk, &written, nullptr) == FALSE || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

}  // namespace

struct HelperProcess::Handles {
  HANDLE process = nullptr;
  HANDLE pipe = nullptr;  // the read end
  // Set once read() finds the pipe broken; the destructor then leaves the process alone.
  bool ended = false;
  ~Handles() {
    if (process != nullptr) CloseHandle(process);
    if (pipe != nullptr) CloseHandle(pipe);
  }
};

HelperProcess::HelperProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

std::unique_ptr<HelperProcess> HelperProcess::start(const std::function<int(const ByteSink&)>& /*work*/,
                                                    std::string_view argument) {
  const std::wstring program = thisProgram();
  if (program.empty()) return nullptr;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (CreatePipe(&readEnd, &writeEnd, &inherited, 0) == FALSE) return nullptr;
  auto handles = std::make_unique<Handles>();
  handles->pipe = readEnd;
  // Only the write end goes to the helper.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherited, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nowhere;
  // Quoted because the program's path may contain spaces. CreateProcessW may write into the
  // command line, so it needs this modifiable string.
  std::wstring commandLine = L"\"" + program + L"\" " + toUtf16(argument);
  PROCESS_INFORMATION started{};
  const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
  CloseHandle(writeEnd);  // the helper's now; its end closing is how the pipe ends
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  // Returning here destroys `handles`, which closes the read end.
  if (created == FALSE) return nullptr;
  CloseHandle(started.hThread);
  handles->process = started.hProcess;
  return std::unique_ptr<HelperProcess>(new HelperProcess(std::move(handles)));
}

HelperProcess::~HelperProcess() {
  // A helper stuck in a driver ends when its call returns; nothing here waits for that.
  if (!handles_->ended) TerminateProcess(handles_->process, 1);
}

HelperProcess::Read HelperProcess::read(std::span<std::uint8_t> buffer, std::size_t& got,
                                        std::chrono::steady_clock::time_point deadline) {
  got = 0;
  // An anonymous pipe has no read with a timeout: look at what waits, and sleep a little between
  // looks.
  for (;;) {
    DWORD waiting = 0;
    // Peeking neither blocks nor consumes; bytes still waiting after the helper has gone are
    // delivered before the pipe reports broken.
    if (PeekNamedPipe(handles_->pipe, nullptr, 0, nullptr, &waiting, nullptr) == FALSE) {
      if (GetLastError() != ERROR_BROKEN_PIPE) return Read::Failed;
      handles_->ended = true;
      return Read::Ended;
    }
    if (waiting > 0) {
      DWORD count = 0;
      // Asking for no more than is waiting lets ReadFile return at once.
      const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), waiting));
      if (ReadFile(handles_->pipe, buffer.data(), wanted, &count, nullptr) == FALSE) return Read::Failed;
      got = count;
      return Read::Data;
    }
    // Checked after the look, so waiting data is returned even past the deadline; a timeout can
    // come about one sleep late.
    if (std::chrono::steady_clock::now() >= deadline) return Read::TimedOut;
    Sleep(5);
  }
}

ByteSink standardOutputSink() {
  // Fetched once and captured by value, so a later change of the standard handle does not redirect
  // this sink.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return [output](std::span<const std::uint8_t> bytes) { return writeAll(output, bytes); };
}

}  // namespace platform
