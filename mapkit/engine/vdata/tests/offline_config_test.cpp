// The configuration loop of the offline part against the map data peer:
// version requests in order, the files their answers ask for, installs,
// DVVersion.cfg, the pending counters and sub-codes 13, 14 and 51.
#include "mapkit/engine/vdata/tests/offline_fixtures.h"
#include "testing/peers/mapdata/config_service.h"
#include "testing/peers/mapdata/indoor_writer.h"
#include "testing/peers/mapdata/style_service.h"
#include "testing/peers/mapdata/style_writer.h"

namespace offtest {
namespace {

using Codes = std::vector<std::pair<int, long>>;

std::string CityAnswer(int cdx, int hot, const std::string& extend = "[]") {
  return "{\"result\":{\"error\":0},\"content\":{\"v_date\":20261214,\"v_cdx\":" + std::to_string(cdx) +
         ",\"v_gcdx\":0,\"v_hot\":" + std::to_string(hot) + "},\"extend\":" + extend + "}";
}

std::string FileAnswer(int dat, int bb, int style, int rsc) {
  return "{\"result\":{\"error\":0},\"content\":{\"v_dat\":" + std::to_string(dat) +
         ",\"v_idrbb\":" + std::to_string(bb) + ",\"v_idrstyle\":" + std::to_string(style) +
         ",\"v_rsc\":" + std::to_string(rsc) + "}}";
}

std::string Pack(int32_t version) {
  peer_mapdata::PackDesc d;
  d.version = version;
  d.format = 1;
  d.ua = 1;
  d.entries.push_back({"a.txt", std::string(300000, 'p')});
  return peer_mapdata::WritePack(d);
}

class OfflineConfigTest : public OfflineFixture {
 protected:
  void SetUp() override {
    OfflineFixture::SetUp();
    plat::settings::Set("mapkit.host.vector", nlohmann::json(peer.Root()));
    styles.Install(peer);
    // The config service answers "vFile" on both paths; the style service
    // serves "vSty" and "vRes" and, through it, the indoor kinds.
    config.Install(peer, &styles);
    config.SetCityVersionAnswer(CityAnswer(0, 0));
    config.SetFileVersionAnswer(FileAnswer(0, 0, 0, 0));
    config.SetVersions({});
  }
  CZVDEDataCfg& Cfg() { return *q->GetDataCfg(); }
  std::vector<std::string> Kinds() {
    std::vector<std::string> out;
    for (const auto& e : config.Log()) out.push_back(e.qt + (e.qt != "vFile" ? "" : ":" + e.c) +
                                                      (e.path == "/indoorinside/" ? "@i" : ""));
    return out;
  }
  std::vector<std::string> StyleKinds() {
    std::vector<std::string> out;
    for (const auto& e : styles.Log()) out.push_back(e.qt + ":" + e.c);
    return out;
  }
  // Waits until the loop is idle with an empty queue; otherwise says what
  // the loop and the peers saw.
  testing::AssertionResult Idle() {
    if (Until([&] { return Vmp().IsConfigIdle(); })) return testing::AssertionSuccess();
    std::ostringstream s;
    s << Vmp().DescribeConfig() << "\nconfig requests";
    for (const std::string& k : Kinds()) s << " " << k;
    s << "\nstyle requests";
    for (const auto& e : styles.Log()) s << " " << e.qt << ":" << e.c << "->" << e.status;
    return testing::AssertionFailure() << s.str();
  }
  Codes Posted_() {
    Pump();
    return codes.Changes();
  }
  std::string VersionText() { return ReadFile(root + "cfg/DVVersion.cfg"); }

