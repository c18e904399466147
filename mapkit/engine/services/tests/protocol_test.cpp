/*
 * Feeds answer frames to the protocol component and checks what ParseResult puts in a bundle and
 * what ParseMessages gathers in a buffer. A frame is a 4-byte big-endian head length, a serialized
 * RepHead of that length, and a body. The head carries the body's MD5 and a list of named ranges
 * in it: "Result" ranges feed the bundle, the other named ones are joined in list order. The
 * fixture sets up the registry, creates the component through it and builds frames, good or
 * broken; Run puts one frame through both parsers and notes which outputs were written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mapkit/engine/services/protocol/VProtocol.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/peers/mapdata/mapdata_peer.h"

using namespace _zenmo_framework;

namespace prototest {
namespace {

using peer_mapdata::Msg;
using peer_mapdata::RecordSchema;

// Offsets and lengths are free to be negative or to run past the body, since the refusal tests
// need such frames. Frame narrows them to 32 bits.
struct Entry {
  std::string name;
  int64_t offset;
  int64_t length;
};

std::string Md5(const std::string& s) {
  // 32 hex digits and the terminating zero.
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
  return hex;
}

// Highest byte first, whatever the machine's byte order: Be32(2) is the bytes 0, 0, 0, 2.
std::string Be32(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order is fixed: the registry is set up, then the library registered, and only then can
    // an instance be created by name.
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(kProtocolLibName, &CVProtocol::CreateInstance), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kProtocolLibName, kProtocolInterface, &out), VI_S_OK);
    protocol = static_cast<IVProtocolInterface*>(out);
    EXPECT_EQ(protocol->Init(), 0);
  }
  void TearDown() override {
    // An answer of 0 checks that the test gave back every reference it took. The guard covers a
    // SetUp that failed before there was an instance.
    if (protocol) { EXPECT_EQ(protocol->Release(), 0); }
  }

  // A frame with entries placed as given over body (the peer's encoding).
  std::string Frame(const std::string& body, const std::vector<Entry>& entries) {
    auto head = schema.New("RepHead");
    Msg h(head.get());
    // The digest always fits the body, so a frame built here with bad entries is refused for its
    // entries and not for its checksum.
    h.Set("md5", Md5(body));
    for (const Entry& e : entries) {
      Msg m = h.AddSub("messagehead");
      m.Set("offset", static_cast<int32_t>(e.offset)).Set("length", static_cast<int32_t>(e.length)).Set("name", e.name);
    }
    const std::string bytes = h.Serialize();
    // The prefix counts the head alone, neither itself nor the body, so the body begins at 4 +
    // head length.
    return Be32(static_cast<uint32_t>(bytes.size())) + bytes + body;
  }

  // The answer of the peer: "Result" (type 7, error 0) and two payloads.
  std::string Standard() {
    // The third payload begins with a zero byte, so its length is given; built from the bare
    // literal, the string would be empty.
    return peer_mapdata::FrameAnswer(schema, {{"Result", peer_mapdata::ResultBytes(schema, 7, 0)},
                                              {"tile", "ABCDE"},
                                              {"style", std::string("\0\1\2", 3)}});
  }

  struct Outcome {
    int parseResult;
    int parseMessages;
    bool bundleTouched;
    bool outTouched;
    std::string messages;
  };

  // Gives the same frame to both parsers. The bundle and the out parameters start with known
  // contents, so a refused frame can be shown to have left them alone.
  Outcome Run(const std::string& frame, int withHead = 0, int format = 1) {
    Outcome o{};
    CVBundle b;
    b.SetInt("keep", 1);
    o.parseResult = protocol->ParseResult(frame.data(), static_cast<int>(frame.size()), b, format);
    _zenmo_vi::CVArray<CVString> keys;
    b.GetKeys(keys);
    // "keep" is the one key put in, so any other number of keys means that the parser wrote to the
    // bundle.
    o.bundleTouched = keys.GetSize() != 1;
    char sentinel = 0;
    // A valid address and a length of -7, which no parse would yield, so that even writing null or
    // 0 counts as touched.
    char* out = &sentinel;
    int length = -7;
    o.parseMessages =
        protocol->ParseMessages(frame.data(), static_cast<int>(frame.size()), &out, &length, format, withHead);
    o.outTouched = out != &sentinel || length != -7;
    // Only on success does the buffer belong to the caller, who frees it with CVMem. After a
    // failure out still points at sentinel on the stack and must not be freed. The copy goes by
    // length because payloads may contain zero bytes.
    if (o.parseMessages == 1) {
      o.messages.assign(out, static_cast<size_t>(length));
      _zenmo_vi::CVMem::Deallocate(out);
    }
    return o;
  }

  RecordSchema schema;
  IVProtocolInterface* protocol = nullptr;
};

TEST_F(ProtocolTest, ResultAndPayloadsOfAPeerFrame) {
  const std::string frame = Standard();
  CVBundle b;
  EXPECT_EQ(protocol->ParseResult(frame.data(), static_cast<int>(frame.size()), b, 1), 1);
  EXPECT_EQ(b.GetInt("type"), 7);
  EXPECT_TRUE(b.ContainsKey("error"));
  EXPECT_EQ(b.GetInt("error"), 0);
  // The format code is looked up by its low 16 bits.
  CVBundle high;
  EXPECT_EQ(protocol->ParseResult(frame.data(), static_cast<int>(frame.size()), high, 0x10001), 1);

  const std::string payloads = "ABCDE" + std::string("\0\1\2", 3);
  EXPECT_EQ(Run(frame).messages, payloads);

  // With a head: 4 + S + payloads, the head listing them at 0 and 5 (no md5).
  const std::string framed = Run(frame, 1).messages;
  ASSERT_GT(framed.size(), 4u);
  // Each byte passes through uint8_t first; where char is signed, a byte of 0x80 or more would
  // otherwise spread ones over the higher bits.
  const uint32_t s = (uint32_t(uint8_t(framed[0])) << 24) | (uint32_t(uint8_t(framed[1])) << 16) |
                     (uint32_t(uint8_t(framed[2])) << 8) | uint8_t(framed[3]);
  ASSERT_EQ(framed.size(), 4 + s + payloads.size());
  EXPECT_EQ(framed.substr(4 + s), payloads);
  RepHead head;
  // Cleared first, so that neither the checks nor the release below meet leftover stack contents
  // in a field.
  std::memset(static_cast<void*>(&head), 0, sizeof head);
  ASSERT_EQ(DecodeRepHeadMessage(framed.data() + 4, static_cast<int>(s), &head), 1);
  EXPECT_EQ(PBText(head.md5), nullptr);
  EXPECT_EQ(PBText(head.extra), nullptr);
  ASSERT_EQ(PBCount<MessageHead>(head.messagehead), 2);
  const auto& list = *PBArray<MessageHead>(head.messagehead);
  // Offsets are counted anew for the gathered payloads. In the input "tile" lies behind the
  // "Result" bytes; here it starts at 0, and "style" follows at 0 + 5 = 5.
  EXPECT_EQ(list[0].offset, 0);
  EXPECT_EQ(list[0].length, 5);
  EXPECT_STREQ(PBText(list[0].name), "tile");
  EXPECT_EQ(list[1].offset, 5);
  EXPECT_EQ(list[1].length, 3);
  EXPECT_STREQ(PBText(list[1].name), "style");
  // Comes after the last use of list, which refers into head.
  ReleaseRepHeadMessage(&head);
  // The peer reads the same head.
  auto parsed = schema.New("RepHead");
  ASSERT_TRUE(Msg(parsed.get()).Parse(framed.substr(4, s)));
  EXPECT_FALSE(Msg(parsed.get()).Has("md5"));
  EXPECT_EQ(Msg(parsed.get()).At("messagehead", 1).I("offset"), 5);
}

TEST_F(ProtocolTest, RefusedFramesLeaveEveryOutputAlone) {
  const std::string body = "0123456789";
  std::string changed = Standard();
  // Flipping one bit keeps the length and the head intact, so only the checksum can give it away.
  changed.back() ^= 1;
  std::string zeroHead = Standard();
  zeroHead.replace(0, 4, Be32(0));
  std::string longHead = Standard();
  // With N bytes in the frame the longest head that fits is N - 4; N - 3 is one too many.
  longHead.replace(0, 4, Be32(static_cast<uint32_t>(longHead.size() - 3)));
  std::string hugeHead = Standard();
  // Adding the 4 prefix bytes to this in 32 bits stays just below 2^32, and read as a signed
  // number it is -16, so a careless bounds check could let it through.
  hugeHead.replace(0, 4, Be32(0xFFFFFFF0u));
  // The entry cases use a body of 10 bytes: 4 + 7 = 11 ends past it, and offset 11 is refused even
  // with length 0. 0x7FFFFFFE + 2 is 2^31, one more than a signed 32-bit sum can hold. A second
  // range that fits does not rescue the frame.
  const struct {
    const char* name;
    std::string frame;
  } cases[] = {
      {"3 bytes", std::string("\0\0\1", 3)},
      {"head length 0", zeroHead},
      {"head length above N - 4", longHead},
      {"head length near 2^32", hugeHead},
      {"a changed body byte", changed},
      {"empty body", Frame("", {{"Result", 0, 0}})},
      {"offset -1", Frame(body, {{"Result", 0, 2}, {"a", -1, 2}})},
      {"offset + length past the body", Frame(body, {{"a", 4, 7}})},
      {"offset past the body", Frame(body, {{"a", 11, 0}, {"b", 0, 2}})},
      {"offset + length 2^31", Frame(body, {{"a", 0x7FFFFFFE, 2}, {"b", 0, 2}})},
      {"head that is no RepHead", Be32(2) + "\xff\xff" + body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request for a head must not change the verdict on a frame.
    for (int withHead : {0, 1}) {
      const Outcome o = Run(c.frame, withHead);
      EXPECT_EQ(o.parseResult, 0);
      EXPECT_EQ(o.parseMessages, 0);
      EXPECT_FALSE(o.bundleTouched);
      EXPECT_FALSE(o.outTouched);
    }
  }
  CVBundle b;
  EXPECT_EQ(protocol->ParseResult(nullptr, 10, b, 1), 0);
  char* out = nullptr;
  int len = 0;
  EXPECT_EQ(protocol->ParseMessages(nullptr, 10, &out, &len, 1, 0), 0);
}

TEST_F(ProtocolTest, EntriesResultsAndFormats) {
  // The ranges in the table: the first Result is bytes 0 to 3, "payload" 4 to 10 and the second
  // Result 11 and 12. The lengths passed to std::string keep the pieces exact.
  const std::string body = std::string("\x08\x07\x10\x01", 4) + "payload" + std::string("\x08\x02", 2);
  // The two parsers succeed independently: without a "Result" entry ParseResult answers 0 while
  // the payloads are still gathered. A length below 1 only skips its entry, so in the last row "q"
  // alone yields "pa", whereas a negative offset refuses the whole frame.
  const struct {
    const char* name;
    std::vector<Entry> entries;
    int result;          // ParseResult
    int type, error;     // when result is 1 (error 99: absent)
    std::string gathered;  // empty: ParseMessages fails
  } cases[] = {
      {"error 1 reads -1", {{"Result", 0, 4}, {"p", 4, 7}}, 1, 7, -1, "payload"},
      {"no Result entry", {{"p", 4, 3}, {"q", 7, 4}}, 0, 0, 0, "paylo"
                                                                "ad"},
      // Each Result writes what it holds: the type of the second, the error of the first.
      {"the last Result counts", {{"Result", 0, 4}, {"Result", 11, 2}}, 1, 2, -1, ""},
      {"a Result of length 0 last", {{"Result", 0, 4}, {"Result", 0, 0}}, 0, 0, 0, ""},
      {"length below 1 and no name skipped", {{"p", 4, 0}, {"", 4, 3}, {"q", 4, 2}, {"r", 6, -3}}, 0, 0, 0, "pa"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = Frame(body, c.entries);
    CVBundle b;
    EXPECT_EQ(protocol->ParseResult(frame.data(), static_cast<int>(frame.size()), b, 1), c.result);
    if (c.result == 1) {
      EXPECT_EQ(b.GetInt("type"), c.type);
      EXPECT_EQ(b.ContainsKey("error"), c.error != 99);
      if (c.error != 99) {
        EXPECT_EQ(b.GetInt("error"), c.error);
      }
    }
    const Outcome o = Run(frame);
    // Nothing gathered counts as a failure, not as an empty success.
    EXPECT_EQ(o.parseMessages, c.gathered.empty() ? 0 : 1);
    EXPECT_EQ(o.messages, c.gathered);
  }

  // Format 2 answers 0 everywhere, an unknown format too.
  const std::string frame = Standard();
  // The frame is a good one in format 1, so the format code alone makes both parsers answer 0.
  for (int format : {2, 3, 0}) {
    SCOPED_TRACE(format);
    const Outcome o = Run(frame, 0, format);
    EXPECT_EQ(o.parseResult, 0);
    EXPECT_EQ(o.parseMessages, 0);
    EXPECT_FALSE(o.outTouched);
    EXPECT_EQ(protocol->Reserved(nullptr, nullptr, nullptr, nullptr, format), 0);
  }
  EXPECT_EQ(protocol->Reserved(nullptr, nullptr, nullptr, nullptr, 1), 0);
}

TEST_F(ProtocolTest, LongEntryListsKeepEveryPayloadInOrder) {
  // Seeded frames of up to 20,000 entries, some of them results, empty or
  // nameless: the payloads are the kept entries' bytes in list order.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    unsigned state = seed;
    // A small generator whose unsigned arithmetic wraps, giving the same values on every run, so a
    // failing seed can be repeated. The shift leaves values from 0 to 65535.
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 16;
    };
    // Seeds 1 to 3 give fewer than 3000 entries; seed 4 fixes the long list.
    const int count = seed == 4 ? 20000 : static_cast<int>(next() % 3000);
    std::string body;
    for (int i = 0; i < 500; ++i) body += static_cast<char>('a' + next() % 26);
    std::vector<Entry> entries;
    std::string want;
    for (int i = 0; i < count; ++i) {
      const int64_t offset = next() % body.size();
      const int64_t room = static_cast<int64_t>(body.size()) - offset;
      // At most 5 bytes, cut to what is left of the body: at offset 498 of 500 no more than 2. A
      // range past the end would have the whole frame refused.
      const int64_t length = std::min<int64_t>(static_cast<int64_t>(next() % 6), room);
      const unsigned kind = next() % 10;
      const std::string name = kind == 0 ? "Result" : kind == 1 ? "" : "m" + std::to_string(i);
      entries.push_back({name, offset, length});
      // The expected text follows the parser's rule: "Result" (kind 0), nameless (kind 1) and
      // empty entries add nothing.
      if (kind > 1 && length > 0) want += body.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
    }
    const Outcome o = Run(Frame(body, entries));
    EXPECT_EQ(o.parseMessages, want.empty() ? 0 : 1);
    EXPECT_EQ(o.messages.size(), want.size());
    // Compared as a bool, so a mismatch does not print both long strings.
    EXPECT_TRUE(o.messages == want);
  }
}

TEST_F(ProtocolTest, ComponentNames) {
  IVInterface* out = nullptr;
  EXPECT_EQ(protocol->QueryInterface("zenmo_map_protocol_engine", &out), VI_S_OK);
  EXPECT_EQ(out, protocol);
  // The query above added a reference, so one remains for TearDown to release. The failed queries
  // after this must add none, or the check there would not see 0.
  EXPECT_EQ(protocol->Release(), 1);
  EXPECT_EQ(protocol->QueryInterface("zenmo_map_protocol_adpter_pb_engine", &out), VI_E_NOTIMPL);
  EXPECT_EQ(protocol->QueryInterface("zenmo_map_protocol_engine", nullptr), VI_E_NOTIMPL);
  EXPECT_EQ(CVProtocol::CreateInstance("zenmo_map_protocol_adpter_pb_engine", &out), VI_E_NOTIMPL);
  EXPECT_EQ(CVProtocol::CreateInstance("zenmo_map_protocol_engine", nullptr), VI_E_NOTIMPL);

  const struct {
    const char* name;
    int format;
  } adapters[] = {{"zenmo_map_protocol_adpter_pb_engine", 1}, {"zenmo_map_protocol_adpter_json_engine", 2}};
  // Creating and querying give two references, so the releases answer 1 and then 0; the refused
  // query in between took none.
  for (const auto& a : adapters) {
    out = nullptr;
    ASSERT_EQ(CVProtocol::CreateAdpterInstance(a.name, &out), VI_S_OK);
    auto* adapter = static_cast<IVProtocolAdpterInterface*>(out);
    EXPECT_EQ(adapter->GetFormat(), a.format);
    IVInterface* again = nullptr;
    EXPECT_EQ(adapter->QueryInterface(a.name, &again), VI_S_OK);
    EXPECT_EQ(adapter->QueryInterface("zenmo_map_protocol_engine", &again), VI_E_NOTIMPL);
    EXPECT_EQ(adapter->Reserved(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(adapter->Release(), 1);
    EXPECT_EQ(adapter->Release(), 0);
  }
  EXPECT_EQ(CVProtocol::CreateAdpterInstance("zenmo_map_protocol_engine", &out), VI_E_NOTIMPL);
  // The adapter libraries are registered already: a second engine still works.
  ASSERT_EQ(CVProtocol::CreateInstance("zenmo_map_protocol_engine", &out), VI_S_OK);
  auto* second = static_cast<IVProtocolInterface*>(out);
  CVBundle b;
  const std::string frame = Standard();
  EXPECT_EQ(second->ParseResult(frame.data(), static_cast<int>(frame.size()), b, 1), 1);
  // The fixture still holds its own engine, so reaching 0 here shows that the second is a separate
  // object with its own count.
  EXPECT_EQ(second->Release(), 0);
}

}  // namespace
}  // namespace prototest
