// The public offline map on the real map control against the map data peer:
// a city's package downloaded, installed after sub-code 12, reported as
// finished with its position; pausing and resuming from the piece on disk;
// removing it; a zip placed in Documents unpacked and installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/offline/ZMKOfflineMap.h"
#include "mapkit/view/offline/tests/offline_fixture.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/mapview/kit_bundle.h"
#include "testing/mapview/recording_map_control.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/config_service.h"
#include "testing/peers/mapdata/kit_files.h"
#include "testing/peers/mapdata/style_service.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/offline_service.h"
#include "testing/peers/mapdata/record_schema.h"
#include "testing/peers/mapdata/zip_writer.h"
#include "testing/support/test_support.h"

namespace offline_e2e {
namespace {

using namespace _zenmo_framework;
namespace fs = std::filesystem;

// Runs the public offline map against a local map data peer, from download through pause, import
// and update to the hot city list. Recorder keeps the delegate's (type, state) pairs under a
// mutex, and the tests poll it together with the city's record and the files below Documents.
// OfflineE2eTest builds a package for city 31, starts the peer and points the host settings at it
// before the map is created. Two derived fixtures add an installed old version or the kit's
// bundle. Waiting goes through Until, which also runs the main queue that the work under test
// depends on.
class Recorder : public ZMKOfflineMapDelegate {
 public:
  void onGetOfflineMapState(int32_t type, int32_t state) override {
    std::lock_guard<std::mutex> g(mu);
    seen.emplace_back(type, state);
  }
  bool Has(int type, int state) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& s : seen)
      if (s.first == type && s.second == state) return true;
    return false;
  }
  std::mutex mu;
  std::vector<std::pair<int, int>> seen;
};

// One city entry of the directory file. The centre is derived from the 8192-unit square: with left
// 0x1000000 (16777216), bl is 16777216, br 16785408 and x 16781312, while y is 4198400 between bb
// 4194304 and bt 4202496.
std::string CityJson(int id, const std::string& pinyin, int64_t size, int32_t left) {
  std::ostringstream s;
  s << "{\"i\":" << id << ",\"n\":\"" << pinyin << "-name\",\"p\":\"" << pinyin << "\",\"h\":\"" << pinyin.substr(0, 1)
    << "\",\"l\":12,\"x\":" << left + 4096 << ",\"y\":" << 0x400000 + 4096 << ",\"v\":3,\"s\":" << size
    << ",\"bl\":" << left << ",\"bt\":" << 0x400000 + 8192 << ",\"br\":" << left + 8192 << ",\"bb\":" << 0x400000
    << ",\"its\":0,\"dom\":0,\"cl\":2}";
  return s.str();
}

