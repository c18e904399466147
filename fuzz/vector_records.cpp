// Protobuf records of vector tiles, data files, data segments, answer heads,
// version answers, styles and indoor buildings. The first byte picks the
// decoder; the record is then walked and released.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/vdata/ZVDBMessageReader.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"

using namespace _zenmo_framework;
using _zenmo_vi::CVArray;

namespace {

// Being volatile, it forces the compiler to carry out each update. Without it the reads that feed
// Sink could be dropped as dead code, and a bad read would go unnoticed.
volatile size_t g_sink;
void Sink(size_t v) { g_sink = g_sink + v; }

// A slot with a null arg is skipped. Text is read up to its terminator and bytes up to their
// stored length, so a missing terminator or a length that is too large turns into a read out of
// bounds.
void Touch(const pb_callback_t& slot, bool isText) {
  if (!slot.arg) return;
  if (isText) {
    Sink(std::strlen(PBText(slot)));
  } else {
    const PBBytesValue* b = PBBytes(slot);
    for (int i = 0; i < b->nLength; ++i) Sink(b->pData[i]);
  }
}

void TouchUInts(const pb_callback_t& slot) {
  if (PBUIntArray* a = PBUInts(slot)) {
    for (int i = 0; i < a->GetSize(); ++i) Sink((*a)[i]);
  }
}

template <class T>
int Size(const pb_callback_t& slot) {
  return PBCount<T>(slot);
}

// Goes through the image, polygon, line, point and road label parts whatever kind of object this
// is; parts that are absent fall out at the null checks.
void WalkObject(const GeoObjectMessage& o) {
  Touch(o.image.data, false);
  TouchUInts(o.polygon.coords);
  TouchUInts(o.polygon3d.coords);
  TouchUInts(o.line.coords);
  Touch(o.point.text, true);
  Touch(o.roadlabel.text, true);
  if (auto* r = PBArray<RoadIndexMessage>(o.roadlabel.roads)) {
    for (int i = 0; i < r->GetSize(); ++i) Sink((*r)[i].object);
  }
  if (auto* p = PBArray<RoadLabPosMessage>(o.roadlabel.positions)) {
    for (int i = 0; i < p->GetSize(); ++i) Sink((*p)[i].level);
  }
}

// Walks the tile through the reading cursor, as the entity reader does.
void WalkTile(const uint8_t* data, int size) {
  CZVDBMessageReader reader;
  if (!reader.DecodeVectorData(data, size)) return;
  auto* layers = PBArray<GeoLayerMessage>(reader.m_vectorData.layers);
  // The index runs one past the last layer on purpose, to try the cursor out of range: with 2
  // layers, l takes 0, 1 and 2. Without a layer array nothing is walked.
  for (int l = 0; layers && l <= layers->GetSize(); ++l) {
    reader.SetLayerIndex(l);
    // The layer past the end has no sets to count, so one is assumed, and the loop below tries
    // sets 0 and 1 on it.
    const int sets = l < layers->GetSize() ? Size<GeoObjectSetMessage>((*layers)[l].objsets) : 1;
    for (int s = 0; s <= sets; ++s) {
      reader.SetObjSetIndex(s);
      Sink(reader.GetObjSetStyle());
      // The count is asked for again at each step, since it depends on where the cursor stands.
      // One object past the last is tried too, so GetObject has to return something that can be
      // walked even there.
      for (int o = 0; o <= reader.GetObjectCount(); ++o) {
        reader.SetObjectIndex(o);
        WalkObject(reader.GetObject());
        reader.SetRoadLayerIndex(l);
        // The set and object numbers double as a road position. Nothing ties them to real road
        // items, so GetRoadItem is also asked for positions that may match none.
        reader.SetRoadPosition(static_cast<uint64_t>(s), static_cast<uint64_t>(o));
        WalkObject(reader.GetRoadItem());
      }
    }
  }
}

// Round trip of an answer head: a head that decodes must encode, the encoded bytes must decode
// again, and the number of message heads and the MD5 text must come out the same. Input that does
// not decode is only released.
void WalkRepHead(const uint8_t* data, int size) {
  RepHead head{};
  if (DecodeRepHeadMessage(data, size, &head)) {
    // Re-encode as the protocol adapter does for a reassembled body.
    if (!head.messagehead.arg) head.messagehead.arg = _zenmo_vi::VNew<CVArray<MessageHead>>(1, __FILE__, __LINE__);
    unsigned char* out = nullptr;
    int outLength = 0;
    if (!EncodeRepHeadMessage(&head, &out, &outLength)) __builtin_trap();
    RepHead again{};
    if (!DecodeRepHeadMessage(out, outLength, &again)) __builtin_trap();
    if (Size<MessageHead>(again.messagehead) != Size<MessageHead>(head.messagehead)) __builtin_trap();
    // A head without an MD5 may give null here, which counts as equal to an empty text after the
    // round trip.
    const char* a = PBText(head.md5);
    if (std::strcmp(a ? a : "", PBText(again.md5))) __builtin_trap();
    auto* heads = PBArray<MessageHead>(again.messagehead);
    for (int i = 0; heads && i < heads->GetSize(); ++i) Touch((*heads)[i].name, true);
    // Both heads are released separately, and the encoded buffer belongs to this function, which
    // frees it with VDelete.
    ReleaseRepHeadMessage(&again);
    _zenmo_vi::VDelete(out);
  }
  // Runs after a failed decode as well, so that anything the decoder had already attached is let
  // go.
  ReleaseRepHeadMessage(&head);
}

// Shared frame for the plain record kinds. The record starts zeroed, so each slot has a null arg
// until the decoder fills it. The walk runs only on success, the release in either case, so a walk
// must not keep pointers into the record.
template <class Rec, class Walk>
void DecodeWalkRelease(int (*decode)(const void*, int, Rec*), void (*release)(Rec*), const uint8_t* data, int size,
                       Walk walk) {
  Rec rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  if (decode(data, size, &rec)) walk(rec);
  release(&rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit of 1 MiB also keeps the length well within int for the cast below.
  if (size > (1u << 20)) return 0;
  fuzzin::Cursor in(data, size);
  const uint8_t selector = in.Byte();
  const uint8_t* body = in.Rest();
  const int length = static_cast<int>(in.RestSize());
  // The remainder spreads all byte values over the nine cases: 4 and 13 both lead to WalkRepHead.
  // A new case needs the divisor raised with it, or it is never reached.
  switch (selector % 9) {
    case 0:
      WalkTile(body, length);
      break;
    case 1:
      DecodeWalkRelease(DecodeSubDataIndexMessage, ReleaseSubDataIndexMessage, body, length,
                        [](const SubDataIndexList& r) { Sink(Size<SubDataIndex>(r.indexes)); });
      break;
    case 2:
      DecodeWalkRelease(DecodeSegmentListMessage, ReleaseSegmentListMessage, body, length,
                        [](const SegmentListMessage& r) {
                          if (PBTextArray* t = PBTexts(r.segments)) {
                            for (int i = 0; i < t->GetSize(); ++i) Touch((*t)[i], true);
                          }
                        });
      break;
    case 3:
      DecodeWalkRelease(DecodeDataSegmentMessage, ReleaseDataSegmentMessage, body, length,
                        [](const DataSegmentMessage& r) {
                          Touch(r.result_md5, true);
                          Touch(r.data_md5, true);
                          Touch(r.data, false);
                        });
      break;
    case 4:
      WalkRepHead(body, length);
      break;
    case 5:
      DecodeWalkRelease(DecodeVersionAnswerMessage, ReleaseVersionAnswerMessage, body, length,
                        [](const VersionAnswerMessage& r) {
                          Touch(r.version, true);
                          Touch(r.city_list, true);
                        });
      break;
    case 6:
      DecodeWalkRelease(DecodeVectorStyleMessage, ReleaseVectorStyleMessage, body, length,
                        [](const VectorStyleMessage& r) {
                          // Levels hold cells and cells hold values; each array may be missing by
                          // itself, so each is tested before its loop.
                          if (auto* levels = PBArray<LevelMessage>(r.levels)) {
                            for (int i = 0; i < levels->GetSize(); ++i) {
                              if (auto* cells = PBArray<CellMessage>((*levels)[i].cells)) {
                                for (int c = 0; c < cells->GetSize(); ++c) TouchUInts((*cells)[c].values);
                              }
                            }
                          }
                          if (auto* p = PBArray<PointStyle>(r.styles.point)) {
                            for (int i = 0; i < p->GetSize(); ++i) Touch((*p)[i].image, true);
                          }
                          if (auto* a = PBArray<ArrowStyle>(r.styles.arrow)) {
                            for (int i = 0; i < a->GetSize(); ++i) Touch((*a)[i].image, true);
                          }
                          if (auto* l = PBArray<LineStyle>(r.styles.line)) {
                            for (int i = 0; i < l->GetSize(); ++i) {
                              Touch((*l)[i].image1, true);
                              Touch((*l)[i].image2, true);
                            }
                          }
                        });
      break;
    case 7:
      DecodeWalkRelease(DecodeIndoorBuildingMessage, ReleaseIndoorBuildingMessage, body, length,
                        [](const IndoorBuildingMessage& r) {
                          Touch(r.building_id, true);
                          if (auto* b = PBArray<Buildings>(r.buildings)) {
                            for (int i = 0; i < b->GetSize(); ++i) {
                              Touch((*b)[i].name, true);
                              // The from-to pairs are nested in each building and may be absent
                              // for one building and present for the next.
                              if (auto* ft = PBArray<FromTo>((*b)[i].fromto)) {
                                for (int k = 0; k < ft->GetSize(); ++k) {
                                  Touch((*ft)[k].from, true);
                                  Touch((*ft)[k].to, true);
                                }
                              }
                            }
                          }
                          Sink(Size<BlockIndex>(r.blocks));
                        });
      break;
    case 8: {
      CZVDBMessageReader reader;
      // Decodes into the reader's own list, because GetSegmentText reads from there. The result is
      // not checked, so the texts are asked for after a failed decode too.
      DecodeSegmentList(&reader.m_segmentList, body, length);
      const char* text = nullptr;
      // No count is taken: the loop relies on GetSegmentText returning false for the first index
      // past the end.
      for (int i = 0; reader.GetSegmentText(i, &text); ++i) Sink(std::strlen(text));
      break;
    }
  }
  return 0;
}
