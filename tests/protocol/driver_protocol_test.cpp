// The framing shared by the device I/O stand-in and the simulated driver, without any socket.
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace driver_protocol;
using Bytes = std::vector<std::uint8_t>;

Bytes u32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// --- headers ---

TEST(DriverProtocolHeaders, RequestHeaderIsFourLittleEndianWordsStartingWithUIOC) {
  const auto bytes = encodeRequestHeader(RequestHeader{kMagic, 0x222028, 8, 8});
  const Bytes expected{'U', 'I', 'O', 'C', 0x28, 0x20, 0x22, 0x00, 8, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(DriverProtocolHeaders, ReplyHeaderIsThreeLittleEndianWords) {
  const auto bytes = encodeReplyHeader(ReplyHeader{kMagic, 0x01020304, 0x0A0B0C0D});
  const Bytes expected{'U', 'I', 'O', 'C', 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(DriverProtocolHeaders, RoundTrip) {
  const std::uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 4096, 0x222028, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const auto a : values) {
    for (const auto b : values) {
      const RequestHeader request{b, a, b, a};
      EXPECT_EQ(decodeRequestHeader(encodeRequestHeader(request)), request);
      const ReplyHeader reply{a, b, a};
      EXPECT_EQ(decodeReplyHeader(encodeReplyHeader(reply)), reply);
    }
  }
}

// --- parsers, on every chunking ---

// Feeds `bytes` in chunks of `chunk` bytes (0: all at once) until the parser stops taking them;
// returns how many it took in all.
template <typename Parser>
std::size_t feedInChunks(Parser& parser, const Bytes& bytes, std::size_t chunk) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t size = chunk == 0 ? bytes.size() - taken : std::min(chunk, bytes.size() - taken);
    const std::size_t took = parser.feed(std::span<const std::uint8_t>(bytes.data() + taken, size));
    EXPECT_LE(took, size);
    taken += took;
    if (took < size) break;  // finished or failed: it takes no more
  }
  return taken;
}

constexpr std::size_t kChunkings[] = {0, 1, 2, 3, 5, 7, 16, 4095};

struct RequestCase {
  const char* name;
  Bytes bytes;
  ParseState state;
  FrameError error;
  std::size_t taken;  // bytes the parser takes
  Request request;    // when complete
};

std::vector<RequestCase> requestCases() {
  const Bytes record{8, 18, 11, 0, 0, 0, 0, 0};
  const Bytes header8 = concat({u32(kMagic), u32(usbiods::kDeviceControlCode), u32(8), u32(8)});
  return {
      {"command record", concat({header8, record}), ParseState::complete, FrameError::none, 24,
       Request{usbiods::kDeviceControlCode, 8, record}},
      {"no input", concat({u32(kMagic), u32(7), u32(0), u32(0)}), ParseState::complete, FrameError::none, 16,
       Request{7, 0, {}}},
      {"largest input", concat({u32(kMagic), u32(1), u32(4096), u32(4096), filled(4096, 0xAB)}),
       ParseState::complete, FrameError::none, 4112, Request{1, 4096, filled(4096, 0xAB)}},
      {"bytes after the frame stay", concat({header8, record, filled(9, 0x55)}), ParseState::complete,
       FrameError::none, 24, Request{usbiods::kDeviceControlCode, 8, record}},
      {"input over the cap", concat({u32(kMagic), u32(1), u32(4097), u32(8), filled(64, 0)}), ParseState::failed,
       FrameError::lengthOverCap, 16, {}},
      {"output over the cap", concat({u32(kMagic), u32(1), u32(8), u32(4097), record}), ParseState::failed,
       FrameError::lengthOverCap, 16, {}},
      {"huge input length", concat({u32(kMagic), u32(1), u32(0xFFFFFFFF), u32(8)}), ParseState::failed,
       FrameError::lengthOverCap, 16, {}},
      {"bad first magic byte", concat({Bytes{'X', 'I', 'O', 'C'}, u32(1), u32(0), u32(0)}), ParseState::failed,
       FrameError::badMagic, 1, {}},
      {"bad last magic byte", concat({Bytes{'U', 'I', 'O', 'X'}, u32(1), u32(0), u32(0)}), ParseState::failed,
       FrameError::badMagic, 4, {}},
      {"reply magic order reversed", concat({Bytes{'C', 'O', 'I', 'U'}, u32(1), u32(0), u32(0)}),
       ParseState::failed, FrameError::badMagic, 1, {}},
      {"half a header", Bytes{'U', 'I', 'O', 'C', 1, 2}, ParseState::needMore, FrameError::none, 6, {}},
      {"header without its input", header8, ParseState::needMore, FrameError::none, 16, {}},
      {"nothing", {}, ParseState::needMore, FrameError::none, 0, {}},
  };
}

TEST(RequestParser, CaseTableInEveryChunking) {
  for (const auto& c : requestCases()) {
    for (const std::size_t chunk : kChunkings) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      RequestParser parser;
      EXPECT_EQ(feedInChunks(parser, c.bytes, chunk), c.taken);
      EXPECT_EQ(parser.state(), c.state);
      EXPECT_EQ(parser.error(), c.error);
      if (c.state == ParseState::complete) {
        EXPECT_EQ(parser.request(), c.request);
      }
      if (c.state != ParseState::needMore) {
        EXPECT_EQ(parser.bytesWanted(), 0u);
      }
    }
  }
}