  peer_mapdata::ConfigService config;
  peer_mapdata::StyleService styles;
};

TEST_F(OfflineConfigTest, PausesDownloadsThenAsksInOrder) {
  {
    CZVDCUserdat ud;
    ud.Load(P("vmp/h/"), P("cfg/"));
    ud.GetRecords().Add(MakeRecord(31, "alpha", 1, 1000, 0x1000000));
    ud.GetRecords().Add(MakeRecord(32, "beta", 2, 1000, 0x1100000));
    ud.GetRecords().Add(MakeRecord(33, "gamma", 4, 1000, 0x1300000));
    ASSERT_EQ(ud.Save(), 1);
  }
  WriteFile(Vmp("gamma.dat"), "package");
  // The per-city answer holds back the later requests until it is seen.
  ASSERT_TRUE(Open());
  // Before any request went out the records were paused.
  EXPECT_EQ(Status(31), 3);
  EXPECT_EQ(Status(32), 3);
  EXPECT_EQ(Status(33), 4);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i"}));
  const std::string url = config.Log()[0].url;
  EXPECT_NE(url.find("&c="), std::string::npos) << url;
  EXPECT_NE(url.find("&p=map"), std::string::npos) << url;
  // An answer with nothing new changes nothing but hands the list over.
  EXPECT_EQ(Posted_(), (Codes{{4, -1}}));
}

TEST_F(OfflineConfigTest, ANewerMapStyleIsFetchedFirstAndInstalled) {
  const std::string style2 = peer_mapdata::SampleStyle(2);
  styles.SetStyle("mapstyle", 2, style2);
  config.SetVersions({{"maps", 1}, {"v_rsc", 0}});
  // Installed maps 0: the answer offers 1.
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i"}));
  EXPECT_EQ(StyleKinds(), std::vector<std::string>{"vSty:mapstyle"});
  const CVString folder = Cfg().m_mapStyle.m_strFolder;
  EXPECT_EQ(ReadFile(U8(folder) + U8(Cfg().m_mapStyle.m_strName) + ".sty"), style2);
  EXPECT_EQ(Cfg().m_version.m_local.maps, 1);
  EXPECT_NE(VersionText().find("\"maps\":1"), std::string::npos) << VersionText();
  const Codes posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(13, 0L)), 1);
  EXPECT_EQ(Vmp().GetPending(), 0);
}

TEST_F(OfflineConfigTest, EntriesAreFetchedInReverseAndAPackInChunks) {
  styles.SetStyle("mapstyle", 1, peer_mapdata::SampleStyle(2));
  styles.SetStyle("trafficstyle", 1, peer_mapdata::SampleStyle(2));
  styles.SetPack("mapres", Pack(1));
  config.SetVersions({{"maps", 1}, {"itss", 1}, {"v_rsc", 1}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  // Looked at: itss, maps, v_rsc; each put at the head. The pack comes in
  // two range blocks.
  EXPECT_EQ(StyleKinds(),
            (std::vector<std::string>{"vRes:mapres", "vRes:mapres", "vSty:mapstyle", "vSty:trafficstyle"}));
  EXPECT_EQ(ReadFile(U8(Cfg().m_resPack.m_strFolder) + U8(Cfg().m_resPack.m_strName) + ".rs_svc"), Pack(1));
  EXPECT_EQ(Cfg().m_version.m_local.v_rsc, 1);
  const Codes posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(13, 0L)), 1);
}

// A pack whose download ended with the process: its piece stays on disk
// and the next start goes on from it, so the pack installs in that start.
TEST_F(OfflineConfigTest, AnInterruptedPackGoesOnFromItsPiece) {
  const std::string pack = Pack(1);
  styles.SetPack("mapres", pack);
  config.SetVersions({{"v_rsc", 1}});
  WriteFile(root + "style/ResPack.rs_seg", pack.substr(0, 100000));
  ASSERT_TRUE(Open());
  ASSERT_EQ(U8(Cfg().m_resPack.m_strFolder), root + "style/");
  ASSERT_TRUE(Idle());
  // 100,000 bytes on disk: the rest fits one range block.
  EXPECT_EQ(StyleKinds(), std::vector<std::string>{"vRes:mapres"});
  const std::string installed = ReadFile(root + "style/ResPack.rs_svc");
  EXPECT_EQ(installed.size(), pack.size());
  EXPECT_TRUE(installed == pack);
  EXPECT_EQ(Cfg().m_version.m_local.v_rsc, 1);
  const Codes posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(13, 0L)), 1);
}

TEST_F(OfflineConfigTest, AFailedInstallWithholdsThirteenOnlyForItsRound) {
  // A pack whose digest is wrong fails its install.
  peer_mapdata::PackDesc bad;
  bad.version = 1;
  bad.format = 1;
  bad.ua = 1;
  bad.writeDigest = false;
  bad.entries.push_back({"a.txt", "aaaa"});
  styles.SetPack("mapres", peer_mapdata::WritePack(bad));
  styles.SetStyle("mapstyle", 1, peer_mapdata::SampleStyle(1));
  config.SetVersions({{"maps", 1}, {"v_rsc", 1}});
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Cfg().m_version.m_local.maps, 1);
  EXPECT_EQ(Cfg().m_version.m_local.v_rsc, 0);
  EXPECT_EQ(Vmp().GetPending(), 1);
  Codes posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(13, 0L)), 0);
  // The next version answer starts the count afresh; the style that comes
  // with it brings 13.
  styles.SetStyle("mapstyle", 2, peer_mapdata::SampleStyle(2));
  styles.SetPack("mapres", Pack(1));
  config.SetVersions({{"maps", 2}, {"v_rsc", 0}});
  Vmp().CheckUpdates(&Cfg());
  Vmp().StartNextMission();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Cfg().m_version.m_local.maps, 2);
  posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(13, 0L)), 1);
}

