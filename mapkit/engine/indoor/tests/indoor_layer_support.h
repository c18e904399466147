// Stand-ins of the indoor layers' tests: a data facade that lists indoor
// unit ids, gives entity sets of region layers and label sets, and answers
// the indoor engine's actions from building descriptions; a recorder of the
// bus messages 50 and 65289; unit ids and statuses.
#pragma once

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/engine/indoor/PoiIndoorMarkLayer.h"
#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/mapframe/mapframe.h"

namespace indoor_layer_support {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;

inline std::string Utf8(const CVString& s) { return TableStyle::Utf8(s); }

// A level-19 unit of a building and floor, one 1024-unit cell wide at grid x.
inline CZVDBID Unit(const std::string& building, const std::string& floor, int gx, int level = 19) {
  CZVDBID id;
  id.m_nDataType = kIndoorDataEngineType;
  id.m_cDataLevel = 18;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  id.m_cDrawLevel = static_cast<int8_t>(level);
  id.m_nGridX = gx;
  id.m_strUnitID = CVString(building.c_str());
  id.m_strFloor = CVString(floor.c_str());
  id.m_rectBound = CVRect(gx * 1024, 1024, (gx + 1) * 1024, 0);
  return id;
}

struct Building {
  double cx = 0, cy = 0;
  std::vector<_zenmo_vi::_VDPoint> outline;
  std::vector<std::string> floors;
  std::vector<int> flags;
  std::string current;
  int type = 0;
};

// A square building of half side r around (cx, cy).
inline Building Square(double cx, double cy, double r) {
  Building b;
  b.cx = cx;
  b.cy = cy;
  b.outline = {{cx - r, cy - r}, {cx + r, cy - r}, {cx + r, cy + r}, {cx - r, cy + r}};
  b.floors = {"F1", "F2"};
  b.flags = {0, 0};
  b.current = "F1";
  return b;
}

class IndoorFacade : public mapframe::EmptyFacade {
 public:
  int queryResult = 1;
  std::vector<CZVDBID> ids;
  std::vector<int> queryFlags;
  std::vector<int> queryLevels;
  // GetEntities: unit id -> region layers of its entity; absent: no data.
  std::map<std::string, int> regionLayers;
  std::vector<std::string> entityCalls;
  std::map<std::string, Building> buildings;
  int answer642 = 0;
  std::vector<std::pair<std::string, std::string>> floorSwitches;
  int changed663 = 0;
  // GetData: the label set handed out (null: none).
  CZVDBEntiySet* labels = nullptr;
  int getDataCalls = 0;

