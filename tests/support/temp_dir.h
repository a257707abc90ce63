// A fresh directory for one test, removed with everything in it when the owner goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  // Made under $TMPDIR, or /tmp when $TMPDIR is unset or too long to leave room for socket
  // paths inside (sun_path holds 107 characters).
  explicit TempDir(std::string_view prefix = "qv");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
