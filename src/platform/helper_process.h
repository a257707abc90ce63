// Work whose calls may block in the kernel for good (a file system or a driver that stops
// answering), done in a helper process so that its caller can stop waiting and still end: a
// thread stuck in the kernel holds its whole process, and the shell waits for that process. The
// helper writes to a pipe; the caller reads it with a deadline, and abandons a helper that has
// stopped answering. The helper's other standard streams lead nowhere, so a helper left behind
// holds no terminal and no pipe of the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace platform {

// Takes bytes for the caller; false once nobody reads them any more.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

class HelperProcess {
 public:
  enum class Read { Data, Ended, TimedOut, Failed };

  // Starts the helper, or nullptr. On Linux it is a fork of this process that runs `work` with the
  // pipe as its sink, then ends with the status work returns. On Windows, which cannot fork, it is
  // this program started again with `argument` alone and the pipe as its standard output: its
  // main must run the same work with standardOutputSink().
  static std::unique_ptr<HelperProcess> start(const std::function<int(const ByteSink&)>& work,
                                              std::string_view argument);

  // Abandons the helper if it still runs: ends it as far as the system lets (one stuck in the
  // kernel ends when its call returns), closes the pipe, and never waits for it.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Bytes the helper wrote, at most buffer.size() of them into `got`, waiting until `deadline` at
  // most. Ended once the helper closed its end and everything it wrote was read.
  Read read(std::span<std::uint8_t> buffer, std::size_t& got, std::chrono::steady_clock::time_point deadline);

 private:
  struct Handles;
  explicit HelperProcess(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

// This process's standard output as a sink: the Windows helper's side of the pipe.
ByteSink standardOutputSink();

}  // namespace platform
