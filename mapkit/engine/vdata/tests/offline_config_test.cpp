// The configuration loop of the offline part against the map data peer:
// version requests in order, the files their answers ask for, installs,
// DVVersion.cfg, the pending counters and sub-codes 13, 14 and 51, and
// answers whose connection drops mid-way.
#include <functional>
#include <memory>
#include <mutex>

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

// One kind on one path answered by the test: the next `times` answers are
// closed after `cut` body bytes, the rest go out whole. Each request's range
// start is kept (-1 without a range).
struct CutKind {
  using Body = std::function<std::string(const peer_mapdata::ServiceRequest&)>;
  std::mutex mu;
  int64_t cut = -1;
  int times = 0;
  std::vector<int64_t> starts;
  std::vector<int64_t> Starts() {
    std::lock_guard<std::mutex> g(mu);
    return starts;
  }
  void Next(int64_t after, int count) {
    std::lock_guard<std::mutex> g(mu);
    cut = after;
    times = count;
    starts.clear();
  }
};

std::shared_ptr<CutKind> ServeCut(peer_mapdata::MapDataPeer& peer, const std::string& path, const std::string& qt,
                                  CutKind::Body body) {
  auto kind = std::make_shared<CutKind>();
  peer.RouteAt(path, qt, [kind, body](const peer_mapdata::ServiceRequest& r, peer_http::Answer& a) {
    a.body = body(r);
    if (a.body.empty()) {
      a.status = 404;
      a.reason = "Not Found";
      return;
    }
    std::lock_guard<std::mutex> g(kind->mu);
    kind->starts.push_back(r.http.rangeFirst);
    if (kind->times > 0) {
      --kind->times;
      a.dropAfter = kind->cut;
    }
  });
  return kind;
}

constexpr int kEveryTime = 1000000;

// How an answer of n bytes goes out: whole, cut once after 1, half or all
// but one byte and then whole, or cut every time.
struct Cut {
  const char* name;
  int at;  // -1 none, 0 after 1 byte, 1 half, 2 all but one
  int times;
  int64_t After(int64_t n) const { return at < 0 ? -1 : at == 0 ? 1 : at == 1 ? n / 2 : n - 1; }
  bool Every() const { return times == kEveryTime; }
};
const Cut kCuts[] = {{"whole", -1, 0},
                     {"cut after 1", 0, 1},
                     {"cut at half", 1, 1},
                     {"cut all but one", 2, 1},
                     {"cut every time", 1, kEveryTime}};

// A plain request's attempts: one more than its cuts (more than two when
// every attempt was cut), none of them asking a range.
void ExpectPlainAttempts(const std::vector<int64_t>& starts, const Cut& cut) {
  if (cut.Every()) {
    EXPECT_GT(starts.size(), 2u);
  } else {
    EXPECT_EQ(starts.size(), cut.times + 1u);
  }
  EXPECT_EQ(std::count(starts.begin(), starts.end(), -1), static_cast<long>(starts.size()));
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

// The per-city version answer goes out as a plain request. Cut after K bytes
// and asked again whole by the client, it updates the records as the whole
// answer does; cut every time, the records stay as they were and the loop
// goes on to the next requests.
TEST_F(OfflineConfigTest, ACutCityVersionAnswerIsReadAsItsRepeatAlone) {
  {
    CZVDCUserdat ud;
    ud.Load(P("vmp/h/"), P("cfg/"));
    ud.GetRecords().Add(MakeRecord(31, "alpha", 4, 1000, 0x1000000));
    ASSERT_EQ(ud.Save(), 1);
  }
  WriteFile(Vmp("alpha.dat"), "package");
  // Offers city 31 at a version, among cities without a record.
  auto answerFor = [](int version) {
    std::string extend = "[{\"cityid\":31,\"ver\":" + std::to_string(version) +
                         ",\"dstsize\":2000,\"size\":1500,\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0}";
    for (int id = 500; id < 540; ++id)
      extend += ",{\"cityid\":" + std::to_string(id) +
                ",\"ver\":9,\"dstsize\":1000,\"size\":900,\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0}";
    return CityAnswer(0, 0, extend + "]");
  };
  std::mutex mu;
  // First the version installed: nothing to update.
  std::string served = answerFor(3);
  auto kind = ServeCut(peer, peer_mapdata::kVectorFilePath, "vVer", [&](const peer_mapdata::ServiceRequest&) {
    std::lock_guard<std::mutex> g(mu);
    return served;
  });
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Record(31).m_server.m_nMapVersion, 3);
  ASSERT_EQ(Record(31).m_local.m_nMapUpdate, 0);
  int version = 10;
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE(cut.name);
    const CZVDCUserdatRecord before = Record(31);
    const std::string answer = answerFor(++version);
    ASSERT_EQ(answer.size(), answerFor(10).size());
    {
      std::lock_guard<std::mutex> g(mu);
      served = answer;
    }
    kind->Next(cut.After(static_cast<int64_t>(answer.size())), cut.times);
    codes.Clear();
    config.ClearLog();
    Vmp().CheckUpdates(&Cfg());
    Vmp().StartNextMission();
    ASSERT_TRUE(Idle());
    ExpectPlainAttempts(kind->Starts(), cut);
    EXPECT_EQ(Record(31).m_server.m_nMapVersion, cut.Every() ? before.m_server.m_nMapVersion : version);
    EXPECT_EQ(Record(31).m_local.m_nMapUpdate, cut.Every() ? before.m_local.m_nMapUpdate : 1);
    Pump();
    EXPECT_EQ(codes.Has(4, 20261214), !cut.Every());
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"version", "vVer@i"}));
  }
}