class OfflineE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Downloads, installs and imports of earlier cases stay in their sandbox.
    testsupport::UseFreshSandbox();
    offline_test::StartKit();
    // An ASSERT inside StartKit returns from that helper alone, so the failure has to be checked
    // here before going on.
    if (HasFatalFailure()) return;
    CVString documents;
    _zenmo_vi::CVDeviceAPI::GetDocumentsPath(documents);
    docs = ZMUtf8(documents);
    fs::create_directories(docs + "cfg/a/");
    fs::create_directories(docs + "cfg/h/");
    mapview_testing::WriteFramePack(docs + "cfg/a/");
    static peer_mapdata::RecordSchema schema;
    peer_mapdata::CityDesc d = peer_mapdata::SmallCity(3);
    d.cityId = 31;
    d.left = 0x1000000;
    d.right = d.left + 8192;
    // The package must be longer than the 204800 bytes at which the pause test stalls, or there
    // would be nothing left to resume.
    d.padToSize = 700000;
    package = peer_mapdata::WriteCityFile(d, schema).bytes;
    // The entry gives the real package size, so the file has to be written after the package is
    // built.
    std::ofstream(docs + "cfg/h/DVDirectory.cfg")
        << "{\"fver\":1,\"dver\":1,\"cities\":[" + CityJson(31, "alpha", package.size(), 0x1000000) + "]}";
    service.SetPackage(31, package);
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    // The peer's root is read after Start() has succeeded, and the hosts are set before the
    // network and the map come up.
    for (const char* host : {"mapkit.host.vector_cdn", "mapkit.host.offline_download", "mapkit.host.grid_vector",
                             "mapkit.host.vector"})
      plat::settings::Set(host, peer.Root());
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    map = ZMKOfflineMap::Create();
    ASSERT_TRUE(map);
    map->setDelegate(recorder);
  }
  void TearDown() override {
    // The map goes first, then queued main tasks and pending installs are drained while the peer
    // can still answer; the peer stops last.
    map.reset();
    testsupport::Eventually(
        [] { return plat::dispatch::RunUntilIdle() == 0 && LocalMap::PendingInstallsForTest() == 0; });
    peer.Stop();
  }
  // Pumps main until pred holds.
  static bool Until(const std::function<bool()>& pred, int64_t ms = 20000) {
    // The test thread itself runs the main queue between polls. A plain blocking wait here would
    // leave the tasks posted to main unexecuted, and the condition might not come true.
    return testsupport::Eventually(
        [&] {
          plat::dispatch::RunUntilIdle();
          return pred();
        },
        ms);
  }
  // Where a file of this name lies below Documents ("" for nowhere).
  std::string Find(const std::string& name) const {
    // The whole file name has to match, so looking for alpha.dat does not find the partial
    // alpha.dat_seg.
    for (auto& e : fs::recursive_directory_iterator(docs))
      if (e.path().filename() == name) return e.path().string();
    return "";
  }
  std::shared_ptr<ZMKOLUpdateElement> Info() { return map->getUpdateInfo(31); }
  int Status() {
    auto e = Info();
    // A city without a record gives -100, which equals none of the awaited states, so polling goes
    // on until the record appears.
    return e ? e->status : -100;
  }

  testsupport::VirtualTime time;
  std::string docs;
  std::string package;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::OfflineService service;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<ZMKOfflineMap> map;
};

TEST_F(OfflineE2eTest, StartDownloadsInstallsAndRemoves) {
  // The facade makes the first map control; its engines start on the data thread.
  ASSERT_TRUE(Until([&] { return map->getOfflineCityList() && !map->getOfflineCityList()->empty(); }));
  // With no city started or installed the list is a null pointer, not an empty one. The removal
  // check below relies on the same answer.
  EXPECT_FALSE(map->getAllUpdateInfo());
  ASSERT_TRUE(map->start(31));
  ASSERT_TRUE(Until([&] { return Status() == 4; }));
  // The record reaching 4 and the delegate's call are separate events, so both are awaited. For
  // type 0 the state carries the city id.
  ASSERT_TRUE(Until([&] { return recorder->Has(0, 31); }));
  std::shared_ptr<ZMKOLUpdateElement> e = Info();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ratio, 100);
  EXPECT_EQ(*e->cityName, "alpha-name");
  // The expected position is the x and y of the directory entry, converted from map units; x gives
  // the longitude and y the latitude.
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(0x1000000 + 4096, 0x400000 + 4096);
  EXPECT_NEAR(e->pt.latitude, ll.y, 1e-6);
  EXPECT_NEAR(e->pt.longitude, ll.x, 1e-6);
  const std::string installed = Find("alpha.dat");
  ASSERT_FALSE(installed.empty());
  EXPECT_EQ(fs::file_size(installed), package.size());
  // A finished package neither starts nor pauses.
  EXPECT_FALSE(map->start(31));
  EXPECT_FALSE(map->pause(31));

  ASSERT_TRUE(map->remove(31));
  ASSERT_TRUE(Until([&] { return !map->getAllUpdateInfo(); }));
  EXPECT_EQ(Find("alpha.dat"), "");
}

