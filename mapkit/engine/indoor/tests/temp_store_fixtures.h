// Shared pieces of the indoor store tests: the two stores without a client
// (requests count as sent, the URLs they would send are kept, answers are
// fed to the observer slot by hand), identifiers of the peer's indoor city,
// the store's entries as a map, and the data-message counter.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/indoor/ZVDEDataIDRTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRDesTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/indoor/tests/indoor_fixtures.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "testing/peers/mapdata/indoor_service.h"
#include "testing/support/test_support.h"

namespace idrstoretest {

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;
using peer_mapdata::IndoorCityBuilding;

inline std::string Text(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

inline std::string RequestKey(const CZVDBID& id) {
  CVString k;
  id.GetIDRKey(k);
  return Text(k);
}

inline std::string FileKey(const CZVDBID& id) {
  CVString k;
  id.GetIDRFileKey(k);
  return Text(k);
}

inline std::string Version(const CZVDBID& id) {
  CVString v;
  id.GetVersionString(v);
  return Text(v);
}

// Level-19 cells over a building's box, carrying its id and a floor.
inline std::vector<CZVDBID> UnitIds(const IndoorCityBuilding& b, const std::string& floor, int level = 19) {
  const CVRect box(b.x - b.halfWidth, b.y + b.halfHeight, b.x + b.halfWidth, b.y - b.halfHeight);
  CZVDBIDArray ids;
  std::vector<CZVDBID> out;
  if (!CalcIndoorTileIDs(level, &box, &ids, 0, 0)) return out;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CZVDBID id = ids[i];
    id.m_strUnitID = b.id.c_str();
    id.m_strFloor = floor.c_str();
    out.push_back(id);
  }
  return out;
}

inline CZVDBID BlockOf(CZVDBID cell) {
  cell.m_strUnitID = "00000000000000000000";
  cell.m_strFloor.Empty();
  return cell;
}

inline CZVDBID BuildingId(const std::string& id) {
  CZVDBID b;
  b.m_strUnitID = id.c_str();
  return b;
}

// A cell of the level-19 grid far from the city: nothing is there.
inline CZVDBID EmptyCell(int i) {
  const CVRect box(1000000 + 1024 * i, 2000010, 1000010 + 1024 * i, 2000000);
  CZVDBIDArray ids;
  CalcIndoorTileIDs(19, &box, &ids, 0, 0);
  CZVDBID id = ids[0];
  id.m_strUnitID = "11111111111111111111";
  id.m_strFloor = "F1";
  return id;
}

// The stores with the client given back: requests are "sent" without a
// network, and each URL is kept.
template <class Store>
class Offline : public Store {
 public:
  Offline() {
    if (this->m_pClient) {
      this->m_pClient->DetachHttpEventObserver(this);
      if (this->m_pPool) this->m_pPool->ReleaseClient(this->m_pClient);
      this->m_pClient = nullptr;
    }
  }
  std::vector<std::string> urls;

 protected:
  int BuildUrl(const CZVDBIDArray& list, CVString& url) override {
    const int r = Store::BuildUrl(list, url);
    if (r) {
      // Without the clock's stamp, so that URLs compare.
      std::string u = Text(url);
      urls.push_back(u.substr(0, u.find("&ctm=")));
    }
    return r;
  }
};
using OfflineUnits = Offline<CZVDEDataIDRTMP>;
using OfflineDescriptions = Offline<CZVDEIDRDesTMP>;

// Feeds an answer to the store's observer slot, under its current request
// id, in chunks of at most chunk bytes (0: one chunk).
inline void Feed(CZVDEIDRTempStore& s, const std::string& bytes, size_t chunk = 0, int event = vm::kHttpData) {
  vm::tagHttpEventExtra extra{0, 0, s.GetRequestId()};
  if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    std::string piece = bytes.substr(at, chunk);
    s.Update(s.GetClient(), event, piece.data(), static_cast<int>(piece.size()), &extra);
  }
}

inline void Event(CZVDEIDRTempStore& s, int event, unsigned requestId) {
  vm::tagHttpEventExtra extra{0, 0, requestId};
  s.Update(s.GetClient(), event, nullptr, 0, &extra);
}

