/*
 * Makes one uniquely named directory with mkdtemp under a checked base and deletes the whole tree
 * in the destructor, so the directory lives as long as its object.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace test_support {
namespace {

// Leaves 60 characters of sun_path for what a test puts inside.
constexpr std::size_t kLongestBase = 40;

std::filesystem::path baseDirectory() {
  const char* configured = std::getenv("TMPDIR");
  // An empty or relative value fails the slash test, and 41 characters fail the length test; each
  // falls back to /tmp.
  if (configured != nullptr && configured[0] == '/' && std::strlen(configured) <= kLongestBase) {
    std::error_code error;
    if (std::filesystem::is_directory(configured, error)) return configured;
  }
  return "/tmp";
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
  // At the limits the path is 40 + 1 + 16 + 7 = 64 characters long.
  std::string pattern = (baseDirectory() / (std::string(prefix.substr(0, 16)) + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in this buffer, so afterwards pattern is the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a destructor has nobody to tell
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace test_support
