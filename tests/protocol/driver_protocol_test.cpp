// The framing shared by the device I/O stand-in and the simulated driver, without any socket.
#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace driver_protocol;
using Bytes = std::vector<std::uint8_t>;

// Shifts out the lowest byte first, so the result does not depend on the byte order of the machine
// running the tests. For example, 0x222028 gives 28 20 22 00.
Bytes u32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Joins the parts in the order given. An empty part adds nothing, so the tables below can build a
// frame field by field and leave pieces out.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The parentheses choose the count-and-value constructor; braces would ask for a list of two
// elements instead.
Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// --- headers ---

TEST(DriverProtocolHeaders, RequestHeaderIsFourLittleEndianWordsStartingWithUIOC) {
  // The expected bytes are written out by hand rather than built with u32(), so the encoder is
  // held to a fixed layout and not to another piece of encoding code.
  const auto bytes = encodeRequestHeader(RequestHeader{kMagic, 0x222028, 8, 8});
  const Bytes expected{'U', 'I', 'O', 'C', 0x28, 0x20, 0x22, 0x00, 8, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(DriverProtocolHeaders, ReplyHeaderIsThreeLittleEndianWords) {
  // Both values have four different bytes, so a swap of bytes inside a word, or of the two words,
  // shows up in the comparison.
  const auto bytes = encodeReplyHeader(ReplyHeader{kMagic, 0x01020304, 0x0A0B0C0D});
  const Bytes expected{'U', 'I', 'O', 'C', 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
}

TEST(DriverProtocolHeaders, RoundTrip) {
  // The values sit on the edges where a byte or the sign bit changes: 0x7F and 0x80, 0xFF and
  // 0x100, 0x7FFFFFFF and 0xFFFFFFFF. A shift that loses or sign-extends a byte fails on one of
  // them.
  const std::uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 4096, 0x222028, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const auto a : values) {
    for (const auto b : values) {
      // Neighbouring fields get different values whenever a and b differ, so mixing up two
      // adjacent words is caught. The magic varies too: decoding a header must return whatever
      // magic it finds, and refusing a wrong one is left to the parsers.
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
  // Counts across all calls, so it doubles as the offset of the next chunk. Empty input skips the
  // loop and the parser is never fed.
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    // The last chunk shrinks to what is left: 24 bytes in chunks of 7 go in as 7, 7, 7 and 3.
    const std::size_t size = chunk == 0 ? bytes.size() - taken : std::min(chunk, bytes.size() - taken);
    const std::size_t took = parser.feed(std::span<const std::uint8_t>(bytes.data() + taken, size));
    // This has to be EXPECT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_LE(took, size);
    taken += took;
    if (took < size) break;  // finished or failed: it takes no more
  }
  return taken;
}

// 16 ends exactly at a request header, while 5 and 7 make chunks that straddle the end of both
// header sizes. 4095 cuts the largest frames once: a request of 4112 bytes arrives as 4095 and
// then 17.
constexpr std::size_t kChunkings[] = {0, 1, 2, 3, 5, 7, 16, 4095};

// One row of the request table. The expected outcome holds for every chunk size, so a row must not
// depend on how its bytes are split.
struct RequestCase {
  const char* name;
  Bytes bytes;
  ParseState state;
  FrameError error;
  std::size_t taken;  // bytes the parser takes
  Request request;    // when complete
};

// The taken counts follow from the frame layout. A good frame takes the 16-byte header plus its
// input, so 8 bytes of input give 24 and 4096 give 4112. A length over the cap is refused once the
// whole header is in, which gives 16 even when input follows. A wrong magic is refused at its
// first wrong byte: 1 for XIOC, 4 for UIOX.
std::vector<RequestCase> requestCases() {
  const Bytes record{8, 18, 11, 0, 0, 0, 0, 0};
  // Announces 8 bytes of input without carrying them, so a row can add the record to complete the
  // frame or leave it off to stop the parser halfway.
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

// Each row and chunk size gets a fresh parser, so no state leaks between combinations. Comparing
// the taken count in every one also shows that a failure comes at the same byte however the input
// is cut.
TEST(RequestParser, CaseTableInEveryChunking) {
  for (const auto& c : requestCases()) {
    for (const std::size_t chunk : kChunkings) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      RequestParser parser;
      EXPECT_EQ(feedInChunks(parser, c.bytes, chunk), c.taken);
      EXPECT_EQ(parser.state(), c.state);
      EXPECT_EQ(parser.error(), c.error);
      // The request is compared only on completion; the other rows leave it empty and make no
      // claim about it.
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
  // A complete request blocks the parser until it is collected. A caller that keeps feeding
  // without take() or reset() makes no progress, even with a perfectly good frame.
  EXPECT_EQ(parser.feed(frame), 0u);
  EXPECT_EQ(parser.state(), ParseState::complete);

  RequestParser failed;
  const Bytes garbage{'G', 'E', 'T', ' ', '/'};
  // The G already differs from the first magic byte, so one byte is taken and the other four are
  // left.
  EXPECT_EQ(failed.feed(garbage), 1u);
  // Failure is lasting: a good frame afterwards does not bring the parser back, and the error
  // stays the one first found.
  EXPECT_EQ(failed.feed(frame), 0u);
  EXPECT_EQ(failed.error(), FrameError::badMagic);
}

// The stream is 24 + 16 + 24 = 64 bytes. The middle frame has no input, so it must complete on its
// header alone, and the outer two ask for different output lengths to show that nothing carries
// over from one request to the next.
TEST(RequestParser, ParsesRequestsThatFollowEachOtherInOneBuffer) {
  const Bytes first = encodeRequest(usbiods::kDeviceControlCode, Bytes{8, 18, 11, 0, 0, 0, 0, 0}, 8);
  const Bytes second = encodeRequest(5, Bytes{}, 0);
  const Bytes third = encodeRequest(usbiods::kDeviceControlCode, Bytes{8, 18, 10, 10, 1, 2, 0, 0}, 4);
  Bytes stream = concat({first, second, third});
  std::vector<Request> parsed;
  RequestParser parser;
  std::span<const std::uint8_t> rest(stream);
  while (!rest.empty()) {
    // feed() stops at the end of a frame, so what it leaves is the start of the next one. This
    // works only because take() below readies the parser before the next round.
    rest = rest.subspan(parser.feed(rest));
    // Stops the test if a frame does not complete; otherwise a parser that took nothing would keep
    // this loop running forever.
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
    // The count covers the current part only. It falls from 16 to 1 over the header, then jumps up
    // to 5 once the input length is known, and falls to 1 again. The total of 21 bytes is never
    // wanted at once.
    const std::size_t expected = i < kRequestHeaderSize ? kRequestHeaderSize - i : frame.size() - i;
    EXPECT_EQ(parser.bytesWanted(), expected) << "after " << i << " bytes";
    ASSERT_EQ(parser.feed(std::span<const std::uint8_t>(&frame[i], 1)), 1u);
  }
  EXPECT_EQ(parser.state(), ParseState::complete);
  EXPECT_EQ(parser.bytesWanted(), 0u);
}

// One row of the reply table. Here asked goes to the parser's constructor, because the most data a
// reply may carry is set by the request and not by the reply itself.
struct ReplyCase {
  const char* name;
  std::uint32_t asked;
  Bytes bytes;
  ParseState state;
  FrameError error;
  std::size_t taken;
  Reply reply;
};

// A good reply takes its 12-byte header plus its data: 8 bytes give 20, 2 give 14, 4096 give 4108.
// A refused length stops at 12, before any data. The cap is tested ahead of the ask: 0xFFFFFFFF
// against an ask of 8 breaks both limits and must report lengthOverCap. A nonzero status such as
// 87 is no framing error, so that reply completes.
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
      // Even a byte that makes the parser fail counts as a start. Every row here takes at least
      // one byte, so the opposite case, not started, is left to parseReply().
      EXPECT_EQ(parser.started(), c.taken > 0);
      if (c.state == ParseState::complete) {
        EXPECT_EQ(parser.reply(), c.reply);
      }
    }
  }
}

// The reply is 15 bytes although 8 data bytes were asked for. A reader that waits for exactly
// bytesWanted() would hang if the parser counted from the ask instead of from the length in the
// header.
TEST(ReplyParser, BytesWantedNeverReachesPastTheReply) {
  const Bytes frame = encodeReply(0, Bytes{1, 2, 3});
  ReplyParser parser(8);
  std::size_t fed = 0;
  while (parser.state() == ParseState::needMore) {
    const std::size_t want = parser.bytesWanted();
    // A want of zero while more is needed would feed nothing and loop forever.
    ASSERT_GT(want, 0u);
    // Checked before the span is built, because a want past the end would make the span read
    // outside the frame.
    ASSERT_LE(fed + want, frame.size());
    fed += parser.feed(std::span<const std::uint8_t>(frame.data() + fed, want));
  }
  EXPECT_EQ(fed, frame.size());
  EXPECT_EQ(parser.reply(), (Reply{0, {1, 2, 3}}));
}

// Fed in small pieces, the reply parser says at each step exactly what the reply still lacks:
// the rest of the header, then the rest of the data the header announced.
TEST(ReplyParser, BytesWantedCountsDownTheHeaderThenTheDataInEveryChunking) {
  struct Case {
    const char* name;
    std::uint32_t asked;
    Bytes frame;
  };
  const Case cases[] = {
      {"eight bytes", 8, encodeReply(0, Bytes{0x87, 0x65, 0, 0, 0, 0, 0, 0})},
      {"fewer than asked", 8, encodeReply(0, Bytes{1, 2, 3})},
      {"status and no data", 8, encodeReply(87, {})},
      {"a long reply", 300, encodeReply(0, filled(300, 7))},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      ReplyParser parser(c.asked);
      std::size_t fed = 0;
      while (fed < c.frame.size()) {
        const std::size_t expected = fed < kReplyHeaderSize ? kReplyHeaderSize - fed : c.frame.size() - fed;
        ASSERT_EQ(parser.bytesWanted(), expected) << "after " << fed << " bytes";
        ASSERT_EQ(parser.state(), ParseState::needMore);
        const std::size_t piece = std::min(chunk, c.frame.size() - fed);
        ASSERT_EQ(parser.feed(std::span<const std::uint8_t>(c.frame.data() + fed, piece)), piece);
        fed += piece;
      }
      EXPECT_EQ(parser.state(), ParseState::complete);
      EXPECT_EQ(parser.bytesWanted(), 0u);
      EXPECT_EQ(parser.reply().data.size(), c.frame.size() - kReplyHeaderSize);
    }
  }
}

TEST(FrameErrors, EachHasADescription) {
  // The list is written out by hand, so a new FrameError value is covered only once it is added
  // here.
  for (const auto error : {FrameError::none, FrameError::badMagic, FrameError::lengthOverCap, FrameError::lengthOverAsked}) {
    EXPECT_FALSE(describe(error).empty());
  }
}

// --- random input, with the invariants checked on every input ---

// Chooses the size of the next piece offered to a parser from what remains and what it wants.
using Chunker = std::function<std::size_t(std::size_t remaining, std::size_t wanted)>;

// What a parser made of a whole input: every request it completed (or the reply), where it
// stopped, and how many bytes it took.
struct RequestOutcome {
  // In the order completed, so comparing two outcomes also compares the order.
  std::vector<Request> requests;
  // The state after the last feed. Completed requests are cleared away at once, so input that ends
  // exactly between two frames leaves needMore here, the same as input that ends inside one.
  ParseState state = ParseState::needMore;
  FrameError error = FrameError::none;
  std::size_t taken = 0;
  bool operator==(const RequestOutcome&) const = default;
};

// Holds a single reply, since a ReplyParser is made for one ask and is not restarted here.
struct ReplyOutcome {
  Reply reply;  // when complete
  ParseState state = ParseState::needMore;
  FrameError error = FrameError::none;
  std::size_t taken = 0;
  bool started = false;
  bool operator==(const ReplyOutcome&) const = default;
};

// GoogleTest uses this operator to print both sides of a failed comparison. It gives a summary
// instead of the input bytes, which keeps failures on long inputs readable.
std::ostream& operator<<(std::ostream& out, const RequestOutcome& outcome) {
  out << outcome.requests.size() << " requests (control codes";
  for (const auto& request : outcome.requests) out << ' ' << request.controlCode;
  return out << "), state " << static_cast<int>(outcome.state) << ", " << describe(outcome.error) << ", took "
             << outcome.taken;
}

std::ostream& operator<<(std::ostream& out, const ReplyOutcome& outcome) {
  return out << "status " << outcome.reply.status << " with " << outcome.reply.data.size() << " data bytes, state "
             << static_cast<int>(outcome.state) << ", " << describe(outcome.error) << ", took " << outcome.taken
             << (outcome.started ? ", started" : "");
}

// Checks what holds after any feed: nothing wanted unless more is needed, and something wanted
// while it is.
template <typename Parser>
void expectWantedMatchesState(const Parser& parser) {
  // An ASSERT here leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to
  // stop as well.
  if (parser.state() == ParseState::needMore) {
    ASSERT_GT(parser.bytesWanted(), 0u);
    ASSERT_EQ(parser.error(), FrameError::none);
  } else {
    ASSERT_EQ(parser.bytesWanted(), 0u);
  }
  // Ties the two together both ways: a failed parser must name an error, and a parser in either of
  // the other states must not.
  ASSERT_EQ(parser.state() == ParseState::failed, parser.error() != FrameError::none);
}

// An empty piece is taken as nothing and changes nothing.
template <typename Parser>
void expectEmptyFeedChangesNothing(Parser& parser) {
  const ParseState state = parser.state();
  const std::size_t wanted = parser.bytesWanted();
  ASSERT_EQ(parser.feed(std::span<const std::uint8_t>()), 0u);
  ASSERT_EQ(parser.state(), state);
  ASSERT_EQ(parser.bytesWanted(), wanted);
}

// Parses the requests in `bytes` one after another, offering pieces as `chunker` says, and checks
// every feed on the way. A completed request is handed over by take() or dropped by reset(), in
// turn, so both ways of starting on the next one are covered.
void parseRequests(const Bytes& bytes, const Chunker& chunker, RequestOutcome& outcome) {
  // The outcome comes back through a reference because the ASSERT macros need a function returning
  // void. It must arrive freshly made, since requests and taken are added to and not reset.
  RequestParser parser;
  ASSERT_NO_FATAL_FAILURE(expectWantedMatchesState(parser));
  std::span<const std::uint8_t> rest(bytes);
  std::size_t frameTaken = 0;  // of the request being parsed
  while (!rest.empty()) {
    ASSERT_NO_FATAL_FAILURE(expectEmptyFeedChangesNothing(parser));
    // Chunkers may ask for more than is left: a parser wanting 16 with 6 bytes remaining is
    // offered 6. They may also answer 0, in which case this round changes nothing and the loop
    // tries again.
    const std::size_t offered = std::min(chunker(rest.size(), parser.bytesWanted()), rest.size());
    const std::size_t took = parser.feed(rest.first(offered));
    ASSERT_LE(took, offered);
    if (parser.state() == ParseState::needMore) {
      ASSERT_EQ(took, offered) << "it stopped short while needing more";
    }
    ASSERT_NO_FATAL_FAILURE(expectWantedMatchesState(parser));
    outcome.taken += took;
    frameTaken += took;
    rest = rest.subspan(took);
    if (parser.state() == ParseState::complete) {
      // A copy, because take() and reset() below clear the parser before the request is recorded.
      const Request complete = parser.request();
      ASSERT_EQ(parser.feed(rest), 0u) << "a complete request waiting to be taken took more";
      ASSERT_EQ(parser.state(), ParseState::complete);
      ASSERT_EQ(parser.request(), complete);
      // Guards the border between frames: one byte too many here would be missing from the start
      // of the next request.
      ASSERT_EQ(frameTaken, kRequestHeaderSize + complete.input.size()) << "it took more than the request";
      frameTaken = 0;
      // The turn depends on how many requests are done, not on how the bytes were cut, so each
      // chunker restarts the parser the same way at the same request.
      if (outcome.requests.size() % 2 == 0) {
        ASSERT_EQ(parser.take(), complete);
      } else {
        parser.reset();
      }
      outcome.requests.push_back(complete);
      ASSERT_EQ(parser.state(), ParseState::needMore);
      ASSERT_EQ(parser.bytesWanted(), kRequestHeaderSize);
    } else if (parser.state() == ParseState::failed) {
      const FrameError error = parser.error();
      ASSERT_EQ(parser.feed(rest), 0u) << "a failed parser took more";
      // The rest may be empty at this point, which would prove nothing, so a whole good frame is
      // offered too.
      ASSERT_EQ(parser.feed(encodeRequest(1, Bytes{}, 0)), 0u) << "a failed parser took a good frame";
      ASSERT_EQ(parser.state(), ParseState::failed);
      ASSERT_EQ(parser.error(), error);
      // No later byte can be parsed after a failure, so the remaining input is left and taken
      // stays at the point of failure.
      break;
    }
  }
  outcome.state = parser.state();
  outcome.error = parser.error();
}

void parseReply(std::uint32_t asked, const Bytes& bytes, const Chunker& chunker, ReplyOutcome& outcome) {
  ReplyParser parser(asked);
  ASSERT_NO_FATAL_FAILURE(expectWantedMatchesState(parser));
  // Runs before any real byte, so started() can be seen to stay false after an empty piece.
  ASSERT_NO_FATAL_FAILURE(expectEmptyFeedChangesNothing(parser));
  ASSERT_FALSE(parser.started()) << "an empty piece started the reply";
  std::span<const std::uint8_t> rest(bytes);
  // Stops at the end of one reply. Whatever follows is used only to show that a finished parser
  // refuses it.
  while (!rest.empty() && parser.state() == ParseState::needMore) {
    ASSERT_NO_FATAL_FAILURE(expectEmptyFeedChangesNothing(parser));
    const std::size_t offered = std::min(chunker(rest.size(), parser.bytesWanted()), rest.size());
    const std::size_t took = parser.feed(rest.first(offered));
    ASSERT_LE(took, offered);
    if (parser.state() == ParseState::needMore) {
      ASSERT_EQ(took, offered) << "it stopped short while needing more";
    }
    ASSERT_NO_FATAL_FAILURE(expectWantedMatchesState(parser));
    outcome.taken += took;
    rest = rest.subspan(took);
  }
  if (parser.state() != ParseState::needMore) {
    const ParseState state = parser.state();
    const FrameError error = parser.error();
    // Read on failure as well as on completion, to check that the refused bytes below leave the
    // reply as it was in both cases.
    const Reply reply = parser.reply();
    ASSERT_EQ(parser.feed(rest), 0u) << "a finished reply took more";
    ASSERT_EQ(parser.feed(encodeReply(0, Bytes{})), 0u) << "a finished reply took a good frame";
    ASSERT_EQ(parser.state(), state);
    ASSERT_EQ(parser.error(), error);
    ASSERT_EQ(parser.reply(), reply);
  }
  if (parser.state() == ParseState::complete) {
    outcome.reply = parser.reply();
    // A reply with more data than asked for must have failed, so it may not show up as complete.
    ASSERT_LE(outcome.reply.data.size(), asked);
    ASSERT_EQ(outcome.taken, kReplyHeaderSize + outcome.reply.data.size()) << "it took more than the reply";
  }
  outcome.state = parser.state();
  outcome.error = parser.error();
  outcome.started = parser.started();
}

// Random inputs of several shapes: pure garbage; garbage behind the magic; and frames that are
// well formed, then perhaps cut short, with one byte changed, or followed by garbage, so that
// complete and partly read frames come up as often as failures.
class RandomInputs {
 public:
  // The seed is fixed so that a failing round can be run again. The engine's sequence is set by
  // the C++ standard but the distribution's method is not, so another standard library may produce
  // different inputs.
  explicit RandomInputs(std::uint32_t seed) : random_(seed) {}

  // Gives 0 to bound - 1. The bound must be at least 1, because 0 would wrap around to the largest
  // size.
  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  Bytes garbage(std::size_t size) {
    Bytes bytes(size);
    for (auto& each : bytes) each = static_cast<std::uint8_t>(below(256));
    return bytes;
  }

  Bytes input(int round, bool replies) {
    Bytes bytes;
    // Rounds go through four shapes in turn: 0 is garbage, 1 is garbage behind the magic, 2 is
    // intact frames, and 3 is frames that are then damaged.
    switch (round % 4) {
      case 0:
        return garbage(below(256) * 3);
      case 1:
        bytes = garbage(below(256) * 3);
        // Sizes are multiples of 3, so garbage of 0 or 3 bytes can occur; it has no room for the
        // magic and stays as it is.
        if (bytes.size() >= 4) std::copy_n(u32(kMagic).begin(), 4, bytes.begin());
        return bytes;
      default:
        // Builds one to three frames with bodies of 0 to 19 bytes, short enough for several to
        // complete within one input.
        for (std::size_t frames = 1 + below(3); frames > 0; --frames) {
          const Bytes body = garbage(below(20));
          const Bytes frame = replies ? encodeReply(static_cast<std::uint32_t>(below(3)), body)
                                      : encodeRequest(static_cast<std::uint32_t>(below(3)), body,
                                                      static_cast<std::uint32_t>(below(20)));
          bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        if (round % 4 == 3 && !bytes.empty()) {
          switch (below(3)) {
            // The new size is below the old one, so at least one byte goes. The cut may still fall
            // exactly between two frames.
            case 0: bytes.resize(below(bytes.size())); break;
            // The new byte can equal the old one or land in a body, so this does not have to cause
            // a failure.
            case 1: bytes[below(bytes.size())] = static_cast<std::uint8_t>(below(256)); break;
            default: {
              const Bytes tail = garbage(below(24));
              bytes.insert(bytes.end(), tail.begin(), tail.end());
            }
          }
        }
        return bytes;
    }
  }

  // The ways of offering an input: whole, byte by byte, exactly what the parser wants, and
  // random pieces from empty up to 16 bytes.
  std::vector<std::pair<const char*, Chunker>> chunkers() {
    // The whole-input chunker must stay first, because both tests take the front entry as the
    // reference for the others. The last one keeps a pointer to this object, so the list must not
    // outlive it.
    return {
        {"whole", [](std::size_t remaining, std::size_t) { return remaining; }},
        {"byte by byte", [](std::size_t, std::size_t) { return std::size_t{1}; }},
        {"as wanted", [](std::size_t remaining, std::size_t wanted) { return wanted == 0 ? remaining : wanted; }},
        {"random pieces", [this](std::size_t, std::size_t) { return below(17); }},
    };
  }

 private:
  // Shared by the inputs and the random pieces. Adding a draw anywhere therefore changes every
  // input that follows it.
  std::mt19937 random_;
};

TEST(DriverProtocolGarbage, RequestParserKeepsItsInvariantsOnRandomInput) {
  RandomInputs inputs(20240611);
  std::set<ParseState> reached;
  for (int round = 0; round < 2000; ++round) {
    const Bytes bytes = inputs.input(round, false);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) + " bytes");
    const auto chunkers = inputs.chunkers();
    RequestOutcome whole;
    ASSERT_NO_FATAL_FAILURE(parseRequests(bytes, chunkers.front().second, whole));
    ASSERT_LE(whole.taken, bytes.size());
    reached.insert(whole.state);
    // parseRequests() restarts the parser after each request, so the final state is never
    // complete. Completion has to be noted from the list instead.
    if (!whole.requests.empty()) reached.insert(ParseState::complete);
    for (const auto& [how, chunker] : std::span(chunkers).subspan(1)) {
      SCOPED_TRACE(how);
      RequestOutcome chunked;
      ASSERT_NO_FATAL_FAILURE(parseRequests(bytes, chunker, chunked));
      // The central check: cutting the same bytes differently must not change the requests, the
      // error or the count taken.
      ASSERT_EQ(chunked, whole);
    }
  }
  // The inputs reach every state, or the invariants above were checked on too little.
  EXPECT_EQ(reached, (std::set<ParseState>{ParseState::needMore, ParseState::complete, ParseState::failed}));
}

