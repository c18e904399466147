// Shared pieces of the map engine and data facade tests: a map engine on a
// temporary folder whose downloader talks to a stalled loopback peer that
// logs the tile keys asked for, tiles built from descriptions and put into
// the memory cache or the temporary store, and views.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"
#include "mapkit/engine/vdata/tests/tile_fixtures.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

namespace enginetest {

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

inline tagMapQuadrangle View(int32_t l, int32_t t, int32_t r, int32_t b) {
  return tagMapQuadrangle::FromRect(CVRect(l, t, r, b));
}

// The keys of a "qt=vUnit" request, in the order sent.
inline std::vector<std::string> KeysOf(const std::string& query) {
  std::vector<std::string> keys;
  const size_t at = query.find("c=");
  if (at == std::string::npos) return keys;
  std::string list = query.substr(at + 2, query.find('&', at) - at - 2);
  for (size_t p; (p = list.find("%2C")) != std::string::npos;) list.replace(p, 3, ",");
  for (size_t p; (p = list.find("%2c")) != std::string::npos;) list.replace(p, 3, ",");
  std::string item;
  for (char c : list + ",") {
    if (c == ',') {
      if (!item.empty()) keys.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  return keys;
}

inline std::string Key(const CZVDBID& id) {
  CVString k;
  id.GetMapKey(k);
  std::string s;
  for (int i = 0; i < k.GetLength(); ++i) s.push_back(static_cast<char>(k.GetBuffer()[i]));
  return s;
}

inline std::string StoreKey(const CZVDBID& id) {
  CVString k;
  id.GetMapStoreKey(k);
  std::string s;
  for (int i = 0; i < k.GetLength(); ++i) s.push_back(static_cast<char>(k.GetBuffer()[i]));
  return s;
}

// The entity of a tile description, as the dataset keeps it.
inline CZVDBEntiyRef EntityOf(const peer_mapdata::TileDesc& desc, const CZVDBID& id) {
  const std::string bytes = peer_mapdata::WriteProtobufTile(desc, tiletest::Schema());
  auto e = std::make_shared<CZVDBEntiy>();
  e->SetID(CZVMDCache::LookupKey(id));
  CZVDBMessageReader reader;
  reader.SetTileBound(id.m_rectBound);
  if (e->ReadMessage(reader, tiletest::U(bytes), static_cast<unsigned>(bytes.size()), 2000) != bytes.size())
    return nullptr;
  return e;
}

// One answer record: version, format 2000, size, packed size, body.
inline std::string TileRecord(const std::string& body) {
  std::string rec(16, '\0');
  auto put = [&](int off, uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[off + i] = static_cast<char>(v >> (8 * i));
  };
  put(4, 2000);
  put(8, static_cast<uint32_t>(body.size()));
  return rec + body;
}

inline std::string AnswerFrame(const std::vector<std::string>& records) {
  std::string f;
  auto put = [&](int32_t v) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  put(static_cast<int32_t>(records.size()));
  for (auto& r : records) {
    put(static_cast<int32_t>(r.size()));
    put(0x5A5A5A5A);
  }
  for (auto& r : records) f += r;
  return f;
}

// Points the vector host at a peer that logs each request's query (when a
// log is given) and never answers.
inline bool StartStalledVectorHost(peer_http::HttpPeer& peer, std::mutex* mu = nullptr,
                                   std::vector<std::string>* queries = nullptr) {
  peer_http::Answer stall;
  stall.stallHead = true;
  peer.SetHook([mu, queries, stall](const peer_http::Request& r, peer_http::Answer& a) {
    if (mu && queries) {
      std::lock_guard<std::mutex> g(*mu);
      queries->push_back(r.query);
    }
    a = stall;
  });
  if (!peer.Start()) return false;
  std::string host = peer.Url("");
  if (host.back() == '/') host.pop_back();
  plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(host));
  // The offline part's version requests stay on loopback and are refused.
  for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
    plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
  vm::CVHttpClient::StartNetwork();
  return true;
}

class MapEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (std::filesystem::temp_directory_path() / ("mde_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::create_directories(root + "pack/h/");
    ASSERT_TRUE(StartStalledVectorHost(peer, &mu, &queries));
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    engine = new CZVDEDataMap();
    engine->AddRef();
    ASSERT_EQ(engine->Init(CVString(root.c_str()), CVString((root + "pack/h/").c_str()),
                           CVString((root + "tmp/").c_str()), CVString((root + "past/").c_str()), &cfg, &work,
                           cacheTiles, cacheTiles, 2, 2000, 0),
              1);
  }
  void TearDown() override {
    if (engine) engine->Release();
    peer.Stop();
    std::filesystem::remove_all(root);
  }

  std::vector<std::string> Queries() {
    std::lock_guard<std::mutex> g(mu);
    return queries;
  }
  void Cache(const CZVDBID& id, CZVDBEntiyRef e) {
    ASSERT_NE(e, nullptr);
    engine->GetDataset().GetCache().Add(CZVMDCache::LookupKey(id), e);
  }
  // Puts tiles into the temporary store through the downloader: a request
  // for them, answered by feeding the frame to its event slot.
  void Store(const std::vector<std::pair<CZVDBID, std::string>>& tiles) {
    std::vector<CZVDBID> ids;
    for (auto& t : tiles) ids.push_back(t.first);
    std::vector<CZVDBID*> ptrs;
    for (auto& id : ids) ptrs.push_back(&id);
    CZVMDDataTMP& tmp = engine->GetDataset().GetTMP();
    ASSERT_EQ(engine->GetDataset().RequestMissing(ptrs.data(), static_cast<int>(ptrs.size()), 1), 1);
    // The downloader asks for the last identifier first.
    std::vector<std::string> records;
    for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) records.push_back(TileRecord(it->second));
    std::string frame = AnswerFrame(records);
    vm::tagHttpEventExtra extra{0, 14, tmp.GetSerial()};
    tmp.Update(tmp.GetClient(), vm::kHttpData, frame.data(), static_cast<int>(frame.size()), &extra);
    ASSERT_EQ(tmp.GetPendingCount(), 0);
  }

  // The service's answer for a tile without data: stored as empty.
  void StoreEmpty(CZVDBID id) {
    CZVDBID* p = &id;
    CZVMDDataTMP& tmp = engine->GetDataset().GetTMP();
    ASSERT_EQ(engine->GetDataset().RequestMissing(&p, 1, 1), 1);
    std::string frame;
    for (int32_t v : {1, -1, 0})
      for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
    vm::tagHttpEventExtra extra{0, 14, tmp.GetSerial()};
    tmp.Update(tmp.GetClient(), vm::kHttpData, frame.data(), static_cast<int>(frame.size()), &extra);
    ASSERT_EQ(tmp.GetPendingCount(), 0);
  }

  int cacheTiles = 400;
  std::string root;
  peer_http::HttpPeer peer;
  std::mutex mu;
  std::vector<std::string> queries;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEDataMap* engine = nullptr;
};

}  // namespace enginetest
