// What the check's helper process tells the check: the step it starts, each report line, the
// serial label's tag as the open leaves it, and its exit status. One frame each: a type byte, the
// payload's length (32 bits, little-endian), the payload. Pure, and strict: a frame longer than
// the cap, of a type not known, or with a payload its type does not allow ends the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_text.h"

namespace quorvane::check {

inline constexpr std::size_t kMaxFramePayload = 64 * 1024;

struct Frame {
  enum class Type : std::uint8_t { Step = 1, Line = 2, Tag = 3, Done = 4 };
  Type type = Type::Line;
  Step step = Step::Registry;  // Step
  std::string text;            // Line, Tag
  int status = 0;              // Done
};

std::vector<std::uint8_t> stepFrame(Step step);
std::vector<std::uint8_t> lineFrame(std::string_view text);
std::vector<std::uint8_t> tagFrame(std::string_view text);
std::vector<std::uint8_t> doneFrame(int status);

class FrameReader {
 public:
  // Takes bytes as they come.
  void feed(std::span<const std::uint8_t> bytes);
  // The next whole frame, if one is in.
  std::optional<Frame> next();
  // A frame broke the rules: nothing more is read.
  bool failed() const { return failed_; }
  // Bytes of a frame not complete yet.
  bool partial() const { return !buffer_.empty(); }

 private:
  std::vector<std::uint8_t> buffer_;
  bool failed_ = false;
};

}  // namespace quorvane::check
