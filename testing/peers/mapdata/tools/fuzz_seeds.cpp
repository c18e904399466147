// Writes the seed corpus of the vector record fuzz target: one file per
// message kind, a selector byte followed by the peer's encoding.
//   mapdata_fuzz_seeds <corpus folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/record_schema.h"

using peer_mapdata::Msg;
using peer_mapdata::RecordSchema;

namespace {

// Selectors of fuzz/vector_records.cpp.
enum Selector : unsigned char {
  // Counting runs from 0 up to 8 for kSegmentListCursor. The value is the first byte of a seed, so
  // inserting or moving an entry shifts the later ones and makes existing seeds select another
  // message kind.
  kVectorData = 0,
  kSubDataIndex,
  kSegmentList,
  kDataSegment,
  kRepHead,
  kVersion,
  kStyle,
  kIndoor,
  kSegmentListCursor,
};

// Fills the caller's message through the Msg handle, so nothing is returned. Fields are reached by
// name, which lets the same code serve both the plain and the packed schema. The result has a
// layer of shapes, a layer of labels that refers back to it, and an empty layer.
void FillTile(Msg tile) {
  Msg layer = tile.AddSub("layers").Set("type", 2u).Set("value_a", 7u).Set("value_b", ~0ull);
  Msg set = layer.AddSub("objsets").Set("style", 40u);
  Msg polygon = set.AddSub("objects").Set("attribute", 1u).Set("start_time", 10u).Set("end_time", 20u);
  // The last coordinate has all 32 bits set, the largest value an unsigned 32-bit number holds.
  polygon.Sub("polygon").Set("level", 0xFFFFu).Add("coords", 200u).Add("coords", 201u).Add("coords", 0xFFFFFFFFu);
  set.AddSub("objects").Sub("polygon3d").Set("level", 3u).Add("coords", 1u).Add("coords", 2u).Set("height", 30u);
  set.AddSub("objects").Sub("line").Set("level", 3u).Add("coords", 5u).Add("coords", 6u).Set("extra", 1u);
  // Just the eight bytes of the PNG signature, with no picture behind them.
  set.AddSub("objects").Sub("image").Set("data", std::string("\x89PNG\r\n\x1a\n", 8));
  Msg labels = tile.AddSub("layers").Set("type", 3u).AddSub("objsets").Set("style", 41u);
  // The poi_id has only its top bit set, so it turns negative if it is ever read as a signed
  // 64-bit number.
  labels.AddSub("objects").Sub("point").Set("x", 10u).Set("y", 20u).Set("poi_id", 1ull << 63).Set("priority", 5u)
      .Set("direction", 2u).Set("name_index", 1u).Set("text", "\xe8\xb7\xaf").Set("alt_direction", 255u);
  Msg road = labels.AddSub("objects").Sub("roadlabel").Set("priority", 9u).Set("text", "road").Set("road_layer", 0u)
                 .Set("position_mode", 2u);
  road.AddSub("roads").Set("objset", 0u).Set("object", 2u);
  road.AddSub("positions").Set("point_index", 1u).Set("level", 0x3FFu);
  tile.AddSub("layers");  // an empty layer
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  const std::string dir = argv[1];
  RecordSchema plain;
  // The same record definitions with repeated scalars packed. tile and tile_packed hold equal
  // values, but numbers such as coords are laid out as one run in the second.
  RecordSchema packed(peer_mapdata::PackRepeatedScalars(peer_mapdata::ReadVectorRecordsProto()));
  // The folder must already exist: ofstream does not create it, and a failed open makes this
  // return false.
  auto write = [&](const std::string& name, Selector selector, const Msg& m) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << static_cast<char>(selector) << m.Serialize();
    return static_cast<bool>(out);
  };
  bool ok = true;

  auto tile = plain.New("VectorDataMessage");
  FillTile(Msg(tile.get()));
  // &= does not short-circuit as && would, so the later seeds are still attempted after a failure.
  ok &= write("tile", kVectorData, Msg(tile.get()));
  auto packedTile = packed.New("VectorDataMessage");
  FillTile(Msg(packedTile.get()));
  ok &= write("tile_packed", kVectorData, Msg(packedTile.get()));

