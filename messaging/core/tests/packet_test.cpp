/*
 * Checks the TMTP wire format in both directions. Outgoing packets are built, copied out as frames
 * and unmasked, then compared with literal bytes or passed to the separate decoder in the peer
 * namespace; incoming bodies are written by hand and run through the Read functions. A frame is a
 * header byte, a check byte, a length field and a body XORed with a repeating eight-byte mask. The
 * mask and the device info text live outside the packets, so a change made in one test can reach
 * the next.
 */
#include "messaging/core/tmtp_packet.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "messaging/core/core_utils.h"
#include "messaging/core/tmtp_config.h"
#include "platform/settings/settings.h"
#include "testing/peers/messaging/peer_codec.h"

namespace Teluma {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FrameOf(const CTmtpPackage& p) { return Bytes(p.Data(), p.Data() + p.Size()); }

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The plain body of a frame whose length field has length_bytes bytes.
Bytes PlainBody(const Bytes& frame, size_t length_bytes) {
  // Skips the header and check bytes, then the length field. The caller must know that field's
  // size: 1 is right for bodies of up to 127 bytes.
  Bytes body(frame.begin() + 2 + length_bytes, frame.end());
  // The mask is looked up now, so the setting behind it must not change between building a frame
  // and decoding it. Its index starts at 0 with the first body byte.
  TmtpMask mask = CurrentTmtpMask();
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= mask[i % 8];
  return body;
}

TEST(PacketTest, ConnectCarriesLoginInOrder) {
  SetDeviceInfoText("");
  CTmtpConnect connect("com.example.app", "dev1", "key", "tok", 2, 1);
  Bytes frame = FrameOf(connect);
  // The explicit lengths keep the zero bytes, at which a plain C string would end. The literals
  // are split after the count because a hex escape takes every hex digit that follows: \x04 joined
  // to dev1 would swallow the d and the e.
  Bytes expected = B(std::string("\x00\x05TLnet\x03\xE4\x0A\x00", 11) + std::string("\x00\x04" "dev1", 6) +
                     std::string("\x00\x0f" "com.example.app", 17) + std::string("\x00\x0a" "iOS--2.6.2", 12) +
                     std::string("\x00\x03" "key", 5) + std::string("\x00\x03" "tok", 5));
  ASSERT_EQ(frame.size(), 3 + expected.size());
  EXPECT_EQ(frame[0], 0x14);
  EXPECT_EQ(frame[2], expected.size());
  EXPECT_EQ(frame[1], 0x14 ^ expected.size());
  EXPECT_EQ(PlainBody(frame, 1), expected);
}

TEST(PacketTest, ConnectFlagsFollowWhatIsWritten) {
  struct Case {
    std::string will, user, password;
    uint8_t flags;
  };
  // All four cases share 0x24; a user name adds 0x80 and a password 0x40. So key and tok together
  // give 0xE4, and tok alone gives 0x64.
  const Case cases[] = {
      {"app", "key", "tok", 0xE4},
      {"app", "key", "", 0xA4},
      {"app", "", "", 0x24},
      {"", "", "tok", 0x64},  // no will: only the QoS bits give 0x04
  };
  for (const auto& c : cases) {
    CTmtpConnect connect(c.will, "dev", c.user, c.password, 2, 1);
    Bytes body = PlainBody(FrameOf(connect), 1);
    // The flags come after a two-byte count, the five letters of TLnet and the version byte: 2 + 5
    // + 1 = 8.
    EXPECT_EQ(body[8], c.flags) << c.will << "/" << c.user << "/" << c.password;
    if (c.will.empty()) continue;  // the QoS bits alone cannot tell the service there is no will
    auto parsed = peer::ParseConnect({CONNECT, false, 2, body, {}});
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->user_name.value_or(""), c.user);
    EXPECT_EQ(parsed->password.value_or(""), c.password);
    EXPECT_EQ(parsed->will_topic.has_value(), !c.will.empty());
  }
}

