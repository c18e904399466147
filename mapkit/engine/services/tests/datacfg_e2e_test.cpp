#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_framework;

namespace datacfg_e2e {
namespace {

using cfgfix::C;
using cfgfix::CityList;
using cfgfix::Cp0;
using cfgfix::U8;
using cfgfix::W;
using _zenmo_vi::vi_map::CVHttpClient;
using _zenmo_vi::vi_map::CVHttpEventObserver;
namespace vm = _zenmo_vi::vi_map;

// Collects one download's body and its end.
class Download : public CVHttpEventObserver {
 public:
  int Update(CVHttpClient*, int eventId, void* data, int len, void*) override {
    std::lock_guard<std::mutex> g(mu_);
    if (eventId == vm::kHttpData && data != nullptr) body_.append(static_cast<char*>(data), static_cast<size_t>(len));
    if (eventId == vm::kHttpFinished && data != nullptr && len > 0) final_.assign(static_cast<char*>(data), len);
    if (eventId != vm::kHttpConnected && eventId != vm::kHttpStatusLine && eventId != vm::kHttpData &&
        eventId != vm::kHttpNetworkUp) {
      ended_ = eventId;
    }
    return 0;
  }
  int Ended() {
    std::lock_guard<std::mutex> g(mu_);
    return ended_;
  }
  std::string Body() {
    std::lock_guard<std::mutex> g(mu_);
    return final_.empty() ? body_ : final_;
  }

 private:
  std::mutex mu_;
  std::string body_, final_;
  int ended_ = 0;
};

class DataCfgEndToEndTest : public cfgfix::DataCfgTest {
 protected:
  void SetUp() override {
    cfgfix::DataCfgTest::SetUp();
    ASSERT_TRUE(peer.Start());
    const std::string root = peer.Url("");
    const std::string host = root.substr(0, root.size() - (root.back() == '/' ? 1 : 0));
    for (const char* key : {"mapkit.host.vector_cdn", "mapkit.host.grid_vector", "mapkit.client_endpoint_root",
                            "mapkit.host.vector"}) {
      plat::settings::Set(key, host);
    }
    // Answers by the kind the query names.
    peer.SetHook([this](const peer_http::Request& r, peer_http::Answer& a) {
      std::lock_guard<std::mutex> g(mu);
      for (const auto& [needle, body] : bodies) {
        if ((r.path + "?" + r.query).find(needle) != std::string::npos) {
          a = peer_http::Answer();
          a.body = body;
          return;
        }
      }
    });
    CVHttpClient::StartNetwork();
  }

  void Serve(const std::string& needle, const std::string& body) {
    std::lock_guard<std::mutex> g(mu);
    bodies[needle] = body;
  }

  // Fetches the mission's URL with the kit's HTTP client; the body.
  std::string Fetch(const CZVDBMission& m) {
    Download d;
    auto client = std::make_unique<CVHttpClient>();
    client->AttachHttpEventObserver(&d);
    EXPECT_TRUE(client->CreateSockets(1, 204800));
    EXPECT_EQ(client->RequestGet(m.m_strUrl, 1, 0, true), 1) << U8(m.m_strUrl);
    EXPECT_TRUE(testsupport::Eventually([&] { return d.Ended() != 0; }, 20000));
    EXPECT_EQ(d.Ended(), vm::kHttpFinished) << U8(m.m_strUrl);
    return d.Body();
  }

  // Fetches and lands the download beside the holder's file, as the segment
  // store does for a finished ".cfg" mission.
  void FetchInto(const CZVDBMission& m) {
    ASSERT_EQ(m.IsValid(), 1);
    const tagMissionTypeEntry* row = FindMissionType(m.m_nType);
    ASSERT_NE(row, nullptr);
    cfgfix::Write(P(U8(m.m_strName) + row->extension + "_svc"), Fetch(m));
  }