TEST_F(OfflineE2eTest, PauseMidDownloadThenStartResumesFromThePiece) {
  ASSERT_TRUE(Until([&] { return map->getOfflineCityList() && !map->getOfflineCityList()->empty(); }));
  peer_mapdata::OfflineScript stall;
  stall.stall = true;
  stall.fromOffset = 204800;  // the first block arrives, the next hangs
  service.SetScript("vCity", stall);
  ASSERT_TRUE(map->start(31));
  ASSERT_TRUE(Until([&] {
    std::error_code ec;
    const std::string seg = Find("alpha.dat_seg");
    // While the file is missing or cannot be read, the error_code overload returns the largest
    // value instead of throwing, so the comparison is false and polling continues.
    return !seg.empty() && fs::file_size(seg, ec) == 204800u;
  }));
  ASSERT_TRUE(map->pause(31));
  ASSERT_TRUE(Until([&] { return Status() == 3; }));
  // An empty script lifts the stall. Clearing the log matters as well: the first run may already
  // have asked for the range from 204800, and that entry would make the resume check pass by
  // itself.
  service.SetScript("vCity", peer_mapdata::OfflineScript());
  service.ClearLog();
  ASSERT_TRUE(map->start(31));
  ASSERT_TRUE(Until([&] { return Status() == 4; }));
  bool resumed = false;
  for (const auto& entry : service.Log())
    if (entry.city == "31" && entry.rangeHeader.rfind("bytes=204800-", 0) == 0) resumed = true;
  EXPECT_TRUE(resumed);
}

// A zip whose entry leads into the import root below Documents: unpacked,
// installed by the real manager's mode-1 run (101, 102, 6 with 1), reported
// as one imported and one failed (the low-resolution zip), the record at 4.
TEST_F(OfflineE2eTest, AZipInDocumentsIsUnpackedAndTheManagerAnswers) {
  ASSERT_TRUE(Until([&] { return map->getOfflineCityList() && !map->getOfflineCityList()->empty(); }));
  // The two zips differ in the folder of their entry: h is unpacked for this screen, l is not.
  ASSERT_TRUE(peer_mapdata::WriteZipFile(docs + "alpha.zip", {{"ZenmoMap/vmp/h/alpha.dat_svc", package}}));
  ASSERT_TRUE(peer_mapdata::WriteZipFile(docs + "other.zip", {{"ZenmoMap/vmp/l/alpha.dat_svc", "low"}}));
  std::atomic<bool> done{false};
  // The import runs on its own thread because this one has to keep running the main queue for the
  // delegate's calls to arrive.
  std::thread run([&] {
    LocalMap::currentInstance()->localMapImport()->importLocalMap();
    done = true;
  });
  const bool ended = Until([&] { return done.load() && recorder->Has(5, 1); });
  // Join before the ASSERT: leaving the test with a joinable thread would end the process through
  // std::terminate.
  run.join();
  ASSERT_TRUE(ended);
  // Found 2, unpacked the one for this screen, then the install's result:
  // failed 1 (type 3) right before imported 1 (type 5).
  EXPECT_TRUE(recorder->Has(1, 2));
  EXPECT_TRUE(recorder->Has(2, 1));
  {
    // The lock keeps the vector from growing while iterators into it are in use. The check against
    // begin() has to precede the step back to five - 1.
    std::lock_guard<std::mutex> g(recorder->mu);
    const auto& seen = recorder->seen;
    const auto five = std::find(seen.begin(), seen.end(), std::make_pair(5, 1));
    ASSERT_NE(five, seen.end());
    ASSERT_NE(five, seen.begin());
    EXPECT_EQ(*(five - 1), std::make_pair(3, 1));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.first == 5; }), 1);
  }
  EXPECT_FALSE(fs::exists(docs + "alpha.zip"));
  EXPECT_TRUE(fs::exists(docs + "other.zip"));
  // Moved out of the import root into the offline folder.
  EXPECT_FALSE(fs::exists(docs + "ZenmoMap/vmp/h/alpha.dat_svc"));
  ASSERT_TRUE(fs::exists(docs + "vmp/alpha.dat"));
  EXPECT_EQ(fs::file_size(docs + "vmp/alpha.dat"), package.size());
  std::shared_ptr<ZMKOLUpdateElement> e = Info();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 4);
  EXPECT_EQ(e->ratio, 100);
  EXPECT_EQ(LocalMap::currentInstance()->localMapImport()->threadState(), 0);
}

