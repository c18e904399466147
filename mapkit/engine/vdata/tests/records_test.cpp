/*
 * Tests the nanopb decoders of the vector records against a second reader, the run-time schema
 * peer. Random messages are filled through the peer, serialized, decoded into plain records,
 * compared field by field and released. Hand-made bytes then tie field numbers and wire types to
 * fixed values, since random messages written and read by one schema would not show a number that
 * is wrong there. The last tests cover refused input, repeated, empty and unknown fields, and the
 * release of half-decoded records. A record is zeroed before its decode and released after it,
 * also when the decode failed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/engine/vdata/tests/record_checks.h"

namespace vdtest {
namespace {

using peer_mapdata::PackRepeatedScalars;
using peer_mapdata::ReadVectorRecordsProto;
using peer_mapdata::RecordSchema;

// An empty element of these types makes the whole decode fail, as the rows of DecoderCases show
// for each of them. FillRandom uses the names to keep random messages decodable, so the set has to
// stay in step with the decoders.
const std::set<std::string> kRefuseEmpty = {"MessageHead", "Buildings", "FromTo", "BlockIndex"};

// Ties the schema name of a record to its decoder, release and comparison, so that one template
// can run the same steps for every type. The decoder takes bytes, a length and the record, and
// returns 1 for success and 0 for failure.
template <class Rec>
struct Codec {
  const char* type;
  int (*decode)(const void*, int, Rec*);
  void (*release)(Rec*);
  void (*check)(const Msg&, const Rec&);
};

const Codec<VectorDataMessage> kVectorData{"VectorDataMessage", DecodeVectorDataMessage, ReleaseVectorDataMessage,
                                           CheckVectorData};
// The schema name and the function names differ here: the type is SubDataIndexList, the functions
// say SubDataIndexMessage.
const Codec<SubDataIndexList> kSubDataIndex{"SubDataIndexList", DecodeSubDataIndexMessage,
                                            ReleaseSubDataIndexMessage, CheckSubDataIndexList};
const Codec<SegmentListMessage> kSegmentList{"SegmentListMessage", DecodeSegmentListMessage,
                                             ReleaseSegmentListMessage, CheckSegmentList};
const Codec<DataSegmentMessage> kDataSegment{"DataSegmentMessage", DecodeDataSegmentMessage,
                                             ReleaseDataSegmentMessage, CheckDataSegment};
const Codec<RepHead> kRepHead{"RepHead", DecodeRepHeadMessage, ReleaseRepHeadMessage, CheckRepHead};
const Codec<VersionAnswerMessage> kVersion{"VersionAnswerMessage", DecodeVersionAnswerMessage,
                                           ReleaseVersionAnswerMessage, CheckVersionAnswer};
const Codec<VectorStyleMessage> kStyle{"VectorStyleMessage", DecodeVectorStyleMessage, ReleaseVectorStyleMessage,
                                       CheckVectorStyle};
const Codec<IndoorBuildingMessage> kIndoor{"IndoorBuildingMessage", DecodeIndoorBuildingMessage,
                                           ReleaseIndoorBuildingMessage, CheckIndoorBuilding};

// Zeroing clears every flag and sets every list and text slot to null. The checks read a null slot
// as absent, and a release after a failed decode must not meet leftover pointers.
template <class Rec>
Rec Zeroed() {
  Rec r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

// Random messages of one type through the peer, decoded by nanopb and
// compared field by field; returns the peer's messages for further checks.
template <class Rec>
std::vector<std::string> RoundTrips(const RecordSchema& schema, const Codec<Rec>& codec, int count, unsigned seed,
                                    int depth, const std::function<void(const Msg&)>& seen = nullptr) {
  // The fixed seed makes a failing message come back on every run; its index is printed with the
  // failure.
  std::mt19937 rng(seed);
  std::vector<std::string> encodings;
  for (int i = 0; i < count; ++i) {
    auto message = schema.New(codec.type);
    Msg ref(message.get());
    FillRandom(ref, rng, depth, kRefuseEmpty);
    const std::string bytes = ref.Serialize();
    encodings.push_back(bytes);
    Rec rec = Zeroed<Rec>();
    // With every field skipped the encoding is empty. The decoder refuses length 0, so the refusal
    // is checked and the comparison left out. The empty string stays in the returned list.
    if (bytes.empty()) {
      EXPECT_EQ(0, codec.decode(bytes.data(), 0, &rec));
      continue;
    }
    // This is EXPECT and not ASSERT because the function returns a value, and a fatal assertion
    // can only be used in a function returning void.
    EXPECT_EQ(1, codec.decode(bytes.data(), static_cast<int>(bytes.size()), &rec)) << codec.type << " #" << i;
    codec.check(ref, rec);
    if (seen) seen(ref);
    codec.release(&rec);
    codec.release(&rec);  // a second release finds nothing left
  }
  return encodings;
}

// One message through the decoder, compared field by field.
template <class Rec>
void RoundTripOne(const Msg& ref, const Codec<Rec>& codec) {
  // Unlike RoundTrips this returns void, so a failed decode can end it before the comparison. The
  // message must not be empty, since a length of 0 is refused.
  const std::string bytes = ref.Serialize();
  Rec rec = Zeroed<Rec>();
  ASSERT_EQ(1, codec.decode(bytes.data(), static_cast<int>(bytes.size()), &rec)) << codec.type;
  codec.check(ref, rec);
  codec.release(&rec);
}

TEST(VectorRecords, RandomVectorTilesDecodeFieldByFieldUnpackedAndPacked) {
  RecordSchema plain;
  // The same schema text with its repeated numbers packed. The decoder has no setting for this and
  // must take both forms.
  RecordSchema packed(PackRepeatedScalars(ReadVectorRecordsProto()));
  int kinds[6] = {};
  int emptyLayers = 0;
  const char* const kKinds[6] = {"image", "polygon", "polygon3d", "line", "point", "roadlabel"};
  // Counts what the random tiles really contained. Without the counters, a tile generator that
  // stopped producing one kind of object would leave the test passing with less covered.
  auto seen = [&](const Msg& tile) {
    for (int l = 0; l < tile.Count("layers"); ++l) {
      const Msg layer = tile.At("layers", l);
      if (layer.get()->ByteSizeLong() == 0) ++emptyLayers;
      for (int s = 0; s < layer.Count("objsets"); ++s) {
        const Msg set = layer.At("objsets", s);
        for (int o = 0; o < set.Count("objects"); ++o) {
          for (int k = 0; k < 6; ++k) kinds[k] += set.At("objects", o).Has(kKinds[k]) ? 1 : 0;
        }
      }
    }
  };
  // A depth of 6 is enough for the longest chain: layer, object set, object, road label and its
  // roads are five levels below the tile.
  RoundTrips(plain, kVectorData, 60, 11, 6, seen);
  RoundTrips(packed, kVectorData, 60, 12, 6, seen);
  for (int k = 0; k < 6; ++k) EXPECT_GT(kinds[k], 0) << kKinds[k];
  EXPECT_GT(emptyLayers, 0);
}

TEST(VectorRecords, EveryOtherMessageDecodesFieldByField) {
  RecordSchema plain;
  RecordSchema packed(PackRepeatedScalars(ReadVectorRecordsProto()));
  RoundTrips(plain, kSubDataIndex, 30, 21, 2);
  RoundTrips(plain, kSegmentList, 30, 22, 2);
  RoundTrips(plain, kDataSegment, 30, 23, 2);
  RoundTrips(plain, kRepHead, 30, 24, 2);
  RoundTrips(plain, kVersion, 30, 25, 2);
  RoundTrips(plain, kStyle, 40, 26, 4);
  // Of the types in this test, the style record is the one compared with a list of plain numbers,
  // the values of a cell, so packing makes a difference here.
  RoundTrips(packed, kStyle, 40, 27, 4);
  RoundTrips(plain, kIndoor, 40, 28, 4);
}

// Seeded lists past the 8,192 elements where the array's own growth turns
// to fixed steps: objects, coordinates (packed and not), positions,
// segment texts and index entries decode whole and in order, and the arrays
// keep their own grow step.
TEST(VectorRecords, LongListsDecodeWholeInOrder) {
  RecordSchema plain;
  RecordSchema packed(PackRepeatedScalars(ReadVectorRecordsProto()));
  for (const RecordSchema* schema : {&plain, &packed}) {
    // Each schema gets its own seed and so its own lengths and values.
    std::mt19937 rng(schema == &plain ? 31 : 32);
    auto tile = schema->New("VectorDataMessage");
    Msg ref(tile.get());
    Msg set = ref.AddSub("layers").Set("type", 3).AddSub("objsets");
    // Between 9000 and 9999 objects, always past the 8,192 mark.
    const int objects = 9000 + static_cast<int>(rng() % 1000);
    for (int i = 0; i < objects; ++i) set.AddSub("objects").Sub("point").Set("x", rng() % 100000);
    // The line and the road label follow the points in the same set, so they sit at the indexes
    // objects and objects + 1. This is why the list is expected to hold objects + 2 entries.
    Msg line = set.AddSub("objects").Sub("line");
    for (int i = 0; i < 20000; ++i) line.Add("coords", static_cast<uint32_t>(rng()));
    Msg road = set.AddSub("objects").Sub("roadlabel");
    for (int i = 0; i < 9000; ++i) road.AddSub("positions").Set("point_index", rng() % 50).Set("level", rng() % 256);
    for (int i = 0; i < 9000; ++i) road.AddSub("roads").Set("objset", 0).Set("object", rng() % 1000);
    const std::string bytes = ref.Serialize();
    VectorDataMessage rec = Zeroed<VectorDataMessage>();
    ASSERT_EQ(1, DecodeVectorDataMessage(bytes.data(), static_cast<int>(bytes.size()), &rec));
    CheckVectorData(ref, rec);
    // The whole tile has already been compared; the list is fetched again only to read its grow
    // step.
    const auto& got = (*PBArray<GeoObjectSetMessage>((*PBArray<GeoLayerMessage>(rec.layers))[0].objsets))[0];
    const auto* list = PBArray<GeoObjectMessage>(got.objects);
    ASSERT_EQ(list->GetSize(), objects + 2);
    EXPECT_EQ(list->m_iGrowBy, 0);
    EXPECT_EQ(PBUInts((*list)[objects].line.coords)->m_iGrowBy, 0);
    ReleaseVectorDataMessage(&rec);
  }
  std::mt19937 rng(33);
  auto segments = plain.New("SegmentListMessage");
  Msg segRef(segments.get());
  // Texts of 0 to 11 bytes, so the long list has empty entries among the others. They must keep
  // their place in the order.
  for (int i = 0; i < 10000; ++i) segRef.Add("segments", RandomText(rng, false));
  RoundTripOne(segRef, kSegmentList);
  auto index = plain.New("SubDataIndexList");
  Msg indexRef(index.get());
  for (int i = 0; i < 9000; ++i)
    indexRef.AddSub("indexes").Set("kind", static_cast<int32_t>(rng() % 3)).Set("offset", rng());
  RoundTripOne(indexRef, kSubDataIndex);
}

// Hand-made bytes pin the schema text's numbers and types to the wire: the
// engine and the peer must both read them as the tables say.
TEST(VectorRecords, HandAssembledRecordsPinNumbersAndTypes) {
  RecordSchema schema;
  // The 64-bit poi_id has all bits set and takes ten bytes on the wire, so a decoder that cut it
  // to 32 bits would be found out.
  const std::string point = VI(1, 3) + VI(2, 4) + VI(4, 0xFFFFFFFFFFFFFFFFull) + VI(5, 9) + LD(8, "ab") + VI(9, 2);
  const std::string road = VI(1, 7) + LD(3, "rd") + VI(4, 5) + LD(5, VI(1, 2) + VI(2, 3)) + VI(6, 1) +
                           LD(7, VI(1, 4) + VI(2, 8)) + VI(8, 2);
  const std::string object = LD(5, point) + VI(7, 11) + VI(8, 100) + VI(9, 200);
  // The polygon has its coordinates as two separate entries, 10 and 20, while the line has 5 and 6
  // in one packed run, so one message shows both forms. The image length is given as 5 because the
  // literal holds a zero byte.
  const std::string object2 = LD(1, LD(2, std::string("\x89PNG\0", 5))) + LD(2, VI(1, 1) + VI(2, 10) + VI(2, 20)) +
                              LD(3, VI(3, 30)) + LD(4, VI(1, 2) + LD(2, Varint(5) + Varint(6))) + LD(6, road);
  const std::string tile =
      LD(1, VI(1, 6) + LD(2, VI(1, 9) + LD(2, object) + LD(2, object2)) + VI(3, 77) + VI(4, 1ull << 40));

  VectorDataMessage rec = Zeroed<VectorDataMessage>();
  ASSERT_EQ(1, DecodeVectorDataMessage(tile.data(), static_cast<int>(tile.size()), &rec));
  const GeoLayerMessage& layer = (*PBArray<GeoLayerMessage>(rec.layers))[0];
  // The value 1 << 40 does not fit in 32 bits, so it also checks the width of value_b.
  EXPECT_TRUE(layer.has_type && layer.type == 6 && layer.value_a == 77 && layer.value_b == (1ull << 40));
  const GeoObjectSetMessage& set = (*PBArray<GeoObjectSetMessage>(layer.objsets))[0];
  EXPECT_EQ(9u, set.style);
  const GeoObjectMessage& o1 = (*PBArray<GeoObjectMessage>(set.objects))[0];
  EXPECT_TRUE(o1.has_point && o1.point.x == 3 && o1.point.y == 4 && o1.point.priority == 9);
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, o1.point.poi_id);
  EXPECT_STREQ("ab", PBText(o1.point.text));
  EXPECT_EQ(2u, o1.point.alt_direction);
  EXPECT_TRUE(o1.attribute == 11 && o1.start_time == 100 && o1.end_time == 200);
  const GeoObjectMessage& o2 = (*PBArray<GeoObjectMessage>(set.objects))[1];
  ASSERT_TRUE(o2.has_image && PBBytes(o2.image.data));
  EXPECT_EQ(5, PBBytes(o2.image.data)->nLength);
  EXPECT_EQ(0, std::memcmp("\x89PNG\0", PBBytes(o2.image.data)->pData, 5));
  EXPECT_EQ(1u, o2.polygon.level);
  ASSERT_EQ(2, PBUInts(o2.polygon.coords)->GetSize());
  EXPECT_EQ(20u, (*PBUInts(o2.polygon.coords))[1]);
  EXPECT_TRUE(o2.has_polygon3d && o2.polygon3d.height == 30);
  ASSERT_EQ(2, PBUInts(o2.line.coords)->GetSize());  // packed run
  EXPECT_EQ(6u, (*PBUInts(o2.line.coords))[1]);
  const GeoRoadLabelMessage& rl = o2.roadlabel;
  EXPECT_TRUE(rl.priority == 7 && rl.name_index == 5 && rl.road_layer == 1 && rl.position_mode == 2);
  EXPECT_STREQ("rd", PBText(rl.text));
  EXPECT_EQ(3u, (*PBArray<RoadIndexMessage>(rl.roads))[0].object);
  EXPECT_EQ(8u, (*PBArray<RoadLabPosMessage>(rl.positions))[0].level);
  // The peer reads the same bytes the same way.
  auto ref = schema.New("VectorDataMessage");
  // The peer parses the same bytes, and its view is compared with the engine's record. A field
  // number that is wrong on one side only shows up here.
  ASSERT_TRUE(Msg(ref.get()).Parse(tile));
  CheckVectorData(Msg(ref.get()), rec);
  ReleaseVectorDataMessage(&rec);

  // Index: a negative int32 kind takes ten bytes on the wire.
  const std::string index = LD(1, VI(1, static_cast<uint64_t>(-1)) + VI(2, 100) + VI(3, 200) + VI(4, 300));
  SubDataIndexList idx = Zeroed<SubDataIndexList>();
  ASSERT_EQ(1, DecodeSubDataIndexMessage(index.data(), static_cast<int>(index.size()), &idx));
  const SubDataIndex& e = (*PBArray<SubDataIndex>(idx.indexes))[0];
  // The kind must come back as -1 and not as a large positive number.
  EXPECT_TRUE(e.kind == -1 && e.offset == 100 && e.length == 200 && e.raw_length == 300);
  ReleaseSubDataIndexMessage(&idx);

  // The data is a zero byte and a one. The length 2 checked below shows that the zero did not end
  // it.
  const std::string segment = VI(1, 1) + LD(2, "r") + LD(3, "d") + LD(4, std::string("\0\1", 2)) + VI(5, 7);
  DataSegmentMessage ds = Zeroed<DataSegmentMessage>();
  ASSERT_EQ(1, DecodeDataSegmentMessage(segment.data(), static_cast<int>(segment.size()), &ds));
  EXPECT_TRUE(ds.patch == 1 && ds.length == 7);
  EXPECT_STREQ("r", PBText(ds.result_md5));
  EXPECT_STREQ("d", PBText(ds.data_md5));
  EXPECT_EQ(2, PBBytes(ds.data)->nLength);
  ReleaseDataSegmentMessage(&ds);

  const std::string head = LD(1, "m") + LD(2, "x") + LD(3, VI(1, 10) + VI(2, 20) + LD(3, "Result"));
  RepHead rh = Zeroed<RepHead>();
  ASSERT_EQ(1, DecodeRepHeadMessage(head.data(), static_cast<int>(head.size()), &rh));
  const MessageHead& mh = (*PBArray<MessageHead>(rh.messagehead))[0];
  EXPECT_TRUE(mh.offset == 10 && mh.length == 20);
  EXPECT_STREQ("Result", PBText(mh.name));
  ReleaseRepHeadMessage(&rh);

  // The result part is read with the plain decode; its error is zigzag.
  const std::string result = VI(1, 3) + VI(2, 3);
  // Zigzag puts the sign in the lowest bit: 3 is 1 with the sign bit set, which reads as -2. A
  // plain int32 would read 3. The peer must come to -2 as well.
  ResultMessage rm = ResultMessage_init_zero;
  pb_istream_t stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(result.data()), result.size());
  ASSERT_TRUE(pb_decode(&stream, ResultMessage_fields, &rm));
  EXPECT_TRUE(rm.has_type && rm.type == 3 && rm.has_error && rm.error == -2);
  auto rmRef = schema.New("ResultMessage");
  ASSERT_TRUE(Msg(rmRef.get()).Parse(result));
  EXPECT_EQ(-2, Msg(rmRef.get()).I("error"));

  const std::string version = LD(1, "{\"v\":1}") + LD(2, "[]");
  VersionAnswerMessage va = Zeroed<VersionAnswerMessage>();
  ASSERT_EQ(1, DecodeVersionAnswerMessage(version.data(), static_cast<int>(version.size()), &va));
  EXPECT_STREQ("{\"v\":1}", PBText(va.version));
  EXPECT_STREQ("[]", PBText(va.city_list));
  ReleaseVersionAnswerMessage(&va);

  // Within the third field the numbers 1 to 6 choose the kind of style in the order point, point
  // text, arrow, line, polygon, polygon3d. Each gets one element with few fields, so a swapped
  // number lands in the wrong list.
  const std::string style =
      LD(1, VI(3, 0xFF00FF00u)) + LD(2, LD(1, VI(1, 4) + LD(2, Varint(1) + Varint(2)))) +
      LD(3, LD(1, VI(1, 12) + LD(4, "icon") + VI(5, 1) + LD(6, VI(4, 9)) + VI(8, 250)) + LD(2, VI(9, 20)) +
                LD(3, VI(3, 7) + LD(4, "arrow")) + LD(4, VI(12, 1) + LD(14, "dash") + VI(16, 0)) +
                LD(5, VI(4, 3)) + LD(6, VI(3, 150) + VI(8, 5)));
  VectorStyleMessage vs = Zeroed<VectorStyleMessage>();
  ASSERT_EQ(1, DecodeVectorStyleMessage(style.data(), static_cast<int>(style.size()), &vs));
  EXPECT_EQ(0xFF00FF00u, vs.head.color);
  const CellMessage& cell = (*PBArray<CellMessage>((*PBArray<LevelMessage>(vs.levels))[0].cells))[0];
  EXPECT_EQ(4u, cell.key);
  EXPECT_EQ(2, PBUInts(cell.values)->GetSize());
  const PointStyle& ps = (*PBArray<PointStyle>(vs.styles.point))[0];
  EXPECT_TRUE(ps.id == 12 && ps.image_kind == 1 && ps.has_box && ps.box.v4 == 9 && ps.scale == 250);
  EXPECT_STREQ("icon", PBText(ps.image));
  EXPECT_EQ(20u, (*PBArray<PointTextStyle>(vs.styles.point_text))[0].f9);
  EXPECT_STREQ("arrow", PBText((*PBArray<ArrowStyle>(vs.styles.arrow))[0].image));
  const LineStyle& ls = (*PBArray<LineStyle>(vs.styles.line))[0];
  // Field 16 was sent with value 0 and must set its flag, while the kind of the first image was
  // not sent and must not. The value alone could not tell the two apart.
  EXPECT_TRUE(ls.has_f12 && ls.f12 == 1 && ls.has_image2_kind && !ls.has_image1_kind);
  EXPECT_STREQ("dash", PBText(ls.image2));
  EXPECT_EQ(3, (*PBArray<PolygonStyle>(vs.styles.polygon))[0].f4);
  const Polygon3dStyle& p3 = (*PBArray<Polygon3dStyle>(vs.styles.polygon3d))[0];
  EXPECT_TRUE(p3.f3 == 150 && p3.f8 == 5);
  auto styleRef = schema.New("VectorStyleMessage");
  ASSERT_TRUE(Msg(styleRef.get()).Parse(style));
  CheckVectorStyle(Msg(styleRef.get()), vs);
  ReleaseVectorStyleMessage(&vs);

  const std::string indoor = LD(1, "bid") + LD(2, LD(1, "B") + VI(2, 1) + LD(3, LD(1, "f") + LD(2, "t"))) +
                             LD(3, "x") + LD(4, VI(6, 40) + VI(7, 10) + VI(8, 1) + VI(9, 50)) +
                             LD(5, VI(1, 2) + VI(2, 3)) + LD(6, VI(1, 9) + VI(2, 8) + VI(3, 7) + VI(4, 6));
  IndoorBuildingMessage ib = Zeroed<IndoorBuildingMessage>();
  ASSERT_EQ(1, DecodeIndoorBuildingMessage(indoor.data(), static_cast<int>(indoor.size()), &ib));
  EXPECT_STREQ("bid", PBText(ib.building_id));
  const Buildings& bl = (*PBArray<Buildings>(ib.buildings))[0];
  EXPECT_STREQ("B", PBText(bl.name));
  EXPECT_STREQ("t", PBText((*PBArray<FromTo>(bl.fromto))[0].to));
  const BlockIndex& bi = (*PBArray<BlockIndex>(ib.blocks))[0];
  // The block was sent with fields 6 to 9 only. The missing v1 reads as 0 with its flag off, and
  // the distinct numbers show that no two sides are swapped.
  EXPECT_TRUE(!bi.has_v1 && bi.v1 == 0 && bi.top == 40 && bi.bottom == 10 && bi.left == 1 && bi.right == 50);
  EXPECT_TRUE(ib.pair.first == 2 && ib.pair.second == 3);
  EXPECT_TRUE(ib.bound.top == 9 && ib.bound.bottom == 8 && ib.bound.left == 7 && ib.bound.right == 6);
  auto indoorRef = schema.New("IndoorBuildingMessage");
  ASSERT_TRUE(Msg(indoorRef.get()).Parse(indoor));
  CheckIndoorBuilding(Msg(indoorRef.get()), ib);
  ReleaseIndoorBuildingMessage(&ib);
}

// Checks that a refused call returns 0 and writes nothing. The record is filled with A5 instead of
// zeros, so even a decoder that merely clears it first is noticed. The copy and the comparison
// cover all its bytes.
template <class Rec>
void ExpectRefusedUntouched(const Codec<Rec>& codec) {
  Rec rec;
  std::memset(static_cast<void*>(&rec), 0xA5, sizeof rec);
  Rec before;
  std::memcpy(static_cast<void*>(&before), static_cast<const void*>(&rec), sizeof rec);
  // Two bytes are really there, so each call differs from an ordinary one only in its length or in
  // a null pointer.
  const char data[] = {0x08, 0x01};
  EXPECT_EQ(0, codec.decode(data, 0, &rec)) << codec.type;
  EXPECT_EQ(0, codec.decode(data, -1, &rec)) << codec.type;
  EXPECT_EQ(0, codec.decode(nullptr, 2, &rec)) << codec.type;
  EXPECT_EQ(0, codec.decode(data, 2, nullptr)) << codec.type;
  EXPECT_EQ(0, std::memcmp(&before, &rec, sizeof rec)) << codec.type << " was touched";
  // Releasing a null record must simply return.
  codec.release(nullptr);
}

TEST(VectorRecords, DecoderCases) {
  ExpectRefusedUntouched(kVectorData);
  ExpectRefusedUntouched(kSubDataIndex);
  ExpectRefusedUntouched(kSegmentList);
  ExpectRefusedUntouched(kDataSegment);
  ExpectRefusedUntouched(kRepHead);
  ExpectRefusedUntouched(kVersion);
  ExpectRefusedUntouched(kStyle);
  ExpectRefusedUntouched(kIndoor);

  // Each row is a small test with its own bytes and record. An ASSERT inside a lambda leaves only
  // that lambda, so the later rows still run.
  struct Row {
    const char* what;
    std::function<void()> run;
  } rows[] = {
      {"a text twice keeps the second",
       [] {
         // Another field stands between the two, so the replacement must also work when the
         // occurrences are not next to each other.
         const std::string b = LD(1, "first") + LD(2, "x") + LD(1, "second");
         RepHead r = Zeroed<RepHead>();
         EXPECT_EQ(1, DecodeRepHeadMessage(b.data(), static_cast<int>(b.size()), &r));
         EXPECT_STREQ("second", PBText(r.md5));
         ReleaseRepHeadMessage(&r);
       }},
      {"counted bytes twice keep the second",
       [] {
         const std::string b = LD(4, "ab") + LD(4, "xyz");
         DataSegmentMessage r = Zeroed<DataSegmentMessage>();
         EXPECT_EQ(1, DecodeDataSegmentMessage(b.data(), static_cast<int>(b.size()), &r));
         // The length must be 3, that of the second value, and not 5 as if the two had been
         // joined.
         ASSERT_EQ(3, PBBytes(r.data)->nLength);
         EXPECT_EQ(0, std::memcmp("xyz", PBBytes(r.data)->pData, 3));
         ReleaseDataSegmentMessage(&r);
       }},
      {"an empty counted bytes value has length 0",
       [] {
         const std::string b = LD(4, "");
         DataSegmentMessage r = Zeroed<DataSegmentMessage>();
         EXPECT_EQ(1, DecodeDataSegmentMessage(b.data(), static_cast<int>(b.size()), &r));
         // A value of no bytes was still sent, so the slot must not be null as it is for an absent
         // field.
         ASSERT_NE(nullptr, PBBytes(r.data));
         EXPECT_EQ(0, PBBytes(r.data)->nLength);
         ReleaseDataSegmentMessage(&r);
       }},
      {"an empty head element fails",
       [] {
         // The first head is valid and already stored when the empty second one fails the decode.
         // The release has to free that head and the text before it.
         const std::string b = LD(1, "m") + LD(3, VI(1, 1)) + LD(3, "");
         RepHead r = Zeroed<RepHead>();
         EXPECT_EQ(0, DecodeRepHeadMessage(b.data(), static_cast<int>(b.size()), &r));
         ReleaseRepHeadMessage(&r);
       }},
      {"an empty building element fails",
       [] {
         const std::string b = LD(1, "id") + LD(2, "");
         IndoorBuildingMessage r = Zeroed<IndoorBuildingMessage>();
         EXPECT_EQ(0, DecodeIndoorBuildingMessage(b.data(), static_cast<int>(b.size()), &r));
         ReleaseIndoorBuildingMessage(&r);
       }},
      {"an empty from-to element fails",
       [] {
         // The empty element lies inside a building, so the failure has to pass up through the
         // building to the whole decode.
         const std::string b = LD(2, LD(1, "n") + LD(3, ""));
         IndoorBuildingMessage r = Zeroed<IndoorBuildingMessage>();
         EXPECT_EQ(0, DecodeIndoorBuildingMessage(b.data(), static_cast<int>(b.size()), &r));
         ReleaseIndoorBuildingMessage(&r);
       }},
      {"an empty block element fails",
       [] {
         const std::string b = LD(4, VI(6, 1)) + LD(4, "");
         IndoorBuildingMessage r = Zeroed<IndoorBuildingMessage>();
         EXPECT_EQ(0, DecodeIndoorBuildingMessage(b.data(), static_cast<int>(b.size()), &r));
         ReleaseIndoorBuildingMessage(&r);
       }},
      {"an empty layer element is a default layer",
       [] {
         const std::string b = LD(1, "") + LD(1, VI(1, 3));
         VectorDataMessage r = Zeroed<VectorDataMessage>();
         EXPECT_EQ(1, DecodeVectorDataMessage(b.data(), static_cast<int>(b.size()), &r));
         // The empty layer is appended like any other and keeps its place: index 0 has nothing
         // set, index 1 has type 3.
         ASSERT_EQ(2, PBCount<GeoLayerMessage>(r.layers));
         const GeoLayerMessage& l = (*PBArray<GeoLayerMessage>(r.layers))[0];
         EXPECT_TRUE(!l.has_type && !l.has_value_a && !l.has_value_b && l.objsets.arg == nullptr);
         EXPECT_EQ(3u, (*PBArray<GeoLayerMessage>(r.layers))[1].type);
         ReleaseVectorDataMessage(&r);
       }},
      {"empty style and level elements are default records",
       [] {
         // One empty level, then a style set with an empty point style and an empty polygon3d
         // style. None of these types is in kRefuseEmpty.
         const std::string b = LD(2, "") + LD(3, LD(1, "") + LD(6, ""));
         VectorStyleMessage r = Zeroed<VectorStyleMessage>();
         EXPECT_EQ(1, DecodeVectorStyleMessage(b.data(), static_cast<int>(b.size()), &r));
         EXPECT_EQ(1, PBCount<LevelMessage>(r.levels));
         ASSERT_EQ(1, PBCount<PointStyle>(r.styles.point));
         const PointStyle& p = (*PBArray<PointStyle>(r.styles.point))[0];
         EXPECT_TRUE(!p.has_id && !p.has_scale && !p.has_box && p.image.arg == nullptr);
         EXPECT_EQ(1, PBCount<Polygon3dStyle>(r.styles.polygon3d));
         ReleaseVectorStyleMessage(&r);
       }},
      {"an object without sub-messages has six false flags",
       [] {
         // From the outside in these are a layer, an object set and an object whose only field is
         // the attribute, number 7.
         const std::string b = LD(1, LD(2, LD(2, VI(7, 5))));
         VectorDataMessage r = Zeroed<VectorDataMessage>();
         EXPECT_EQ(1, DecodeVectorDataMessage(b.data(), static_cast<int>(b.size()), &r));
         const GeoLayerMessage& l = (*PBArray<GeoLayerMessage>(r.layers))[0];
         const GeoObjectSetMessage& s = (*PBArray<GeoObjectSetMessage>(l.objsets))[0];
         const GeoObjectMessage& o = (*PBArray<GeoObjectMessage>(s.objects))[0];
         EXPECT_FALSE(o.has_image || o.has_polygon || o.has_polygon3d || o.has_line || o.has_point ||
                      o.has_roadlabel);
         EXPECT_TRUE(o.has_attribute && o.attribute == 5);
         ReleaseVectorDataMessage(&r);
       }},
      {"unknown fields are skipped",
       [] {
         // One unknown field is a varint and the other has a length, so both ways of skipping are
         // used. The known text comes last and is found only if each skip ended at the right byte.
         const std::string b = VI(15, 1) + LD(16, "zz") + LD(1, "m");
         RepHead r = Zeroed<RepHead>();
         EXPECT_EQ(1, DecodeRepHeadMessage(b.data(), static_cast<int>(b.size()), &r));
         EXPECT_STREQ("m", PBText(r.md5));
         ReleaseRepHeadMessage(&r);
       }},
      {"a length past the end fails",
       [] {
         // The byte 12 is the key of field 2 with a length, and 7F announces 127 bytes where none
         // follow. The text before it is already stored and must be freed after the failure.
         const std::string b = LD(1, "m") + std::string("\x12\x7f", 2);
         RepHead r = Zeroed<RepHead>();
         EXPECT_EQ(0, DecodeRepHeadMessage(b.data(), static_cast<int>(b.size()), &r));
         ReleaseRepHeadMessage(&r);
       }},
  };
  for (const Row& r : rows) {
    // Adds the name of the row to every failure inside the lambda, which has no text of its own.
    SCOPED_TRACE(r.what);
    r.run();
  }
}

// Every prefix and some damaged copies of random encodings: decodes that
// fail leave partial values which the release must free (LeakSanitizer).
template <class Rec>
int DamagedDecodes(const Codec<Rec>& codec, const std::vector<std::string>& encodings, std::mt19937& rng) {
  int failures = 0;
  for (const std::string& full : encodings) {
    // The step grows with the size: under 40 bytes every length is tried, while 400 bytes give a
    // step of 11 and 37 prefixes. This bounds the work for large tiles.
    for (size_t cut = 1; cut < full.size(); cut += 1 + full.size() / 40) {
      Rec rec = Zeroed<Rec>();
      // A cut can fall exactly between two fields and leave a valid shorter message, so failures
      // are counted and not demanded each time. The release follows in either case.
      failures += codec.decode(full.data(), static_cast<int>(cut), &rec) ? 0 : 1;
      codec.release(&rec);
    }
    std::string damaged = full;
    // Up to four bytes are overwritten at random places. The check for an empty string also keeps
    // the modulo from dividing by zero.
    for (int k = 0; k < 4 && !damaged.empty(); ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    if (!damaged.empty()) {
      Rec rec = Zeroed<Rec>();
      failures += codec.decode(damaged.data(), static_cast<int>(damaged.size()), &rec) ? 0 : 1;
      codec.release(&rec);
    }
  }
  return failures;
}

TEST(VectorRecords, ReleaseFreesEverythingAfterFailedDecodes) {
  RecordSchema schema;
  // One generator serves all types in turn, so adding or moving a line below changes the damage
  // done to the types after it.
  std::mt19937 rng(99);
  int failures = 0;
  // RoundTrips first proves that the whole encodings decode, so failures counted here come from
  // the cuts and the damage.
  failures += DamagedDecodes(kVectorData, RoundTrips(schema, kVectorData, 8, 31, 6), rng);
  failures += DamagedDecodes(kSubDataIndex, RoundTrips(schema, kSubDataIndex, 8, 32, 2), rng);
  failures += DamagedDecodes(kSegmentList, RoundTrips(schema, kSegmentList, 8, 33, 2), rng);
  failures += DamagedDecodes(kDataSegment, RoundTrips(schema, kDataSegment, 8, 34, 2), rng);
  failures += DamagedDecodes(kRepHead, RoundTrips(schema, kRepHead, 8, 35, 2), rng);
  failures += DamagedDecodes(kVersion, RoundTrips(schema, kVersion, 8, 36, 2), rng);
  failures += DamagedDecodes(kStyle, RoundTrips(schema, kStyle, 8, 37, 4), rng);
  failures += DamagedDecodes(kIndoor, RoundTrips(schema, kIndoor, 8, 38, 4), rng);
  // Guards the test itself: with few failed decodes the release of partial records would hardly
  // have been tried.
  EXPECT_GT(failures, 100);
}

}  // namespace
}  // namespace vdtest
