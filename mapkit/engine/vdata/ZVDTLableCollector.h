// Joins the road label pieces of the tiles of one label query: pieces of one
// style and name whose ends meet become chains, and each chain one joined
// road label in the label entity.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBEntiy.h"

namespace _zenmo_framework {

constexpr int kLableRecordSlots = 800;
// A chain is cut after its head and this many followers.
constexpr int kLableChainFollowers = 257;

struct CZVDTLablePoint {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const CZVDTLablePoint& o) const { return x == o.x && y == o.y; }
};

class CZVDTLableRecord {
 public:
  CZVDTLableRecord() = default;
  CZVDTLableRecord(const CZVDTLableRecord&) = default;
  CZVDTLableRecord& operator=(const CZVDTLableRecord&) = default;

  // 1 when the end points are known, 0 when they cannot be computed (they
  // stay zero then).
  int ComputeEnds();
  CZVDTLablePoint GetStart();
  CZVDTLablePoint GetEnd();

  // Ends are 64-bit: float sums past 32 bits keep their value.
  int64_t m_nStartX = 0;
  int64_t m_nStartY = 0;
  int64_t m_nEndX = 0;
  int64_t m_nEndY = 0;
  int32_t m_bEndsComputed = 0;
  int32_t m_nStyleID = 0;
  const uint16_t* m_pName = nullptr;
  const CZVDBID* m_pTile = nullptr;
  CZVDBGeoObj* m_pPiece = nullptr;
  CZVDTLableRecord* m_pPrev = nullptr;
  CZVDTLableRecord* m_pNext = nullptr;
};

// Names compare over at most the 23 units a label holds.
bool SameLableName(const uint16_t* a, const uint16_t* b);

class CZVDTLableTable {
 public:
  CZVDTLableTable();
  CZVDTLableTable(const CZVDTLableTable& o);
  CZVDTLableTable& operator=(const CZVDTLableTable& o);
  ~CZVDTLableTable() = default;

  int Add(CZVDTLableRecord* record);
  void Release();

  int32_t m_nKey;
  _zenmo_vi::CVArray<CZVDTLableRecord*> m_arrRecords;
};

class CZVDTLableCollector {
 public:
  CZVDTLableCollector();
  ~CZVDTLableCollector();
  CZVDTLableCollector(const CZVDTLableCollector&) = delete;
  CZVDTLableCollector& operator=(const CZVDTLableCollector&) = delete;

  void Release();
  int CollectRoadLabels(const CZVDBID* tile, const CZVDBGeoLayer* layer);
  int CollectRoadLabels3D(const CZVDBID* tile, const CZVDBGeoLayer* layer);
  int Build(CZVDBEntiy& entity, CVBuffer* scratch);

  int GetUsed() const { return m_nUsed; }
  int GetTableCount() const { return m_arrTables.GetSize(); }
  const CZVDTLableRecord& GetRecord(int i) const { return m_records[i]; }
  int GetJoinedCount() const { return m_nJoined; }

 private:
  // Fills the next slot; null when all 800 are used.
  CZVDTLableRecord* Fill(const CZVDBID* tile, int styleID, const uint16_t* name, CZVDBGeoObj* piece);
  void AddToTable(CZVDTLableRecord* r);

  _zenmo_vi::CVArray<CZVDTLableTable> m_arrTables;
  CZVDTLableRecord m_records[kLableRecordSlots];
  int32_t m_nUsed;
  CZVDBGeoMArcLable* m_pJoined;
  int m_nJoined;
};

// The level bit of a tile's layer, as the entity's level filter takes it.
unsigned LableLevelBit(const CZVDBID& id, const CZVDBGeoLayer* layer);

}  // namespace _zenmo_framework
