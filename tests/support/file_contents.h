// Whole-file reads and writes for tests, byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace test_support {

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
}

// Replaces the file as a careful writer does: a new file beside it, renamed over the old one.
inline void replaceFile(const std::filesystem::path& file, std::string_view contents) {
  std::filesystem::path fresh = file;
  fresh += ".new";
  writeFile(fresh, contents);
  std::filesystem::rename(fresh, file);
}

}  // namespace test_support
