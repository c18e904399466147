// Answers of the image tile services, by the first byte: 0 a satellite
// answer, 1 a heat-map answer, 2 stored heat-map records. For answers the
// input after a 4-byte head (the mode, the requested tile count 1-500 in the
// next two bytes, the chunk length in the fourth) is fed in chunks through
// the downloader's store pass over a memory-only store, without network;
// then every requested tile is tested and read back (a length-0 result
// stores the configuration's image). For records the input after 2 bytes
// (the mode, the record count 1-8) is cut into that many store values, each
// read back with and without its image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDEDataHEM.h"
#include "platform/settings/sandbox.h"
#include "testing/peers/mapdata/heat_map.h"
#include "testing/peers/mapdata/image_tiles.h"

using namespace _zenmo_framework;

namespace {

struct World {
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDDCache cache;
  std::unique_ptr<CZVDDDataTMP> tmp;
  CZVDHCache heatCache;
  std::unique_ptr<CZVDHDataTMP> heat;
  CZVDBIDArray ids;
  CZVDBIDArray heatIds;
  void* block = nullptr;
  World() {
    CVComRegistry::Init();
    const std::string root = plat::sandbox::Root() + "/fuzz_satellite_answer/";
    for (const char* d : {"cfg/", "style/", "idr/", "vmp/", "tmp/"}) std::filesystem::create_directories(root + d);
    // The whole grid of the tiles below has satellite coverage.
    std::ofstream(root + "cfg/DVDirectory.cfg")
        << "{\"fver\":1,\"dver\":1,\"cities\":[{\"i\":1,\"n\":\"c\",\"p\":\"c\",\"h\":\"c\",\"l\":12,\"x\":0,\"y\":0,"
           "\"v\":1,\"s\":1,\"bl\":-33554432,\"bt\":33554432,\"br\":33554432,\"bb\":-33554432,\"its\":0,\"dom\":1,"
           "\"cl\":2}]}";
    auto P = [&](const char* s) { return CVString((root + s).c_str()); };
    cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/"), P("tmp/"));
    const std::string style = peer_mapdata::SatelliteTileJpeg(3, 0, 0);
    void* block = _zenmo_vi::CVMem::Allocate(static_cast<int>(style.size()), __FILE__, __LINE__);
    std::memcpy(block, style.data(), style.size());
    cfg.m_satelliteStyle.SetData(block, static_cast<int>(style.size()));
    cache.SetMaxCount(1);
    tmp = std::make_unique<CZVDDDataTMP>();
    tmp->Init(P("tmp/"), CVString(), &cfg, &work, &cache, 2, 2000, 0);  // memory only
    // Empty heat-map tiles store this image.
    const std::string image = peer_mapdata::HeatMapTilePng(9, 1, 1, 1);
    block = _zenmo_vi::CVMem::Allocate(static_cast<int>(image.size()), __FILE__, __LINE__);
    std::memcpy(block, image.data(), image.size());
    cfg.m_heatMap.SetServerData(block, static_cast<int>(image.size()));
    heatCache.SetMaxCount(1);
    heat = std::make_unique<CZVDHDataTMP>();
    heat->Init(P("tmp/"), CVString(), &cfg, &work, &heatCache, 2, 2000, 0);
    int type = 3;
    heat->OnCommand(803, &type, nullptr);
    for (int i = 0; i < 500; ++i) {
      CZVDBIDArray one;
      const CVRect r(74752 + 512 * (i % 25), 160769 + 512 * (i / 25), 74753 + 512 * (i % 25), 160768 + 512 * (i / 25));
      CalcDomTileIDs(17, &r, &one, 0);
      ids.Add(one[0]);
      one.RemoveAll();
      CalcHeatMapTileIDs(17, &r, &one, 0);
      heatIds.Add(one[0]);
    }
  }
};


// Reads a heat-map tile back without and with its image.
void ReadHeat(World& w, int i) {
  CZVDBID id = w.heatIds[i];
  int found = 0, expired = 0;
  delete w.heat->ReadEntity(&id, &found, &expired, 0);
  id = w.heatIds[i];
  delete w.heat->ReadEntity(&id, &found, &expired, 1);
}

void Satellite(World& w, const uint8_t* data, size_t size, int count, size_t chunk) {
  w.tmp->OnCommand(501);
  CZVDBIDArray asked;
  for (int i = 0; i < count; ++i) asked.Add(w.ids[i]);
  w.tmp->SetPackageForTest(asked);
  for (size_t at = 4; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    w.tmp->FeedForTest(data + at, static_cast<int>(n), at + n >= size);
  }
  for (int i = 0; i < count; ++i) {
    if (!w.tmp->IsInStore(&w.ids[i])) continue;
    delete w.tmp->ReadEntity(&w.ids[i]);
  }
}

void HeatMap(World& w, const uint8_t* data, size_t size, int count, size_t chunk) {
  w.heat->OnCommand(801, nullptr, nullptr);
  CZVDBIDArray asked;
  for (int i = 0; i < count; ++i) asked.Add(w.heatIds[i]);
  w.heat->SetPackageForTest(asked);
  for (size_t at = 4; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    w.heat->FeedForTest(data + at, static_cast<int>(n), at + n >= size);
  }
  for (int i = 0; i < count; ++i)
    if (w.heat->IsInStore(&w.heatIds[i])) ReadHeat(w, i);
}

void Records(World& w, const uint8_t* data, size_t size) {
  w.heat->OnCommand(801, nullptr, nullptr);
  const int count = 1 + data[1] % 8;
  const size_t piece = (size - 2) / count;
  for (int i = 0; i < count; ++i) {
    CVString key;
    w.heatIds[i].GetHeatMapKey(key, 3);
    const size_t at = 2 + piece * i;
    const size_t n = i == count - 1 ? size - at : piece;
    {
      _zenmo_vi::CVMutexGuard g(w.heat->GetStoreLock());
      w.heat->GetStore()->Put(key, data + at, static_cast<int>(n));
    }
    ReadHeat(w, i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  static World w;
  const int mode = data[0] % 3;
  if (mode == 2) {
    Records(w, data, size);
    return 0;
  }
  if (size < 4) return 0;
  const int count = 1 + ((data[1] | data[2] << 8) % 500);
  const size_t chunk = 1 + data[3];
  if (mode == 0)
    Satellite(w, data, size, count, chunk);
  else
    HeatMap(w, data, size, count, chunk);
  return 0;
}