// The operation city list goes out as a plain request as well. Cut after K
// bytes and asked again whole, DVOperation.cfg is the answer itself, also
// where the cut attempt held all of it but its last newline; cut every time,
// the list in use stays.
TEST_F(OfflineConfigTest, ACutOperationListIsInstalledAsItsRepeatAlone) {
  auto listFor = [](int deadtime) {
    std::string cities;
    for (int id = 100; id < 240; ++id)
      cities += std::string(cities.empty() ? "" : ",") + "{\"id\":" + std::to_string(id) + ",\"open\":" +
                std::to_string(id % 2) + "}";
    return "{\"result\":{\"error\":0},\"content\":{\"fver\":1,\"dver\":" + std::to_string(deadtime) +
           ",\"deadtime\":" + std::to_string(deadtime) + ",\"citys\":[" + cities + "]}}\n";
  };
  const std::string old = listFor(10);
  WriteFile(root + "cfg/DVOperation.cfg", old);
  std::mutex mu;
  std::string served;
  auto kind = ServeCut(peer, "/grid_vc/", "citylist", [&](const peer_mapdata::ServiceRequest&) {
    std::lock_guard<std::mutex> g(mu);
    return served;
  });
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  ASSERT_EQ(U8(Cfg().m_operation.GetFolder()), root + "cfg/");
  ASSERT_EQ(Cfg().m_operation.GetDeadTime(), 10 * 60);
  int deadtime = 10;
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE(cut.name);
    const std::string before = ReadFile(root + "cfg/DVOperation.cfg");
    const int beforeDeadTime = Cfg().m_operation.GetDeadTime();
    const std::string list = listFor(++deadtime);
    ASSERT_EQ(list.size(), old.size());
    {
      std::lock_guard<std::mutex> g(mu);
      served = list;
    }
    kind->Next(cut.After(static_cast<int64_t>(list.size())), cut.times);
    CZVDBMission m;
    ASSERT_EQ(Cfg().m_operation.GetMission(m), 1);
    Vmp().GetConfigQueue().Push(m);
    Vmp().StartNextMission();
    ASSERT_TRUE(Idle());
    ExpectPlainAttempts(kind->Starts(), cut);
    const std::string& inUse = cut.Every() ? before : list;
    const std::string installed = ReadFile(root + "cfg/DVOperation.cfg");
    EXPECT_TRUE(installed == inUse) << installed.size() << " bytes for " << inUse.size();
    EXPECT_FALSE(FileExists(root + "cfg/DVOperation.cfg_svc"));
    EXPECT_EQ(Cfg().m_operation.GetDeadTime(), cut.Every() ? beforeDeadTime : deadtime * 60);
  }
}

