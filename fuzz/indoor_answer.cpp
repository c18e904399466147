// Answers of the indoor unit and description services: the input after a
// 3-byte head (the requested count 1-256 in the first two bytes, the chunk
// length in the third) is fed in chunks to both stores' answer handling
// (memory-only stores without a client, so no request leaves), then every
// lookup runs over the asked identifiers; then the input is stored as a
// unit record, a block list and a description and read back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/indoor/ZVDEDataIDRTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRDesTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "platform/settings/sandbox.h"
#include "testing/peers/mapdata/indoor_writer.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

// A store whose client went back to the pool: requests count as sent.
template <class Store>
struct NoClient : Store {
  NoClient() {
    if (this->m_pClient && this->m_pPool) this->m_pPool->ReleaseClient(this->m_pClient);
    this->m_pClient = nullptr;
  }
};

CZVDBID CellAt(int32_t x, int32_t y) {
  const CVRect box(x, y + 1, x + 1, y);
  CZVDBIDArray ids;
  CalcIndoorTileIDs(19, &box, &ids, 0, 0);
  return ids.GetSize() ? ids[0] : CZVDBID();
}

struct World {
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEIDRCache unitCache, desCache;
  std::unique_ptr<NoClient<CZVDEDataIDRTMP>> units;
  std::unique_ptr<NoClient<CZVDEIDRDesTMP>> descriptions;
  // In the order the seeds' answers name them (asked last first).
  std::vector<CZVDBID> unitIds;
  CZVDBIDArray buildingIds;
  World() {
    CVComRegistry::Init();
    cfg.m_version.m_local.didr = 7;
    unitCache.Init(8);
    desCache.Init(8);
    const std::string root = plat::sandbox::Root() + "/fuzz_indoor_answer/";
    const CVString r(root.c_str());
    units = std::make_unique<NoClient<CZVDEDataIDRTMP>>();
    descriptions = std::make_unique<NoClient<CZVDEIDRDesTMP>>();
    units->Init(r, r, &cfg, &work, &unitCache, 300, 2000, 0);
    descriptions->Init(r, r, &cfg, &work, &desCache, 300, 2000, 0);
    const peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(1);
    for (const auto& b : city.buildings) {
      for (const std::string& f : b.floors) {
        CZVDBID id = CellAt(b.x, b.y);
        id.m_strUnitID = b.id.c_str();
        id.m_strFloor = f.c_str();
        unitIds.push_back(id);
      }
      CZVDBID block = CellAt(b.x, b.y);
      block.m_strUnitID = "00000000000000000000";
      unitIds.push_back(block);
      buildingIds.Add(CZVDBID());
      buildingIds[buildingIds.GetSize() - 1].m_strUnitID = b.id.c_str();
    }
    for (int i = 0; unitIds.size() < 256; ++i) {
      CZVDBID id = CellAt(1000000 + 1024 * i, 2000000);
      id.m_strUnitID = "11111111111111111111";
      id.m_strFloor = "F1";
      unitIds.push_back(id);
    }
    for (int i = 0; buildingIds.GetSize() < 256; ++i) {
      CZVDBID id;
      CVString text;
      text.Format(_zenmo_vi::VStr16(u"9%019d"), i);
      id.m_strUnitID = text;
      buildingIds.Add(id);
    }
  }
};

void FeedAll(CZVDEIDRTempStore& s, const uint8_t* data, size_t size, size_t chunk) {
  vm::tagHttpEventExtra extra{0, 0, s.GetRequestId()};
  for (size_t at = 0; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    s.Update(nullptr, vm::kHttpData, const_cast<uint8_t*>(data + at), static_cast<int>(n), &extra);
  }
  s.Update(nullptr, vm::kHttpFinished, nullptr, 0, &extra);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  static World w;
  const int pending = 1 + ((data[0] | data[1] << 8) % 256);
  const size_t chunk = 1 + data[2];
  const uint8_t* answer = data + 3;
  const size_t length = size - 3;
  w.units->Clear();
  w.descriptions->Clear();

  std::vector<CZVDBID> asked(w.unitIds.begin(), w.unitIds.begin() + pending);
  std::vector<CZVDBID*> ptrs;
  for (auto& id : asked) ptrs.push_back(&id);
  if (w.units->Request(ptrs.data(), pending)) FeedAll(*w.units, answer, length, chunk);
  for (CZVDBID id : asked) {
    w.units->HasData(&id);
    w.units->GetUnitEntity(&id);
    w.units->GetBlock(&id);
  }
  CZVDBIDArray buildings;
  for (int i = 0; i < pending; ++i) buildings.Add(w.buildingIds[i]);
  if (w.descriptions->Request(buildings)) FeedAll(*w.descriptions, answer, length, chunk);
  for (int i = 0; i < pending; ++i) {
    CZVDBID id = w.buildingIds[i];
    w.descriptions->IsCurrent(id);
    w.descriptions->GetDescription(id);
  }

  // The input itself as each stored form.
  const int n = static_cast<int>(length);
  CZVDBID unit = w.unitIds[0];
  CZVDBID block = w.unitIds[3];
  CVString unitKey, blockKey, buildingKey;
  unit.GetIDRFileKey(unitKey);
  block.GetIDRBlockKey(blockKey);
  w.buildingIds[0].GetBuildingKey(buildingKey);
  IVDataStorageInterface* us = w.units->GetStorage();
  IVDataStorageInterface* ds = w.descriptions->GetStorage();
  us->Remove(unitKey);
  us->Put(unitKey, answer, n);
  us->Remove(blockKey);
  us->Put(blockKey, answer, n);
  ds->Remove(buildingKey);
  ds->Put(buildingKey, answer, n);
  w.units->HasData(&unit);
  w.units->GetUnitEntity(&unit);
  w.units->GetBlock(&block);
  CZVDBID b = w.buildingIds[0];
  w.descriptions->IsCurrent(b);
  w.descriptions->GetDescription(b);
  return 0;
}