  peer_http::HttpPeer peer;
  std::mutex mu;
  std::map<std::string, std::string> bodies;
};

TEST_F(DataCfgEndToEndTest, MissionsFetchedFromThePeerInstallIntoTheHolders) {
  cfgfix::Write(P("DVDirectory.cfg"), Cp0(CityList(1, 1, C(1, "北京", "beijing", "bj").Json())));
  cfgfix::Write(P("DVHotcity.cfg"), Cp0(CityList(1, 1, C(1, "北京", "beijing", "bj").Json())));
  CZVDCDirectory directory;
  ASSERT_EQ(directory.Load(folder), 1);
  ASSERT_EQ(directory.LoadSDirectory(), 1);
  CZVDCHotcity hot;
  ASSERT_EQ(hot.Load(folder), 1);
  CZVDCOperation operation;
  ASSERT_EQ(operation.Load(folder), 1);

  // The service's files: code page 0 for the two city lists, UTF-8 answers
  // for the search list and the operations.
  Serve("c=cityidx", Cp0(CityList(1, 2, C(1, "北京", "beijing", "bj").Json() + "," +
                                             C(289, "上海", "shanghai", "sh", 2, 200, 300, 300, 200).Json())));
  Serve("qt=vOSList", "{\"fver\":1,\"dver\":5,\"cities\":[{\"i\":289,\"s\":4000,\"n\":\"上海\"}]}");
  Serve("c=hotcity", Cp0(CityList(2, 9, C(7, "广州", "guangzhou", "gz").Json())));  // format 2: rejected
  Serve("qt=citylist", "{\"result\":{\"error\":0,\"msg\":\"成功\"},\"content\":{\"fver\":1,\"dver\":4,"
                       "\"deadtime\":5,\"citys\":[{\"id\":289,\"open\":1}]}}");

  CZVDBMission m;
  ASSERT_EQ(directory.GetDirectoryMission(m), 1);
  FetchInto(m);
  EXPECT_EQ(directory.UpdateDirectory(), 1);
  ASSERT_EQ(directory.GetSDirectoryMission(m), 1);
  FetchInto(m);
  EXPECT_EQ(directory.UpdateSDirectory(), 1);
  ASSERT_EQ(hot.GetMission(m), 1);
  FetchInto(m);
  EXPECT_EQ(hot.Update(), 0);
  ASSERT_EQ(operation.GetMission(m), 1);
  FetchInto(m);
  EXPECT_EQ(operation.Update(), 1);

  // The requests carried the holders' data versions.
  std::string queries;
  for (const auto& r : peer.Requests()) queries += r.path + "?" + r.query + "\n";
  EXPECT_NE(queries.find("/vecdata/?qt=vFile&c=cityidx&v=1&fv=1"), std::string::npos) << queries;
  EXPECT_NE(queries.find("/vecdata/?qt=vFile&c=hotcity&v=1&fv=1"), std::string::npos) << queries;
  EXPECT_NE(queries.find("/grid_vc/?qt=citylist&v=0&fv=1"), std::string::npos) << queries;
  EXPECT_NE(queries.find("/offline-search/?action=citylist&qt=vOSList&offsv=0"), std::string::npos) << queries;

  EXPECT_EQ(directory.GetDataVersion(), 2);
  {
    CZVDBMutexGuard guard(directory.GetMutex());
    ASSERT_NE(directory.FindCity(289), nullptr);
    EXPECT_EQ(U8(directory.FindCity(289)->m_strName), "上海");
    ASSERT_NE(directory.FindSCity(289), nullptr);
    EXPECT_EQ(directory.FindSCity(289)->m_nSearchSize, 4000);
  }
  EXPECT_EQ(operation.IsCityOpen(289), 1);
  EXPECT_EQ(operation.GetDeadTime(), 300);
  // The rejected hot city download stays on disk; the old list stays loaded.
  EXPECT_TRUE(cfgfix::Exists(P("DVHotcity.cfg_svc")));
  EXPECT_EQ(hot.GetDataVersion(), 1);
  ASSERT_EQ(hot.GetCities().GetSize(), 1);
  EXPECT_EQ(U8(hot.GetCities()[0].m_strName), "北京");
  // Once the service sends a good file it installs.
  Serve("c=hotcity", Cp0(CityList(1, 9, C(7, "广州", "guangzhou", "gz").Json())));
  ASSERT_EQ(hot.GetMission(m), 1);
  FetchInto(m);
  EXPECT_EQ(hot.Update(), 1);
  EXPECT_EQ(hot.GetDataVersion(), 9);
}

TEST_F(DataCfgEndToEndTest, VersionAnswersFromThePeerSetTheServerRecord) {
  CZVDCVersion version;
  ASSERT_EQ(version.Load(folder), 1);
  // Update answer: field 1 (maps) 12 and field 29 (d) 3 as varints.
  Serve("qt=version", std::string("\x08\x0C\xE8\x01\x03", 5));
  Serve("/vecdata/?qt=vVer", "{\"result\":{\"error\":0},\"content\":{\"v_cdx\":21,\"v_hot\":22},"
                             "\"extend\":[{\"cityid\":289,\"ver\":4,\"ctrl\":0,\"force\":1,\"note\":0,\"subnote\":0}]}");
  Serve("/indoorinside/?qt=vVer", "{\"result\":{\"error\":0},\"content\":{\"v_dat\":31,\"v_idrbb\":32,"
                                  "\"v_idrstyle\":33,\"v_rsc\":34}}");
  CZVDBMission m;
  ASSERT_EQ(version.GetVersionMission(m, W("289"), W("3"), W("0"), W("0")), 1);
  std::string body = Fetch(m);
  CVArray<CZVDCUserdatElement> cities;
  EXPECT_EQ(version.ParseAnswer(body.data(), static_cast<int>(body.size()), cities), 0);
  ASSERT_EQ(version.GetUpdateMission(m, W("289"), W("3"), W("0")), 1);
  body = Fetch(m);
  EXPECT_EQ(version.ParsePbAnswer(body.data(), static_cast<int>(body.size())), 0);
  ASSERT_EQ(version.GetGlobalVersionMission(m), 1);
  body = Fetch(m);
  EXPECT_EQ(version.ParseFileVersionAnswer(body.data(), static_cast<int>(body.size())), 0);

  EXPECT_EQ(version.m_server.c, 21);
  EXPECT_EQ(version.m_server.h, 22);
  EXPECT_EQ(version.m_server.maps, 12);
  EXPECT_EQ(version.m_server.d, 3);
  EXPECT_EQ(version.m_server.didr, 31);
  EXPECT_EQ(version.m_server.idrresver, 34);
  ASSERT_EQ(cities.GetSize(), 1);
  EXPECT_EQ(cities[0].m_nCityId, 289);
  EXPECT_EQ(cities[0].m_nMapVersion, 4);
  EXPECT_TRUE(version.m_local == CZVDCVersionRecord());
}

}  // namespace
}  // namespace datacfg_e2e
