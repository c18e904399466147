/*
 * Runs the config update cycle over real HTTP against a local peer. A holder or the engine builds
 * a mission with a URL, the kit's client fetches it, the test writes the bytes as a "_svc" file
 * beside the installed one, and an update call accepts or refuses them. The version test instead
 * hands the fetched bodies straight to the parsers. Afterwards the recorded requests are searched
 * for the versions the missions should have carried. The peer must run and the host settings must
 * point to it before a mission is built.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/config/systemConfigModel.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/foundation/paths.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/kit_fetch.h"

using namespace _zenmo_framework;

namespace datacfg_e2e {
namespace {

using cfgfix::C;
using cfgfix::CityList;
using cfgfix::Cp0;
using cfgfix::U8;
using cfgfix::W;
using _zenmo_vi::CVBundle;
using _zenmo_vi::vi_map::CVHttpClient;
namespace vm = _zenmo_vi::vi_map;

class DataCfgEndToEndTest : public cfgfix::DataCfgTest {
 protected:
  void SetUp() override {
    cfgfix::DataCfgTest::SetUp();
    ASSERT_TRUE(peer.Start());
    const std::string root = peer.Url("");
    // Drops one trailing slash, if there is one, because the request paths begin with their own.
    const std::string host = root.substr(0, root.size() - (root.back() == '/' ? 1 : 0));
    for (const char* key : {"mapkit.host.vector_cdn", "mapkit.host.grid_vector", "mapkit.client_endpoint_root",
                            "mapkit.host.vector"}) {
      plat::settings::Set(key, host);
    }
    // Answers by the kind the query names.
    peer.SetHook([this](const peer_http::Request& r, peer_http::Answer& a) {
      std::lock_guard<std::mutex> g(mu);
      // The map is walked in key order and the first needle found in path and query wins, so
      // needles must be specific enough that a request matches just one. When none matches, the
      // peer's own answer stands.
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
    // Serving the same needle again replaces the earlier body, which is how a test swaps a bad
    // file for a good one. The lock is the one the hook takes.
    bodies[needle] = body;
  }

  // Fetches the mission's URL with the kit's HTTP client; the body.
  std::string Fetch(const CZVDBMission& m) {
    const testsupport::KitFetchResult r = testsupport::KitFetch(m.m_strUrl);
    // EXPECT is used because a gtest ASSERT needs a function returning void. After a failure the
    // body is still returned and the test goes on.
    EXPECT_EQ(r.ended, vm::kHttpFinished) << U8(m.m_strUrl);
    return r.body;
  }

  // Fetches and lands the download beside the holder's file, as the segment
  // store does for a finished ".cfg" mission.
  void FetchInto(const CZVDBMission& m) {
    // An ASSERT here leaves only this helper; the calling test continues and then fails at its
    // update checks.
    ASSERT_EQ(m.IsValid(), 1);
    const tagMissionTypeEntry* row = FindMissionType(m.m_nType);
    ASSERT_NE(row, nullptr);
    // The file name is the mission's name, the extension from the mission type table and "_svc":
    // for the hot cities that makes DVHotcity.cfg_svc, the name checked further down.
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
  // Neither a search list nor an operations file was written, yet both load as 1. Their data
  // versions stay 0, which is why the queries below carry offsv=0 and v=0.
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
  // The mission is built before the update, so its query names the version still loaded, 1, and
  // not the 2 being fetched. The other holders follow the same order: mission, fetch, update. The
  // one mission object is reused throughout.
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
  // Joined into one text so that each check can search all requests at once, whatever their order,
  // and print them on failure.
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
  // The served deadtime of 5 is stored times 60.
  EXPECT_EQ(operation.GetDeadTime(), 300);
  // The rejected hot city download stays on disk; the old list stays loaded.
  EXPECT_TRUE(cfgfix::Exists(P("DVHotcity.cfg_svc")));
  EXPECT_EQ(hot.GetDataVersion(), 1);
  ASSERT_EQ(hot.GetCities().GetSize(), 1);
  EXPECT_EQ(U8(hot.GetCities()[0].m_strName), "北京");
  // Once the service sends a good file it installs.
  Serve("c=hotcity", Cp0(CityList(1, 9, C(7, "广州", "guangzhou", "gz").Json())));
  // The refused and the good body have the same dver and city and differ only in fver, 2 against
  // 1, so the format alone decides between them.
  ASSERT_EQ(hot.GetMission(m), 1);
  FetchInto(m);
  EXPECT_EQ(hot.Update(), 1);
  EXPECT_EQ(hot.GetDataVersion(), 9);
}

TEST_F(DataCfgEndToEndTest, VersionAnswersFromThePeerSetTheServerRecord) {
  CZVDCVersion version;
  // No version file exists in the folder; the load still gives 1 and the local record keeps its
  // default values.
  ASSERT_EQ(version.Load(folder), 1);
  // Update answer: field 1 (maps) 12 and field 29 (d) 3 as varints.
  Serve("qt=version", std::string("\x08\x0C\xE8\x01\x03", 5));
  // Both this request and the indoor one below ask for qt=vVer, so the needles include the path;
  // the query alone would match either.
  Serve("/vecdata/?qt=vVer", "{\"result\":{\"error\":0},\"content\":{\"v_cdx\":21,\"v_hot\":22},"
                             "\"extend\":[{\"cityid\":289,\"ver\":4,\"ctrl\":0,\"force\":1,\"note\":0,\"subnote\":0}]}");
  Serve("/indoorinside/?qt=vVer", "{\"result\":{\"error\":0},\"content\":{\"v_dat\":31,\"v_idrbb\":32,"
                                  "\"v_idrstyle\":33,\"v_rsc\":34}}");
  CZVDBMission m;
  ASSERT_EQ(version.GetVersionMission(m, W("289"), W("3"), W("0"), W("0")), 1);
  std::string body = Fetch(m);
  CVArray<CZVDCUserdatElement> cities;
  // The parsers return 0 for a good answer, whereas the mission calls return 1 on success.
  EXPECT_EQ(version.ParseAnswer(body.data(), static_cast<int>(body.size()), cities), 0);
  ASSERT_EQ(version.GetUpdateMission(m, W("289"), W("3"), W("0")), 1);
  body = Fetch(m);
  EXPECT_EQ(version.ParsePbAnswer(body.data(), static_cast<int>(body.size())), 0);
  ASSERT_EQ(version.GetGlobalVersionMission(m), 1);
  body = Fetch(m);
  EXPECT_EQ(version.ParseFileVersionAnswer(body.data(), static_cast<int>(body.size())), 0);

  // All three answers land in one server record: 21 and 22 come from the first, 12 and 3 from the
  // second, 31 and 34 from the third. A later parse leaves the values of an earlier one standing.
  EXPECT_EQ(version.m_server.c, 21);
  EXPECT_EQ(version.m_server.h, 22);
  EXPECT_EQ(version.m_server.maps, 12);
  EXPECT_EQ(version.m_server.d, 3);
  EXPECT_EQ(version.m_server.didr, 31);
  EXPECT_EQ(version.m_server.idrresver, 34);
  ASSERT_EQ(cities.GetSize(), 1);
  EXPECT_EQ(cities[0].m_nCityId, 289);
  EXPECT_EQ(cities[0].m_nMapVersion, 4);
  // The answers change the server record only; the local one still equals a default record.
  EXPECT_TRUE(version.m_local == CZVDCVersionRecord());
}

std::string Pack(int version, const std::string& payload) { return cfgfix::Pack(version, 1, payload); }

// Builds an indoor list with one building whose box is the same every time, so callers vary only
// the versions, the id and the name.
std::string Indoor(int fver, int dver, int id, const std::string& name) {
  return "{\"fver\":" + std::to_string(fver) + ",\"dver\":" + std::to_string(dver) + ",\"citys\":[{\"i\":" +
         std::to_string(id) + ",\"n\":\"" + name + "\",\"bl\":0,\"bt\":10,\"br\":10,\"bb\":0}]}";
}

TEST_F(DataCfgEndToEndTest, InstalledBundleServesTheEngineAndMissionsUpdateIt) {
  namespace fs = std::filesystem;
  // With a scale of 2.0 the "_Retina" files are the ones expected to be installed: the directory
  // checked below has data version 3 and city 131, while the plain file next to it has version 1
  // and city 1.
  plat::settings::Set("device.screen_scale", 2.0);
  plat::settings::Set("device.screen_native_scale", 0.0);
  const std::string docs = plat::foundation::DocumentsDir() + "/";
  const std::string files = plat::foundation::BundleResourceDir() + "/mapapi.bundle/files/";
  // These folders lie outside the fixture's own, so leftovers of an earlier run are removed before
  // the bundle is laid out again.
  for (const std::string& p : {docs + "cfg", docs + "zenmoplist", files}) fs::remove_all(p);
  fs::create_directories(files + "indoor");
  cfgfix::Write(files + "DVDirectory_Retina.cfg", Cp0(CityList(1, 3, C(131, "北京", "beijing", "bj").Json())));
  cfgfix::Write(files + "DVDirectory.cfg", Cp0(CityList(1, 1, C(1, "低", "di", "d").Json())));
  cfgfix::Write(files + "DVHotcity_Retina.cfg", Cp0(CityList(1, 2, C(131, "北京", "beijing", "bj").Json())));
  cfgfix::Write(files + "DVVersion_Retina.cfg", "{\"maps\":4,\"v_rsc\":5}");
  cfgfix::Write(files + "DVHotMap_Retina.cfg", "{\"ver\":2,\"cities\":[{\"i\":131,\"n\":\"北京\",\"bl\":0,"
                                              "\"bt\":10,\"br\":10,\"bb\":0}]}");
  cfgfix::Write(files + "mapstyle.sty", "style v4");
  cfgfix::Write(files + "ResPack.rs", Pack(5, "pack v5"));
  cfgfix::Write(files + "CustomIndex", "index");
  cfgfix::Write(files + "indoor/DVIndoor.cfg", Indoor(5, 1, 10, "旧楼"));

  // The map view's install policy, walked with its pieces.
  CAppMan* app = CAppMan::GetInstance();
  app->InstallCustomIndex();
  auto model = systemConfigModel::getInstance();
  model->init();
  int resources = 0;
  // The install runs while the stored value is below 1.7, and the new value is written only after
  // it, so the stored number never runs ahead of the installed files.
  ASSERT_LT(model->getStringValuebyKey("respackversion"), 1.7f);
  app->InstallResources(resources);
  char text[32];
  // "%f" writes 1.700000, which the model reads back as a float; hence the comparison with float
  // tolerance.
  std::snprintf(text, sizeof text, "%f", 1.7);
  model->setStringValue(text, "respackversion");
  EXPECT_FLOAT_EQ(model->getStringValuebyKey("respackversion"), 1.7f);
  systemConfigModel::releaseInstance();

  const std::string cfg = docs + "cfg/";
  fs::create_directories(docs + "vmp/h");
  CZVDEDataCfg engine;
  ASSERT_EQ(engine.Init(W(cfg + "h/"), W(cfg + "a/"), W(cfg + "idrres/"), W(docs + "vmp/h/"), W(docs + "tmp/")), 1);
  CZVDCDirectory* directory = nullptr;
  // Command 109 returns its result through the last argument, the address of a pointer passed as
  // an integer. The pointer leads to the engine's own member and not to a copy, so reads through
  // it take that directory's mutex.
  ASSERT_EQ(engine.OnCommand(109, 0, reinterpret_cast<intptr_t>(&directory)), 1);
  ASSERT_EQ(directory, &engine.m_directory);
  EXPECT_EQ(directory->GetDataVersion(), 3);
  {
    CZVDBMutexGuard guard(directory->GetMutex());
    ASSERT_NE(directory->FindCity(131), nullptr);
    EXPECT_EQ(U8(directory->FindCity(131)->m_strName), "北京");
  }
  EXPECT_EQ(engine.m_version.m_local.maps, 4);
  CVBundle beijing;
  beijing.SetInt(W("code"), 131);
  // Here the input travels in the first argument, as the address of a bundle that must outlive the
  // call.
  EXPECT_EQ(engine.OnCommand(116, reinterpret_cast<intptr_t>(&beijing), 0), 1);

  // The service's newer files.
  Serve("c=mapstyle", "style v6");
  Serve("c=mapres", Pack(6, "pack v6"));
  Serve("c=idrbb", Indoor(1000, 2, 20, "新楼"));
  Serve("c=hotcity", Cp0(CityList(1, 9, C(289, "上海", "shanghai", "sh").Json())));
  // Sets the server versions by hand, in place of a version fetch. The style mission then carries
  // v=4 and serv=6, the resource mission v=5 and serv=6.
  engine.m_version.m_server.maps = 6;
  engine.m_version.m_server.v_rsc = 6;

  CZVDBMission m;
  ASSERT_EQ(engine.m_mapStyle.GetMission(m, engine.m_version.m_local.maps, engine.m_version.m_server.maps), 1);
  // Each download must land in the folder its holder works in: a/ for style and resource pack,
  // idrres/ for the indoor list, h/ for the hot cities.
  cfgfix::Write(cfg + "a/mapstyle.sty_svc", Fetch(m));
  // Command 105 installs the waiting style file, whereas 110 below leaves its download where it is
  // and does not replace the pack.
  EXPECT_EQ(engine.OnCommand(105, 0, 0), 1);
  EXPECT_EQ(cfgfix::Read(cfg + "a/mapstyle.sty"), "style v6");

  ASSERT_EQ(engine.m_resPack.GetMission(m, engine.m_version), 1);
  cfgfix::Write(cfg + "a/ResPack.rs_svc", Fetch(m));
  EXPECT_EQ(engine.OnCommand(110, 0, 0), 1);
  EXPECT_EQ(cfgfix::Read(cfg + "a/ResPack.rs_svc"), Pack(6, "pack v6"));  // verified, left for the merge

  // The indoor config is used only between this call and the matching unlock, from building the
  // mission to reading the new building.
  engine.LockIDRCfg();
  ASSERT_EQ(engine.GetIDRCfg()->GetMission(m), 1);
  cfgfix::Write(cfg + "idrres/DVIndoor.cfg_svc", Fetch(m));
  EXPECT_EQ(engine.GetIDRCfg()->Update(), 1);
  ASSERT_EQ(engine.GetIDRCfg()->m_arrBuildings.GetSize(), 1);
  EXPECT_EQ(U8(engine.GetIDRCfg()->m_arrBuildings[0].m_strName), "新楼");
  engine.UnlockIDRCfg();

  ASSERT_EQ(engine.m_hotcity.GetMission(m), 1);
  cfgfix::Write(cfg + "h/DVHotcity.cfg_svc", Fetch(m));
  EXPECT_EQ(engine.OnCommand(104, 0, 0), 1);
  // The version moves from the installed file's 2 to the downloaded 9; the query checked below
  // still says v=2, as the mission was built before the update.
  EXPECT_EQ(engine.m_hotcity.GetDataVersion(), 9);

  std::string queries;
  for (const auto& r : peer.Requests()) queries += r.path + "?" + r.query + "\n";
  EXPECT_NE(queries.find("/vecdata/?qt=vSty&c=mapstyle&v=4&serv=6&fv=200"), std::string::npos) << queries;
  EXPECT_NE(queries.find("/vecdata/?qt=vRes&c=mapres&v=5&serv=6&fv=1"), std::string::npos) << queries;
  EXPECT_NE(queries.find("/indoorinside/?qt=vFile&c=idrbb&v=1&fv=1000"), std::string::npos) << queries;
  EXPECT_NE(queries.find("/vecdata/?qt=vFile&c=hotcity&v=2&fv=1"), std::string::npos) << queries;
  fs::remove_all(docs + "vmp");
}

}  // namespace
}  // namespace datacfg_e2e
