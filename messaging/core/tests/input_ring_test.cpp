/*
 * Checks how a byte stream is cut back into frames. Streams come from the peer's separate encoder,
 * are fed in pieces of chosen sizes, and the frames that come out are compared with those that
 * went in. After each Append the ring is drained with NextFrame until it returns false, which also
 * makes room for the next piece. The remaining cases cover input that breaks the framing, the
 * early report of an answer's id, and Reset.
 */
#include "messaging/core/input_ring.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"
#include "testing/peers/messaging/peer_codec.h"

namespace Teluma {
namespace {

using Bytes = std::vector<uint8_t>;
using peer::BodyWriter;

// Serves both as the input to the encoder and as the result wanted from the ring.
struct Expected {
  int type;
  bool flag;
  int qos;
  Bytes body;
};

// Frames the service sends, built by the independent encoder.
std::vector<Expected> ServiceFrames() {
  // Makes one body of 2+4+2+300 = 308 bytes. That is over 127, so its length takes two bytes and a
  // cut can fall between them.
  std::string big(300, 'q');
  return {
      {CONNACK, false, 0, BodyWriter().U16(0).Str("user-7").bytes()},
      {PINGRESP, false, 0, {}},
      {PUBACK, false, 0, BodyWriter().U16(9).U32(1700000000).U16(0).U16(5).Str("u1").bytes()},
      {QUERYACK, false, 0, BodyWriter().U16(10).U32(1700000001).U16(2).Raw(big).bytes()},
      {PUBLISH, true, 1, BodyWriter().Raw("00000000").U32(0).Str("s_msg").Str("from").U16(3).Raw("pb").bytes()},
      {DISCONNECT, false, 0, BodyWriter().U16(1).bytes()},
  };
}

Bytes Stream(const std::vector<Expected>& frames) {
  Bytes out;
  for (const auto& f : frames) {
    Bytes b = peer::EncodeFrame(f.type, f.body, f.qos, f.flag);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Feeds the chunks and collects the frames, as the socket's data path does.
std::vector<std::unique_ptr<ReceivedFrame>> Cut(InputRing& ring, const Bytes& stream,
                                                const std::vector<size_t>& cuts, bool* error = nullptr) {
  std::vector<std::unique_ptr<ReceivedFrame>> out;
  size_t start = 0;
  // Cuts are ascending positions in the stream, and its end is added as the last one. Two equal
  // positions make an empty piece, which is skipped.
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    size_t pos = start;
    while (pos < end) {
      // Append may take less than offered, so the position moves by what was taken and the rest is
      // offered again after draining.
      pos += ring.Append(stream.data() + pos, end - pos);
      std::unique_ptr<ReceivedFrame> f;
      int partial = -1;
      bool framing = false;
      while (ring.NextFrame(&f, &partial, &framing)) out.push_back(std::move(f));
      // Set but never cleared here, so callers reset their flag before each use.
      if (framing && error) *error = true;
    }
    start = end;
  }
  return out;
}

// A failed ASSERT leaves only this helper, so a caller that loops has to look at HasFatalFailure
// itself.
void ExpectFrames(const std::vector<std::unique_ptr<ReceivedFrame>>& got, const std::vector<Expected>& want,
                  const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < want.size(); ++i) {
    const ReceivedFrame& f = *got[i];
    ASSERT_EQ(f.type, want[i].type) << where << " frame " << i;
    ASSERT_EQ(f.flag, want[i].flag) << where;
    ASSERT_EQ(f.qos, want[i].qos) << where;
    ASSERT_EQ(f.length, want[i].body.size()) << where;
    ASSERT_EQ(Bytes(f.body.begin(), f.body.begin() + f.length), want[i].body) << where << " frame " << i;
    if (f.length) {
      // A zero byte follows the body, outside the reported length, so text at its end can be read
      // as a C string. Empty bodies are not held to this.
      ASSERT_EQ(f.body[f.length], 0) << where;
    }
  }
}

TEST(InputRingTest, EverySplitGivesTheSameFrames) {
  auto frames = ServiceFrames();
  Bytes stream = Stream(frames);
  for (size_t a = 0; a <= stream.size(); ++a) {
    // Starting at a covers each pair of cuts once, including equal ones.
    for (size_t b = a; b <= stream.size(); ++b) {
      InputRing ring;
      auto got = Cut(ring, stream, {a, b});
      ExpectFrames(got, frames, "cuts " + std::to_string(a) + "," + std::to_string(b));
      // Nothing may be left over once the whole stream has been read, neither bytes nor a begun
      // frame.
      ASSERT_EQ(ring.Count(), 0u);
      ASSERT_FALSE(ring.HasPartialFrame());
      if (HasFatalFailure()) return;
    }
  }
  std::vector<size_t> every_byte;
  for (size_t i = 1; i < stream.size(); ++i) every_byte.push_back(i);
  InputRing ring;
  ExpectFrames(Cut(ring, stream, every_byte), frames, "byte by byte");
}

TEST(InputRingTest, LongStreamThroughASmallRing) {
  // Frames far larger than the ring, fed as the socket reads: never more than
  // the ring has room for.
  std::mt19937 rng(7);
  std::vector<Expected> frames;
  for (int i = 0; i < 60; ++i) {
    // Up to 44999 bytes against a ring of 4096. The fixed seed repeats the same sizes on each run.
    std::string payload(rng() % 45000, char('a' + i % 26));
    frames.push_back({QUERYACK, false, 0, BodyWriter().U16(uint16_t(i)).U32(1).U16(0).Raw(payload).bytes()});
    // A frame without a body directly after a long one shows that the body ends at the right byte.
    frames.push_back({PINGRESP, false, 0, {}});
  }
  Bytes stream = Stream(frames);
  InputRing ring(4096);
  std::vector<std::unique_ptr<ReceivedFrame>> got;
  size_t pos = 0;
  while (pos < stream.size()) {
    // Between 1 and 5000 bytes, so some pieces are larger than the whole ring and are taken only
    // in part.
    size_t want = std::min<size_t>(1 + rng() % 5000, stream.size() - pos);
    size_t took = ring.Append(stream.data() + pos, want);
    ASSERT_LE(took, ring.Capacity());
    pos += took;
    std::unique_ptr<ReceivedFrame> f;
    int partial;
    bool framing;
    while (ring.NextFrame(&f, &partial, &framing)) got.push_back(std::move(f));
    ASSERT_FALSE(framing);
    // Body bytes must move into the frame as they come. If the ring waited for a complete frame, a
    // body larger than its capacity could never be finished and this loop would stop advancing.
    ASSERT_LT(ring.Count(), 8u);  // only header bytes ever wait in the ring
  }
  ExpectFrames(got, frames, "long stream");
}

TEST(InputRingTest, AppendTakesOnlyWhatFits) {
  InputRing ring(16);
  Bytes data(40, 0xAB);
  // The 24 bytes that do not fit stay with the caller; a full ring then takes nothing and reports
  // 0.
  EXPECT_EQ(ring.Append(data.data(), data.size()), 16u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Append(data.data(), 1), 0u);
}

TEST(InputRingTest, BadCheckByteDiscardsEverything) {
  auto frames = ServiceFrames();
  Bytes good = Stream({frames[0]});
  Bytes partial = peer::EncodeFrame(QUERYACK, BodyWriter().U16(1).U32(0).U16(0).Raw(std::string(500, 'z')).bytes());
  Bytes bad = peer::EncodeFrame(PUBACK, BodyWriter().U16(2).bytes());
  // The second byte of a frame is its check byte; one flipped bit is enough to make it wrong.
  bad[1] ^= 0x01;

  InputRing ring;
  Bytes first = good;
  first.insert(first.end(), bad.begin(), bad.end());
  // This valid frame arrives together with the bad one and must be lost with it, which is why one
  // frame is expected and not two.
  first.insert(first.end(), good.begin(), good.end());
  bool error = false;
  auto got = Cut(ring, first, {}, &error);
  ASSERT_EQ(got.size(), 1u);  // the frame before the bad one
  EXPECT_TRUE(error);
  EXPECT_EQ(ring.Count(), 0u);

  // A frame that follows the discarded input is read normally.
  error = false;
  got = Cut(ring, good, {}, &error);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(error);
}

TEST(InputRingTest, FramingLimits) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Five length bytes, all with the continuation bit but the last.
  Bytes five = {0x30, 0, 0x80, 0x80, 0x80, 0x80, 0x01};
  // The check byte is the XOR of the first byte and the length bytes. The four 0x80 cancel out,
  // leaving 0x30 ^ 0x01 = 0x31. With a correct check byte, the refusal can only come from the
  // number of length bytes.
  five[1] = 0x30 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x01;
  // 2 MiB announced in a correct header, over the limit set below.
  Bytes over = {0x30, 0, 0x80, 0x80, 0x80, 0x01};
  // Each length byte carries seven bits, lowest first, so the final 0x01 stands for 1 << 21 =
  // 2097152. Three 0x80 leave one over, and the check byte is 0xB1.
  over[1] = 0x30 ^ 0x80 ^ 0x80 ^ 0x80 ^ 0x01;
  const Case cases[] = {{"five length bytes", five}, {"body over the limit", over}};
  // Allows 1 MiB, half of what the second case announces.
  plat::settings::Set("messaging.tmtp_max_body", 1024 * 1024);
  for (const auto& c : cases) {
    InputRing ring;
    bool error = false;
    auto got = Cut(ring, c.bytes, {}, &error);
    EXPECT_TRUE(got.empty()) << c.name;
    EXPECT_TRUE(error) << c.name;
    EXPECT_EQ(ring.Count(), 0u) << c.name;
  }
  // At the limit a body is still taken.
  InputRing ring;
  Bytes at_limit = peer::EncodeFrame(QUERYACK, Bytes(1024 * 1024, 0x11));
  bool error = false;
  // The cut at 100 makes the body of exactly 1048576 bytes arrive in two pieces.
  EXPECT_EQ(Cut(ring, at_limit, {100}, &error).size(), 1u);
  EXPECT_FALSE(error);
}

TEST(InputRingTest, PartialAnswerIdOfLargeAnswers) {
  struct Case {
    int type;
    int expected_id;
  };
  // PUBACK and QUERYACK answer a request and report its id early. PUBLISH has the same body here
  // but is no answer, so it must report none.
  const Case cases[] = {{PUBACK, 0x1234}, {QUERYACK, 0x1234}, {PUBLISH, -1}};
  for (const auto& c : cases) {
    Bytes frame = peer::EncodeFrame(c.type, BodyWriter().U16(0x1234).U32(0).U16(0).Raw(std::string(3000, 'x')).bytes());
    InputRing ring;
    std::unique_ptr<ReceivedFrame> f;
    // Starting values that no check expects, so the checks also prove that NextFrame sets both
    // when it returns false.
    int partial = -7;
    bool framing = true;
    // Header and the first id byte: the id is not known yet.
    ring.Append(frame.data(), 5);
    EXPECT_FALSE(ring.NextFrame(&f, &partial, &framing));
    EXPECT_EQ(partial, -1);
    EXPECT_FALSE(framing);
    // The second id byte completes it; reported once.
    ring.Append(frame.data() + 5, 100);
    EXPECT_FALSE(ring.NextFrame(&f, &partial, &framing));
    EXPECT_EQ(partial, c.expected_id) << c.type;
    ring.Append(frame.data() + 105, 100);
    EXPECT_FALSE(ring.NextFrame(&f, &partial, &framing));
    // Still incomplete, but the id was given by the previous call and must not come again.
    EXPECT_EQ(partial, -1);
    ring.Append(frame.data() + 205, frame.size() - 205);
    ASSERT_TRUE(ring.NextFrame(&f, &partial, &framing));
    EXPECT_EQ(f->type, c.type);
    // Reporting the id early must not consume it: the finished frame still starts with it.
    EXPECT_EQ(ReadQueryAck(*f).message_id, 0x1234);
  }
}

TEST(InputRingTest, ResetDropsThePendingFrame) {
  Bytes frame = peer::EncodeFrame(QUERYACK, Bytes(100, 1));
  InputRing ring;
  // Leaves the frame unfinished, with part of its body already in.
  ring.Append(frame.data(), 50);
  std::unique_ptr<ReceivedFrame> f;
  int partial;
  bool framing;
  EXPECT_FALSE(ring.NextFrame(&f, &partial, &framing));
  EXPECT_TRUE(ring.HasPartialFrame());
  ring.Reset();
  EXPECT_FALSE(ring.HasPartialFrame());
  Bytes ping = peer::EncodeFrame(PINGRESP, {});
  // Had the old frame survived the Reset, these bytes would be swallowed as more of its body.
  ring.Append(ping.data(), ping.size());
  ASSERT_TRUE(ring.NextFrame(&f, &partial, &framing));
  EXPECT_EQ(f->type, PINGRESP);
}

}  // namespace
}  // namespace Teluma
