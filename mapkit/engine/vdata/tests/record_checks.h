// Field-by-field comparison of nanopb records with the run-time schema
// peer's messages, and the wire builders the record tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "testing/peers/mapdata/record_schema.h"

namespace vdtest {

using peer_mapdata::Msg;
using namespace _zenmo_framework;

// ---- hand-made wire bytes ----

inline std::string Varint(uint64_t v) {
  // Seven bits go out at a time, the lowest first. 300 becomes AC 02: the low bits 2C with the top
  // bit set, then 2. The loop tests at its end so that 0 still gives one byte.
  std::string out;
  do {
    unsigned char b = v & 0x7F;
    v >>= 7;
    // The test comes after the shift, so the top bit says whether another byte follows this one.
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}
// The low three bits of the key are the wire type, 0 for a varint. VI(1, 3) gives 08 03; from
// field 16 on the key itself takes two bytes.
inline std::string VI(int field, uint64_t v) { return Varint(static_cast<uint64_t>(field) << 3) + Varint(v); }
// Wire type 2 puts the byte count before the body, so the body may hold zero bytes or a whole
// nested record. LD(3, "rd") gives 1A 02 and the two letters. Records are built from the inside
// out by nesting these calls.
inline std::string LD(int field, const std::string& body) {
  return Varint((static_cast<uint64_t>(field) << 3) | 2) + Varint(body.size()) + body;
}

// ---- non-repeated sub-messages in pieces ----
// A decoder merges every occurrence of a non-repeated sub-message into one
// record (lists grow, a later scalar or text replaces an earlier one), as
// protobuf's own parser does. These write a message with such fields dealt
// out over several occurrences that merge back into it.

namespace pieces_detail {

namespace gp = google::protobuf;

// Appends element i of list f to the same list of another message. Reflection uses the same
// descriptor f on both sides, so both messages must be of one type; Deal gets this by making its
// pieces with New. Calling it with rising i keeps the order of the list.
inline void CopyElement(const gp::Message& from, const gp::FieldDescriptor* f, int i, gp::Message* to) {
  const gp::Reflection* r = from.GetReflection();
  const gp::Reflection* w = to->GetReflection();
  switch (f->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
      w->AddMessage(to, f)->CopyFrom(r->GetRepeatedMessage(from, f, i));
      break;
    case gp::FieldDescriptor::CPPTYPE_STRING: w->AddString(to, f, r->GetRepeatedString(from, f, i)); break;
    case gp::FieldDescriptor::CPPTYPE_INT32: w->AddInt32(to, f, r->GetRepeatedInt32(from, f, i)); break;
    case gp::FieldDescriptor::CPPTYPE_UINT32: w->AddUInt32(to, f, r->GetRepeatedUInt32(from, f, i)); break;
    case gp::FieldDescriptor::CPPTYPE_INT64: w->AddInt64(to, f, r->GetRepeatedInt64(from, f, i)); break;
    case gp::FieldDescriptor::CPPTYPE_UINT64: w->AddUInt64(to, f, r->GetRepeatedUInt64(from, f, i)); break;
    // A kind that no case handles stops the test instead of silently losing values from the
    // pieces.
    default: throw std::logic_error("a field kind the records do not use");
  }
}

// A scalar or text: the value of `from`, or a random one (decoy).
inline void CopyScalar(const gp::Message& from, const gp::FieldDescriptor* f, gp::Message* to, std::mt19937* decoy) {
  const gp::Reflection* r = from.GetReflection();
  const gp::Reflection* w = to->GetReflection();
  // The generator is advanced only for a decoy; copying a real value leaves the random sequence as
  // it was.
  const uint32_t x = decoy ? (*decoy)() : 0;
  switch (f->cpp_type()) {
    // A sub-message is copied whole even if a decoy is asked for. A random one could not serve as
    // a decoy, since a later occurrence merges with it and its extra fields would stay. Deal
    // therefore asks for decoys of scalars and texts only.
    case gp::FieldDescriptor::CPPTYPE_MESSAGE: w->MutableMessage(to, f)->CopyFrom(r->GetMessage(from, f)); break;
    case gp::FieldDescriptor::CPPTYPE_STRING:
      w->SetString(to, f, decoy ? std::string(x % 40, 'd') : r->GetString(from, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_INT32:
      w->SetInt32(to, f, decoy ? static_cast<int32_t>(x) : r->GetInt32(from, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT32: w->SetUInt32(to, f, decoy ? x : r->GetUInt32(from, f)); break;
    case gp::FieldDescriptor::CPPTYPE_INT64:
      w->SetInt64(to, f, decoy ? static_cast<int64_t>(x) : r->GetInt64(from, f));
      break;
    case gp::FieldDescriptor::CPPTYPE_UINT64: w->SetUInt64(to, f, decoy ? x : r->GetUInt64(from, f)); break;
    default: throw std::logic_error("a field kind the records do not use");
  }
}

}  // namespace pieces_detail

// The message m dealt out over n pieces that merge back into it: each list
// cut into runs in order, each scalar and text in its last piece (earlier
// pieces get other values of it when decoys is set), each sub-message whole
// in one piece.
inline std::vector<std::unique_ptr<google::protobuf::Message>> Deal(const google::protobuf::Message& m, int n,
                                                                    std::mt19937& rng, bool decoys) {
  namespace gp = google::protobuf;
  // There must be at least one piece: the last index is n - 1 and a random index is taken modulo
  // n. New gives empty messages of the type of m, whichever schema it came from.
  std::vector<std::unique_ptr<gp::Message>> pieces;
  for (int k = 0; k < n; ++k) pieces.emplace_back(m.New());
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->is_repeated()) {
      const int size = r->FieldSize(m, f);
      // The two ends and n - 1 random cuts make n + 1 borders, which after sorting bound n runs.
      // With 5 elements, 3 pieces and draws 4 and 1 the borders are 0, 1, 4, 5 and the runs hold
      // 1, 3 and 1 elements. Equal borders give an empty run.
      std::vector<int> cuts{0, size};
      for (int k = 1; k < n; ++k) cuts.push_back(static_cast<int>(rng() % (static_cast<unsigned>(size) + 1)));
      std::sort(cuts.begin(), cuts.end());
      for (int k = 0; k < n; ++k)
        for (int e = cuts[k]; e < cuts[k + 1]; ++e) pieces_detail::CopyElement(m, f, e, pieces[k].get());
    } else if (r->HasField(m, f)) {
      const bool message = f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE;
      // A scalar has to sit in the last piece, because the last occurrence wins. A sub-message is
      // in one piece only, so nothing competes with it and any piece will do.
      const int last = message ? static_cast<int>(rng() % n) : n - 1;
      // Decoys go only into pieces before the one with the real value, each with an even chance; a
      // decoy after it would win the merge.
      for (int k = 0; decoys && !message && k < last; ++k)
        if (rng() % 2) pieces_detail::CopyScalar(m, f, pieces[k].get(), &rng);
      pieces_detail::CopyScalar(m, f, pieces[last].get(), nullptr);
    }
  }
  return pieces;
}

// Wire bytes of m whose every non-repeated sub-message comes in 1 to `most`
// occurrences (each dealt as above, its own sub-messages in turn); `most` 1
// gives m's fields, their order aside. Lists of scalars keep the form of m's
// schema (packed or not).
inline std::string InPieces(const google::protobuf::Message& m, std::mt19937& rng, int most, bool decoys) {
  namespace gp = google::protobuf;
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  // The copy loses all its message fields and is serialized first, which writes the scalars, texts
  // and their lists. The message fields are then appended by hand. Fields of different numbers may
  // come in any order, so the meaning stays the same.
  std::unique_ptr<gp::Message> flat(m.New());
  flat->CopyFrom(m);
  for (int i = 0; i < d->field_count(); ++i)
    if (d->field(i)->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE)
      flat->GetReflection()->ClearField(flat.get(), d->field(i));
  std::string out = flat->SerializeAsString();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      // Each occurrence of a repeated field is an element of its own, so an element is written
      // exactly once; splitting it would lengthen the list. Only the single sub-messages inside it
      // are dealt out.
      for (int e = 0; e < r->FieldSize(m, f); ++e)
        out += LD(f->number(), InPieces(r->GetRepeatedMessage(m, f, e), rng, most, decoys));
    } else if (r->HasField(m, f)) {
      // Gives 1 to `most` occurrences, so `most` must be at least 1. A sub-message that is present
      // but empty still gets its occurrences, each of length 0, and so stays present after
      // decoding.
      const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(most));
      // Every piece goes through the same function again, so a sub-message within a piece may in
      // turn be split.
      for (const auto& piece : Deal(r->GetMessage(m, f), n, rng, decoys))
        out += LD(f->number(), InPieces(*piece, rng, most, decoys));
    }
  }
  return out;
}

// ---- random messages by reflection ----

// Fills m with random fields (each present with probability 1/2); message
// lists get up to 3 elements, and only types in refuseEmpty are forced to
// carry a field. Texts never hold a zero byte.
inline std::string RandomText(std::mt19937& rng, bool allowZero) {
  // The length is 0 to 11, so empty texts occur too. Zero bytes become 'z' for fields that are
  // read back as zero-terminated text, where the comparison would otherwise stop early.
  std::string s(rng() % 12, 'x');
  for (char& c : s) {
    c = static_cast<char>(rng() % 256);
    if (!allowZero && c == 0) c = 'z';
  }
  return s;
}

// Half of the draws take a border value: where a varint grows from one byte to two (127 and 128),
// the signed and unsigned limits of 32 bits, and the top bit and all bits of 64. The rest are
// spread over the full 64 bits.
inline uint64_t RandomNumber(std::mt19937& rng) {
  static const uint64_t kEdges[] = {0, 1, 127, 128, 0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull,
                                    0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
  if (rng() % 2) return kEdges[rng() % std::size(kEdges)];
  return (static_cast<uint64_t>(rng()) << 32) | rng();
}

// Walks the fields of the descriptor, so a field added to the schema is filled without a change
// here. The depth falls by one per nested message, which ends the recursion. The types in
// refuseEmpty are matched by their schema name.
inline void FillRandom(Msg m, std::mt19937& rng, int depth, const std::set<std::string>& refuseEmpty) {
  namespace gp = google::protobuf;
  const gp::Descriptor* d = m.get()->GetDescriptor();
  const gp::Reflection* r = m.get()->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (rng() % 2) continue;
    const bool isMessage = f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE;
    // A list that was chosen may still get 0 elements. On the wire that equals an absent list, and
    // the list checks below expect no array for it.
    const int n = f->is_repeated() ? static_cast<int>(rng() % (isMessage ? 4 : 8)) : 1;
    for (int k = 0; k < n; ++k) {
      if (isMessage) {
        // The stop comes before the sub-message is added. At the depth limit the field stays
        // absent, rather than leaving an empty element that a refusing type would fail on.
        if (depth <= 0) break;
        Msg sub(f->is_repeated() ? r->AddMessage(m.get(), f) : r->MutableMessage(m.get(), f));
        // One element in three stays empty unless its type refuses that.
        if (rng() % 3 || refuseEmpty.count(sub.get()->GetDescriptor()->name())) {
          FillRandom(sub, rng, depth - 1, refuseEmpty);
        }
      } else if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_STRING) {
        // Counted bytes and segment entries may hold zero bytes.
        const std::string t = RandomText(rng, f->name() == "data" || f->name() == "segments");
        if (f->is_repeated()) {
          r->AddString(m.get(), f, t);
        } else {
          r->SetString(m.get(), f, t);
        }
      } else if (f->is_repeated()) {
        m.Add(f->name(), RandomNumber(rng));
      } else {
        m.Set(f->name(), RandomNumber(rng));
      }
    }
  }
  // The coin flips may have skipped every field, and an empty element of such a type makes the
  // whole decode fail. One field is then set so that the encoding is not empty.
  if (refuseEmpty.count(d->name()) && m.get()->ByteSizeLong() == 0) {
    // The first field of each refusing type is a scalar or a text.
    const gp::FieldDescriptor* f = d->field(0);
    if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_STRING) {
      r->SetString(m.get(), f, "t");
    } else {
      m.Set(f->name(), 1);
    }
  }
}

