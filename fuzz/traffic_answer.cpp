// Answers of the live traffic services. A first byte picks the kind:
// 0 a tile answer (pending ids 1-400 from the next two bytes, chunk length
// 1-256 from the third) fed chunk by chunk into memory-only stores as the
// body grows, then the stamps and entity of every pending id; 1 an event
// answer for city 131, then every label looked up by its id and the city's
// events copied; 2 a cloud control message to the dataset.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/traffic/ZVIDDataset.h"
#include "mapkit/engine/traffic/ZVIDEventStore.h"
#include "mapkit/engine/traffic/ZVIDTempStore.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/sandbox.h"

using namespace _zenmo_framework;

namespace {

struct World {
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  CZVIDCache cache;
  std::unique_ptr<CZVIDTempStore> tiles;
  std::unique_ptr<CZVIDEventStore> events;
  std::unique_ptr<CZVIDDataset> dataset;
  std::vector<CZVDBID> ids;
  World() {
    CVComRegistry::Init();
    _zenmo_vi::CVCMMap::InitTables();
    const std::string root = plat::sandbox::Root() + "/fuzz_traffic_answer/";
    const CVString r(root.c_str());
    cache.SetCapacity(1);
    tiles = std::make_unique<CZVIDTempStore>();
    // File limit and option 0: both stores stay in memory.
    tiles->Init(r, r, &cfg, &buffer, &cache, 300, 0, 0);
    events = std::make_unique<CZVIDEventStore>();
    events->Init(r, &cfg, &buffer, 2, &cache);
    dataset = std::make_unique<CZVIDDataset>();
    for (int i = 0; i < kTrafficMissionMax; ++i) {
      CZVDBID id;
      id.m_cRowMinLevel = 10;
      id.m_cLevel = 10;
      id.m_cDrawLevel = 10;
      id.m_nGridX = 100 + i % 20;
      id.m_nGridY = 50 + i / 20;
      id.m_rectBound = CVRect(id.m_nGridX * 16384, (id.m_nGridY + 1) * 16384, (id.m_nGridX + 1) * 16384,
                              id.m_nGridY * 16384);
      ids.push_back(id);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  static World w;
  fuzzin::Cursor in(data, size);
  const int kind = in.Byte() % 3;
  if (kind == 0) {
    const int pending = 1 + in.U16() % kTrafficMissionMax;
    const size_t chunk = 1 + in.Byte();
    const std::string body = in.Take(in.RestSize());
    CZVIDAnswerParser& p = w.tiles->GetParser();
    p.Reset();
    for (int i = 0; i < pending; ++i) p.m_ids.Add(w.ids[static_cast<size_t>(i)]);
    p.m_nRequested = pending;
    for (size_t at = chunk; at < body.size() + chunk; at += chunk) {
      const size_t n = at < body.size() ? at : body.size();
      w.tiles->StoreAnswer(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int64_t>(n));
    }
    for (int i = 0; i < pending; ++i) {
      w.tiles->ReadTileStamps(w.ids[static_cast<size_t>(i)]);
      w.tiles->ReadTileEntity(w.ids[static_cast<size_t>(i)]);
    }
    return 0;
  }
  const std::string text = in.Take(in.RestSize());
  if (kind == 1) {
    int error = 0;
    w.events->ReceiveEvents(CVString("131"), text.c_str(), static_cast<int>(text.size()), &error);
    CZVIDDataEVTElement e;
    if (w.events->CopyCityEvents(131, e)) {
      for (int i = 0; i < e.GetLabelCount(); ++i) {
        CZVDBGeoMEventLable* found = nullptr;
        w.events->FindLabel(e.GetLabel(i).m_szID, &found);
      }
    }
    CZVDBGeoMEventLable* found = nullptr;
    w.events->FindLabel(text.c_str(), &found);
    return 0;
  }
  int handled = 0;
  w.dataset->OnCloudEvent(text.c_str(), &handled);
  return 0;
}
