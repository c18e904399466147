/*
 * Checks the run-time protobuf schema through Msg: values set by field name must give the expected
 * wire bytes and read back unchanged. It also compares the plain and packed forms of repeated
 * numbers, and expects wrong names and bad schema text to throw.
 */
#include "testing/peers/mapdata/record_schema.h"

#include <gtest/gtest.h>

namespace peer_mapdata {
namespace {

TEST(RecordSchema, BuildsSerialisesAndParsesByFieldName) {
  RecordSchema schema;
  auto head = schema.New("RepHead");
  Msg m(head.get());
  m.Set("md5", "0123456789abcdef0123456789abcdef");
  m.AddSub("messagehead").Set("offset", 4).Set("length", -2).Set("name", "Result");
  const std::string bytes = m.Serialize();
  // md5 is field 1 (length-delimited), each head field 3.
  ASSERT_GE(bytes.size(), 2u);
  // A tag is the field number shifted left by 3 plus the wire type: 1 << 3 | 2 is 0x0A, and the
  // length 32 follows.
  EXPECT_EQ(0x0A, static_cast<unsigned char>(bytes[0]));
  EXPECT_EQ(32, bytes[1]);

  auto back = schema.New("RepHead");
  Msg b(back.get());
  ASSERT_TRUE(b.Parse(bytes));
  EXPECT_EQ("0123456789abcdef0123456789abcdef", b.S("md5"));
  ASSERT_EQ(1, b.Count("messagehead"));
  EXPECT_EQ(4, b.At("messagehead", 0).I("offset"));
  EXPECT_EQ(-2, b.At("messagehead", 0).I("length"));
  EXPECT_EQ("Result", b.At("messagehead", 0).S("name"));
  EXPECT_FALSE(b.Has("extra"));
}

TEST(RecordSchema, PackedVariantWritesOneRunOfValues) {
  RecordSchema plain;
  RecordSchema packed(PackRepeatedScalars(ReadVectorRecordsProto()));
  for (RecordSchema* s : {&plain, &packed}) {
    auto line = s->New("GeoLineMessage");
    Msg(line.get()).Add("coords", 1u).Add("coords", 2u);
    const std::string bytes = Msg(line.get()).Serialize();
    if (s == &plain) {
      // Unpacked, each value carries its own tag: 0x10 is field 2 as a varint.
      EXPECT_EQ(std::string("\x10\x01\x10\x02", 4), bytes);
    } else {
      // Packed, one tag 0x12 (field 2, length-delimited) and a length of 2 cover both values.
      EXPECT_EQ(std::string("\x12\x02\x01\x02", 4), bytes);
    }
  }
  EXPECT_TRUE(packed.Find("CellMessage")->FindFieldByName("values")->is_packed());
  EXPECT_FALSE(plain.Find("CellMessage")->FindFieldByName("values")->is_packed());
}

TEST(RecordSchema, UnknownNamesAndBadTextFailLoudly) {
  RecordSchema schema;
  EXPECT_THROW(schema.New("NoSuchMessage"), std::logic_error);
  auto m = schema.New("FromTo");
  EXPECT_THROW(Msg(m.get()).Set("nope", 1), std::logic_error);
  EXPECT_THROW(Msg(m.get()).Set("from", 1), std::logic_error);
  // Bad schema text gives a runtime_error, which a handler for logic_error does not catch, so the
  // two kinds of failure stay apart.
  EXPECT_THROW(RecordSchema("message X { optional nonsense a = 1; }"), std::runtime_error);
}

}  // namespace
}  // namespace peer_mapdata