TEST_F(OfflineConfigTest, FileVersionAnswerPostsFiftyOneOnceAndQueuesIndoorFiles) {
  config.SetFileVersionAnswer(FileAnswer(5, 0, 0, 0));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Cfg().m_version.m_local.didr, 5);
  Codes posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(51, 0L)), 1);
  // Unchanged: no 51.
  codes.Clear();
  Vmp().CheckUpdates(&Cfg());
  Vmp().StartNextMission();
  ASSERT_TRUE(Idle());
  posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(51, 0L)), 0);
  // A new indoor style: baseindoormap fetched, 14 once it is in.
  styles.SetStyle("idrstyle", 3, peer_mapdata::SampleStyle(2));
  config.SetFileVersionAnswer(FileAnswer(5, 0, 3, 0));
  codes.Clear();
  Vmp().CheckUpdates(&Cfg());
  Vmp().StartNextMission();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Cfg().m_version.m_local.idrs, 3);
  posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(14, 0L)), 1);
}

// A file version answer past the loop's cap ends with a data error: the
// loop drops it (nothing of it read) and goes on to idle; the same answer
// within the cap is read.
TEST_F(OfflineConfigTest, AFileVersionAnswerPastTheCapIsDroppedAndTheLoopGoesOn) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Cfg().m_version.m_local.didr, 0);
  const std::string answer = FileAnswer(5, 0, 0, 0);
  config.SetFileVersionAnswer("{\"pad\":\"" + std::string(5000, 'p') + "\"," + answer.substr(1));
  for (int64_t cap : {int64_t{2000}, vm::CVHttpClient::DefaultMaxBodySize()}) {
    SCOPED_TRACE(cap);
    const bool past = cap == 2000;
    Vmp().GetClient()->SetMaxBodySize(cap);
    codes.Clear();
    config.ClearLog();
    Vmp().CheckUpdates(&Cfg());
    Vmp().StartNextMission();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i"}));
    EXPECT_EQ(Vmp().GetClient()->EndedPastCap(), past);
    EXPECT_EQ(Cfg().m_version.m_local.didr, past ? 0 : 5);
    const Codes posted = Posted_();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(51, 0L)), past ? 0 : 1);
  }
}

// A file larger than a range part comes in parts the client hands on as
// they come, so the client holds only its window: the answer gathered whole
// is held to the client's cap by the loop. One byte past it the request
// ends as a data error does (the file dropped, nothing written, the loop
// idle) while the client's own window never passed the cap; at the cap the
// file is written and installed.
TEST_F(OfflineConfigTest, AFileStreamedPastTheCapIsDroppedAndOneAtTheCapIsInstalled) {
  peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(1, 1);
  const peer_mapdata::IndoorCityBuilding first = city.buildings[0];
  city.buildings.clear();
  for (int i = 0; i < 5000; ++i) {
    peer_mapdata::IndoorCityBuilding b;
    b.id = std::to_string(10000000000000000000ull + static_cast<uint64_t>(i));
    b.name = first.name;
    b.x = first.x + i;
    b.y = first.y;
    b.halfWidth = first.halfWidth;
    b.halfHeight = first.halfHeight;
    city.buildings.push_back(b);
  }
  const std::string list = peer_mapdata::IndoorCityConfig(city);
  ASSERT_GT(list.size(), 2u * 204800u);
  ASSERT_LE(list.size(), 3u * 204800u);
  config.SetFile("idrbb", list);
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  config.SetFileVersionAnswer(FileAnswer(0, 7, 0, 0));
  for (int64_t over : {1, 0}) {
    SCOPED_TRACE(over);
    Vmp().GetClient()->SetMaxBodySize(static_cast<int64_t>(list.size()) - over);
    config.ClearLog();
    Vmp().CheckUpdates(&Cfg());
    Vmp().StartNextMission();
    ASSERT_TRUE(Idle());
    // Asked once, in its three range parts: no repeat.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i", "vFile:idrbb@i", "vFile:idrbb@i",
                                                 "vFile:idrbb@i"}));
    EXPECT_FALSE(Vmp().GetClient()->EndedPastCap());
    int buildings = -1;
    Cfg().LockIDRCfg();
    if (const CZVDCIDRCfg* installed = Cfg().GetIDRCfg()) buildings = installed->m_arrBuildings.GetSize();
    Cfg().UnlockIDRCfg();
    if (over > 0) {
      EXPECT_EQ(Cfg().m_version.m_local.idrcfgver, 0);
      EXPECT_FALSE(FileExists(root + "idr/DVIndoor.cfg"));
      EXPECT_FALSE(FileExists(root + "idr/DVIndoor.cfg_seg"));
      EXPECT_EQ(buildings, 0);
    } else {
      EXPECT_EQ(Cfg().m_version.m_local.idrcfgver, 7);
      EXPECT_EQ(ReadFile(root + "idr/DVIndoor.cfg"), list);
      EXPECT_EQ(buildings, 5000);
    }
  }
}