TEST(RequestParser, TakesNothingMoreOnceCompleteOrFailed) {
  const Bytes frame = encodeRequest(usbiods::kDeviceControlCode, Bytes{1, 2, 3}, 8);
  RequestParser parser;
  ASSERT_EQ(parser.feed(frame), frame.size());
  EXPECT_EQ(parser.feed(frame), 0u);
  EXPECT_EQ(parser.state(), ParseState::complete);

  RequestParser failed;
  const Bytes garbage{'G', 'E', 'T', ' ', '/'};
  EXPECT_EQ(failed.feed(garbage), 1u);
  EXPECT_EQ(failed.feed(frame), 0u);
  EXPECT_EQ(failed.error(), FrameError::badMagic);
}

TEST(RequestParser, ParsesRequestsThatFollowEachOtherInOneBuffer) {
  const Bytes first = encodeRequest(usbiods::kDeviceControlCode, Bytes{8, 18, 11, 0, 0, 0, 0, 0}, 8);
  const Bytes second = encodeRequest(5, Bytes{}, 0);
  const Bytes third = encodeRequest(usbiods::kDeviceControlCode, Bytes{8, 18, 10, 10, 1, 2, 0, 0}, 4);
  Bytes stream = concat({first, second, third});
  std::vector<Request> parsed;
  RequestParser parser;
  std::span<const std::uint8_t> rest(stream);
  while (!rest.empty()) {
    rest = rest.subspan(parser.feed(rest));
    ASSERT_EQ(parser.state(), ParseState::complete);
    parsed.push_back(parser.take());
  }
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0], (Request{usbiods::kDeviceControlCode, 8, {8, 18, 11, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(parsed[1], (Request{5, 0, {}}));
  EXPECT_EQ(parsed[2], (Request{usbiods::kDeviceControlCode, 4, {8, 18, 10, 10, 1, 2, 0, 0}}));
  EXPECT_EQ(parser.state(), ParseState::needMore);
}

TEST(RequestParser, BytesWantedCountsDownTheHeaderThenTheInput) {
  const Bytes frame = encodeRequest(usbiods::kDeviceControlCode, Bytes{1, 2, 3, 4, 5}, 8);
  RequestParser parser;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const std::size_t expected = i < kRequestHeaderSize ? kRequestHeaderSize - i : frame.size() - i;
    EXPECT_EQ(parser.bytesWanted(), expected) << "after " << i << " bytes";
    ASSERT_EQ(parser.feed(std::span<const std::uint8_t>(&frame[i], 1)), 1u);
  }
  EXPECT_EQ(parser.state(), ParseState::complete);
  EXPECT_EQ(parser.bytesWanted(), 0u);
}

struct ReplyCase {
  const char* name;
  std::uint32_t asked;
  Bytes bytes;
  ParseState state;
  FrameError error;
  std::size_t taken;
  Reply reply;
};

std::vector<ReplyCase> replyCases() {
  const Bytes data{0x87, 0x65, 0, 0, 0, 0, 0, 0};
  return {
      {"eight bytes", 8, encodeReply(0, data), ParseState::complete, FrameError::none, 20, Reply{0, data}},
      {"fewer than asked", 8, encodeReply(0, Bytes{1, 2}), ParseState::complete, FrameError::none, 14,
       Reply{0, {1, 2}}},
      {"status and no data", 8, encodeReply(87, {}), ParseState::complete, FrameError::none, 12, Reply{87, {}}},
      {"nothing asked, nothing sent", 0, encodeReply(0, {}), ParseState::complete, FrameError::none, 12, Reply{0, {}}},
      {"largest", 4096, encodeReply(0, filled(4096, 7)), ParseState::complete, FrameError::none, 4108,
       Reply{0, filled(4096, 7)}},
      {"trailing bytes stay", 8, concat({encodeReply(0, data), filled(8, 0xEE)}), ParseState::complete,
       FrameError::none, 20, Reply{0, data}},
      {"more than asked", 8, encodeReply(0, filled(9, 0)), ParseState::failed, FrameError::lengthOverAsked, 12, {}},
      {"data on a zero-length ask", 0, encodeReply(0, Bytes{1}), ParseState::failed, FrameError::lengthOverAsked,
       12, {}},
      {"over the cap", 4096, concat({u32(kMagic), u32(0), u32(4097)}), ParseState::failed,
       FrameError::lengthOverCap, 12, {}},
      {"over the cap, small ask", 8, concat({u32(kMagic), u32(0), u32(0xFFFFFFFF)}), ParseState::failed,
       FrameError::lengthOverCap, 12, {}},
      {"bad magic", 8, concat({u32(0x21444142), u32(0), u32(8), data}), ParseState::failed, FrameError::badMagic, 1,
       {}},
      {"six header bytes", 8, Bytes{'U', 'I', 'O', 'C', 0, 0}, ParseState::needMore, FrameError::none, 6, {}},
      {"header without its data", 8, concat({u32(kMagic), u32(0), u32(8), Bytes{1, 2}}), ParseState::needMore,
       FrameError::none, 14, {}},
  };
}

TEST(ReplyParser, CaseTableInEveryChunking) {
  for (const auto& c : replyCases()) {
    for (const std::size_t chunk : kChunkings) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      ReplyParser parser(c.asked);
      EXPECT_EQ(feedInChunks(parser, c.bytes, chunk), c.taken);
      EXPECT_EQ(parser.state(), c.state);
      EXPECT_EQ(parser.error(), c.error);
      EXPECT_EQ(parser.started(), c.taken > 0);
      if (c.state == ParseState::complete) {
        EXPECT_EQ(parser.reply(), c.reply);
      }
    }
  }
}

