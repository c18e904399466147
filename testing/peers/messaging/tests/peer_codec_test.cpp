/*
 * Checks the codec against hand-written bytes, and its two directions against each other: frames
 * that EncodeFrame builds come back through a FrameReader fed one byte at a time. Garbage must be
 * dropped and counted, and altered request bodies reported as badly signed.
 */
#include "testing/peers/messaging/peer_codec.h"

#include <gtest/gtest.h>

namespace peer {
namespace {

TEST(PeerCodecTest, FramesFollowTheByteTables) {
  Bytes m = Mask();
  EXPECT_EQ(EncodeFrame(kPingresp, {}), (Bytes{0xD0, 0xD0, 0x00}));
  // The check byte is 0x20 ^ 0x05 = 0x25. The first three body bytes are zero and so show the mask
  // as it is.
  EXPECT_EQ(EncodeFrame(kConnack, BodyWriter().U16(0).Str("u").bytes()),
            (Bytes{0x20, 0x25, 0x05, m[0], m[1], m[2], uint8_t(0x01 ^ m[3]), uint8_t('u' ^ m[4])}));
  Bytes long_frame = EncodeFrame(kQueryack, Bytes(128, 0));
  EXPECT_EQ(long_frame[0], 0x60);
  EXPECT_EQ(long_frame[1], 0x60 ^ 0x80 ^ 0x01);
  EXPECT_EQ(long_frame[2], 0x80);
  EXPECT_EQ(long_frame[3], 0x01);
  // The length takes two bytes here, so the body starts at index 4, and its byte 9 meets mask byte
  // 1.
  EXPECT_EQ(long_frame[4 + 9], m[9 % 8]);  // zero bytes show the mask
  EXPECT_EQ(EncodeFrame(kPublish, {}, 1, true)[0], 0x3A);
}

TEST(PeerCodecTest, ReaderCutsAnyChunking) {
  Bytes stream = EncodeFrame(kConnect, Bytes(300, 7));
  Bytes ping = {0xC0, 0xC0, 0x00};
  stream.insert(stream.end(), ping.begin(), ping.end());
  FrameReader reader;
  std::vector<Frame> frames;
  for (uint8_t b : stream) {
    reader.Feed(&b, 1);
    Frame f;
    while (reader.Next(&f)) frames.push_back(f);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, kConnect);
  EXPECT_EQ(frames[0].body, Bytes(300, 7));
  EXPECT_EQ(frames[1].type, kPingreq);
  EXPECT_EQ(frames[1].raw, ping);
  EXPECT_EQ(reader.errors(), 0);
}

TEST(PeerCodecTest, ReaderCountsGarbage) {
  // The second case needs no fifth byte: the fourth, 0x81, still has its top bit set, and that
  // alone makes the reader give up.
  const Bytes cases[] = {
      {0xC0, 0xC1, 0x00},                          // bad check byte
      {0x30, 0x30 ^ 0x81, 0xFF, 0xFF, 0xFF, 0x81},  // five length bytes
  };
  for (const Bytes& bad : cases) {
    FrameReader reader;
    reader.Feed(bad.data(), bad.size());
    Frame f;
    EXPECT_FALSE(reader.Next(&f));
    EXPECT_EQ(reader.errors(), 1);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(PeerCodecTest, RequestSignatureIsChecked) {
  BodyWriter w;
  w.Raw(std::string(8, '\0')).Str("topic").Str("").U16(5).Raw("some payload bytes");
  Bytes body = w.bytes();
  std::string sig = ExpectedSignature(body);
  ASSERT_EQ(sig.size(), 8u);
  std::copy(sig.begin(), sig.end(), body.begin());
  auto good = ParseRequest({kQuery, false, 1, body, {}});
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(good->signature_ok);
  EXPECT_EQ(good->topic, "topic");
  EXPECT_EQ(good->message_id, 5);
  EXPECT_EQ(good->payload, "some payload bytes");

  // The payload starts at 19 and the hash covers the first 29 of 37 bytes, so byte 20 is inside
  // it.
  body[20] ^= 1;  // a hashed byte changed after signing
  EXPECT_FALSE(ParseRequest({kQuery, false, 1, body, {}})->signature_ok);
  EXPECT_FALSE(ParseRequest({kQuery, false, 1, Bytes{1, 2, 3}, {}}).has_value());
}

}  // namespace
}  // namespace peer
