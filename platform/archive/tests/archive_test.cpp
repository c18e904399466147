/*
 * Checks keyed archives by full round trips, by reads under the wrong kind, and by input that has
 * to be refused: damaged or foreign documents, cycles and excessive depth. Note carries a field of
 * each kind plus a child, and Sample chains Notes together. The fixture registers Note's decoder
 * before each test, since unarchiving finds classes by name. Some cases edit the archived JSON to
 * reach states the archiver would not write.
 */
#include "platform/archive/archive.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

using plat::archive::Codable;
using plat::archive::KeyedArchiver;
using plat::archive::KeyedUnarchiver;
using nlohmann::json;

struct Note : Codable {
  std::string text, bytes;
  bool flag = false;
  int32_t small = 0;
  int64_t big = 0;
  double real = 0;
  json extra;
  std::shared_ptr<Note> child;

  std::string ClassName() const override { return "TestNote"; }
  void EncodeWithCoder(KeyedArchiver& c) const override {
    c.EncodeString("text", text);
    c.EncodeBytes("bytes", bytes);
    c.EncodeBool("flag", flag);
    c.EncodeInt32("small", small);
    c.EncodeInt64("big", big);
    c.EncodeDouble("real", real);
    c.EncodeJson("extra", extra);
    c.EncodeObject("child", child);
  }
  static plat::archive::CodablePtr Decode(KeyedUnarchiver& c) {
    auto n = std::make_shared<Note>();
    n->text = c.DecodeString("text").value_or("<none>");
    n->bytes = c.DecodeBytes("bytes").value_or("<none>");
    n->flag = c.DecodeBool("flag").value_or(false);
    n->small = c.DecodeInt32("small").value_or(-1);
    n->big = c.DecodeInt64("big").value_or(-1);
    n->real = c.DecodeDouble("real").value_or(-1);
    n->extra = c.DecodeJson("extra").value_or(json("<none>"));
    n->child = std::dynamic_pointer_cast<Note>(c.DecodeObject("child"));
    return n;
  }
};

class Archive : public ::testing::Test {
 protected:
  void SetUp() override { plat::archive::RegisterClass("TestNote", Note::Decode); }
};

// Builds a chain of depth + 1 notes, numbered from depth down to 0. The integers sit near the ends
// of their ranges: for depth 3, small is -2147483645 and big is 9223372036854775804.
std::shared_ptr<Note> Sample(int depth) {
  auto n = std::make_shared<Note>();
  n->text = "层 " + std::to_string(depth);
  // The explicit length 3 is needed because the literal starts with a NUL, which would otherwise
  // end the string at once. The byte 0xff is not valid UTF-8, so this would not survive as text.
  n->bytes = std::string("\0\x01\xff", 3) + std::to_string(depth);
  n->flag = depth % 2 == 0;
  n->small = std::numeric_limits<int32_t>::min() + depth;
  n->big = std::numeric_limits<int64_t>::max() - depth;
  n->real = -1.25e300 / (depth + 1);
  n->extra = {{"list", {1, "二", nullptr, 2.5}}, {"depth", depth}};
  if (depth > 0) n->child = Sample(depth - 1);
  return n;
}

TEST_F(Archive, EveryKindRoundTripsNested) {
  auto root = Sample(3);
  std::string error;
  auto data = KeyedArchiver::ArchivedData(*root, &error);
  ASSERT_TRUE(data) << error;
  auto back = std::dynamic_pointer_cast<Note>(KeyedUnarchiver::UnarchiveObject(*data, &error));
  ASSERT_TRUE(back) << error;
  const Note* a = root.get();
  const Note* b = back.get();
  for (int d = 3; d >= 0; --d) {
    ASSERT_TRUE(b) << "missing level " << d;
    EXPECT_EQ(b->text, a->text);
    EXPECT_EQ(b->bytes, a->bytes);
    EXPECT_EQ(b->flag, a->flag);
    EXPECT_EQ(b->small, a->small);
    EXPECT_EQ(b->big, a->big);
    EXPECT_EQ(b->real, a->real);
    EXPECT_EQ(b->extra, a->extra);
    a = a->child.get();
    b = b->child.get();
  }
  // Level 0 has no child, so the restored chain must end exactly here.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(json::parse(*data)["version"], plat::archive::kFormatVersion);
}

// Reads values through another class so that kinds can be mixed up.
struct Probe : Codable {
  json seen;
  std::string ClassName() const override { return "TestProbe"; }
  void EncodeWithCoder(KeyedArchiver&) const override {}
};