// Builds city 31 on the same square as the fixture's package, without the padding. Version 2 takes
// its own cell seeds, 9 where i4 is 0 and 3 elsewhere. The bound is stored as left, bottom, right,
// top.
peer_mapdata::CityFile AlphaVersion(uint32_t dataVersion) {
  static peer_mapdata::RecordSchema schema;
  peer_mapdata::CityDesc d = peer_mapdata::SmallCity(3);
  d.cityId = 31;
  d.left = 0x1000000;
  d.right = d.left + 8192;
  d.dataVersion = dataVersion;
  d.cityBound[0] = d.left;
  d.cityBound[1] = d.bottom;
  d.cityBound[2] = d.right;
  d.cityBound[3] = d.top;
  if (dataVersion == 2) d.cellSeed = [](const peer_mapdata::CityCellPath& p) { return p.i4 == 0 ? 9u : 3u; };
  return peer_mapdata::WriteCityFile(d, schema);
}

// v1 installed before the map control starts; the version answer offers v2.
class OfflineUpdateE2eTest : public OfflineE2eTest {
 protected:
  void SetUp() override {
    v1 = AlphaVersion(1);
    v2 = AlphaVersion(2);
    patch = peer_mapdata::WriteMapDataPatch(v1, v2).bytes;
    OfflineE2eTest::SetUp();
    styles.Install(peer);
    config.Install(peer, &styles);
    config.SetFileVersionAnswer(
        "{\"result\":{\"error\":0},\"content\":{\"v_dat\":0,\"v_idrbb\":0,\"v_idrstyle\":0,\"v_rsc\":0}}");
    // The answer names version 2 with two sizes: dstsize is the full v2 file, size is the patch
    // that leads to it.
    config.SetCityVersionAnswer(
        "{\"result\":{\"error\":0},\"content\":{\"v_date\":20261214,\"v_cdx\":0,\"v_hot\":0},\"extend\":[{"
        "\"cityid\":31,\"ver\":2,\"dstsize\":" +
        std::to_string(v2.bytes.size()) + ",\"size\":" + std::to_string(patch.size()) +
        ",\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0}]}");
    service.SetPatch(31, 1, 2, patch);
    fs::create_directories(docs + "vmp/h/");
    // The file and the saved record must both be in place before the engines start, which happens
    // with the first call in the test.
    std::ofstream(docs + "vmp/alpha.dat", std::ios::binary) << v1.bytes;
    CZVDCUserdat ud;
    ud.Load(ZMFromUtf8(docs + "vmp/h/"), ZMFromUtf8(docs + "cfg/h/"));
    CZVDCUserdatRecord r;
    CZVDCUserdatElement& e = r.m_local;
    e.m_nCityId = 31;
    e.m_strName = CVString("alpha-name");
    e.m_strPinyin = CVString("alpha");
    e.m_strHead = CVString("a");
    e.m_nLevel = 12;
    e.m_nMapVersion = 1;
    e.m_nMapSize = e.m_nMapDownloadSize = e.m_nMapDownloaded = static_cast<int>(v1.bytes.size());
    e.m_nRatio = 100;
    e.m_nStatus = 4;
    // Copied after the local fields are filled, so both halves begin at version 1. The update flag
    // seen later therefore has to come from the peer's version answer.
    r.m_server = e;
    r.m_rcBound = CVRect(0x1000000, 0x400000 + 8192, 0x1000000 + 8192, 0x400000);
    ud.GetRecords().Add(r);
    ASSERT_EQ(ud.Save(), 1);
  }
  peer_mapdata::CityFile v1, v2;
  std::string patch;
  peer_mapdata::ConfigService config;
  peer_mapdata::StyleService styles;
};

