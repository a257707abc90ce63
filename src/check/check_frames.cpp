/*
 * Packs the helper's messages into bytes and unpacks them again. The encoders share one layout
 * routine, while the reader gathers chunks in a buffer and cuts whole frames from its front. One
 * chunk may hold several frames or a piece of one, so next() is called after each feed() until it
 * returns nothing. An empty result means either "wait for more" or "broken", and failed() tells
 * which; a failed reader stays failed.
 */
#include "check/check_frames.h"

#include <algorithm>

namespace quorvane::check {

namespace {

constexpr std::size_t kHeaderSize = 5;

std::vector<std::uint8_t> frame(Frame::Type type, std::span<const std::uint8_t> payload) {
  // A longer payload is cut to the cap without notice: 70000 bytes go out as the first 65536,
  // since the reader refuses a greater length.
  const std::size_t length = std::min(payload.size(), kMaxFramePayload);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kHeaderSize + length);
  bytes.push_back(static_cast<std::uint8_t>(type));
  // Lowest byte first: a length of 300 (0x12C) goes out as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  bytes.insert(bytes.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
  return bytes;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<std::uint8_t> stepFrame(Step step) {
  const std::uint8_t index = static_cast<std::uint8_t>(step);
  return frame(Frame::Type::Step, std::span(&index, 1));
}

std::vector<std::uint8_t> lineFrame(std::string_view text) { return frame(Frame::Type::Line, bytesOf(text)); }

std::vector<std::uint8_t> tagFrame(std::string_view text) { return frame(Frame::Type::Tag, bytesOf(text)); }

std::vector<std::uint8_t> doneFrame(int status) {
  std::uint8_t bytes[4];
  // Going through unsigned keeps the bit pattern of a negative status: -1 travels as four FF
  // bytes.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(status) >> (8 * i));
  return frame(Frame::Type::Done, bytes);
}

void FrameReader::feed(std::span<const std::uint8_t> bytes) {
  if (failed_) return;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> FrameReader::next() {
  if (failed_ || buffer_.size() < kHeaderSize) return std::nullopt;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(buffer_[1 + i]) << (8 * i);
  const auto type = static_cast<Frame::Type>(buffer_[0]);
  const bool fixed = type == Frame::Type::Step || type == Frame::Type::Done;
  const std::uint32_t fixedLength = type == Frame::Type::Step ? 1 : 4;
  const bool known = type == Frame::Type::Step || type == Frame::Type::Line || type == Frame::Type::Tag ||
                     type == Frame::Type::Done;
  // The header is judged before its payload has arrived, so an oversized length is refused at once
  // instead of being waited for.
  if (!known || length > kMaxFramePayload || (fixed && length != fixedLength)) {
    failed_ = true;
    buffer_.clear();
    return std::nullopt;
  }
  // Nothing has been consumed yet; the same header is parsed again on the next call.
  if (buffer_.size() < kHeaderSize + length) return std::nullopt;
  Frame out;
  out.type = type;
  const auto payload = std::span(buffer_).subspan(kHeaderSize, length);
  switch (type) {
    case Frame::Type::Step:
      // The length check above guarantees this one byte. Serial is the last step, so 0 to 3 pass;
      // a step added after it must move this bound.
      if (payload[0] > static_cast<std::uint8_t>(Step::Serial)) {
        failed_ = true;
        buffer_.clear();
        return std::nullopt;
      }
      out.step = static_cast<Step>(payload[0]);
      break;
    case Frame::Type::Line:
    case Frame::Type::Tag:
      out.text.assign(payload.begin(), payload.end());
      break;
    case Frame::Type::Done: {
      std::uint32_t status = 0;
      for (int i = 0; i < 4; ++i) status |= static_cast<std::uint32_t>(payload[static_cast<std::size_t>(i)]) << (8 * i);
      out.status = static_cast<int>(status);
      break;
    }
  }
  // Erasing must come last, because payload is a view into buffer_.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + length));
  return out;
}

}  // namespace quorvane::check