TEST(PacketTest, LoginDefaultsAndDeviceInfo) {
  // Dashes inside a device field come out as underscores, so the dashes left in the will text only
  // separate iOS, the device info and 2.6.2.
  SetDeviceInfoText(JoinDeviceInfo("Apple", "iPhone-12", "14.2", "WIFI", "China-Mobile"));
  auto connect = CTmtpConnect::ForLogin("", "", "key", "tok");
  auto parsed = peer::ParseConnect({CONNECT, false, 2, PlainBody(FrameOf(*connect), 1), {}});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->protocol, "TLnet");
  EXPECT_EQ(parsed->version, 3);
  EXPECT_EQ(parsed->keep_alive[0], 0x0A);
  EXPECT_EQ(parsed->keep_alive[1], 0x00);
  EXPECT_EQ(parsed->client_id, "Rteluma");
  EXPECT_EQ(parsed->will_topic, "CONNECT");
  EXPECT_EQ(parsed->will_text, "iOS-Apple|iPhone_12|14.2|WIFI|China_Mobile-2.6.2");
  SetDeviceInfoText("");
}

TEST(PacketTest, SmallPacketsHaveFixedBytes) {
  TmtpMask m = CurrentTmtpMask();
  EXPECT_EQ(FrameOf(CTmtpPingReq()), (Bytes{0xC0, 0xC0, 0x00}));
  // The check byte is the header XOR the length, here 0x40 ^ 0x02 = 0x42. The uint8_t casts are
  // needed because an XOR yields int, which a braced list of bytes will not narrow.
  EXPECT_EQ(FrameOf(CTmtpPublishAck(0x0107)), (Bytes{0x40, 0x42, 0x02, uint8_t(0x01 ^ m[0]), uint8_t(0x07 ^ m[1])}));
  EXPECT_EQ(FrameOf(CTmtpQueryCon(0x0203)), (Bytes{0x70, 0x72, 0x02, uint8_t(0x02 ^ m[0]), uint8_t(0x03 ^ m[1])}));
  EXPECT_EQ(FrameOf(CTmtpDisconnect(4)), (Bytes{0xE0, 0xE2, 0x02, m[0], uint8_t(0x04 ^ m[1])}));
}

TEST(PacketTest, HeaderByteCarriesTypeAndQos) {
  EXPECT_EQ(TmtpHeaderByte(CONNECT, 2), 0x14);
  EXPECT_EQ(TmtpHeaderByte(PUBLISH, 1), 0x32);
  EXPECT_EQ(TmtpHeaderByte(QUERY, 3), 0x56);
  EXPECT_EQ(TmtpHeaderByte(PUBLISH, 4), 0x30);  // above 3 puts 0 there
}

TEST(PacketTest, LengthFieldAndCheckByteAtTheOneByteLimit) {
  // Body: 8 signature + "t" (3) + "" (2) + message id (2) = 15 bytes before the payload.
  struct Case {
    size_t payload;
    Bytes length;
  };
  // The bodies are 127, 128 and 16384 bytes long, just around the points where the length field
  // grows. Each length byte holds seven bits, lowest first, and 0x80 marks that another follows,
  // so 128 becomes 80 01.
  const Case cases[] = {{112, {0x7F}}, {113, {0x80, 0x01}}, {16384 - 15, {0x80, 0x80, 0x01}}};
  for (const auto& c : cases) {
    std::string payload(c.payload, 'p');
    CTmtpPublish publish(1, payload.data(), payload.size(), "t", "", 1, nullptr);
    Bytes frame = FrameOf(publish);
    ASSERT_EQ(frame.size(), 2 + c.length.size() + 15 + c.payload);
    EXPECT_EQ(Bytes(frame.begin() + 2, frame.begin() + 2 + c.length.size()), c.length);
    // 0x32 is the header of a publish with QoS 1. For a length of 128 the check is 0x32 ^ 0x80 ^
    // 0x01 = 0xB3.
    uint8_t check = 0x32;
    for (uint8_t b : c.length) check ^= b;
    EXPECT_EQ(frame[1], check) << c.payload;
  }
}

TEST(PacketTest, RequestBodyAndSignature) {
  std::string payload = "\x08\x01payload";
  for (int type : {PUBLISH, QUERY}) {
    std::unique_ptr<CTmtpPackage> p;
    if (type == PUBLISH) {
      p = std::make_unique<CTmtpPublish>(1, payload.data(), payload.size(), "ppMsgP", "user-2", 1, nullptr);
    } else {
      p = std::make_unique<CTmtpQuery>(1, payload.data(), payload.size(), "qryInfo", "", 1, nullptr);
    }
    Bytes body = PlainBody(FrameOf(*p), 1);
    std::string topic = type == PUBLISH ? "ppMsgP" : "qryInfo";
    std::string target = type == PUBLISH ? "user-2" : "";
    Bytes rest = B(std::string("\x00", 1) + char(topic.size()) + topic + std::string("\x00", 1) +
                   char(target.size()) + target + std::string("\x00\x01", 2) + payload);
    ASSERT_EQ(body.size(), 8 + rest.size());
    EXPECT_EQ(Bytes(body.begin() + 8, body.end()), rest);

    // MD5 over the body with the signature place zeroed, less its last 8 bytes.
    Bytes zeroed = body;
    std::fill(zeroed.begin(), zeroed.begin() + 8, 0);
    std::string hex = Md5Digest::Hex(zeroed.data(), zeroed.size() - 8);
    // The signature is text, not raw digest bytes: characters 16 to 23 of the 32 hex digits.
    EXPECT_EQ(std::string(body.begin(), body.begin() + 8), hex.substr(16, 8));
  }
}

