// Shared helpers of the offline city file, frame and patch tests: files in
// the sandbox, cell rectangles and a text form of an entity to compare.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/record_schema.h"
#include "testing/support/test_support.h"

namespace citytest {

using namespace _zenmo_framework;
using peer_mapdata::CellKind;
using peer_mapdata::CityCell;
using peer_mapdata::CityDesc;
using peer_mapdata::CityFile;

// The schema is a function-local static in an inline function, so it is built on the first call
// and every test source of the program shares that one object.
inline const peer_mapdata::RecordSchema& Schema() {
  static peer_mapdata::RecordSchema schema;
  return schema;
}

// An existing file is replaced whole, and binary mode keeps newline bytes unchanged. The stream
// closes on return, so a reader opened afterwards sees all the bytes.
inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does; Exists tells the
// two apart.
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in.good();
}

// A cell's rectangle as the engine's CVRect (y grows upward).
inline CVRect CellRect(const CityCell& c) { return CVRect(c.x, c.y + c.h, c.x + c.w, c.y); }

// Stops at the first zero unit or after kLabelTextUnits, so a full array without a terminator is
// not overrun. Units are written as numbers, which needs no text conversion: {65, 66, 0} gives
// "65.66.".
inline std::string Units(const uint16_t* text) {
  std::string s;
  for (int i = 0; i < kLabelTextUnits && text[i]; ++i) s += std::to_string(text[i]) + ".";
  return s;
}

// The count is in bytes, not in elements of T. A null pointer or a count of zero or less gives an
// empty string, so objects without points can still be described.
template <class T>
std::string BytesOf(const T* p, int bytes) {
  return p && bytes > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(bytes)) : std::string();
}

// Everything a reader fills, as text: layers, sets and objects with their
// positions, points and texts.
inline std::string Describe(const CZVDBEntiy& e) {
  std::ostringstream out;
  out << "status " << e.m_nStatus << " layers " << e.GetLayerCount() << "\n";
  for (int l = 0; l < e.m_arrLayers.GetSize(); ++l) {
    const CZVDBGeoLayer* layer = e.m_arrLayers[l];
    out << " layer " << layer->m_nType << " " << layer->m_nValueA << " " << layer->m_nValueB << "\n";
    for (int s = 0; s < layer->m_arrSets.GetSize(); ++s) {
      const CZVDBGeoObjSet* set = layer->m_arrSets[s];
      out << "  set " << set->m_nType << " " << set->m_nStyleID << " " << set->m_arrObjs.GetSize() << "\n";
      for (int o = 0; o < set->m_arrObjs.GetSize(); ++o) {
        const CZVDBGeoObj* g = set->m_arrObjs[o];
        out << "   obj " << g->m_sType << " " << int(g->m_cLevelMask) << " " << g->m_nAttr;
        // These checks are separate ifs rather than an else chain, so an object that matches
        // several classes adds a part for each of them.
        if (auto* p = dynamic_cast<const CZVDBGeoMPoint*>(g)) out << " at " << p->m_nX << "," << p->m_nY;
        if (auto* p = dynamic_cast<const CZVDBGeoMPointLable*>(g)) out << " text " << Units(p->m_szText);
        // Hashing keeps a long point array down to one number. Since std::hash is only sure to
        // repeat within one run, compare two descriptions made by the same program and never store
        // one as expected text.
        if (auto* a = dynamic_cast<const CZVDBGeoBArc*>(g))
          out << " arc " << std::hash<std::string>()(BytesOf(a->m_pPoints3D, a->m_nPoint3DBytes)) << "/"
              << a->m_nPoint3DBytes;
        if (auto* r = dynamic_cast<const CZVDBGeoBRegion2D*>(g))
          out << " region " << std::hash<std::string>()(BytesOf(r->m_pPoints3D, r->m_nPoint3DBytes)) << "/"
              << r->m_nPoint3DBytes;
        if (auto* t = dynamic_cast<const CZVDBGeoBArcLable*>(g)) out << " label " << Units(t->m_szText);
        // Only the size of an image enters the text, so equal descriptions say nothing about
        // pixels.
        if (auto* i = dynamic_cast<const CZVDBGeoImage*>(g)) out << " image " << i->m_nWidth << "x" << i->m_nHeight;
        out << "\n";
      }
    }
  }
  return out.str();
}

// The entity a cell's tile makes when read with the file's string list.
inline std::string ExpectedEntity(const CityFile& f, const CityCell& c) {
  CZVDBMessageReader reader;
  // The string list goes into the reader before the tile is read, because the tile is decoded
  // against it.
  EXPECT_EQ(DecodeSegmentList(&reader.m_segmentList, f.segmentList.data(), static_cast<int>(f.segmentList.size())),
            1);
  reader.SetTileBound(CellRect(c));
  CZVDBEntiy e;
  const unsigned n = static_cast<unsigned>(c.tile.size());
  // A result equal to n means that the whole tile was consumed. EXPECT does not stop the function,
  // so a description comes back even after a failure.
  EXPECT_EQ(e.ReadMessage(reader, reinterpret_cast<const unsigned char*>(c.tile.data()), n, 2000), n);
  return Describe(e);
}

}  // namespace citytest
