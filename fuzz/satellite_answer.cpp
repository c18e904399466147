// Answers of the satellite tile service: the input after a 3-byte head (the
// requested tile count 1-500 in the first two bytes, the chunk length in the
// third) is fed in chunks through the satellite downloader's store pass over
// a memory-only store, without network; then every requested tile is tested
// and read back (a length-0 result stores the configuration's style image).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "testing/peers/mapdata/image_tiles.h"

using namespace _zenmo_framework;

namespace {

struct World {
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDDCache cache;
  std::unique_ptr<CZVDDDataTMP> tmp;
  CZVDBIDArray ids;
  World() {
    CVComRegistry::Init();
    const std::string root = (std::filesystem::temp_directory_path() / "fuzz_satellite_answer").string() + "/";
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
    for (int i = 0; i < 500; ++i) {
      CZVDBIDArray one;
      const CVRect r(74752 + 512 * (i % 25), 160769 + 512 * (i / 25), 74753 + 512 * (i % 25), 160768 + 512 * (i / 25));
      CalcDomTileIDs(17, &r, &one, 0);
      ids.Add(one[0]);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  static World w;
  const int count = 1 + ((data[0] | data[1] << 8) % 500);
  const size_t chunk = 1 + data[2];
  w.tmp->OnCommand(501);
  CZVDBIDArray asked;
  for (int i = 0; i < count; ++i) asked.Add(w.ids[i]);
  w.tmp->SetPackageForTest(asked);
  for (size_t at = 3; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    w.tmp->FeedForTest(data + at, static_cast<int>(n), at + n >= size);
  }
  for (int i = 0; i < count; ++i) {
    if (!w.tmp->IsInStore(&w.ids[i])) continue;
    delete w.tmp->ReadEntity(&w.ids[i]);
  }
  return 0;
}
