// A scripted data facade for the traffic layer's tests: Query answers the
// stored ids (request flag 1) or every id (flag 0) and records the flag and
// the "bForceReq" option; GetEntities gives a set for an id with data (its
// number of line layers), an empty set for an id marked empty, and null
// otherwise.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/traffic/TrafficLayer.h"
#include "mapkit/engine/traffic/ZVDEDataITS.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "testing/mapframe/mapframe.h"

namespace traffic_layer_support {

using namespace _zenmo_framework;

inline CZVDBID TrafficTile(int x, int y = 0, int level = 15) {
  CZVDBID id;
  id.m_nDataType = 16;
  id.m_cRowMinLevel = static_cast<int8_t>(level);
  id.m_cDataLevel = 18;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  id.m_nGridX = x;
  id.m_nGridY = y;
  id.m_rectBound = CVRect(x * 16384, (y + 1) * 16384, (x + 1) * 16384, y * 16384);
  return id;
}

struct QueryCall {
  int requestFlag;
  int force;  // -1 without options
};

class ScriptedFacade : public mapframe::EmptyFacade {
 public:
  int queryResult = 1;
  std::vector<CZVDBID> all;     // flag 0
  std::vector<CZVDBID> stored;  // flag 1
  std::map<int, int> layers;    // grid x -> line layers of its entity
  std::map<int, bool> empty;    // grid x -> an empty set
  std::vector<QueryCall> queries;
  std::vector<int> entityCalls;  // grid x of each GetEntities
  IVZVDBaseInterface* traffic = nullptr;

  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int Query(int type, int, const tagMapQuadrangle*, CZVDBIDArray* out, int requestFlag, CVBundle* extra,
            int) override {
    if (type != 16) return 0;
    queries.push_back({requestFlag, extra ? extra->GetBool(CVString("bForceReq")) : -1});
    if (!queryResult) return 0;
    for (const CZVDBID& id : requestFlag ? stored : all) out->Add(id);
    return 1;
  }
  CZVDBEntiySet* GetEntities(int type, CZVDBID* ids, int count) override {
    if (type != 16 || count != 1) return nullptr;
    entityCalls.push_back(ids[0].m_nGridX);
    set.Release();
    owned.clear();
    if (empty.count(ids[0].m_nGridX)) return &set;
    auto it = layers.find(ids[0].m_nGridX);
    if (it == layers.end()) return nullptr;
    auto e = std::make_unique<CZVDBEntiy>();
    e->SetID(ids[0]);
    for (int i = 0; i < it->second; ++i) {
      CZVDBGeoLayer line;
      line.m_nType = 4;
      e->AddLayer(line);
    }
    set.AddEntity(e.get());
    owned.push_back(std::move(e));
    return &set;
  }
  IVZVDBaseInterface* GetTrafficEngine() override { return traffic; }

  CZVDBEntiySet set;
  std::vector<std::unique_ptr<CZVDBEntiy>> owned;
};

inline CMapStatus StatusAt(float level, int cx = 16384 * 3, int cy = 16384) {
  CMapStatus s;
  s.fLevel = level;
  s.ptCenter.x = cx;
  s.ptCenter.y = cy;
  s.mapRound = tagMapQuadrangle::FromRect(CVRect(cx - 40000, cy + 40000, cx + 40000, cy - 40000));
  return s;
}

}  // namespace traffic_layer_support
