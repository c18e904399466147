// The heat-map data engine (DataEngineType 0x1000001): the heat-map tiles of
// a view on the satellite grid with a level table of its own, requests for
// the missing and expired ones, coarser stand-ins, and the decoded image
// entity of a tile; with its dataset and its locked memory cache.
#pragma once

#include <memory>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDHDataTMP.h"

namespace _zenmo_framework {

// Levels 17 to 20 share row 0's 512-unit cells; rows 1 to 14 are levels
// 16 down to 3.
constexpr int kHeatMapLevelRows = 15;
extern const tagDomLevelRow kHeatMapLevelTable[kHeatMapLevelRows];

// The heat-map tiles of a rectangle at a level, rowOffset rows coarser.
int CalcHeatMapTileIDs(int level, const CVRect* rect, CZVDBIDArray* outIds, int rowOffset);

class CZVDHDataset : public CZVDEImageDataset<CZVDHDataTMP, CZVDHCache> {
 public:
  int OnCommand(int action, void* arg, void* out);
  int IsTileReady(const CZVDBID* id);
  // Fills the identifier from the store when the tile is there; the entity
  // (shared with the memory cache) only with wantImage or from the cache.
  CZVDBEntiyPtr GetTileData(CZVDBID* id, int* found, int* expired, int wantImage);
};

class CZVDEDataHEM : public CZVDEImageEngine<CZVDHDataset> {
 public:
  CZVDEDataHEM();
  ~CZVDEDataHEM() override;

  int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
            CVBundle* extra) override;
  int OnCommand(int action, void* arg, void* out) override;

  const CZVDBIDArray& GetLastIds() const { return m_last.Ids(); }

 private:
  // The set holds the cache's own entities; the engine keeps them alive
  // until its next entity call, also when the cache drops them.
  void ReleaseResult() override;
  void AddTileEntity(CZVDBID& id) override;

  std::vector<CZVDBEntiyPtr> m_held;  // what the result set points into
};

}  // namespace _zenmo_framework
