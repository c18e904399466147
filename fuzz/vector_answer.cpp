// Answers of the vector tile service: the input after a 3-byte head (the
// pending tile count 1-500 in the first two bytes, the chunk length in the
// third) is fed in chunks to the temporary downloader's event slot under the
// serial of a request the stalled peer never answers; then every pending tile
// is tested and loaded from the memory-only store.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVMDCache.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

namespace {

struct World {
  peer_http::HttpPeer peer;
  CZVDEDataCfg cfg;
  CVBuffer work;
  std::unique_ptr<CZVMDDataset> ds;
  std::vector<CZVDBID> ids;
  World() {
    peer.SetHook([](const peer_http::Request&, peer_http::Answer& a) { a.stallHead = true; });
    peer.Start();
    std::string host = peer.Url("");
    if (!host.empty() && host.back() == '/') host.pop_back();
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(host));
    vm::CVHttpClient::StartNetwork();
    CVComRegistry::Init();
    cfg.m_version.m_local.d = 1;
    const std::string root = plat::sandbox::Root() + "/fuzz_vector_answer/";
    std::filesystem::create_directories(root + "pack/h/");
    ds = std::make_unique<CZVMDDataset>();
    const CVString r(root.c_str()), t((root + "tmp/").c_str());
    ds->Init(r, CVString((root + "pack/h/").c_str()), t, t, r, &cfg, &work, 16, 64, 600, 2000, 0);
    for (int i = 0; i < 500; ++i) {
      CZVDBID id;
      id.m_cIndexDepth = 4;
      id.m_cLevelRow = 2;
      id.m_cRowMinLevel = 15;
      id.m_cDataLevel = 17;
      id.m_cLevel = 17;
      id.m_nIndex1 = 12;
      id.m_nIndex2 = 34;
      id.m_nIndex3 = static_cast<uint32_t>(i / 10);
      id.m_nIndex4 = static_cast<uint32_t>(i % 10);
      id.m_rectBound = CVRect(1024 * (i % 50), 2048, 1024 * (i % 50) + 1024, 1024);
      ids.push_back(id);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  static World w;
  CZVMDDataTMP& tmp = w.ds->GetTMP();
  const int pending = 1 + ((data[0] | data[1] << 8) % 500);
  const size_t chunk = 1 + data[2];
  tmp.OnCommand(302, nullptr);
  w.ds->GetCache().RemoveAll();
  // Pending in the order given: the request takes them last first.
  std::vector<CZVDBID> asked(w.ids.begin(), w.ids.begin() + pending);
  std::vector<CZVDBID*> ptrs;
  for (auto& id : asked) ptrs.push_back(&id);
  if (!w.ds->RequestMissing(ptrs.data(), pending, 1)) return 0;
  vm::tagHttpEventExtra extra{0, 14, tmp.GetSerial()};
  for (size_t at = 3; at < size; at += chunk) {
    const size_t n = size - at < chunk ? size - at : chunk;
    tmp.Update(tmp.GetClient(), vm::kHttpData, const_cast<uint8_t*>(data + at), static_cast<int>(n), &extra);
  }
  tmp.Update(tmp.GetClient(), vm::kHttpFinished, nullptr, 0, &extra);
  for (auto& id : asked) {
    w.ds->IsReady(&id, 0, 0);
    w.ds->GetEntity(&id, 0, 0);
  }
  return 0;
}