TEST(DriverProtocolGarbage, ReplyParserKeepsItsInvariantsOnRandomInput) {
  RandomInputs inputs(20240612);
  std::set<ParseState> reached;
  for (int round = 0; round < 2000; ++round) {
    const Bytes bytes = inputs.input(round, true);
    // Every tenth round asks for one byte more than the cap, to show that a generous ask does not
    // lift the cap. The other asks run from 0 to 255, so some are smaller than the bodies of up to
    // 19 bytes.
    const std::uint32_t asked =
        round % 10 == 0 ? kMaxPayloadLength + 1 : static_cast<std::uint32_t>(inputs.below(256));
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(bytes.size()) + " bytes, " +
                 std::to_string(asked) + " asked");
    const auto chunkers = inputs.chunkers();
    ReplyOutcome whole;
    ASSERT_NO_FATAL_FAILURE(parseReply(asked, bytes, chunkers.front().second, whole));
    ASSERT_LE(whole.taken, bytes.size());
    // Unlike the request test, this needs no extra entry, as a completed reply stays complete to
    // the end.
    reached.insert(whole.state);
    for (const auto& [how, chunker] : std::span(chunkers).subspan(1)) {
      SCOPED_TRACE(how);
      ReplyOutcome chunked;
      ASSERT_NO_FATAL_FAILURE(parseReply(asked, bytes, chunker, chunked));
      ASSERT_EQ(chunked, whole);
    }
  }
  EXPECT_EQ(reached, (std::set<ParseState>{ParseState::needMore, ParseState::complete, ParseState::failed}));
}

}  // namespace
