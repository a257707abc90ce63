// What the check's helper process tells the check, framed: every frame back as it went, in any
// pieces, and a reader that stops at the first frame that breaks the rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_frames.h"

namespace {

using namespace quorvane::check;

// These tests put text, step and status frames through the writer functions and read them back
// through FrameReader. Bytes go in with feed(), and next() is called until it returns nothing,
// since one feed may complete several frames or none. The first test cuts a valid stream into
// pieces of different sizes and expects the same frames each time; the second feeds malformed
// bytes and expects the reader to fail for good.
std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& frames) {
  std::vector<std::uint8_t> bytes;
  for (const auto& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

TEST(CheckFrames, EveryFrameComesBackAsItWentInAnyPieces) {
  const std::string longLine(kMaxFramePayload, 'x');
  const std::vector<std::uint8_t> stream =
      joined({stepFrame(Step::Read), lineFrame("read       status 68 7B\n"), tagFrame(""), tagFrame("No USB connection."),
              lineFrame(longLine), stepFrame(Step::Serial), doneFrame(-1), doneFrame(6)});
  // One byte at a time splits every header and payload, 7 lets pieces straddle frame borders, and
  // the full size makes all eight frames wait in the reader at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      while (auto frame = reader.next()) frames.push_back(*frame);
    }
    ASSERT_FALSE(reader.failed());
    EXPECT_FALSE(reader.partial());
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames[0].type, Frame::Type::Step);
    EXPECT_EQ(frames[0].step, Step::Read);
    EXPECT_EQ(frames[1].text, "read       status 68 7B\n");
    EXPECT_EQ(frames[2].type, Frame::Type::Tag);
    EXPECT_EQ(frames[2].text, "");
    EXPECT_EQ(frames[3].text, "No USB connection.");
    EXPECT_EQ(frames[4].text, longLine);
    EXPECT_EQ(frames[5].step, Step::Serial);
    EXPECT_EQ(frames[6].status, -1);
    EXPECT_EQ(frames[7].type, Frame::Type::Done);
    EXPECT_EQ(frames[7].status, 6);
  }
}

TEST(CheckFrames, AFrameThatBreaksTheRulesEndsTheReading) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Each row is a type byte, a four-byte length with the lowest byte first, then the payload: {1,
  // 2, 0, 0, 0, 1, 1} is type 1 with two payload bytes. The two oversized rows carry no payload,
  // so the reader must fail on the length alone instead of waiting for more.
  const Case cases[] = {
      {"an unknown type", {9, 0, 0, 0, 0}},
      {"type 0", {0, 1, 0, 0, 0, 'x'}},
      {"a line over the cap", {2, 0x01, 0x00, 0x01, 0x00}},
      {"a length of 4 GiB", {3, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"a step of two bytes", {1, 2, 0, 0, 0, 1, 1}},
      {"a step past the last", {1, 1, 0, 0, 0, 4}},
      {"a status of three bytes", {4, 3, 0, 0, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameReader reader;
    reader.feed(c.bytes);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_TRUE(reader.failed());
    // This frame is well formed, so it shows that the failure sticks and the reader does not look
    // for a new start.
    reader.feed(lineFrame("after"));
    EXPECT_FALSE(reader.next().has_value()) << "nothing is read after a broken frame";
  }
  const std::string tooLong(kMaxFramePayload + 10, 'y');
  FrameReader reader;
  reader.feed(lineFrame(tooLong));
  const auto frame = reader.next();
  ASSERT_TRUE(frame.has_value()) << "the writer cuts a text at the cap";
  EXPECT_EQ(frame->text.size(), kMaxFramePayload);
}

}  // namespace
