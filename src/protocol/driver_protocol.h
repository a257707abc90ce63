// Framing of the device-control exchange between the device I/O stand-in and the user-space
// driver (usbiods-sim): one request, one reply, over a Unix-domain stream socket.
//
// Request: 16-byte header of little-endian u32 {magic, control code, input length, output
// length}, then the input bytes. Reply: 12-byte header {magic, status, data length}, then the
// data bytes. No length above kMaxPayloadLength is ever accepted, so neither side allocates or
// reads more than that on the word of its peer.
//
// Pure: no I/O. The parsers take arbitrary chunks of bytes and survive any input; they take
// bytes only up to the end of the frame they are parsing, so a caller can parse frames that
// follow each other in one buffer, or read exactly what a frame still needs (bytesWanted()).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace driver_protocol {

inline constexpr std::uint32_t kMagic = 0x434F4955;  // the bytes "UIOC" on the wire
inline constexpr std::size_t kRequestHeaderSize = 16;
inline constexpr std::size_t kReplyHeaderSize = 12;
inline constexpr std::uint32_t kMaxPayloadLength = 4096;

struct RequestHeader {
  std::uint32_t magic = kMagic;
  std::uint32_t controlCode = 0;
  std::uint32_t inputLength = 0;
  std::uint32_t outputLength = 0;
  bool operator==(const RequestHeader&) const = default;
};

struct ReplyHeader {
  std::uint32_t magic = kMagic;
  std::uint32_t status = 0;
  std::uint32_t dataLength = 0;
  bool operator==(const ReplyHeader&) const = default;
};

std::array<std::uint8_t, kRequestHeaderSize> encodeRequestHeader(const RequestHeader& header);
RequestHeader decodeRequestHeader(std::span<const std::uint8_t, kRequestHeaderSize> bytes);
std::array<std::uint8_t, kReplyHeaderSize> encodeReplyHeader(const ReplyHeader& header);
ReplyHeader decodeReplyHeader(std::span<const std::uint8_t, kReplyHeaderSize> bytes);

// Whole frames: header and payload. The lengths in the header are the payload's own.
std::vector<std::uint8_t> encodeRequest(std::uint32_t controlCode, std::span<const std::uint8_t> input,
                                        std::uint32_t outputLength);
std::vector<std::uint8_t> encodeReply(std::uint32_t status, std::span<const std::uint8_t> data);

enum class FrameError {
  none,
  badMagic,         // the frame does not start with kMagic
  lengthOverCap,    // a length above kMaxPayloadLength
  lengthOverAsked,  // reply data longer than the output length the request asked for
};
std::string_view describe(FrameError error);

enum class ParseState { needMore, complete, failed };

struct Request {
  std::uint32_t controlCode = 0;
  std::uint32_t outputLength = 0;
  std::vector<std::uint8_t> input;
  bool operator==(const Request&) const = default;
};

struct Reply {
  std::uint32_t status = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const Reply&) const = default;
};

// Daemon side: parses the requests of one connection, one after another.
class RequestParser {
 public:
  // Takes bytes up to the end of the current request and returns how many it took; takes
  // nothing while a complete request waits to be taken, or after a failure.
  std::size_t feed(std::span<const std::uint8_t> bytes);
  ParseState state() const { return state_; }
  FrameError error() const { return error_; }
  // How many bytes it can take now without reaching past the current request: the rest of the
  // header until the header is complete, then the rest of the input (0 unless needMore).
  std::size_t bytesWanted() const;
  // The complete request; valid only in state complete.
  const Request& request() const { return request_; }
  // Hands over the complete request and starts on the next one.
  Request take();
  void reset();

 private:
  std::array<std::uint8_t, kRequestHeaderSize> header_{};
  std::size_t headerFill_ = 0;
  std::size_t inputLength_ = 0;
  Request request_;
  ParseState state_ = ParseState::needMore;
  FrameError error_ = FrameError::none;
};

// Client side: parses the one reply to a request that asked for outputLength bytes.
class ReplyParser {
 public:
  explicit ReplyParser(std::uint32_t outputLength) : outputLength_(outputLength) {}
  std::size_t feed(std::span<const std::uint8_t> bytes);
  ParseState state() const { return state_; }
  FrameError error() const { return error_; }
  // As RequestParser::bytesWanted: a reader that asks for no more never reads past the reply.
  std::size_t bytesWanted() const;
  // Whether any byte of the reply has arrived (a close after that is a truncated reply).
  bool started() const { return started_; }
  const Reply& reply() const { return reply_; }

 private:
  std::uint32_t outputLength_;
  bool started_ = false;
  std::array<std::uint8_t, kReplyHeaderSize> header_{};
  std::size_t headerFill_ = 0;
  std::size_t dataLength_ = 0;
  Reply reply_;
  ParseState state_ = ParseState::needMore;
  FrameError error_ = FrameError::none;
};

}  // namespace driver_protocol