TEST_F(OfflineUpdateE2eTest, AnOfferedVersionIsAnnouncedPatchedAndInstalled) {
  // The first call starts the engines, whose version check offers v2.
  ASSERT_TRUE(Until([&] {
    auto all = map->getAllUpdateInfo();
    // The seeded record makes the list non-empty early on; type 4 with the city id is the
    // announcement of the new version.
    return all && !all->empty() && recorder->Has(4, 31);
  }, 30000));
  std::shared_ptr<ZMKOLUpdateElement> e = Info();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->update);
  EXPECT_EQ(e->status, 4);
  ASSERT_TRUE(map->update(31));
  ASSERT_TRUE(Until([&] {
    auto now = Info();
    // Status is already 4 before the update, so the wait also needs the update flag to be cleared.
    return now && now->status == 4 && !now->update;
  }, 30000));
  bool patched = false;
  for (const auto& entry : service.Log())
    if (entry.qt == "vCity" && entry.url.find("v=1&serv=2") != std::string::npos) patched = true;
  EXPECT_TRUE(patched);
  std::ifstream in(docs + "vmp/alpha.dat", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The patched file must equal v2 byte for byte. Comparing inside EXPECT_TRUE keeps the binary
  // contents out of a failure message.
  EXPECT_TRUE(bytes.str() == v2.bytes);
}

// The kit's first install from its bundle, then the engines' start: the hot
// city list holds the shipped city, from the shipped file (no configuration
// service answers) or from the newer file the run's service offers.
class OfflineKitE2eTest : public OfflineE2eTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OfflineE2eTest::SetUp();
    if (HasFatalFailure()) return;
    std::string error;
    // The bundle has to be in place before InstallResources runs. The configuration service is
    // added afterwards, and just for the served case.
    ASSERT_TRUE(mapview_testing::InstallKitBundle(&error)) << error;
    int version = 0;
    CAppMan::GetInstance()->InstallResources(version);
    if (GetParam()) {
      styles.Install(peer);
      config.Install(peer, &styles);
      peer_mapdata::ServeKitUpdates(config, styles);
    }
  }
  peer_mapdata::ConfigService config;
  peer_mapdata::StyleService styles;
};

TEST_P(OfflineKitE2eTest, TheHotCityListHoldsTheKitsCity) {
  const bool served = GetParam();
  const std::string file = docs + "cfg/h/DVHotcity.cfg";
  std::shared_ptr<ZMKOfflineMap::SearchList> hot;
  // The engines start with the first call; a served file is installed by
  // their configuration loop.
  ASSERT_TRUE(Until([&] {
    auto all = map->getOfflineCityList();
    if (!all || all->empty()) return false;
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    // Without this check the served run could pass on the shipped list before the newer file,
    // marked dver 2, has been installed. A file that does not exist yet reads as empty text and
    // keeps the wait going.
    if (served && text.str().find("\"dver\":2") == std::string::npos) return false;
    hot = map->getHotCityList();
    return hot && !hot->empty();
  }, 30000)) << "hot cities " << (hot ? std::to_string(hot->size()) : "none");
  ASSERT_EQ(hot->size(), 1u);
  // hot still holds the list from the successful poll, so these checks look at the same list that
  // ended the wait.
  EXPECT_EQ((*hot)[0]->cityID, peer_mapdata::kKitCityId);
  ASSERT_TRUE((*hot)[0]->cityName);
  EXPECT_EQ(*(*hot)[0]->cityName, "beijing");
}

// Bool() supplies false and true, giving one run named Shipped and one named Served.
INSTANTIATE_TEST_SUITE_P(ShippedAndServed, OfflineKitE2eTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Served" : "Shipped"; });

}  // namespace
}  // namespace offline_e2e
