// Shared pieces of the satellite and custom tile tests: a configuration
// folder whose city directory gives the peer's synthetic city satellite
// coverage, satellite identifiers of a cell, text helpers and a counter of
// the engine data messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "testing/peers/mapdata/image_tiles.h"
#include "testing/support/test_support.h"

namespace imagetest {

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

inline std::string KeyText(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s.GetString()[i]));
  return out;
}

inline std::string LevelGridKey(const CZVDBID& id) {
  CVString k;
  id.GetLevelGridKey(k);
  return KeyText(k);
}

inline std::string GridKey(const CZVDBID& id) {
  CVString k;
  id.GetGridKey(k);
  return KeyText(k);
}

// DVDirectory.cfg with one city of class 2 over the box, satellite flag dom.
inline std::string DirectoryJson(const peer_mapdata::MapBox& box, int dom) {
  auto n = [](int64_t v) { return std::to_string(v); };
  return "{\"fver\":1,\"dver\":1,\"cities\":[{\"i\":131,\"n\":\"city\",\"p\":\"city\",\"h\":\"c\",\"l\":12,\"x\":" +
         n((box.left + box.right) / 2) + ",\"y\":" + n((box.bottom + box.top) / 2) +
         ",\"v\":3,\"s\":1000,\"bl\":" + n(box.left) + ",\"bt\":" + n(box.top) + ",\"br\":" + n(box.right) +
         ",\"bb\":" + n(box.bottom) + ",\"its\":0,\"dom\":" + std::to_string(dom) + ",\"cl\":2}]}";
}

// Generated folders: cfg (with the directory), style, idr, vmp, tmp, past, import.
inline std::string MakeFolders(const std::string& name, int dom = 1) {
  // Under the sandbox, so that nothing a test leaves behind lands in /tmp.
  const std::string root = testsupport::FreshDir(name) + "/";
  for (const char* d : {"cfg/", "style/", "idr/", "vmp/h/", "tmp/", "past/", "import/"})
    std::filesystem::create_directories(root + d);
  std::ofstream(root + "cfg/DVDirectory.cfg") << DirectoryJson(peer_mapdata::SatelliteCityBox(), dom);
  return root;
}

// The satellite identifier of the cell holding the point, at a level.
inline CZVDBID SatId(int level, int32_t x, int32_t y) {
  CZVDBIDArray out;
  const CVRect r(x, y + 1, x + 1, y);
  if (!CalcDomTileIDs(level, &r, &out, 0) || out.GetSize() != 1) return CZVDBID();
  return out[0];
}

inline tagMapQuadrangle ViewOf(int32_t l, int32_t t, int32_t r, int32_t b) {
  return tagMapQuadrangle::FromRect(CVRect(l, t, r, b));
}

// Counts 65289 messages of one sub-code (posted to the main queue).
struct DataMessages : vm::CVMsgObserver {
  explicit DataMessages(int code) : code(code) {}
  std::atomic<int> count{0};
  int code;
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == 65289 && wParam == code) ++count;
    return 0;
  }
};

// Starts the network and the component registry and counts 65289 messages
// with observer; false on a failure.
inline bool StartEngines(vm::CVMsgObserver* observer) {
  vm::CVHttpClient::StartNetwork();
  if (CVComRegistry::Init() != VI_S_OK) return false;
  _zenmo_vi::CVMsg::GlobalInit();
  testsupport::RunLeftoverMainTasks();
  _zenmo_vi::CVMsg::AttachMsgObserver(65289, observer);
  return true;
}

// Registers the data query facade and makes one; null on a failure.
inline CZVDEQuery* NewFacade() {
  if (CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance) != VI_S_OK) return nullptr;
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out) != VI_S_OK) return nullptr;
  return dynamic_cast<CZVDEQuery*>(out);
}

// Inits the facade on the folders of MakeFolders under root.
inline int InitFacadeAt(CZVDEQuery* q, const std::string& root) {
  auto p = [&](const char* sub) { return CVString((root + sub).c_str()); };
  return q->Init(p("cfg/"), p("style/"), p("idr/"), p("vmp/h/"), p("tmp/"), p("past/"), p("import/"),
                 _zenmo_vi::CVSize(1242, 2208), 1, 2000, 2000, 2000, 2000);
}

// A little-endian 32-bit word.
inline std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// A custom tile identifier: level and grid only.
inline CZVDBID Tile(int level, int x, int y) {
  CZVDBID id;
  id.Init();
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_nGridX = x;
  id.m_nGridY = y;
  return id;
}

// The image object of an image tile entity (its type-9 layer), or null.
inline CZVDBGeoImage* ImageOf(CZVDBEntiy* e) {
  if (!e || e->GetLayerCount() < 1) return nullptr;
  CZVDBGeoObjSet** sets = nullptr;
  if (e->GetLayers()[0]->GetData(&sets) < 1 || !sets || !sets[0] || sets[0]->GetData().GetSize() < 1) return nullptr;
  return dynamic_cast<CZVDBGeoImage*>(sets[0]->GetData()[0]);
}

inline std::string RawText(const void* p, int n) { return std::string(static_cast<const char*>(p), n); }

// The stored value of a key, or "" when none.
inline std::string Stored(IVDataStorageInterface* store, const std::string& key) {
  void* v = nullptr;
  int n = 0;
  if (!store || !store->Get(CVString(key.c_str()), &v, &n) || !v) return "";
  std::string out = RawText(v, n);
  _zenmo_vi::CVMem::Deallocate(v);
  return out;
}

}  // namespace imagetest