TEST_F(Archive, Int32ReadsAndWrongKindsAreAbsent) {
  // Takes Probe's class name, so its archive is read by the factory registered below.
  struct Values : Codable {
    std::string ClassName() const override { return "TestProbe"; }
    void EncodeWithCoder(KeyedArchiver& c) const override {
      // The lowest int32 value, then one above the highest and one below the lowest.
      c.EncodeInt64("fits", -2147483648LL);
      c.EncodeInt64("too big", 2147483648LL);
      c.EncodeInt64("too small", -2147483649LL);
      // The same 7 as text, int and double, so only the stored kind can tell the reads apart.
      c.EncodeString("text", "7");
      c.EncodeInt32("int", 7);
      c.EncodeDouble("double", 7.0);
      c.EncodeObject("unknown", std::make_shared<Probe>());
    }
  };
  std::shared_ptr<Probe> probe;
  plat::archive::RegisterClass("TestProbe", [&](KeyedUnarchiver& c) -> plat::archive::CodablePtr {
    if (probe) return nullptr;  // only the root is answered
    probe = std::make_shared<Probe>();
    EXPECT_EQ(c.DecodeInt32("fits"), -2147483648);
    EXPECT_FALSE(c.DecodeInt32("too big"));
    EXPECT_EQ(c.DecodeInt64("too big"), 2147483648LL);
    EXPECT_FALSE(c.DecodeInt32("too small"));
    EXPECT_FALSE(c.DecodeInt32("text"));
    EXPECT_FALSE(c.DecodeString("int"));
    EXPECT_FALSE(c.DecodeDouble("int"));
    EXPECT_FALSE(c.DecodeInt64("double"));
    EXPECT_FALSE(c.DecodeBool("int"));
    EXPECT_FALSE(c.DecodeBytes("text"));
    EXPECT_FALSE(c.DecodeJson("text"));
    EXPECT_FALSE(c.DecodeObject("text"));
    EXPECT_FALSE(c.DecodeString("missing"));
    EXPECT_TRUE(c.ContainsValue("unknown"));
    return probe;
  });
  auto data = KeyedArchiver::ArchivedData(Values());
  ASSERT_TRUE(data);
  // The nested object's class answers null: it is absent, the root stays.
  json doc = json::parse(*data);
  doc["root"]["values"]["unknown"]["value"]["class"] = "NobodyRegisteredThis";
  EXPECT_TRUE(KeyedUnarchiver::UnarchiveObject(doc.dump()));
  // A set probe proves that the factory ran, and with it the expectations inside it.
  EXPECT_TRUE(probe);
}

TEST_F(Archive, UnknownRootClassCutTextAndForeignDocumentsGiveNoObject) {
  auto data = *KeyedArchiver::ArchivedData(*Sample(2));
  json doc = json::parse(data);
  // Each copy changes one field, so a refusal can only come from that field.
  json unknown = doc;
  unknown["root"]["class"] = "Nobody";
  json newer = doc;
  newer["version"] = plat::archive::kFormatVersion + 1;
  json foreign = doc;
  foreign["format"] = "other";
  for (const std::string& bad : {data.substr(0, data.size() / 2), data.substr(0, data.size() - 1), std::string(),
                                 std::string("[]"), unknown.dump(), newer.dump(), foreign.dump(),
                                 std::string("{\"format\":\"hejudao.keyed-archive\",\"version\":1}")}) {
    // Fresh for each input: a filled string is not overwritten, so an old reason would satisfy the
    // check below.
    std::string error;
    EXPECT_FALSE(KeyedUnarchiver::UnarchiveObject(bad, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(Archive, CyclesAreRefused) {
  auto a = Sample(0);
  auto b = Sample(0);
  a->child = b;
  b->child = a;
  std::string error;
  EXPECT_FALSE(KeyedArchiver::ArchivedData(*a, &error));
  EXPECT_NE(error.find("cycle"), std::string::npos);
  auto self = Sample(0);
  self->child = self;
  EXPECT_FALSE(KeyedArchiver::ArchivedData(*self));
  // The notes own each other through shared_ptr, so the loops must be broken for them to be freed.
  b->child.reset();
  self->child.reset();
  // The same object twice, not inside itself, is no cycle.
  struct Pair : Codable {
    std::shared_ptr<Note> shared = Sample(1);
    std::string ClassName() const override { return "TestPair"; }
    void EncodeWithCoder(KeyedArchiver& c) const override {
      // The first call takes the object off the path again before the second starts, so no cycle
      // is seen. The archive then holds two separate copies.
      c.EncodeObject("first", shared);
      c.EncodeObject("second", shared);
    }
  };
  EXPECT_TRUE(KeyedArchiver::ArchivedData(Pair()));
}

TEST_F(Archive, DepthIsBounded) {
  // Sample(63) has its deepest note at depth 63, one under the limit; Sample(65) below reaches 65
  // and is refused.
  auto ok = Sample(plat::archive::kMaxDepth - 1);
  auto data = KeyedArchiver::ArchivedData(*ok);
  ASSERT_TRUE(data);
  EXPECT_TRUE(KeyedUnarchiver::UnarchiveObject(*data));
  std::string error;
  EXPECT_FALSE(KeyedArchiver::ArchivedData(*Sample(plat::archive::kMaxDepth + 1), &error));
  EXPECT_FALSE(error.empty());

  // A hand-made archive deeper than the limit, and one of absurd nesting.
  json obj = {{"class", "TestNote"}, {"values", json::object()}};
  // Each of the 69 passes wraps the chain in a new parent, so the innermost object lies at depth
  // 69. At three JSON levels each that is about 210, under the parser's limit of 272, so the
  // object depth check is the one that answers.
  for (int i = 0; i < plat::archive::kMaxDepth + 5; ++i)
    obj = {{"class", "TestNote"}, {"values", {{"child", {{"kind", "object"}, {"value", obj}}}}}};
  json doc = {{"format", "hejudao.keyed-archive"}, {"version", 1}, {"root", obj}};
  // The archiver's message also contains "deeper", so leftover text would let the check below pass
  // by itself.
  error.clear();
  EXPECT_FALSE(KeyedUnarchiver::UnarchiveObject(doc.dump(), &error));
  EXPECT_NE(error.find("deeper"), std::string::npos) << error;
  // The brackets balance, so this is well-formed JSON that trips the parser's depth guard.
  std::string absurd = "{\"format\":\"hejudao.keyed-archive\",\"version\":1,\"root\":" + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
  EXPECT_FALSE(KeyedUnarchiver::UnarchiveObject(absurd));
}

}  // namespace