TEST(PacketTest, IndependentReaderAcceptsRequests) {
  std::string payload(5000, 'x');
  // The body is 8 + 9 + 8 + 2 + 5000 = 5027 bytes, so the reader also has to decode a two-byte
  // length, A3 27.
  CTmtpQuery query(0xBEEF, payload.data(), payload.size(), "pullMsg", "target", 1, nullptr);
  peer::FrameReader reader;
  Bytes frame = FrameOf(query);
  reader.Feed(frame.data(), frame.size());
  peer::Frame f;
  ASSERT_TRUE(reader.Next(&f));
  auto r = peer::ParseRequest(f);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(f.qos, 1);
  EXPECT_EQ(r->topic, "pullMsg");
  EXPECT_EQ(r->target_id, "target");
  EXPECT_EQ(r->message_id, 0xBEEF);
  EXPECT_EQ(r->payload, payload);
  EXPECT_TRUE(r->signature_ok);
}

TEST(PacketTest, MessageIdEntersTheSignature) {
  // The digest stops eight bytes short of the end, so the id counts once the
  // payload has eight bytes or more.
  std::string payload = "same payload";
  // The payload has 12 bytes, so the digest ends after its first four and covers both id bytes.
  CTmtpPublish a(1, payload.data(), payload.size(), "t", "x", 1, nullptr);
  CTmtpPublish b(2, payload.data(), payload.size(), "t", "x", 1, nullptr);
  Bytes ba = PlainBody(FrameOf(a), 1), bb = PlainBody(FrameOf(b), 1);
  EXPECT_NE(Bytes(ba.begin(), ba.begin() + 8), Bytes(bb.begin(), bb.begin() + 8));
}

TEST(PacketTest, EmptyStringsAndEmptyPayload) {
  CTmtpPublish p(7, nullptr, 0, "", "", 0, nullptr);
  Bytes body = PlainBody(FrameOf(p), 1);
  EXPECT_EQ(Bytes(body.begin() + 8, body.end()), (Bytes{0, 0, 0, 0, 0, 7}));
}

TEST(PacketBufferTest, GrowsByNeedPlusSlackAndGuardsOverwrite) {
  PacketBuffer buf;
  EXPECT_EQ(buf.Capacity(), 2048u);
  std::string big(3000, 'b');
  buf.AppendBytes(big.data(), big.size());
  // Growth adds the bytes needed plus 1024 to the old capacity, giving 6072 here.
  EXPECT_EQ(buf.Capacity(), 2048u + 3000u + 1024u);
  EXPECT_EQ(buf.Size(), 3000u);
  EXPECT_TRUE(buf.Overwrite(0, "ab", 2));
  EXPECT_FALSE(buf.Overwrite(buf.Capacity() - 1, "ab", 2));
  EXPECT_EQ(buf.Data()[0], 'a');
  // Native means the byte order of the host, so the expected 0A 00 holds on little-endian
  // machines; AppendU16 gives 00 0A everywhere.
  buf.AppendU16Native(10);
  buf.AppendU16(10);
  buf.AppendU32(0x01020304);
  EXPECT_EQ(Bytes(buf.Data() + 3000, buf.Data() + 3008), (Bytes{0x0A, 0x00, 0x00, 0x0A, 1, 2, 3, 4}));
}

TEST(MaskTest, SettingReplacesTheDefault) {
  EXPECT_EQ(CurrentTmtpMask(), kDefaultTmtpMask);
  plat::settings::Set("messaging.tmtp_mask", "0102030405060708");
  EXPECT_EQ(CurrentTmtpMask(), (TmtpMask{1, 2, 3, 4, 5, 6, 7, 8}));
  // This text has 16 characters, as many as a valid mask, so it is refused for its characters and
  // not for its length.
  plat::settings::Set("messaging.tmtp_mask", "not hex at all!!");
  EXPECT_EQ(CurrentTmtpMask(), kDefaultTmtpMask);
  plat::settings::Set("messaging.tmtp_mask", nullptr);
}

