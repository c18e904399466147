// Shared helpers of the indoor tests: exact-size byte buffers (so that
// AddressSanitizer sees any read past the end) and the walk of a file from
// its header to a floor's entity.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/indoor/ZVDEIDRFileWalk.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"

namespace idrtest {

using namespace _zenmo_framework;

// A heap block of exactly the bytes.
struct Exact {
  explicit Exact(const std::string& s) : bytes(s.begin(), s.end()) {}
  const unsigned char* data() const { return bytes.empty() ? nullptr : bytes.data(); }
  int size() const { return static_cast<int>(bytes.size()); }
  std::vector<unsigned char> bytes;
};

inline std::string Text(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

// Same layers, sets, styles and object counts; the same object types.
inline void ExpectSameEntity(CZVDBEntiy& a, CZVDBEntiy& b) {
  ASSERT_EQ(a.GetLayerCount(), b.GetLayerCount());
  for (int i = 0; i < a.GetLayerCount(); ++i) {
    CZVDBGeoLayer* la = a.GetLayers()[i];
    CZVDBGeoLayer* lb = b.GetLayers()[i];
    ASSERT_EQ(la->GetType(), lb->GetType());
    ASSERT_EQ(la->m_arrSets.GetSize(), lb->m_arrSets.GetSize());
    for (int s = 0; s < la->m_arrSets.GetSize(); ++s) {
      EXPECT_EQ(la->m_arrSets[s]->GetStyleID(), lb->m_arrSets[s]->GetStyleID());
      ASSERT_EQ(la->m_arrSets[s]->GetData().GetSize(), lb->m_arrSets[s]->GetData().GetSize());
      for (int o = 0; o < la->m_arrSets[s]->GetData().GetSize(); ++o)
        EXPECT_EQ(la->m_arrSets[s]->GetData()[o]->m_sType, lb->m_arrSets[s]->GetData()[o]->m_sType);
    }
  }
}

enum WalkStage {
  kHeaderRefused,
  kNoLayer,
  kLayerRefused,
  kNoData,
  kEmptyFloor,
  kBlockRefused,
  kEntityRefused,
  kEntity,
};

struct WalkOutcome {
  WalkStage stage = kHeaderRefused;
  std::string payload;  // the block's payload when read
};

// Header -> FindLayer -> layer head and top table -> tables -> units ->
// block -> inflate -> entity read with the block's format.
inline WalkOutcome WalkToEntity(const Exact& file, int level, const CZVDBID& cellOfFile) {
  WalkOutcome r;
  CZVDEIDRInfo info;
  if (info.Read(file.data(), file.size()) != 256) return r;
  int index = -1, start = 0, precision = 0;
  r.stage = kNoLayer;
  if (!info.FindLayer(level, &index, &start, &precision) || !info.GetLayer(index)) return r;
  r.stage = kLayerRefused;
  CZVDEIDRLayer layer;
  if (!IDRLoadLayer(file.data(), static_cast<uint64_t>(file.size()), *info.GetLayer(index), &layer)) return r;
  int32_t offset = 0;
  const int found = IDRFindFloorBlock(file.data(), static_cast<uint64_t>(file.size()), layer, cellOfFile, &offset);
  r.stage = found == kIDRWalkEmptyFloor ? kEmptyFloor : kNoData;
  if (found != kIDRWalkBlock) return r;
  r.stage = kBlockRefused;
  tagIDRBlockHead head;
  CVBuffer scratch;
  const unsigned char* payload = nullptr;
  if (!IDRReadDataBlock(file.data() + offset, static_cast<uint64_t>(file.size() - offset), &head, &scratch, &payload))
    return r;
  r.payload.assign(reinterpret_cast<const char*>(payload), head.rawSize);
  r.stage = kEntityRefused;
  CZVDBEntiy entity;
  entity.SetID(cellOfFile);
  if (entity.Read(payload, head.rawSize, static_cast<unsigned>(head.format)) != head.rawSize) return r;
  r.stage = kEntity;
  return r;
}

// The file's cell of an engine identifier: the layer serving the level,
// enumerated over the file's bounds with the layer's divisions.
inline bool FileCell(const Exact& file, const CZVDBID& engineId, int level, CZVDBID* out) {
  CZVDEIDRInfo info;
  if (info.Read(file.data(), file.size()) != 256) return false;
  int index = -1, start = 0, precision = 0;
  if (!info.FindLayer(level, &index, &start, &precision)) return false;
  CZVDEIDRLayer layer;
  if (!IDRLoadLayer(file.data(), static_cast<uint64_t>(file.size()), *info.GetLayer(index), &layer)) return false;
  const CVRect bounds(info.m_nIndexLeft, info.m_nIndexTop, info.m_nIndexRight, info.m_nIndexBottom);
  const int8_t* d = layer.m_cDivisions;
  CZVDBIDArray ids;
  if (!CalcIndoorTileIDsInRect(level, &engineId.m_rectBound, index, start, precision, level, &bounds, d[0], d[1], d[2],
                               d[3], d[4], d[5], d[6], d[7], &ids) ||
      ids.GetSize() != 1)
    return false;
  *out = ids[0];
  return true;
}

}  // namespace idrtest
