#include "protocol/driver_protocol.h"

#include <algorithm>

namespace driver_protocol {
namespace {

// Shifting puts the low byte first whatever the host's byte order: 0x00000102 goes out as 02 01 00
// 00.
void putU32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

// The bytes are widened before the shift because a promoted int could not hold a byte of 0x80 or
// more moved up by 24 bits.
std::uint32_t getU32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Index 0 is the lowest byte of kMagic, the one putU32 writes first: 0x55 at index 0 and 0x43 at
// index 3.
std::uint8_t magicByte(std::size_t index) {
  return static_cast<std::uint8_t>(kMagic >> (8 * index));
}

// Copies header bytes from `bytes` into `header` until it is full, checking each byte of the
// magic as it arrives so that garbage fails on its first wrong byte rather than after a whole
// header. Returns the number of bytes taken; sets `badMagic` on a mismatch.
template <std::size_t N>
std::size_t fillHeader(std::array<std::uint8_t, N>& header, std::size_t& fill,
                       std::span<const std::uint8_t> bytes, bool& badMagic) {
  std::size_t taken = 0;
  while (fill < N && taken < bytes.size()) {
    const std::uint8_t byte = bytes[taken++];
    // A wrong byte counts as taken but is not stored, so fill stays at the index of the mismatch.
    if (fill < 4 && byte != magicByte(fill)) {
      badMagic = true;
      return taken;
    }
    header[fill++] = byte;
  }
  return taken;
}

}  // namespace

std::array<std::uint8_t, kRequestHeaderSize> encodeRequestHeader(const RequestHeader& header) {
  std::array<std::uint8_t, kRequestHeaderSize> bytes{};
  putU32(bytes.data(), header.magic);
  putU32(bytes.data() + 4, header.controlCode);
  putU32(bytes.data() + 8, header.inputLength);
  putU32(bytes.data() + 12, header.outputLength);
  return bytes;
}

RequestHeader decodeRequestHeader(std::span<const std::uint8_t, kRequestHeaderSize> bytes) {
  return RequestHeader{getU32(bytes.data()), getU32(bytes.data() + 4), getU32(bytes.data() + 8),
                       getU32(bytes.data() + 12)};
}

std::array<std::uint8_t, kReplyHeaderSize> encodeReplyHeader(const ReplyHeader& header) {
  std::array<std::uint8_t, kReplyHeaderSize> bytes{};
  putU32(bytes.data(), header.magic);
  putU32(bytes.data() + 4, header.status);
  putU32(bytes.data() + 8, header.dataLength);
  return bytes;
}

ReplyHeader decodeReplyHeader(std::span<const std::uint8_t, kReplyHeaderSize> bytes) {
  return ReplyHeader{getU32(bytes.data()), getU32(bytes.data() + 4), getU32(bytes.data() + 8)};
}

// The input's size is not checked here, so the caller must keep it within kMaxPayloadLength;
// RequestParser refuses a frame that announces more.
std::vector<std::uint8_t> encodeRequest(std::uint32_t controlCode, std::span<const std::uint8_t> input,
                                        std::uint32_t outputLength) {
  const auto header = encodeRequestHeader(
      RequestHeader{kMagic, controlCode, static_cast<std::uint32_t>(input.size()), outputLength});
  std::vector<std::uint8_t> frame(header.begin(), header.end());
  frame.insert(frame.end(), input.begin(), input.end());
  return frame;
}

std::vector<std::uint8_t> encodeReply(std::uint32_t status, std::span<const std::uint8_t> data) {
  const auto header =
      encodeReplyHeader(ReplyHeader{kMagic, status, static_cast<std::uint32_t>(data.size())});
  std::vector<std::uint8_t> frame(header.begin(), header.end());
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

std::string_view describe(FrameError error) {
  switch (error) {
    case FrameError::none:
      return "no error";
    case FrameError::badMagic:
      return "bad magic";
    case FrameError::lengthOverCap:
      return "length over the 4096-byte cap";
    case FrameError::lengthOverAsked:
      return "data longer than the output length asked for";
  }
  // Reached only by a value outside the enumerators; with no default label above, a compiler can
  // warn when a new enumerator has no case.
  return "unknown error";
}

namespace {

// Appends to `body` as many of `bytes` as it still lacks of `length`; returns how many it took.
std::size_t takeBody(std::vector<std::uint8_t>& body, std::size_t length,
                     std::span<const std::uint8_t> bytes) {
  // The body never grows past length, so the subtraction cannot wrap; a full body or an empty
  // chunk gives 0.
  const std::size_t chunk = std::min(length - body.size(), bytes.size());
  body.insert(body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(chunk));
  return chunk;
}

// What a parser keeps of the frame under way, as references into its own members.
template <std::size_t N>
struct FrameFill {
  std::array<std::uint8_t, N>& header;
  std::size_t& headerFill;
  std::vector<std::uint8_t>& payload;
  std::size_t& payloadLength;
  ParseState& state;
  FrameError& error;
};

// The part of feed both parsers share: the header, its magic checked as it arrives; once it is
// whole, `accept` checks it, sets the payload's length and names what is wrong with it; then the
// payload, up to that length and not a byte further.
template <std::size_t N, typename Accept>
std::size_t feedFrame(FrameFill<N> frame, std::span<const std::uint8_t> bytes, Accept accept) {
  if (frame.state != ParseState::needMore) return 0;
  std::size_t taken = 0;
  if (frame.headerFill < N) {
    bool badMagic = false;
    taken = fillHeader(frame.header, frame.headerFill, bytes, badMagic);
    if (!badMagic && frame.headerFill < N) return taken;
    const FrameError refused = badMagic ? FrameError::badMagic : accept(frame.header);
    if (refused != FrameError::none) {
      frame.state = ParseState::failed;
      frame.error = refused;
      return taken;
    }
  }
  taken += takeBody(frame.payload, frame.payloadLength, bytes.subspan(taken));
  if (frame.payload.size() == frame.payloadLength) frame.state = ParseState::complete;
  return taken;
}

}  // namespace

// --- RequestParser ---

std::size_t RequestParser::feed(std::span<const std::uint8_t> bytes) {
  const FrameFill<kRequestHeaderSize> frame{header_, headerFill_, request_.input, inputLength_, state_, error_};
  return feedFrame(frame, bytes, [this](std::span<const std::uint8_t, kRequestHeaderSize> headerBytes) {
    const RequestHeader header = decodeRequestHeader(headerBytes);
    if (header.inputLength > kMaxPayloadLength || header.outputLength > kMaxPayloadLength) {
      return FrameError::lengthOverCap;
    }
    request_.controlCode = header.controlCode;
    request_.outputLength = header.outputLength;
    request_.input.clear();
    request_.input.reserve(header.inputLength);
    inputLength_ = header.inputLength;
    return FrameError::none;
  });
}

std::size_t RequestParser::bytesWanted() const {
  if (state_ != ParseState::needMore) return 0;
  if (headerFill_ < kRequestHeaderSize) return kRequestHeaderSize - headerFill_;
  return inputLength_ - request_.input.size();
}

Request RequestParser::take() {
  // The move leaves request_ in an unspecified state, so reset must follow before the next feed.
  Request taken = std::move(request_);
  reset();
  return taken;
}

void RequestParser::reset() {
  header_ = {};
  headerFill_ = 0;
  inputLength_ = 0;
  request_ = Request{};
  state_ = ParseState::needMore;
  error_ = FrameError::none;
}

// --- ReplyParser ---

std::size_t ReplyParser::feed(std::span<const std::uint8_t> bytes) {
  if (state_ == ParseState::needMore && !bytes.empty()) started_ = true;
  const FrameFill<kReplyHeaderSize> frame{header_, headerFill_, reply_.data, dataLength_, state_, error_};
  return feedFrame(frame, bytes, [this](std::span<const std::uint8_t, kReplyHeaderSize> headerBytes) {
    const ReplyHeader header = decodeReplyHeader(headerBytes);
    if (header.dataLength > kMaxPayloadLength) return FrameError::lengthOverCap;
    if (header.dataLength > outputLength_) return FrameError::lengthOverAsked;
    reply_.status = header.status;
    reply_.data.reserve(header.dataLength);
    dataLength_ = header.dataLength;
    return FrameError::none;
  });
}

// With 5 header bytes read this gives 7; the data length joins in only once the header is
// complete, so a reader has to ask again after each feed.
std::size_t ReplyParser::bytesWanted() const {
  if (state_ != ParseState::needMore) return 0;
  if (headerFill_ < kReplyHeaderSize) return kReplyHeaderSize - headerFill_;
  return dataLength_ - reply_.data.size();
}

}  // namespace driver_protocol