// Builds a fully received frame whose body is already unmasked. A body that isn't empty gets one
// extra zero byte that length leaves out, so readers must go by length: {0, 2} is stored as 00 02
// 00 with length 2.
ReceivedFrame FrameWithBody(int type, const Bytes& plain) {
  ReceivedFrame f;
  f.type = type;
  f.length = plain.size();
  f.received = plain.size();
  if (!plain.empty()) {
    f.body = plain;
    f.body.push_back(0);
  }
  return f;
}

TEST(BodyReaderTest, ReadsNeverPassTheEnd) {
  // A string count of 0x00FF with three bytes left reads as absent.
  Bytes body = {0x00, 0xFF, 'a', 'b', 'c'};
  BodyReader r(body.data(), body.size());
  EXPECT_FALSE(r.ReadString().has_value());
  // A string that fails on its count uses up the rest of the body, while a number that is too
  // short consumes nothing.
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(r.ReadU16(), 0);
  EXPECT_EQ(r.ReadU32(), 0u);
  EXPECT_EQ(r.TakeRest().second, 0u);

  Bytes three = {0x12, 0x34, 0x56};
  BodyReader s(three.data(), three.size());
  EXPECT_EQ(s.ReadU32(), 0u);  // too short; nothing consumed
  EXPECT_EQ(s.ReadU16(), 0x1234);
  EXPECT_FALSE(s.ReadString().has_value());
  s.Skip(100);
  EXPECT_EQ(s.Remaining(), 0u);
}

TEST(BodyReaderTest, DecodesServiceFrames) {
  {
    // The order is id, date, status, millis, then an optional uid, which reads as absent when the
    // body ends before it.
    auto ack = ReadPubAck(FrameWithBody(PUBACK, peer::BodyWriter().U16(9).U32(1700000001).U16(0).U16(250).bytes()));
    EXPECT_EQ(ack.message_id, 9);
    EXPECT_EQ(ack.date, 1700000001u);
    EXPECT_EQ(ack.millis, 250);
    EXPECT_FALSE(ack.uid.has_value());
  }
  {
    auto ack = ReadPubAck(
        FrameWithBody(PUBACK, peer::BodyWriter().U16(9).U32(1).U16(3).U16(0).Str("uid-1").bytes()));
    EXPECT_EQ(ack.status, 3);
    EXPECT_EQ(ack.uid, "uid-1");
  }
  {
    auto q = ReadQueryAck(FrameWithBody(QUERYACK, peer::BodyWriter().U16(4).U32(2).U16(1).Raw("answer").bytes()));
    EXPECT_EQ(q.message_id, 4);
    EXPECT_EQ(q.date, 2u);
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.payload, "answer");
  }
  {
    auto c = ReadConnAck(FrameWithBody(CONNACK, peer::BodyWriter().U16(0).Str("u-77").bytes()));
    EXPECT_EQ(c.user_id, "u-77");
    EXPECT_FALSE(ReadConnAck(FrameWithBody(CONNACK, peer::BodyWriter().U16(0).bytes())).user_id.has_value());
    EXPECT_EQ(ReadConnAck(FrameWithBody(CONNACK, peer::BodyWriter().U16(4).bytes())).code, 4);
  }
  {
    // An incoming publish carries a four-byte number between signature and topic, which outgoing
    // requests lack. The payload has no count and runs to the end.
    auto p = ReadPublish(FrameWithBody(
        PUBLISH,
        peer::BodyWriter().Raw("sigsigsi").U32(5).Str("s_msg").Str("from").U16(77).Raw("pb").bytes()));
    EXPECT_EQ(p.topic, "s_msg");
    EXPECT_EQ(p.target_id, "from");
    EXPECT_EQ(p.message_id, 77);
    EXPECT_EQ(p.payload, "pb");
  }
  EXPECT_EQ(ReadDisconnectReason(FrameWithBody(DISCONNECT, {0, 2})), 2);
  EXPECT_EQ(ReadDisconnectReason(FrameWithBody(DISCONNECT, {})), 0);
}

}  // namespace
}  // namespace Teluma