  int Query(int type, int level, const tagMapQuadrangle*, CZVDBIDArray* out, int flag, CVBundle*, int) override {
    std::lock_guard<std::recursive_mutex> g(mu);
    if (type != kIndoorDataEngineType) return 0;
    queryFlags.push_back(flag);
    queryLevels.push_back(level);
    if (!queryResult) return 0;
    for (const CZVDBID& id : ids) out->Add(id);
    return 1;
  }
  CZVDBEntiySet* GetEntities(int type, CZVDBID* id, int count) override {
    std::lock_guard<std::recursive_mutex> g(mu);
    if (type != kIndoorDataEngineType || count != 1) return nullptr;
    const std::string unit = Utf8(id->m_strUnitID) + "/" + std::to_string(id->m_nGridX);
    entityCalls.push_back(unit);
    auto it = regionLayers.find(unit);
    if (it == regionLayers.end()) return nullptr;
    set.Release();
    owned.clear();
    auto e = std::make_unique<CZVDBEntiy>();
    e->SetID(*id);
    for (int i = 0; i < it->second; ++i) {
      CZVDBGeoLayer regions;
      regions.m_nType = 7;
      e->AddLayer(regions);
    }
    set.AddEntity(e.get());
    owned.push_back(std::move(e));
    return &set;
  }
  CZVDBEntiySet* GetData(int type, int, const tagMapQuadrangle*, int kind, CVBundle*) override {
    std::lock_guard<std::recursive_mutex> g(mu);
    if (type != kIndoorDataEngineType || kind != 0) return nullptr;
    ++getDataCalls;
    return labels;
  }
  int OnCommand(int action, void* arg, void*) override {
    std::lock_guard<std::recursive_mutex> g(mu);
    auto* des = static_cast<CZVDEBaseIDRDes*>(arg);
    if (action == 663) {
      ++changed663;
      return 0;
    }
    if (action == 642) {
      floorSwitches.emplace_back(Utf8(des->m_strBuildingID), Utf8(des->m_strCurrentFloor));
      return answer642;
    }
    if (action != 643 || !des) return 0;
    auto it = buildings.find(Utf8(des->m_strBuildingID));
    if (it == buildings.end()) return -1;
    const Building& b = it->second;
    des->m_dX = b.cx;
    des->m_dY = b.cy;
    des->m_nIndoorType = static_cast<int16_t>(b.type);
    des->m_strCurrentFloor = CVString(b.current.c_str());
    des->m_arrOutline.RemoveAll();
    for (const auto& p : b.outline) {
      _zenmo_vi::_VDPoint q = p;
      des->m_arrOutline.Add(q);
    }
    des->m_arrFloorNames.RemoveAll();
    des->m_arrFloorOutlines.RemoveAll();
    for (size_t i = 0; i < b.floors.size(); ++i) {
      CVString name(b.floors[i].c_str());
      des->m_arrFloorNames.Add(name);
      CIDRFloorOutline floor;
      floor.m_strName = name;
      floor.m_nAttribute = static_cast<int16_t>(i < b.flags.size() ? b.flags[i] : 0);
      des->m_arrFloorOutlines.Add(floor);
    }
    return 0;
  }

  CZVDBEntiySet set;
  std::vector<std::unique_ptr<CZVDBEntiy>> owned;
  // The layers call from the data thread and the caller's thread.
  std::recursive_mutex mu;
};

// Bus messages 50 and 65289 as (id, code, sender), after a pump of the main
// queue.
class BusLog : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  struct Message {
    unsigned id;
    int code;
    void* sender;
  };
  BusLog() {
    _zenmo_vi::CVMsg::GlobalInit();
    _zenmo_vi::CVMsg::AttachMsgObserver(kIndoorFocusMessage, this);
    _zenmo_vi::CVMsg::AttachMsgObserver(kEngineDataMessage, this);
  }
  ~BusLog() override {
    _zenmo_vi::CVMsg::DetachMsgObserver(kIndoorFocusMessage, this);
    _zenmo_vi::CVMsg::DetachMsgObserver(kEngineDataMessage, this);
  }
  int Update(void* ptr, unsigned msgId, int wParam, long) override {
    seen.push_back({msgId, wParam, ptr});
    return 0;
  }
  // Runs the main queue and hands over what arrived.
  std::vector<Message> Take() {
    plat::dispatch::RunUntilIdle();
    std::vector<Message> out;
    out.swap(seen);
    return out;
  }
  // The codes of one message id, in order.
  std::vector<int> Codes(unsigned id) {
    std::vector<int> out;
    for (const Message& m : Take())
      if (m.id == id) out.push_back(m.code);
    return out;
  }

  std::vector<Message> seen;
};

inline CMapStatus StatusAt(float level, double cx, double cy, float overlook = 0) {
  CMapStatus s;
  s.fLevel = level;
  s.fOverlooking = overlook;
  s.ptCenter.x = cx;
  s.ptCenter.y = cy;
  s.mapRound = tagMapQuadrangle::FromRect(CVRect(static_cast<int>(cx) - 4000, static_cast<int>(cy) + 4000,
                                                 static_cast<int>(cx) + 4000, static_cast<int>(cy) - 4000));
  s.winRound = CVRect(0, 0, 1000, 1000);
  return s;
}

// A layer whose update reason the test sets.
template <class L>
class Scripted : public L {
 public:
  int GetUpdateReason(const CMapStatus& status) override {
    L::GetUpdateReason(status);  // keeps the status for picking
    return reason;
  }
  int reason = 0;
};

}  // namespace indoor_layer_support