TEST_F(OfflineConfigTest, IndoorListIsWrittenToItsFolder) {
  const std::string list = "{\"fver\":1,\"dver\":7,\"buildings\":[]}";
  config.SetFile("idrbb", list);
  config.SetFileVersionAnswer(FileAnswer(0, 7, 0, 0));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i", "vFile:idrbb@i"}));
}

// A piece of the indoor list from an earlier run, at least as long as the
// list the service now has: the whole list written but not yet renamed, or
// a cut write of an older, longer list. The list is asked from its start and
// installs in the next start.
TEST_F(OfflineConfigTest, AnIndoorListPieceFromAnEarlierRunIsNoResumePoint) {
  const peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(1, 2);
  const std::string list = peer_mapdata::IndoorCityConfig(city);
  const std::string older = peer_mapdata::IndoorCityConfig(peer_mapdata::SyntheticIndoorCity(2, 5));
  ASSERT_GT(older.size(), list.size() + 40);
  config.SetFile("idrbb", list);
  struct Case {
    const char* name;
    std::string piece;
  };
  const Case cases[] = {
      {"the whole list, not renamed", list},
      {"a cut write of an older, longer list", older.substr(0, list.size() + 40)},
  };
  int served = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    config.ClearLog();
    config.SetFileVersionAnswer(FileAnswer(0, ++served, 0, 0));
    WriteFile(root + "idr/DVIndoor.cfg_seg", c.piece);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i", "vFile:idrbb@i"}));
    EXPECT_EQ(ReadFile(root + "idr/DVIndoor.cfg"), list);
    EXPECT_FALSE(FileExists(root + "idr/DVIndoor.cfg_seg"));
    EXPECT_EQ(Cfg().m_version.m_local.idrcfgver, served);
    // The list in use is the new one.
    std::string folder;
    int buildings = -1, left = 0;
    Cfg().LockIDRCfg();
    if (const CZVDCIDRCfg* installed = Cfg().GetIDRCfg()) {
      folder = U8(installed->m_strFolder);
      buildings = installed->m_arrBuildings.GetSize();
      if (buildings > 0) left = installed->m_arrBuildings[0].m_nLeft;
    }
    Cfg().UnlockIDRCfg();
    EXPECT_EQ(folder, root + "idr/");
    EXPECT_EQ(buildings, 2);
    EXPECT_EQ(left, city.buildings[0].x - city.buildings[0].halfWidth);
  }
}

TEST_F(OfflineConfigTest, CityAnswerFetchesHotCitiesAndDirectoryBeforeTheNextRequest) {
  config.SetFile("hotcity", "{\"fver\":1,\"dver\":2,\"cities\":[31]}");
  config.SetFile("cityidx", DirectoryJson());
  config.SetCityVersionAnswer(CityAnswer(4, 2));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "vFile:cityidx", "vFile:hotcity", "version", "vVer@i"}));
  // The list goes over as 203 in any case.
  const Codes posted = Posted_();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), std::make_pair(4, -1L)), 1);
}

TEST_F(OfflineConfigTest, BadAnswersChangeNothing) {
  config.SetStatus("vVer", 500);
  config.SetBody("version", "\xff\xff\xff garbage");
  config.SetBody("vVerGlobal", "{not json");
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"vVer", "version", "vVer@i"}));
  EXPECT_EQ(Cfg().m_version.m_local, CZVDCVersionRecord{});
  EXPECT_EQ(Posted_(), Codes{});
}

}  // namespace
}  // namespace offtest
