// The client side of the framing: whatever a driver replies, in whatever pieces, ReplyParser must
// neither crash nor read past the reply nor hand back more data than the request asked for.
//
// Input: bytes 0-1 the output length asked for (little-endian, so lengths past the 4096 cap come
// up too), byte 2 seeds the chunk sizes; the rest is the stream from the driver.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/driver_protocol.h"

using namespace driver_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint32_t asked = static_cast<std::uint32_t>(data[0] | (data[1] << 8)) % 8192;
  std::uint32_t chunkSeed = data[2];
  std::span<const std::uint8_t> stream(data + 3, size - 3);

  ReplyParser parser(asked);
  std::size_t frameBytes = 0;
  while (!stream.empty() && parser.state() == ParseState::needMore) {
    chunkSeed = chunkSeed * 1103515245u + 12345u;
    const std::size_t chunk = 1 + (chunkSeed >> 16) % 64;
    const auto piece = stream.first(chunk < stream.size() ? chunk : stream.size());
    // Asking for no more than bytesWanted() is how the client avoids reading past the reply.
    const auto exact = piece.first(std::min(piece.size(), parser.bytesWanted()));
    const std::size_t taken = parser.feed(chunkSeed % 2 == 0 ? exact : piece);
    if (taken > piece.size() || taken == 0) std::abort();  // still needing more, it takes something
    frameBytes += taken;
    stream = stream.subspan(taken);
  }
  if (parser.state() == ParseState::complete) {
    const Reply& reply = parser.reply();
    if (reply.data.size() > asked || reply.data.size() > kMaxPayloadLength) std::abort();
    if (frameBytes != kReplyHeaderSize + reply.data.size()) std::abort();
    if (parser.feed(stream) != 0) std::abort();
  }
  if (parser.state() == ParseState::failed && parser.error() == FrameError::none) std::abort();
  return 0;
}
