// Shared helpers of the geometry, label and tile entity tests: byte
// builders, decoding a written protobuf tile, and text comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "testing/peers/mapdata/record_schema.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace tiletest {

using namespace _zenmo_framework;

struct Bytes {
  std::string s;
  Bytes& u8(uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); return *this; }
  Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& text(const std::u16string& t) {
    for (char16_t c : t) u16(c);
    return *this;
  }
  Bytes& raw(const std::string& r) { s += r; return *this; }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(s.data()); }
  unsigned size() const { return static_cast<unsigned>(s.size()); }
};

inline const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

inline const peer_mapdata::RecordSchema& Schema() {
  static peer_mapdata::RecordSchema schema;
  return schema;
}

// A tile of one layer and one set holding one object, as protobuf bytes.
inline std::string OneObjectTile(int type, const peer_mapdata::TileObject& o, int32_t left = 0, int32_t bottom = 0) {
  peer_mapdata::TileDesc t;
  t.left = left;
  t.bottom = bottom;
  peer_mapdata::TileLayer l;
  l.type = type;
  peer_mapdata::TileSet s;
  s.objects.push_back(o);
  l.sets.push_back(s);
  t.layers.push_back(l);
  return peer_mapdata::WriteProtobufTile(t, Schema());
}

// Decodes bytes into the reader and points its cursors at (0, 0, 0).
inline bool DecodeAt(CZVDBMessageReader& reader, const std::string& bytes, int32_t left = 0, int32_t bottom = 0) {
  reader.SetTileBound(CVRect(left, bottom + 1000, left + 1000, bottom));
  reader.SetLayerIndex(0);
  reader.SetObjSetIndex(0);
  reader.SetObjectIndex(0);
  return reader.DecodeVectorData(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

inline std::u16string Units(int n, char16_t base = u'a') {
  std::u16string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(base + i % 26));
  return s;
}

// The text field as a string up to its first zero unit (all 23 units when
// there is none).
inline std::u16string Field(const uint16_t* f) {
  std::u16string s;
  for (int i = 0; i < kLabelTextUnits && f[i]; ++i) s.push_back(static_cast<char16_t>(f[i]));
  return s;
}

}  // namespace tiletest