// ---- comparisons ----

#define VD_OPT(ref, got, name)                                             \
  do {                                                                     \
    EXPECT_EQ((ref).Has(#name), (got).has_##name) << #name;                \
    if ((ref).Has(#name) && (got).has_##name) {                            \
      EXPECT_EQ((ref).I(#name), static_cast<int64_t>((got).name)) << #name; \
    }                                                                      \
  } while (0)

// The member name is also turned into the schema field name, so a member of the decoded record has
// to be called exactly as its field in the schema.
#define VD_TEXT(ref, got, name) vdtest::CheckText((ref), #name, (got).name)
#define VD_BYTES(ref, got, name) vdtest::CheckBytes((ref), #name, (got).name)
#define VD_UINTS(ref, got, name) vdtest::CheckUInts((ref), #name, (got).name)
// Presence is compared first. The nested check runs when the decoded record has the sub-message,
// so one that turns up without being in the reference fails on the flag.
#define VD_SUB(ref, got, name, check)                   \
  do {                                                  \
    EXPECT_EQ((ref).Has(#name), (got).has_##name) << #name; \
    if ((got).has_##name) check((ref).Get(#name), (got).name); \
  } while (0)

// A text has no flag of its own: a null arg means absent, and an empty text that was sent must
// still leave a non-null one. The decoded side is read as zero-terminated text, which is why
// random texts for these fields hold no zero byte.
inline void CheckText(const Msg& ref, const char* field, const pb_callback_t& slot) {
  if (!ref.Has(field)) {
    EXPECT_EQ(nullptr, slot.arg) << field;
    return;
  }
  ASSERT_NE(nullptr, slot.arg) << field;
  EXPECT_EQ(ref.S(field), std::string(PBText(slot))) << field;
}

// Counted bytes may hold zeros, so the length is compared first and then the memory. As with
// texts, a null arg means absent, while an empty value is present with length 0.
inline void CheckBytes(const Msg& ref, const char* field, const pb_callback_t& slot) {
  if (!ref.Has(field)) {
    EXPECT_EQ(nullptr, slot.arg) << field;
    return;
  }
  const PBBytesValue* v = PBBytes(slot);
  ASSERT_NE(nullptr, v) << field;
  const std::string expected = ref.S(field);
  ASSERT_EQ(static_cast<int>(expected.size()), v->nLength) << field;
  // With length 0 the data pointer is not looked at.
  if (v->nLength > 0) { EXPECT_EQ(0, std::memcmp(expected.data(), v->pData, expected.size())) << field; }
}

// The wire does not tell an empty list from an absent one, so the decoder is expected to make no
// array for either. Packed and unpacked numbers end up in the same array and need no separate
// check.
inline void CheckUInts(const Msg& ref, const char* field, const pb_callback_t& slot) {
  const int n = ref.Count(field);
  PBUIntArray* a = PBUInts(slot);
  if (n == 0) {
    EXPECT_EQ(nullptr, a) << field;
    return;
  }
  ASSERT_NE(nullptr, a) << field;
  // A different size ends the check here, since the loop below would otherwise index past the end
  // of the shorter list.
  ASSERT_EQ(n, a->GetSize()) << field;
  for (int i = 0; i < n; ++i) EXPECT_EQ(ref.U(field, i), (*a)[i]) << field << "[" << i << "]";
}

template <class T, class Check>
void CheckArray(const Msg& ref, const char* field, const pb_callback_t& slot, Check check) {
  // Elements are compared in pairs by index, so a wrong order fails as well as a wrong value. A
  // list inside an element is handled by a callback that uses VD_ARRAY again.
  const int n = ref.Count(field);
  auto* a = PBArray<T>(slot);
  if (n == 0) {
    EXPECT_EQ(nullptr, a) << field;
    return;
  }
  ASSERT_NE(nullptr, a) << field;
  ASSERT_EQ(n, a->GetSize()) << field;
  for (int i = 0; i < n; ++i) check(ref.At(field, i), (*a)[i]);
}
// The callback is a macro argument: commas within parentheses are fine, but a bare comma in the
// body or the capture list of a lambda would split it into two arguments.
#define VD_ARRAY(ref, got, name, T, check) vdtest::CheckArray<T>((ref), #name, (got).name, check)

// Called through the roadlabel line of CheckObject. Both lists hold small records of plain
// numbers, so the inner callbacks need only VD_OPT.
inline void CheckRoadLabel(const Msg& ref, const GeoRoadLabelMessage& got) {
  VD_OPT(ref, got, priority);
  VD_OPT(ref, got, unused);
  VD_TEXT(ref, got, text);
  VD_OPT(ref, got, name_index);
  VD_ARRAY(ref, got, roads, RoadIndexMessage, [](const Msg& r, const RoadIndexMessage& g) {
    VD_OPT(r, g, objset);
    VD_OPT(r, g, object);
  });
  VD_OPT(ref, got, road_layer);
  VD_ARRAY(ref, got, positions, RoadLabPosMessage, [](const Msg& r, const RoadLabPosMessage& g) {
    VD_OPT(r, g, point_index);
    VD_OPT(r, g, level);
  });
  VD_OPT(ref, got, position_mode);
}

// The sub-messages are checked one by one and not as a choice: random objects may carry several at
// once, and each flag has to agree with the reference.
inline void CheckObject(const Msg& ref, const GeoObjectMessage& got) {
  VD_SUB(ref, got, image, [](const Msg& r, const GeoImageMessage& g) { VD_BYTES(r, g, data); });
  VD_SUB(ref, got, polygon, [](const Msg& r, const GeoPolygonMessage& g) {
    VD_OPT(r, g, level);
    VD_UINTS(r, g, coords);
  });
  VD_SUB(ref, got, polygon3d, [](const Msg& r, const GeoPolygon3DMessage& g) {
    VD_OPT(r, g, level);
    VD_UINTS(r, g, coords);
    VD_OPT(r, g, height);
  });
  VD_SUB(ref, got, line, [](const Msg& r, const GeoLineMessage& g) {
    VD_OPT(r, g, level);
    VD_UINTS(r, g, coords);
    VD_OPT(r, g, extra);
  });
  VD_SUB(ref, got, point, [](const Msg& r, const GeoPointMessage& g) {
    VD_OPT(r, g, x);
    VD_OPT(r, g, y);
    VD_OPT(r, g, level);
    VD_OPT(r, g, poi_id);
    VD_OPT(r, g, priority);
    VD_OPT(r, g, direction);
    VD_OPT(r, g, name_index);
    VD_TEXT(r, g, text);
    VD_OPT(r, g, alt_direction);
  });
  VD_SUB(ref, got, roadlabel, CheckRoadLabel);
  VD_OPT(ref, got, attribute);
  VD_OPT(ref, got, start_time);
  VD_OPT(ref, got, end_time);
}

// The top of the chain for a tile: it goes from layers through object sets to objects and leaves
// each object to CheckObject. A mismatch is reported by field name only, not by its place in the
// tile.
inline void CheckVectorData(const Msg& ref, const VectorDataMessage& got) {
  VD_ARRAY(ref, got, layers, GeoLayerMessage, [](const Msg& r, const GeoLayerMessage& g) {
    VD_OPT(r, g, type);
    VD_ARRAY(r, g, objsets, GeoObjectSetMessage, [](const Msg& rs, const GeoObjectSetMessage& gs) {
      VD_OPT(rs, gs, style);
      VD_ARRAY(rs, gs, objects, GeoObjectMessage, CheckObject);
    });
    VD_OPT(r, g, value_a);
    VD_OPT(r, g, value_b);
  });
}

inline void CheckSubDataIndexList(const Msg& ref, const SubDataIndexList& got) {
  VD_ARRAY(ref, got, indexes, SubDataIndex, [](const Msg& r, const SubDataIndex& g) {
    VD_OPT(r, g, kind);
    VD_OPT(r, g, offset);
    VD_OPT(r, g, length);
    VD_OPT(r, g, raw_length);
  });
}

inline void CheckSegmentList(const Msg& ref, const SegmentListMessage& got) {
  const int n = ref.Count("segments");
  // Repeated texts are kept as an array of text slots, so this list has its own loop instead of
  // going through CheckArray.
  PBTextArray* a = PBTexts(got.segments);
  if (n == 0) {
    EXPECT_EQ(nullptr, a);
    return;
  }
  ASSERT_NE(nullptr, a);
  ASSERT_EQ(n, a->GetSize());
  for (int i = 0; i < n; ++i) {
    const std::string s = ref.S("segments", i);
    // Random entries may hold zero bytes, while the decoded one is read up to the first. The
    // expected text is cut there as well: an entry of a, zero, b is compared as "a". Without a
    // zero byte, find gives npos and substr keeps the whole text.
    EXPECT_EQ(s.substr(0, s.find('\0')), std::string(PBText((*a)[i]))) << i;
  }
}

inline void CheckDataSegment(const Msg& ref, const DataSegmentMessage& got) {
  VD_OPT(ref, got, patch);
  VD_TEXT(ref, got, result_md5);
  VD_TEXT(ref, got, data_md5);
  // The data is compared as counted bytes, zeros included, unlike the two texts before it.
  VD_BYTES(ref, got, data);
  VD_OPT(ref, got, length);
}

inline void CheckMessageHead(const Msg& ref, const MessageHead& got) {
  VD_OPT(ref, got, offset);
  VD_OPT(ref, got, length);
  VD_TEXT(ref, got, name);
}

inline void CheckRepHead(const Msg& ref, const RepHead& got) {
  VD_TEXT(ref, got, md5);
  VD_TEXT(ref, got, extra);
  VD_ARRAY(ref, got, messagehead, MessageHead, CheckMessageHead);
}

inline void CheckVersionAnswer(const Msg& ref, const VersionAnswerMessage& got) {
  VD_TEXT(ref, got, version);
  VD_TEXT(ref, got, city_list);
}

// The lists are independent of each other. The short names such as f2 are looked up in the schema
// as they stand, so renaming one means renaming it in both places.
inline void CheckStyleSet(const Msg& ref, const StyleSetMessage& got) {
  VD_ARRAY(ref, got, point, PointStyle, [](const Msg& r, const PointStyle& g) {
    VD_OPT(r, g, id);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, flags);
    VD_TEXT(r, g, image);
    VD_OPT(r, g, image_kind);
    // The box is a sub-message of its own, so its flag is compared before the numbers in it.
    VD_SUB(r, g, box, [](const Msg& rb, const PointBoxMessage& gb) {
      VD_OPT(rb, gb, v1);
      VD_OPT(rb, gb, v2);
      VD_OPT(rb, gb, v3);
      VD_OPT(rb, gb, v4);
    });
    VD_OPT(r, g, f7);
    VD_OPT(r, g, scale);
  });
  VD_ARRAY(ref, got, point_text, PointTextStyle, [](const Msg& r, const PointTextStyle& g) {
    VD_OPT(r, g, id);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, f3);
    VD_OPT(r, g, f4);
    VD_OPT(r, g, f5);
    VD_OPT(r, g, f6);
    VD_OPT(r, g, f7);
    VD_OPT(r, g, f8);
    VD_OPT(r, g, f9);
  });
  VD_ARRAY(ref, got, arrow, ArrowStyle, [](const Msg& r, const ArrowStyle& g) {
    VD_OPT(r, g, id);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, image_kind);
    VD_TEXT(r, g, image);
  });
  VD_ARRAY(ref, got, line, LineStyle, [](const Msg& r, const LineStyle& g) {
    VD_OPT(r, g, id);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, f3);
    VD_OPT(r, g, f4);
    VD_OPT(r, g, f5);
    VD_OPT(r, g, f6);
    VD_OPT(r, g, f7);
    VD_OPT(r, g, f8);
    VD_OPT(r, g, f9);
    VD_OPT(r, g, f10);
    VD_OPT(r, g, f11);
    VD_OPT(r, g, f12);
    VD_TEXT(r, g, image1);
    VD_TEXT(r, g, image2);
    VD_OPT(r, g, image1_kind);
    VD_OPT(r, g, image2_kind);
  });
  VD_ARRAY(ref, got, polygon, PolygonStyle, [](const Msg& r, const PolygonStyle& g) {
    VD_OPT(r, g, id);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, f3);
    VD_OPT(r, g, f4);
  });
  VD_ARRAY(ref, got, polygon3d, Polygon3dStyle, [](const Msg& r, const Polygon3dStyle& g) {
    VD_OPT(r, g, id);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, f3);
    VD_OPT(r, g, f4);
    VD_OPT(r, g, f5);
    VD_OPT(r, g, f6);
    VD_OPT(r, g, f7);
    VD_OPT(r, g, f8);
  });
}

inline void CheckVectorStyle(const Msg& ref, const VectorStyleMessage& got) {
  VD_SUB(ref, got, head, [](const Msg& r, const StyleHeadMessage& g) {
    VD_OPT(r, g, f1);
    VD_OPT(r, g, f2);
    VD_OPT(r, g, color);
  });
  VD_ARRAY(ref, got, levels, LevelMessage, [](const Msg& r, const LevelMessage& g) {
    // Cells sit two lists deep, and the values of a cell are a list of numbers that may come
    // packed or not.
    VD_ARRAY(r, g, cells, CellMessage, [](const Msg& rc, const CellMessage& gc) {
      VD_OPT(rc, gc, key);
      VD_UINTS(rc, gc, values);
    });
  });
  VD_SUB(ref, got, styles, CheckStyleSet);
}

// The from-to pairs are nested in a building, so they are compared per building. The bound and the
// blocks both have top, bottom, left and right, but as different types, so each needs its own
// callback.
inline void CheckIndoorBuilding(const Msg& ref, const IndoorBuildingMessage& got) {
  VD_TEXT(ref, got, building_id);
  VD_ARRAY(ref, got, buildings, Buildings, [](const Msg& r, const Buildings& g) {
    VD_TEXT(r, g, name);
    VD_OPT(r, g, f2);
    VD_ARRAY(r, g, fromto, FromTo, [](const Msg& rf, const FromTo& gf) {
      VD_TEXT(rf, gf, from);
      VD_TEXT(rf, gf, to);
    });
  });
  VD_TEXT(ref, got, f3);
  VD_ARRAY(ref, got, blocks, BlockIndex, [](const Msg& r, const BlockIndex& g) {
    VD_OPT(r, g, v1);
    VD_OPT(r, g, v2);
    VD_OPT(r, g, v3);
    VD_OPT(r, g, v4);
    VD_OPT(r, g, v5);
    VD_OPT(r, g, top);
    VD_OPT(r, g, bottom);
    VD_OPT(r, g, left);
    VD_OPT(r, g, right);
  });
  VD_SUB(ref, got, pair, [](const Msg& r, const IndoorPairMessage& g) {
    VD_OPT(r, g, first);
    VD_OPT(r, g, second);
  });
  VD_SUB(ref, got, bound, [](const Msg& r, const IndoorBoundMessage& g) {
    VD_OPT(r, g, top);
    VD_OPT(r, g, bottom);
    VD_OPT(r, g, left);
    VD_OPT(r, g, right);
  });
}

}  // namespace vdtest