TEST(ReplyParser, BytesWantedNeverReachesPastTheReply) {
  const Bytes frame = encodeReply(0, Bytes{1, 2, 3});
  ReplyParser parser(8);
  std::size_t fed = 0;
  while (parser.state() == ParseState::needMore) {
    const std::size_t want = parser.bytesWanted();
    ASSERT_GT(want, 0u);
    ASSERT_LE(fed + want, frame.size());
    fed += parser.feed(std::span<const std::uint8_t>(frame.data() + fed, want));
  }
  EXPECT_EQ(fed, frame.size());
  EXPECT_EQ(parser.reply(), (Reply{0, {1, 2, 3}}));
}

TEST(FrameErrors, EachHasADescription) {
  for (const auto error : {FrameError::none, FrameError::badMagic, FrameError::lengthOverCap, FrameError::lengthOverAsked}) {
    EXPECT_FALSE(describe(error).empty());
  }
}

// Random bytes, some starting with the magic, in random chunks: the parsers must neither crash
// nor take more than they are given (the fuzzers go much further; this runs on every build).
TEST(DriverProtocolGarbage, ParsersSurviveRandomInput) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes(static_cast<std::size_t>(byte(random)) * 3);
    for (auto& each : bytes) each = static_cast<std::uint8_t>(byte(random));
    if (round % 2 == 0 && bytes.size() >= 4) std::copy_n(u32(kMagic).begin(), 4, bytes.begin());
    const std::size_t chunk = static_cast<std::size_t>(byte(random) % 17);
    RequestParser requests;
    std::span<const std::uint8_t> rest(bytes);
    while (!rest.empty()) {
      const std::size_t took = requests.feed(rest.first(chunk == 0 ? rest.size() : std::min(chunk, rest.size())));
      if (requests.state() == ParseState::complete) {
        requests.take();
      } else if (took == 0) {
        break;
      }
      rest = rest.subspan(took);
    }
    ReplyParser replies(static_cast<std::uint32_t>(byte(random)));
    feedInChunks(replies, bytes, chunk);
  }
}

}  // namespace