// Every entry of a store: key -> bytes.
inline std::map<std::string, std::string> Dump(CZVDEIDRTempStore& s) {
  std::map<std::string, std::string> out;
  IVDataStorageInterface* st = s.GetStorage();
  CVArray<CVString> keys;
  st->GetAllKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    void* v = nullptr;
    int n = 0;
    if (st->Get(keys[i], &v, &n) && v) {
      out[Text(keys[i])] = std::string(static_cast<const char*>(v), static_cast<size_t>(n));
      _zenmo_vi::CVMem::Deallocate(v);
    }
  }
  return out;
}

inline std::string Stored(CZVDEIDRTempStore& s, const std::string& key) {
  void* v = nullptr;
  int n = 0;
  if (!s.GetStorage()->Get(CVString(key.c_str()), &v, &n) || !v) return "<none>";
  std::string out(static_cast<const char*>(v), static_cast<size_t>(n));
  _zenmo_vi::CVMem::Deallocate(v);
  return out;
}

inline void Put(CZVDEIDRTempStore& s, const std::string& key, const std::string& bytes) {
  s.GetStorage()->Remove(CVString(key.c_str()));
  ASSERT_TRUE(s.GetStorage()->Put(CVString(key.c_str()), bytes.data(), static_cast<int>(bytes.size())));
}

inline int32_t I32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
  return static_cast<int32_t>(v);
}

inline std::string LE(int32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
  return s;
}

struct DataMessages : vm::CVMsgObserver {
  std::atomic<int> count{0};
  int Update(void*, unsigned msgId, int wParam, long lParam) override {
    if (msgId == 65289 && wParam == 51 && lParam == 1) ++count;
    return 0;
  }
};

// Both stores without a client on a fresh folder, "didr" 7, the city of
// seed 1 and its generator.
class OfflineStoresFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::FreshDir("idrstore") + "/";
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    cfg.m_version.m_local.didr = 7;
    unitCache.Init(16);
    desCache.Init(16);
    const CVString tmp((root + "tmp/").c_str()), old((root + "old/").c_str());
    units = std::make_unique<OfflineUnits>();
    descriptions = std::make_unique<OfflineDescriptions>();
    ASSERT_EQ(units->Init(tmp, old, &cfg, &work, &unitCache, 2, 2000, 2000), 1);
    ASSERT_EQ(descriptions->Init(tmp, old, &cfg, &work, &desCache, 2, 2000, 2000), 1);
    city = service.City();
  }
  void TearDown() override {
    units.reset();
    descriptions.reset();
    std::filesystem::remove_all(root);
  }

  // Asks for ids and feeds the generator's answer to the first URL's keys.
  void AskAndAnswerUnits(std::vector<CZVDBID> ids, size_t chunk = 0) {
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    ASSERT_EQ(units->Request(p.data(), static_cast<int>(p.size())), 1);
    Feed(*units, UnitAnswerFor(units->GetRequested()), chunk);
  }
  std::string UnitAnswerFor(const std::vector<CZVDBID>& asked) {
    std::vector<std::string> keys, versions;
    for (size_t i = 0; i < asked.size() && i < 30; ++i) {
      keys.push_back(RequestKey(asked[i]));
      versions.push_back(Version(asked[i]));
    }
    return service.Answer("vUnit", keys, versions);
  }
  std::string DescAnswerFor(const std::vector<CZVDBID>& asked) {
    std::vector<std::string> keys, versions;
    for (size_t i = 0; i < asked.size() && i < 30; ++i) {
      keys.push_back(Text(asked[i].m_strUnitID));
      versions.push_back(Version(asked[i]));
    }
    return service.Answer("vDesc", keys, versions);
  }

  std::string root;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEIDRCache unitCache, desCache;
  std::unique_ptr<OfflineUnits> units;
  std::unique_ptr<OfflineDescriptions> descriptions;
  peer_mapdata::IndoorService service;
  peer_mapdata::IndoorCity city;
};

}  // namespace idrstoretest

namespace idrstoretest {

// The floor tile of a building read as the vector tiles are read.
inline void ExpectFloorEntity(CZVDBEntiy* got, const IndoorCityBuilding& b, const std::string& floor) {
  ASSERT_NE(got, nullptr);
  const std::string tile = peer_mapdata::IndoorService::FloorTile(b, floor);
  CZVDBEntiy direct;
  ASSERT_EQ(direct.Read(reinterpret_cast<const unsigned char*>(tile.data()), static_cast<unsigned>(tile.size()), 1000),
            tile.size());
  ASSERT_GT(direct.GetLayerCount(), 0);
  idrtest::ExpectSameEntity(*got, direct);
}

}  // namespace idrstoretest
