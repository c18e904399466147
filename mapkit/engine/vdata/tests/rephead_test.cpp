/*
 * Checks the RepHead codec against a protobuf peer built from a schema. Random messages serialized
 * by the peer are decoded into a record, encoded again, and the result is read by both sides,
 * which must agree. Two further tests build records by hand and compare the encoder's exact bytes.
 * Records start zeroed, because a null arg pointer is how an absent text or list shows. Encoder
 * output is freed with VDelete, decoded records with ReleaseRepHeadMessage.
 */
#include <gtest/gtest.h>

#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/engine/vdata/tests/record_checks.h"

namespace vdtest {
namespace {

using _zenmo_vi::CVArray;
using _zenmo_vi::VDelete;
using _zenmo_vi::VNew;
using peer_mapdata::RecordSchema;

RepHead ZeroHead() {
  RepHead r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

TEST(RepHeadCodec, EncodedHeadsDecodeToTheSameRecordByNanopbAndByThePeer) {
  RecordSchema schema;
  // The fixed seed gives the same 40 messages on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int i = 0; i < 40; ++i) {
    auto message = schema.New("RepHead");
    Msg ref(message.get());
    if (rng() % 4) ref.Set("md5", RandomText(rng, false));
    if (rng() % 2) ref.Set("extra", RandomText(rng, false));
    const int heads = static_cast<int>(rng() % 5);
    for (int h = 0; h < heads; ++h) {
      Msg e = ref.AddSub("messagehead");
      e.Set("offset", static_cast<int32_t>(rng()));
      if (rng() % 2) e.Set("length", static_cast<int32_t>(rng() % 1000));
      if (rng() % 3) e.Set("name", h == 0 ? std::string("Result") : RandomText(rng, false));
    }
    const std::string bytes = ref.Serialize();
    RepHead rec = ZeroHead();
    // An empty head has nothing to decode; the record stays zero.
    if (!bytes.empty()) { ASSERT_EQ(1, DecodeRepHeadMessage(bytes.data(), static_cast<int>(bytes.size()), &rec)); }
    // The encoder returns 0 when messagehead.arg is null, so a message without heads needs an
    // empty list here.
    if (!rec.messagehead.arg) rec.messagehead.arg = VNew<CVArray<MessageHead>>(1, __FILE__, __LINE__);

    unsigned char* out = nullptr;
    int outLength = -1;
    ASSERT_EQ(1, EncodeRepHeadMessage(&rec, &out, &outLength));
    ASSERT_NE(nullptr, out);

    // Texts are always written: absent ones as empty fields.
    if (!ref.Has("md5")) ref.Set("md5", "");
    if (!ref.Has("extra")) ref.Set("extra", "");
    for (int h = 0; h < heads; ++h) {
      // MutableRepeatedMessage points into ref itself, so setting the name changes the expected
      // message in place.
      Msg e(ref.get()->GetReflection()->MutableRepeatedMessage(
          ref.get(), ref.get()->GetDescriptor()->FindFieldByName("messagehead"), h));
      if (!e.Has("name")) e.Set("name", "");
    }
    RepHead again = ZeroHead();
    ASSERT_EQ(1, DecodeRepHeadMessage(out, outLength, &again));
    CheckRepHead(ref, again);
    auto parsed = schema.New("RepHead");
    ASSERT_TRUE(Msg(parsed.get()).Parse(std::string(reinterpret_cast<char*>(out), outLength)));
    CheckRepHead(Msg(parsed.get()), again);
    EXPECT_EQ(ref.Serialize(), Msg(parsed.get()).Serialize());

    VDelete(out);
    ReleaseRepHeadMessage(&again);
    ReleaseRepHeadMessage(&rec);
  }
}

TEST(RepHeadCodec, EmptyListGivesOnlyTheTextsAndAMissingListFails) {
  RepHead rec = ZeroHead();
  char md5[] = "abc";
  // The args point at locals, so this record must not go through ReleaseRepHeadMessage.
  rec.md5.arg = md5;
  CVArray<MessageHead> empty;
  rec.messagehead.arg = &empty;
  unsigned char* out = nullptr;
  int length = 0;
  ASSERT_EQ(1, EncodeRepHeadMessage(&rec, &out, &length));
  // 0a 03 is field 1 with three bytes, 12 00 is field 2 with none. The explicit 7 keeps the final
  // zero byte, and the split literal stops \x03 from swallowing "abc" as hex digits.
  EXPECT_EQ(std::string("\x0a\x03" "abc" "\x12\x00", 7), std::string(reinterpret_cast<char*>(out), length));
  VDelete(out);

  rec.messagehead.arg = nullptr;
  // Stale non-null values go in, so the checks prove that a failed call resets both outputs.
  out = reinterpret_cast<unsigned char*>(md5);
  length = 5;
  EXPECT_EQ(0, EncodeRepHeadMessage(&rec, &out, &length));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, length);
  EXPECT_EQ(0, EncodeRepHeadMessage(nullptr, &out, &length));
}

TEST(RepHeadCodec, ListEncoderRebuildsHeadsForAReassembledBody) {
  // A head built by hand for a body of two parts; names may be null.
  CVArray<MessageHead> heads;
  MessageHead h1{};
  h1.has_offset = true;
  h1.offset = 0;
  h1.has_length = true;
  h1.length = 4;
  char result[] = "Result";
  h1.name.arg = result;
  MessageHead h2{};
  h2.has_offset = true;
  h2.offset = 4;
  heads.Add(h1);
  heads.Add(h2);
  RepHead rec = ZeroHead();
  rec.messagehead.arg = &heads;
  unsigned char* out = nullptr;
  int length = 0;
  ASSERT_EQ(1, EncodeRepHeadMessage(&rec, &out, &length));
  // The second head has no has_length, so field 2 is missing, while its null name still gives an
  // empty field 3. Offset 0 is written because has_offset is set.
  const std::string expected = LD(1, "") + LD(2, "") + LD(3, VI(1, 0) + VI(2, 4) + LD(3, "Result")) +
                               LD(3, VI(1, 4) + LD(3, ""));
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(out), length));
  VDelete(out);
}

}  // namespace
}  // namespace vdtest
