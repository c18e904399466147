// Records of the protobuf messages of vector tiles, data file indexes and
// string blocks, data segments, service answer heads, version answers,
// vector styles and indoor buildings (nanopb's generated structures), with
// one decode and one release per message.
//
// Strings, bytes and repeated fields are callback slots whose argument holds
// the value after a decode, or null when the field was absent:
//   text           char* (zero-terminated copy)               PBText
//   counted bytes  PBBytesValue*                              PBBytes
//   repeated msg   CVArray<element record>*                   PBArray<T>
//   repeated uint  CVArray<unsigned int>*                     PBUIntArray
//   repeated bytes CVArray<pb_callback_t>* (arg = text)       PBTextArray
// A decode stores the decode functions in every slot (nulls the arguments);
// the matching release frees every value, nested ones too, and may be called
// after a failed decode or twice.
#pragma once

#include <pb.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBBudget.h"
#include "mapkit/engine/vdata/proto/vector_records.pb.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

using MessageHead = RepHead_MessageHead;

// The value of a counted bytes slot: pData holds exactly nLength bytes (null
// for 0).
struct PBBytesValue {
  int32_t nLength;
  unsigned char* pData;
};

using PBUIntArray = _zenmo_vi::CVArray<unsigned int>;
using PBTextArray = _zenmo_vi::CVArray<pb_callback_t>;

inline const char* PBText(const pb_callback_t& slot) { return static_cast<const char*>(slot.arg); }
inline const PBBytesValue* PBBytes(const pb_callback_t& slot) { return static_cast<const PBBytesValue*>(slot.arg); }
template <class T>
inline _zenmo_vi::CVArray<T>* PBArray(const pb_callback_t& slot) {
  return static_cast<_zenmo_vi::CVArray<T>*>(slot.arg);
}
inline PBUIntArray* PBUInts(const pb_callback_t& slot) { return static_cast<PBUIntArray*>(slot.arg); }
inline PBTextArray* PBTexts(const pb_callback_t& slot) { return static_cast<PBTextArray*>(slot.arg); }
// Number of elements of an array slot (0 when absent).
template <class T>
inline int PBCount(const pb_callback_t& slot) {
  auto* a = PBArray<T>(slot);
  return a ? a->GetSize() : 0;
}

// Each decode returns 1 on success; 0 without touching the record for null
// data, a length of 0 or less or a null record; 0 when the bytes do not
// decode (what was read stays in the record for the release).
int DecodeVectorDataMessage(const void* data, int length, VectorDataMessage* record);
void ReleaseVectorDataMessage(VectorDataMessage* record);
int DecodeSubDataIndexMessage(const void* data, int length, SubDataIndexList* record);
void ReleaseSubDataIndexMessage(SubDataIndexList* record);
int DecodeSegmentListMessage(const void* data, int length, SegmentListMessage* record);
void ReleaseSegmentListMessage(SegmentListMessage* record);
int DecodeDataSegmentMessage(const void* data, int length, DataSegmentMessage* record);
void ReleaseDataSegmentMessage(DataSegmentMessage* record);
int DecodeRepHeadMessage(const void* data, int length, RepHead* record);
void ReleaseRepHeadMessage(RepHead* record);
int DecodeVersionAnswerMessage(const void* data, int length, VersionAnswerMessage* record);
void ReleaseVersionAnswerMessage(VersionAnswerMessage* record);
int DecodeVectorStyleMessage(const void* data, int length, VectorStyleMessage* record);
// The same against another budget: a style file whose decoded tree would
// take more than budget bytes does not decode.
int DecodeVectorStyleWithin(const void* data, int length, VectorStyleMessage* record, int64_t budget);
void ReleaseVectorStyleMessage(VectorStyleMessage* record);
int DecodeIndoorBuildingMessage(const void* data, int length, IndoorBuildingMessage* record);
void ReleaseIndoorBuildingMessage(IndoorBuildingMessage* record);

// What a decode of the message would build on the heap, counted from its
// bytes without decoding them: texts, counted bytes, and the arrays of
// repeated fields with their growth. A non-repeated sub-message that occurs
// several times is decoded into one record whose lists keep growing, so its
// lists are counted as one list each. Fields past bytes that do not parse
// are not counted (the decode stops there too).
DecodeTally MeasureVectorDataMessage(const void* data, int length);
DecodeTally MeasureIndoorBuildingMessage(const void* data, int length);
DecodeTally MeasureVectorStyleMessage(const void* data, int length);

// Encodes a head whose md5 and extra arguments are texts (or null, written as
// empty fields) and whose messagehead argument is a CVArray<MessageHead> with
// texts as names. *outBuffer is a zeroed counted block of exactly *outLength
// bytes (free with _zenmo_vi::VDelete); an empty encoding gives null and 0.
// Returns 0 for a null record or a failed encode (a missing array fails).
int EncodeRepHeadMessage(const RepHead* record, unsigned char** outBuffer, int* outLength);
// Encoder of the messagehead field: one tag and sub-message per element.
bool EncodeMessageHeadList(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
// Encoder of a text argument as a length-delimited field of its strlen bytes.
bool EncodePBText(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

}  // namespace _zenmo_framework
