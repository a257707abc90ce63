// The daemon side of the framing: whatever a peer sends, in whatever pieces, RequestParser must
// neither crash nor take bytes it was not given nor accept a length over the cap.
//
// Input: byte 0 seeds the chunk sizes; the rest is the stream from the peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/driver_protocol.h"

using namespace driver_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t chunkSeed = data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);

  RequestParser parser;
  std::size_t frameBytes = 0;  // taken for the request being parsed
  while (!stream.empty()) {
    // A cheap generator of chunk sizes 1..64, so each input also varies how the stream arrives.
    chunkSeed = chunkSeed * 1103515245u + 12345u;
    const std::size_t chunk = 1 + (chunkSeed >> 16) % 64;
    const auto piece = stream.first(chunk < stream.size() ? chunk : stream.size());
    const std::size_t taken = parser.feed(piece);
    if (taken > piece.size()) std::abort();
    if (parser.state() == ParseState::needMore && taken != piece.size()) std::abort();
    frameBytes += taken;
    stream = stream.subspan(taken);
    if (parser.state() == ParseState::complete) {
      const Request request = parser.take();
      if (request.input.size() > kMaxPayloadLength || request.outputLength > kMaxPayloadLength) std::abort();
      // It took exactly the request: not a byte of what follows.
      if (frameBytes != kRequestHeaderSize + request.input.size()) std::abort();
      frameBytes = 0;
      // What was parsed encodes back to a frame the parser reads the same.
      RequestParser again;
      const auto frame = encodeRequest(request.controlCode, request.input, request.outputLength);
      if (again.feed(frame) != frame.size() || again.state() != ParseState::complete ||
          !(again.request() == request)) {
        std::abort();
      }
    } else if (parser.state() == ParseState::failed) {
      if (parser.error() == FrameError::none || parser.feed(stream) != 0) std::abort();
      break;
    }
  }
  return 0;
}
