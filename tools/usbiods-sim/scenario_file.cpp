#include "scenario_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.h"
#include "scenario.h"

namespace usbiods_sim {
namespace {

ScenarioFileText failure(const std::filesystem::path& file, const std::string& why) {
  return ScenarioFileText{std::nullopt, "scenario " + file.string() + ": " + why};
}

}  // namespace

ScenarioFileText readScenarioFile(const std::filesystem::path& file) {
  // stat first, so a FIFO is refused without being opened (an open would wait for a writer);
  // the non-blocking open and its fstat cover the path being swapped in between.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return failure(file, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return failure(file, "not a regular file");
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return failure(file, std::strerror(errno));
  if (::fstat(fd.get(), &info) != 0) return failure(file, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return failure(file, "not a regular file");

  // One byte past the cap tells a file that is too large, whatever st_size said.
  std::string text(kMaxScenarioBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(file, std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxScenarioBytes) return failure(file, "larger than 1 MiB");
  text.resize(got);
  return ScenarioFileText{std::move(text), {}};
}

}  // namespace usbiods_sim
