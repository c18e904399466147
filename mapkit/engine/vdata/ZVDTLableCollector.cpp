/*
 * Gathers the arcs of road labels tile by tile, links those that continue each other and merges
 * the chains into single label objects. The two Collect methods pick labels by the tile's level
 * bit, give each arc a record slot and file it in the table of its style, where Add links it to
 * earlier records. Build then walks the chains from their heads. Records hold bare pointers to the
 * tile id, the label text and the arc, so all three must stay alive until Build is done.
 */
#include "mapkit/engine/vdata/ZVDTLableCollector.h"

#include <cmath>
#include <new>
#include <vector>

namespace _zenmo_framework {

// Two nulls count as equal, a null and a name do not. A text may fill all kLabelTextUnits units
// without a closing zero, which is why running out of the loop means equal.
bool SameLableName(const uint16_t* a, const uint16_t* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  for (int i = 0; i < kLabelTextUnits; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// ---- record ----

int CZVDTLableRecord::ComputeEnds() {
  // Only success is remembered; a record that fails below is tried again at the next call.
  if (m_bEndsComputed) return 1;
  if (!m_pPiece || !m_pTile) return 0;
  const CZVDBID& id = *m_pTile;
  // Brings local coordinates to the scale of level 18, so ends from different tiles can be
  // compared. At data level 16 the scale is 4: a local x of 10 in a tile whose left is 1000
  // becomes 1040.
  const float scale = std::pow(2.0f, static_cast<float>(18 - id.m_cDataLevel));
  const float left = static_cast<float>(id.m_rectBound.left);
  const float bottom = static_cast<float>(id.m_rectBound.bottom);
  float sx, sy, ex, ey;
  auto* line = dynamic_cast<CZVDBGeoBArc*>(m_pPiece);
  auto* line3 = dynamic_cast<CZVDBGeoBArc3D*>(m_pPiece);
  // When the arc has m_pPoints3D, those win over m_pPoints and are used as they are, without the
  // unsigned reading below.
  if (line && line->m_pPoints3D) {
    if (line->m_nPointCount < 2) return 0;
    const auto& a = line->m_pPoints3D[0];
    const auto& b = line->m_pPoints3D[line->m_nPointCount - 1];
    sx = a.x, sy = a.y, ex = b.x, ey = b.y;
  } else {
    const _VPointS3* pts = line ? line->m_pPoints : (line3 ? line3->m_pPoints : nullptr);
    const int n = line ? line->m_nPointCount : (line3 ? line3->m_nPointCount : 0);
    if (!pts || n < 2) return 0;
    // Read as unsigned 16-bit values, so a stored -1 counts as 65535 and not as a point left of or
    // below the tile.
    sx = static_cast<uint16_t>(pts[0].x), sy = static_cast<uint16_t>(pts[0].y);
    ex = static_cast<uint16_t>(pts[n - 1].x), ey = static_cast<uint16_t>(pts[n - 1].y);
  }
  // Truncated toward zero like an int cast, in 64 bits so no value wraps.
  auto cut = [](float v) -> int64_t {
    if (!std::isfinite(v)) return 0;
    // Casting a float outside the int64 range is undefined in C++. The limit lies just under 2^63,
    // so larger values are pinned before the cast.
    if (v >= 9.2e18f) return INT64_MAX;
    if (v <= -9.2e18f) return INT64_MIN;
    return static_cast<int64_t>(v);
  };
  m_nStartX = cut(left + sx * scale);
  m_nStartY = cut(bottom + sy * scale);
  m_nEndX = cut(left + ex * scale);
  m_nEndY = cut(bottom + ey * scale);
  m_bEndsComputed = 1;
  return 1;
}

CZVDTLablePoint CZVDTLableRecord::GetStart() {
  ComputeEnds();
  return {m_nStartX, m_nStartY};
}

CZVDTLablePoint CZVDTLableRecord::GetEnd() {
  ComputeEnds();
  return {m_nEndX, m_nEndY};
}

// ---- table ----

CZVDTLableTable::CZVDTLableTable() : m_nKey(0) { m_arrRecords.SetSize(0, 16); }

CZVDTLableTable::CZVDTLableTable(const CZVDTLableTable& o) : m_nKey(0) {
  m_arrRecords.SetSize(0, 16);
  *this = o;
}

// Copies the record pointers, not the records. Both tables then refer to the same slots, and chain
// links survive because they live in the records.
CZVDTLableTable& CZVDTLableTable::operator=(const CZVDTLableTable& o) {
  if (this == &o) return *this;
  m_nKey = o.m_nKey;
  m_arrRecords.RemoveAll();
  for (int i = 0; i < o.m_arrRecords.GetSize(); ++i) m_arrRecords.Add(o.m_arrRecords[i]);
  return *this;
}

void CZVDTLableTable::Release() {
  m_nKey = 0;
  m_arrRecords.RemoveAll();
}

// Links r only where one piece's end is exactly the other's start, so direction counts: with q
// from A to B and r from B to C, q->m_pNext becomes r. The scan goes on after such a link, since
// r's other side may still find a partner. A side that is already taken is never relinked, so at a
// fork the first match keeps it.
int CZVDTLableTable::Add(CZVDTLableRecord* r) {
  if (!r) return 0;
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    CZVDTLableRecord* q = m_arrRecords[i];
    if (!q || !SameLableName(q->m_pName, r->m_pName)) continue;
    bool linkedBefore = false;
    if (!q->m_pPrev && !r->m_pNext && q->GetStart() == r->GetEnd()) {
      r->m_pNext = q;
      q->m_pPrev = r;
      linkedBefore = true;
    }
    if (!q->m_pNext && !r->m_pPrev && q->GetEnd() == r->GetStart()) {
      // Two pieces never form a loop of two.
      if (linkedBefore) break;
      q->m_pNext = r;
      r->m_pPrev = q;
    }
  }
  m_arrRecords.Add(r);
  return 1;
}

// ---- collector ----

unsigned LableLevelBit(const CZVDBID& id, const CZVDBGeoLayer* layer) {
  const int r = id.m_cRowMinLevel, v = id.m_cLevel;
  // With r 17 and v 19 the shift is 5 and the bit 0x20; v equal to r gives 0x80. With v one below
  // r the shift is 8, the mask leaves 0 and no label passes the filter.
  unsigned bit = (1u << ((r - v + 7) & 31)) & 0xFFu;
  if (v < 20 || !layer) return bit;
  for (int k = 0; k < layer->m_arrSets.GetSize(); ++k) {
    const CZVDBGeoObjSet* s = layer->m_arrSets[k];
    for (int o = 0; s && o < s->m_arrObjs.GetSize(); ++o)
      if (s->m_arrObjs[o] && (s->m_arrObjs[o]->m_cLevelMask & bit)) return bit;
  }
  // From level 20 on, a layer with no object for the computed bit falls back to the bit of level
  // 19, as r - 19 + 7 is r - 12.
  return (1u << ((r - 12) & 31)) & 0xFFu;
}

CZVDTLableCollector::CZVDTLableCollector() : m_nUsed(0), m_pJoined(nullptr), m_nJoined(0) {
  m_arrTables.SetSize(0, 16);
}

CZVDTLableCollector::~CZVDTLableCollector() { Release(); }

void CZVDTLableCollector::Release() {
  m_arrTables.RemoveAll();
  if (m_nUsed > 0) {
    for (auto& r : m_records) r = CZVDTLableRecord();
    m_nUsed = 0;
  }
  // The collector owns this array although Build passes addresses of its elements to the entity's
  // layer; those addresses end here.
  delete[] m_pJoined;
  m_pJoined = nullptr;
  m_nJoined = 0;
}

// Does not advance m_nUsed: the slot counts as taken only after AddToTable, so a filled record
// must be filed before the next Fill or it is overwritten.
CZVDTLableRecord* CZVDTLableCollector::Fill(const CZVDBID* tile, int styleID, const uint16_t* name,
                                            CZVDBGeoObj* piece) {
  if (m_nUsed >= kLableRecordSlots) return nullptr;
  CZVDTLableRecord& r = m_records[m_nUsed];
  r = CZVDTLableRecord();
  r.m_pTile = tile;
  r.m_nStyleID = styleID;
  r.m_pName = name;
  r.m_pPiece = piece;
  return &r;
}

// One table per style keeps pieces of different styles from being linked, even when their names
// and ends agree.
void CZVDTLableCollector::AddToTable(CZVDTLableRecord* r) {
  for (int i = 0; i < m_arrTables.GetSize(); ++i) {
    if (m_arrTables[i].m_nKey == r->m_nStyleID) {
      m_arrTables[i].Add(r);
      ++m_nUsed;
      return;
    }
  }
  CZVDTLableTable t;
  t.m_nKey = r->m_nStyleID;
  t.Add(r);
  m_arrTables.Add(t);
  ++m_nUsed;
}

int CZVDTLableCollector::CollectRoadLabels(const CZVDBID* tile, const CZVDBGeoLayer* layer) {
  if (!tile || !layer) return m_arrTables.GetSize() > 0 ? 1 : 0;
  const unsigned bit = LableLevelBit(*tile, layer);
  for (int k = 0; k < layer->m_arrSets.GetSize(); ++k) {
    const CZVDBGeoObjSet* set = layer->m_arrSets[k];
    if (!set) continue;
    for (int o = 0; o < set->m_arrObjs.GetSize(); ++o) {
      auto* label = dynamic_cast<CZVDBGeoBArcLable*>(set->m_arrObjs[o]);
      if (!label || !(label->m_cLevelMask & bit)) continue;
      for (int a = 0; a < label->m_arrArcs.GetSize(); ++a) {
        CZVDBGeoBArc* line = label->m_arrArcs[a];
        CZVDTLableRecord* r = Fill(tile, set->m_nStyleID, label->m_szText, line);
        // With all slots used, collecting stops early but still returns 1, so Build can work with
        // the pieces gathered so far.
        if (!r) return 1;
        if (label->m_bHasPositions) {
          if (line) {
            // Changes the tile's own arc, although the layer is const. Build later reads this
            // value, cut to 16 bits, from the arc at the head of a chain.
            line->m_nLabelValue = static_cast<uint16_t>(label->m_nPriority);
            line->m_arrLabelPos.RemoveAll();
            // Counted first, so the line's list is sized once.
            const RoadLabPosArray& from = label->m_arrLabelPos;
            int kept = 0;
            for (int p = 0; p < from.GetSize(); ++p)
              if (from[p].nLevelMask & static_cast<int>(bit)) ++kept;
            if (line->m_arrLabelPos.SetSize(kept)) {
              int w = 0;
              // Matching positions are stored in reverse: from 0, 1, 2 with 1 masked out, the arc
              // gets 2, 0.
              for (int p = from.GetSize() - 1; p >= 0; --p)
                if (from[p].nLevelMask & static_cast<int>(bit)) line->m_arrLabelPos[w++] = from[p];
            }
          }
        } else {
          // The flag is shared, so a single label without positions turns position handling off
          // for all chains in Build.
          RoadLabelPositionsEnabled = 0;
        }
        AddToTable(r);
      }
    }
  }
  return m_arrTables.GetSize() > 0 ? 1 : 0;
}

// Works like CollectRoadLabels, but neither changes the arcs nor touches
// RoadLabelPositionsEnabled.
int CZVDTLableCollector::CollectRoadLabels3D(const CZVDBID* tile, const CZVDBGeoLayer* layer) {
  if (!tile || !layer) return m_arrTables.GetSize() > 0 ? 1 : 0;
  const unsigned bit = LableLevelBit(*tile, layer);
  for (int k = 0; k < layer->m_arrSets.GetSize(); ++k) {
    const CZVDBGeoObjSet* set = layer->m_arrSets[k];
    if (!set) continue;
    for (int o = 0; o < set->m_arrObjs.GetSize(); ++o) {
      auto* label = dynamic_cast<CZVDBGeoBArc3DLable*>(set->m_arrObjs[o]);
      if (!label || !(label->m_cLevelMask & bit)) continue;
      for (int a = 0; a < label->m_arrArcs.GetSize(); ++a) {
        CZVDTLableRecord* r = Fill(tile, set->m_nStyleID, label->m_szText, label->m_arrArcs[a]);
        if (!r) return 1;
        AddToTable(r);
      }
    }
  }
  return m_arrTables.GetSize() > 0 ? 1 : 0;
}

int CZVDTLableCollector::Build(CZVDBEntiy& entity, CVBuffer* scratch) {
  const CZVDBID& id = entity.GetID();
  // Level 15 with data level 17 gives t 4 and t2 16, the simplification tolerance. Equal levels
  // give 1 and a level deeper than the data gives 0; both skip simplification below.
  const int t = static_cast<int>(1.0f / std::pow(2.0f, static_cast<float>(id.m_cLevel - id.m_cDataLevel)));
  const int64_t t2 = static_cast<int64_t>(t) * t;
  CZVDBGeoLayer empty;
  empty.m_nType = kGeoJoinedLabel;
  if (!entity.AddLayer(empty)) return 0;
  // Layer 0 gets the labels, so the entity must come in without layers for this to be the one just
  // added.
  CZVDBGeoLayer* layer = entity.GetLayers().GetSize() > 0 ? entity.GetLayers()[0] : nullptr;
  if (!layer) return 0;

  // Counted first so the array is allocated once and its element addresses stay put. The main loop
  // uses the same head test, which keeps next within the array.
  int heads = 0;
  for (int i = 0; i < m_arrTables.GetSize(); ++i)
    for (int k = 0; k < m_arrTables[i].m_arrRecords.GetSize(); ++k)
      if (m_arrTables[i].m_arrRecords[k] && !m_arrTables[i].m_arrRecords[k]->m_pPrev) ++heads;
  if (heads == 0) return 0;
  delete[] m_pJoined;
  m_nJoined = 0;
  m_pJoined = new (std::nothrow) CZVDBGeoMArcLable[heads];
  if (!m_pJoined) return 0;
  m_nJoined = heads;

  // A level gap of 16 makes t 65536 and t2 2^32, more than the int tolerance can hold.
  const int tol = t2 > INT32_MAX ? INT32_MAX : static_cast<int>(t2);
  int next = 0;
  std::vector<int> kept;
  for (int i = 0; i < m_arrTables.GetSize(); ++i) {
    const CZVDTLableTable& table = m_arrTables[i];
    for (int k = 0; k < table.m_arrRecords.GetSize(); ++k) {
      CZVDTLableRecord* head = table.m_arrRecords[k];
      if (!head || head->m_pPrev) continue;
      CZVDBGeoMArcLable& j = m_pJoined[next++];
      j.Clear();
      if (head->m_pName) j.SetText(head->m_pName, 46);
      if (RoadLabelPositionsEnabled) {
        auto* line = dynamic_cast<CZVDBGeoBArc*>(head->m_pPiece);
        j.m_nLabelValue = line ? line->m_nLabelValue : 0;
        j.m_nStyleKey = table.m_nKey;
      }
      j.AddArc(head->m_pTile, head->m_pPiece);
      int followers = 0;
      // Pieces past the limit are left out altogether: they have an m_pPrev, so they do not start
      // a label of their own.
      for (CZVDTLableRecord* r = head->m_pNext; r && r != head && followers < kLableChainFollowers;
           r = r->m_pNext, ++followers)
        j.AddArc(r->m_pTile, r->m_pPiece);
      // A chain without any label position is not attached; its array element simply stays unused.
      if (RoadLabelPositionsEnabled && j.m_arrLabelPos.GetSize() == 0) continue;
      j.Build();
      if (RoadLabelPositionsEnabled) {
        const int n = j.GetPointCount();
        const uint32_t* pts = j.GetPoints();
        try {
          kept.assign(static_cast<size_t>(j.m_arrLabelPos.GetSize()), 0);
        } catch (const std::bad_alloc&) {
          return 0;
        }
        // Must run before simplification, while nJoinIndex still matches the point list. Points
        // take three values each, so index 2 reads pts[6] and pts[7]; a position with an index out
        // of range keeps its own x and y.
        for (int p = 0; p < j.m_arrLabelPos.GetSize(); ++p) {
          RoadLabPos& pos = j.m_arrLabelPos[p];
          if (pts && pos.nJoinIndex >= 0 && pos.nJoinIndex < n) {
            pos.x = static_cast<int32_t>(pts[3 * pos.nJoinIndex]);
            pos.y = static_cast<int32_t>(pts[3 * pos.nJoinIndex + 1]);
          }
          kept[static_cast<size_t>(p)] = pos.nJoinIndex;
        }
        if (t2 >= 2) j.SimplifyKeeping(tol, scratch, kept.data(), static_cast<int>(kept.size()));
      } else if (t2 >= 2) {
        j.SimplifyKeeping(tol, scratch, nullptr, 0);
      }
      layer->AttachObject(kGeoJoinedLabel, table.m_nKey, &j);
    }
  }
  return 1;
}

}  // namespace _zenmo_framework
