// What a helper process might send the check, however broken: the reader must neither crash nor
// hand back a frame past the cap, and must stop for good at the first frame that breaks the rules.
//
// Input: byte 0 seeds the chunk sizes; the rest is the stream from the helper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "check/check_frames.h"

using namespace quorvane::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t chunkSeed = data[0];
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  FrameReader reader;
  bool failed = false;
  while (!stream.empty()) {
    chunkSeed = chunkSeed * 1103515245u + 12345u;
    const std::size_t chunk = 1 + (chunkSeed >> 16) % 64;
    const auto piece = stream.first(chunk < stream.size() ? chunk : stream.size());
    reader.feed(piece);
    stream = stream.subspan(piece.size());
    while (const auto frame = reader.next()) {
      if (failed) std::abort();
      if (frame->text.size() > kMaxFramePayload) std::abort();
    }
    if (failed && !reader.failed()) std::abort();
    failed = reader.failed();
  }
  return 0;
}