  auto index = plain.New("SubDataIndexList");
  Msg(index.get()).AddSub("indexes").Set("kind", 0).Set("offset", 0u).Set("length", 64u);
  // Starts where the first entry ends, 0 + 64 = 64, and is the only one of the two to carry a
  // raw_length.
  Msg(index.get()).AddSub("indexes").Set("kind", 1).Set("offset", 64u).Set("length", 100u).Set("raw_length", 400u);
  ok &= write("index", kSubDataIndex, Msg(index.get()));

  auto segments = plain.New("SegmentListMessage");
  // The explicit length 3 keeps the zero byte inside the string; from the bare literal only "a"
  // would remain.
  Msg(segments.get()).Add("segments", "Main St").Add("segments", std::string("a\0b", 3)).Add("segments", "");
  ok &= write("segments", kSegmentList, Msg(segments.get()));
  // The same message again under the other selector, so the two seeds differ in their first byte
  // alone.
  ok &= write("segments_cursor", kSegmentListCursor, Msg(segments.get()));

  auto segment = plain.New("DataSegmentMessage");
  // The data ends in a zero byte, so its length of 4 has to be given. The length field says 1024
  // and does not describe these four bytes.
  Msg(segment.get()).Set("patch", 1).Set("result_md5", "0123456789abcdef0123456789abcdef")
      .Set("data_md5", "fedcba9876543210fedcba9876543210").Set("data", std::string("\x78\x9c\x03\x00", 4))
      .Set("length", 1024);
  ok &= write("data_segment", kDataSegment, Msg(segment.get()));

  auto head = plain.New("RepHead");
  Msg(head.get()).Set("md5", "0123456789abcdef0123456789abcdef");
  // The two parts lie end to end, bytes 0 to 3 and 4 to 103. The seed holds only this head, with
  // no body after it.
  Msg(head.get()).AddSub("messagehead").Set("offset", 0).Set("length", 4).Set("name", "Result");
  Msg(head.get()).AddSub("messagehead").Set("offset", 4).Set("length", 100).Set("name", "vUnit");
  ok &= write("rephead", kRepHead, Msg(head.get()));

  auto version = plain.New("VersionAnswerMessage");
  Msg(version.get()).Set("version", "{\"ver\":\"1\"}").Set("city_list", "[{\"id\":131}]");
  ok &= write("version", kVersion, Msg(version.get()));

  // Built with the packed schema, so the cell's values 1 and 2 are written as one packed run.
  auto style = packed.New("VectorStyleMessage");
  Msg st(style.get());
  st.Sub("head").Set("color", 0xFF336699u);
  Msg cell = st.AddSub("levels").AddSub("cells").Set("key", 4u);
  cell.Add("values", 1u).Add("values", 2u);
  st.AddSub("levels");
  Msg sets = st.Sub("styles");
  // Sub("box") comes last in the chain because every Set after it applies to the box, not to the
  // point style.
  sets.AddSub("point").Set("id", 1).Set("image", "icon").Set("image_kind", 0).Set("scale", 250u)
      .Sub("box").Set("v1", 1u).Set("v4", 4u);
  sets.AddSub("point_text").Set("id", 2).Set("f9", 100u);
  sets.AddSub("arrow").Set("id", 3).Set("image", "arrow").Set("image_kind", 1);
  sets.AddSub("line").Set("id", 4).Set("f8", 1).Set("image1", "a").Set("image2", "b").Set("image2_kind", 7);
  sets.AddSub("polygon").Set("id", 5).Set("f4", 2);
  sets.AddSub("polygon3d").Set("id", 6).Set("f3", 150u);
  ok &= write("style", kStyle, st);

  auto indoor = plain.New("IndoorBuildingMessage");
  Msg in(indoor.get());
  in.Set("building_id", "12345678901234567890").Set("f3", "x");
  Msg b = in.AddSub("buildings").Set("name", "B1").Set("f2", 1);
  b.AddSub("fromto").Set("from", "F1").Set("to", "L1");
  in.AddSub("blocks").Set("v1", 1).Set("top", 40).Set("bottom", 10).Set("left", 1).Set("right", 50);
  in.Sub("pair").Set("first", 2).Set("second", 3);
  // Left is greater than right here, while the block above has its sides in order.
  in.Sub("bound").Set("top", 9).Set("bottom", 8).Set("left", 7).Set("right", 6);
  ok &= write("indoor", kIndoor, in);

  if (!ok) {
    std::cerr << "cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