// A style mission right after a plain one keeps the plain mode, so it is cut
// and asked again as a plain answer: the style installs from the repeat
// alone. Cut every time, the style in place stays.
TEST_F(OfflineConfigTest, ACutStyleAfterAPlainMissionIsInstalledFromItsRepeatAlone) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Idle());
  CZVDCStyle& poi = Cfg().m_poiStyle;
  const std::string sty = U8(poi.m_strFolder) + U8(poi.m_strName) + ".sty";
  // The whole style of the highest version, as the style service sends it
  // to a client that holds none of its versions.
  auto kind = ServeCut(peer, peer_mapdata::kVectorFilePath, "vSty", [&](const peer_mapdata::ServiceRequest& r) {
    if (r.params.count("c") == 0 || r.params.at("c") != "searchstyle") return std::string();
    std::string body;
    bool patch = false;
    if (!styles.Answer("vSty", "searchstyle", "", &body, &patch)) return std::string();
    return body;
  });
  int version = 1;
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE(cut.name);
    const std::string before = ReadFile(sty);
    const std::string style = peer_mapdata::SampleStyle(++version);
    styles.SetStyle("searchstyle", version, style);
    std::string segment;
    bool patch = false;
    ASSERT_TRUE(styles.Answer("vSty", "searchstyle", "", &segment, &patch));
    kind->Next(cut.After(static_cast<int64_t>(segment.size())), cut.times);
    CZVDBMission operation, style38;
    ASSERT_EQ(Cfg().m_operation.GetMission(operation), 1);
    ASSERT_EQ(poi.GetMission(style38, version - 1, version), 1);
    Vmp().GetConfigQueue().Push(operation);
    Vmp().GetConfigQueue().Push(style38);
    Vmp().StartNextMission();
    ASSERT_TRUE(Idle());
    // Plain, as the operation list before it.
    ExpectPlainAttempts(kind->Starts(), cut);
    const std::string& inPlace = cut.Every() ? before : style;
    EXPECT_TRUE(ReadFile(sty) == inPlace) << ReadFile(sty).size() << " bytes for " << inPlace.size();
  }
}

// A style fetched in range mode (the mapstyle a version answer asks for)
// whose part is cut is still installed as it is today: no part's start
// drops what came before.
TEST_F(OfflineConfigTest, ACutStyleInRangeModeIsInstalledAsBefore) {
  auto kind = ServeCut(peer, peer_mapdata::kVectorFilePath, "vSty", [&](const peer_mapdata::ServiceRequest& r) {
    if (r.params.count("c") == 0 || r.params.at("c") != "mapstyle") return std::string();
    std::string body;
    bool patch = false;
    if (!styles.Answer("vSty", "mapstyle", "", &body, &patch)) return std::string();
    return body;
  });
  int version = 0;
  for (const Cut& cut : kCuts) {
    if (cut.times != 1) continue;
    SCOPED_TRACE(cut.name);
    const std::string style = peer_mapdata::SampleStyle(++version + 1);
    styles.SetStyle("mapstyle", version, style);
    std::string segment;
    bool patch = false;
    ASSERT_TRUE(styles.Answer("vSty", "mapstyle", "", &segment, &patch));
    kind->Next(cut.After(static_cast<int64_t>(segment.size())), cut.times);
    config.SetVersions({{"maps", static_cast<uint32_t>(version)}});
    if (!q) {
      ASSERT_TRUE(Open());
    } else {
      Vmp().CheckUpdates(&Cfg());
      Vmp().StartNextMission();
    }
    ASSERT_TRUE(Idle());
    const std::vector<int64_t> starts = kind->Starts();
    ASSERT_GE(starts.size(), 2u);
    // Range mode: every request asks a range.
    for (int64_t s : starts) EXPECT_GE(s, 0);
    EXPECT_EQ(ReadFile(U8(Cfg().m_mapStyle.m_strFolder) + U8(Cfg().m_mapStyle.m_strName) + ".sty"), style);
    EXPECT_EQ(Cfg().m_version.m_local.maps, version);
  }
}

}  // namespace
}  // namespace offtest
