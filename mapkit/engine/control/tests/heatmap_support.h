// A scripted data query facade for the heat-map layer: Query answers the
// scripted tile ids, GetEntities the scripted entity sets, command 115 is
// kept as the configuration would keep it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "testing/mapframe/mapframe.h"

namespace heatmap_support {

using namespace _zenmo_framework;

// A heat-map tile id: 256 map units at level 18 per unit of x and y.
inline CZVDBID HeatTile(int x, int y, int level = 18, int side = 256) {
  CZVDBID id;
  id.m_nDataType = 0x1000001;
  id.m_cLevel = id.m_cDataLevel = id.m_cDrawLevel = id.m_cAskedLevel = static_cast<int8_t>(level);
  id.m_nGridX = x;
  id.m_nGridY = y;
  id.m_rectBound = CVRect(x * side, (y + 1) * side, (x + 1) * side, y * side);
  return id;
}

// An entity of one image layer holding one image (or none with w 0).
inline CZVDBEntiy* HeatEntity(const CZVDBID& id, int status, int w, int h, int ox, int oy, uint32_t rgba) {
  auto* e = new CZVDBEntiy;
  e->SetID(id);
  if (w > 0) {
    peer_mapdata::TileObject img;
    img.imageWidth = w;
    img.imageHeight = h;
    img.valueA = ox;
    img.valueB = oy;
    for (int i = 0; i < w * h; ++i)
      for (int b = 0; b < 4; ++b) img.rgba.push_back(static_cast<uint8_t>(rgba >> (8 * b)));
    peer_mapdata::TileDesc t;
    peer_mapdata::TileLayer layer;
    layer.type = 9;
    layer.sets.push_back(peer_mapdata::TileSet{600, {img}, {}, {}});
    t.layers.push_back(layer);
    grid_draw_support::ReadTile(*e, t, id);
  }
  e->m_nStatus = status;
  return e;
}

class ScriptedFacade : public mapframe::EmptyFacade {
 public:
  struct QueryCall {
    int level, requestMissing;
  };
  ~ScriptedFacade() override {
    for (auto& [k, s] : m_sets) delete s;
    for (CZVDBEntiy* e : m_entities) delete e;
    _zenmo_vi::CVMem::Deallocate(m_emptyImage);
  }
  // Query answers these ids.
  void SetView(const std::vector<CZVDBID>& ids) {
    std::lock_guard<std::mutex> g(m_mu);
    m_view = ids;
  }
  // GetEntities answers for the id from now on (the set owns the entity).
  void Answer(const CZVDBID& id, CZVDBEntiy* entity) {
    std::lock_guard<std::mutex> g(m_mu);
    auto* set = new CZVDBEntiySet;
    if (entity) set->AddEntity(entity);
    if (entity) m_entities.push_back(entity);
    delete m_sets[Key(id)];
    m_sets[Key(id)] = set;
  }
  void SetQueryFails(bool fails) { m_fail = fails; }
  std::vector<QueryCall> Queries() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_queries;
  }
  int EntityCalls() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_entityCalls;
  }
  int EmptyImageCalls() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_emptyCalls;
  }
  int EmptyImageLength() {
    std::lock_guard<std::mutex> g(m_mu);
    return m_emptyLength;
  }

  int Query(int type, int level, const tagMapQuadrangle*, CZVDBIDArray* out, int requestMissing, CVBundle*,
            int) override {
    std::lock_guard<std::mutex> g(m_mu);
    m_queries.push_back({level, requestMissing});
    if (m_fail || type != 0x1000001) return 0;
    for (const CZVDBID& id : m_view) out->Add(id);
    return 1;
  }
  CZVDBEntiySet* GetEntities(int type, CZVDBID* ids, int count) override {
    std::lock_guard<std::mutex> g(m_mu);
    ++m_entityCalls;
    if (type != 0x1000001 || count != 1) return nullptr;
    auto it = m_sets.find(Key(ids[0]));
    return it == m_sets.end() ? nullptr : it->second;
  }
  int OnCommand(int action, void* arg, void*) override {
    if (action != kDataCfgSetHeatMapData || !arg) return 0;
    std::lock_guard<std::mutex> g(m_mu);
    auto* block = static_cast<tagZVDEDataBlock*>(arg);
    _zenmo_vi::CVMem::Deallocate(m_emptyImage);
    m_emptyImage = block->pData;
    m_emptyLength = block->nLength;
    ++m_emptyCalls;
    return 1;
  }

 private:
  static std::string Key(const CZVDBID& id) {
    return std::to_string(id.m_cDataLevel) + "_" + std::to_string(id.m_nGridX) + "_" + std::to_string(id.m_nGridY);
  }
  std::mutex m_mu;
  std::vector<CZVDBID> m_view;
  std::map<std::string, CZVDBEntiySet*> m_sets;
  std::vector<CZVDBEntiy*> m_entities;
  std::vector<QueryCall> m_queries;
  bool m_fail = false;
  int m_entityCalls = 0;
  int m_emptyCalls = 0;
  int m_emptyLength = 0;
  void* m_emptyImage = nullptr;
};

// The table style with an empty heat-map image of four bytes.
class HeatStyle : public grid_draw_support::TableStyle {
 public:
  bool GetEmptyHeatMapImage(uint8_t** bytes, int* length) override {
    *bytes = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(4, __FILE__, __LINE__));
    std::memcpy(*bytes, "heat", 4);
    *length = 4;
    return true;
  }
};

}  // namespace heatmap_support
