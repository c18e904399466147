// The offline traffic component against the map data service peer on
// loopback (virtual clock, data configuration on generated folders, city 131
// offered with traffic): downloads, resumes, checks, the queue and versions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/traffic/ZVIDDataTMP.h"
#include "mapkit/engine/traffic/ZVIDDataVMP.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/traffic_service.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using peer_mapdata::TrafficCityScript;
using peer_mapdata::TrafficLogEntry;
namespace vm = _zenmo_vi::vi_map;

namespace traffic_download {
namespace {

CVString Key(int level, int x, int y) {
  CVString k;
  k.Format(_zenmo_vi::VStr16(u"%d_%d_%d"), level, x, y);
  return k;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class TrafficDownloadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
    root = testsupport::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.traffic", nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    // City 131 offers traffic (bit 0), 132 and 133 too, 134 does not.
    cfgfix::City c131 = cfgfix::C(131, "北京", "beijing", "bj");
    cfgfix::City c132 = cfgfix::C(132, "上海", "shanghai", "sh");
    cfgfix::City c133 = cfgfix::C(133, "天津", "tianjin", "tj");
    cfgfix::City c134 = cfgfix::C(134, "重庆", "chongqing", "cq");
    c134.its = 2;
    cfgfix::Write(root + "DVDirectory.cfg",
                  cfgfix::Cp0(cfgfix::CityList(1, 1, c131.Json() + "," + c132.Json() + "," + c133.Json() + "," + c134.Json())));
    const CVString folder(root.c_str());
    ASSERT_EQ(cfg.Init(folder, folder, folder, folder, folder), 1);
    traffic = root + "traffic/";
    Make();
  }
  void TearDown() override {
    vmp.reset();
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  void Make() {
    vmp.reset();
    vmp = std::make_unique<CZVIDDataVMP>();
    ASSERT_EQ(vmp->Init(CVString(root.c_str()), &cfg), 1);
  }
  bool Wait(const std::function<bool()>& done) {
    if (testsupport::Eventually(done, 60000)) return true;
    // What the service saw, for the failure's report.
    for (const TrafficLogEntry& e : service.Log())
      std::cerr << "request city " << e.city << " gv " << e.gv << " range " << e.range << " status " << e.status << "\n";
    std::cerr << "retries " << vmp->GetRetryCount() << " queued " << vmp->QueuedMissions().size() << "\n";
    return false;
  }
  bool Complete(int city) {
    return Wait([&] { return vmp->GetCityFlag(city) == 1; });
  }
  std::vector<TrafficLogEntry> Requests(int city) {
    std::vector<TrafficLogEntry> out;
    for (const TrafficLogEntry& e : service.Log())
      if (e.city == city) out.push_back(e);
    return out;
  }
  std::string Svc(int city) { return cfgfix::Read(traffic + std::to_string(city) + ".dat_svc"); }
  bool HasSvc(int city) { return cfgfix::Exists(traffic + std::to_string(city) + ".dat_svc"); }
  int64_t SegSize(int city) { return FileSize(traffic + std::to_string(city) + ".dat_seg"); }
  // Through the component: its socket thread changes the records meanwhile.
  std::optional<CZVDCTrafficRecord> Record(int city) {
    CZVDCTrafficRecord r;
    if (!vmp->CopyCityRecord(city, r)) return std::nullopt;
    return r;
  }
  void Stall(int city, int64_t bytes) {
    TrafficCityScript s;
    s.stopAfter = bytes;
    service.SetScript(city, s);
  }
  // The service's files (scripts applied) with the next `times` answers to
  // `city` cut after `after` body bytes, which the client asks again itself
  // under the same request; with thenVersion the answers after the cut ones
  // carry that data version.
  void ServeCut(int city, int64_t after, int times, int thenVersion = 0) {
    {
      std::lock_guard<std::mutex> g(cutMu);
      cutCity = city;
      cutAfter = after;
      cutTimes = times;
      cutThenVersion = thenVersion;
      cutLog.clear();
    }
    peer.Route("geovtra", [this](const peer_mapdata::ServiceRequest& req, peer_http::Answer& a) {
      auto it = req.params.find("city");
      const int city = it == req.params.end() ? -1 : std::atoi(it->second.c_str());
      std::lock_guard<std::mutex> g(cutMu);
      const bool cut = city == cutCity && cutTimes > 0;
      if (cut) {
        --cutTimes;
        a.dropAfter = cutAfter;
      } else if (city == cutCity && cutThenVersion > 0) {
        TrafficCityScript next;
        next.dataVersion = cutThenVersion;
        service.SetScript(city, next);
      }
      a.status = 200;
      a.body = service.File(city);
      a.headers.emplace_back("CheckCode", peer_mapdata::Md5Hex(a.body));
      TrafficLogEntry e;
      e.city = city;
      e.range = req.http.Header("range");
      e.checkCode = req.http.Header("checkcode");
      e.status = a.status;
      cutLog.push_back(e);
    });
  }
  std::vector<TrafficLogEntry> CutRequests(int city) {
    std::lock_guard<std::mutex> g(cutMu);
    std::vector<TrafficLogEntry> out;
    for (const TrafficLogEntry& e : cutLog)
      if (e.city == city) out.push_back(e);
    return out;
  }
  // Every tile of the city's file reads as its record; a record that runs
  // to the end of a padded file carries the zeros after it.
  int TilesReadRight(int city) {
    int served = 0;
    for (const auto& [key, record] : peer_mapdata::TrafficFileTiles(service.Desc(city))) {
      const auto [level, x, y] = key;
      SCOPED_TRACE(std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y));
      std::vector<unsigned char> out;
      vmp->GetTile(Key(level, x, y), out);
      const std::string got(out.begin(), out.end());
      EXPECT_EQ(got.substr(0, record.size()), record);
      EXPECT_EQ(got.find_first_not_of('\0', record.size()), std::string::npos);
      if (got.substr(0, record.size()) == record) ++served;
    }
    return served;
  }

  testsupport::VirtualTime vt;
  CZVIDVersionTable::Handle table;
  std::string root, traffic;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::TrafficService service;
  CZVDEDataCfg cfg;
  std::unique_ptr<CZVIDDataVMP> vmp;
  std::mutex cutMu;
  int cutCity = -1;
  int64_t cutAfter = -1;
  int cutTimes = 0;
  int cutThenVersion = 0;
  std::vector<TrafficLogEntry> cutLog;
};

TEST_F(TrafficDownloadE2E, NothingIsSentBeforeTheApplicationAsks) {
  EXPECT_EQ(vmp->RequestCity(131), 1);
  EXPECT_EQ(vmp->QueuedMissions().size(), 0u);  // current, unsent
  // A city without traffic is not asked for, enabled or not.
  EXPECT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 134), 0);
  EXPECT_EQ(vmp->IsEnabled(), 1);
  EXPECT_EQ(vmp->GetLastCity(), -1);
  EXPECT_TRUE(service.Log().empty());
  // Other arguments of 213 and 214 do nothing.
  EXPECT_EQ(vmp->OnCommand(kTrafficActionDisable, 1), 0);
  EXPECT_EQ(vmp->IsEnabled(), 1);
  EXPECT_EQ(vmp->OnCommand(kTrafficActionDisable, 2), 1);
  EXPECT_EQ(vmp->IsEnabled(), 0);
  EXPECT_EQ(vmp->OnCommand(kTrafficActionEnable, 1), 0);
  EXPECT_EQ(vmp->IsEnabled(), 0);
  EXPECT_TRUE(service.Log().empty());
  // Another module's events are left to other observers.
  vm::tagHttpEventExtra extra{0, 5, 131};
  EXPECT_EQ(vmp->Update(nullptr, vm::kHttpFinished, nullptr, 0, &extra), 0);
}

TEST_F(TrafficDownloadE2E, CityThenCountryFileServeTheirRecords) {
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  EXPECT_EQ(vmp->GetLastCity(), 131);
  ASSERT_TRUE(Complete(131));
  ASSERT_TRUE(Complete(0));
  const std::vector<TrafficLogEntry> log = service.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front().city, 131);
  EXPECT_EQ(log.front().fv, "13");
  EXPECT_EQ(log.front().gv, "0");
  EXPECT_EQ(log.front().range.rfind("bytes=0-", 0), 0u);
  EXPECT_EQ(log.front().checkCode, "");
  EXPECT_EQ(log.back().city, 0);
  EXPECT_EQ(Svc(131), service.File(131));
  EXPECT_EQ(Svc(0), service.File(0));
  EXPECT_EQ(SegSize(131), -1);
  EXPECT_EQ(vmp->GetHeaderCaptures(), 2);

  const std::optional<CZVDCTrafficRecord> r = Record(131);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->m_nFlag, 1);
  EXPECT_TRUE(r->m_strMd5.IsEmpty());
  EXPECT_EQ(cfgfix::U8(r->m_strName), "city131");
  EXPECT_EQ(r->m_nLeft, peer_mapdata::TrafficModel::kLeft);
  EXPECT_EQ(r->m_nTop, peer_mapdata::TrafficModel::kTop);
  EXPECT_EQ(r->m_nRight, peer_mapdata::TrafficModel::kRight);
  EXPECT_EQ(r->m_nBottom, peer_mapdata::TrafficModel::kBottom);
  EXPECT_EQ(r->m_nFv, 13);
  EXPECT_EQ(r->m_nGv, 1);
  // Saved as well.
  EXPECT_NE(cfgfix::Read(traffic + "offlinetraffic.cfg").find("\"flag\":1"), std::string::npos);

  int served = 0;
  for (const int city : {131, 0}) {
    const peer_mapdata::TrafficFileDesc desc = service.Desc(city);
    for (const auto& [key, record] : peer_mapdata::TrafficFileTiles(desc)) {
      const auto [level, x, y] = key;
      SCOPED_TRACE(std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y));
      std::vector<unsigned char> out;
      EXPECT_EQ(vmp->GetTile(Key(level, x, y), out), 0);
      ASSERT_EQ(std::string(out.begin(), out.end()), record);
      CZVIDDataTMPEntity e;
      ASSERT_EQ(e.ReadGeometry(out.data(), static_cast<int64_t>(out.size())), 0);
      for (const int bits : {2, 4}) {
        peer_mapdata::TrafficRecordDesc status = service.Model().Tile(level, x, y, bits);
        status.withGeometry = false;
        const std::string s = peer_mapdata::WriteTrafficRecord(status);
        CZVIDDataTMPEntity copy(e);
        EXPECT_EQ(copy.ReadStatus(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int64_t>(s.size())), 0);
      }
      ++served;
    }
  }
  EXPECT_GT(served, 40);
  // A tile outside both files has no record.
  std::vector<unsigned char> out;
  vmp->GetTile(Key(12, 300, 50), out);
  EXPECT_TRUE(out.empty());
}

TEST_F(TrafficDownloadE2E, ResumesWithRangeAndCheckCode) {
  const std::string file = service.File(131);
  ASSERT_GT(file.size(), 60000u);
  Stall(131, 40000);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Wait([&] { return SegSize(131) == 40000; }));
  EXPECT_EQ(vmp->OnCommand(kTrafficActionDisable, 2), 1);
  ASSERT_TRUE(Record(131).has_value());
  const std::string md5 = cfgfix::U8(Record(131)->m_strMd5);
  EXPECT_EQ(md5, peer_mapdata::Md5Hex(file));
  EXPECT_EQ(Record(131)->m_nFlag, 0);

  service.SetScript(131, TrafficCityScript());
  // The country file queued after the city starts from byte 0 and would
  // capture its own header: hold it before any body byte.
  Stall(0, 0);
  Make();
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Complete(131));
  EXPECT_EQ(Svc(131), file);
  EXPECT_EQ(vmp->GetHeaderCaptures(), 0);
  const std::vector<TrafficLogEntry> log = Requests(131);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].range.rfind("bytes=0-", 0), 0u);
  EXPECT_EQ(log[0].checkCode, "");
  EXPECT_EQ(log[1].range.rfind("bytes=40000-", 0), 0u);
  EXPECT_EQ(log[1].checkCode, md5);
  EXPECT_TRUE(Record(131)->m_strMd5.IsEmpty());
}

TEST_F(TrafficDownloadE2E, SegmentWithoutRecordStartsOver) {
  cfgfix::Write(traffic + "131.dat_seg", std::string(1000, 'z'));
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Complete(131));
  EXPECT_EQ(Svc(131), service.File(131));
  const std::vector<TrafficLogEntry> log = Requests(131);
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0].range.rfind("bytes=0-", 0), 0u);
  EXPECT_EQ(log[0].checkCode, "");
}

TEST_F(TrafficDownloadE2E, ARecordWhoseCheckCodeIsNotADigestStartsOver) {
  cfgfix::Write(traffic + "131.dat_seg", service.File(131).substr(0, 5000));
  for (const char* code : {"0123456789abcdef0123456789abcdeg", "short", "0123456789ABCDEF0123456789abcdef\r\nX: 1"}) {
    SCOPED_TRACE(code);
    CZVDCTrafficRecord r;
    r.m_nId = 131;
    r.m_strMd5 = cfgfix::W(code);
    // The records are edited with no component at work on them.
    vmp.reset();
    cfg.m_traffic.Remove(131);
    cfg.m_traffic.Add(r);
    cfgfix::Write(traffic + "131.dat_seg", service.File(131).substr(0, 5000));
    Make();
    const size_t before = Requests(131).size();
    ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
    ASSERT_TRUE(Wait([&] { return Requests(131).size() > before; }));
    const TrafficLogEntry e = Requests(131)[before];
    EXPECT_EQ(e.range.rfind("bytes=0-", 0), 0u);
    EXPECT_EQ(e.checkCode, "");
    ASSERT_TRUE(Complete(131));
  }
}

TEST_F(TrafficDownloadE2E, ChecksWholeFilesAndSamples) {
  struct Case {
    const char* name;
    size_t padTo;
    bool upper;
    int64_t changed;
    bool good;
  };
  // 700,000 bytes: samples at 152, 233,434 and 495,200.
  const std::vector<Case> cases = {
      {"614,552 bytes, all checked", 614552, false, -1, true},
      {"614,552 bytes, a byte changed", 614552, false, 400000, false},
      {"614,553 bytes, three samples", 614553, false, -1, true},
      {"614,553 bytes, a byte between samples", 614553, false, 152 + 204800 + 10, false},
      {"upper-case digest", 0, true, -1, true},
      {"700,000 bytes, a byte outside the samples", 700000, false, 210000, true},
      {"700,000 bytes, a byte in the second sample", 700000, false, 300000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrafficCityScript s;
    s.padTo = c.padTo;
    s.upperMd5 = c.upper;
    s.changedByte = c.changed;
    service.SetScript(131, s);
    vmp->OnCommand(kTrafficActionRemoveAll, 0);
    const size_t before = Requests(131).size();
    ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
    if (c.good) {
      ASSERT_TRUE(Complete(131));
      EXPECT_EQ(Svc(131), service.File(131));
    } else {
      // Two retries at version 0, then the city is given up. One attempt
      // asks several parts, so the give-up itself is awaited: three starts
      // from byte 0 and the retry count back at 0, which only the give-up
      // sets once the third attempt has begun.
      auto startsFromZero = [&] {
        const std::vector<TrafficLogEntry> log = Requests(131);
        std::vector<TrafficLogEntry> starts;
        for (size_t i = before; i < log.size(); ++i)
          if (log[i].range.rfind("bytes=0-", 0) == 0) starts.push_back(log[i]);
        return starts;
      };
      ASSERT_TRUE(Wait([&] {
        return startsFromZero().size() >= 3 && vmp->GetRetryCount() == 0 && vmp->GetCityFlag(0) == 1;
      }));
      EXPECT_FALSE(HasSvc(131));
      EXPECT_FALSE(Record(131).has_value());
      const std::vector<TrafficLogEntry> starts = startsFromZero();
      EXPECT_EQ(starts.size(), 3u);
      for (const TrafficLogEntry& e : starts) EXPECT_EQ(e.gv, "0");
    }
  }
}

TEST_F(TrafficDownloadE2E, GivenUpCityStartsAgainAtZero) {
  TrafficCityScript s;
  s.changedByte = 400;
  service.SetScript(131, s);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Wait([&] { return Requests(131).size() >= 3 && vmp->GetCityFlag(0) == 1; }));
  EXPECT_EQ(vmp->GetRetryCount(), 0);
  service.SetScript(131, TrafficCityScript());
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Complete(131));
  EXPECT_EQ(Requests(131).back().range.rfind("bytes=0-", 0), 0u);
}

TEST_F(TrafficDownloadE2E, NotFoundStoresNothingAndGoesOn) {
  TrafficCityScript s;
  s.notFound = true;
  service.SetScript(131, s);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Complete(0));
  EXPECT_FALSE(Record(131).has_value());
  EXPECT_FALSE(HasSvc(131));
  EXPECT_EQ(SegSize(131), -1);
  EXPECT_EQ(Requests(131).size(), 1u);
  EXPECT_EQ(vmp->GetRetryCount(), 0);
}

TEST_F(TrafficDownloadE2E, QueueOrderAndCancels) {
  Stall(131, 1000);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Wait([&] { return SegSize(131) == 1000; }));
  // The city downloading: nothing changes.
  EXPECT_EQ(vmp->RequestCity(131), 0);
  EXPECT_EQ(Requests(131).size(), 1u);
  std::vector<CZVDBMission> q = vmp->QueuedMissions();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(cfgfix::U8(q[0].m_strName), "0");

  // 214 stops the download; 213 asks for the last city again, which resumes.
  EXPECT_EQ(vmp->OnCommand(kTrafficActionDisable, 2), 1);
  service.SetScript(131, TrafficCityScript());
  EXPECT_EQ(Requests(131).size(), 1u);
  EXPECT_EQ(vmp->OnCommand(kTrafficActionEnable, 2), 0);
  ASSERT_TRUE(Complete(131));
  ASSERT_EQ(Requests(131).size(), 2u);
  EXPECT_EQ(Requests(131)[1].range, "bytes=1000-");
  EXPECT_EQ(Svc(131), service.File(131));
  ASSERT_TRUE(Complete(0));

  // Another city cancels the running download and goes first.
  Stall(132, 1000);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 132), 0);
  ASSERT_TRUE(Wait([&] { return SegSize(132) == 1000; }));
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 133), 0);
  ASSERT_TRUE(Complete(133));
  const std::vector<TrafficLogEntry> log = service.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2].city, 132);
  EXPECT_EQ(log.back().city, 133);
  EXPECT_EQ(vmp->GetLastCity(), 133);
  // 132 keeps its part and its record for later.
  EXPECT_EQ(SegSize(132), 1000);
  ASSERT_TRUE(Record(132).has_value());
  EXPECT_EQ(Record(132)->m_nFlag, 0);

  // 401 removes every city's files and records.
  EXPECT_EQ(vmp->OnCommand(kTrafficActionRemoveAll, 0), 0);
  EXPECT_EQ(vmp->GetCityCount(), 0);
  for (const int city : {0, 131, 132, 133}) {
    EXPECT_FALSE(HasSvc(city));
    EXPECT_EQ(SegSize(city), -1);
  }
  std::vector<unsigned char> out;
  vmp->GetTile(Key(12, 100, 50), out);
  EXPECT_TRUE(out.empty());
}

TEST_F(TrafficDownloadE2E, SixthCityEvictsTheLeastRecentlyUsedButNotTheOneDownloading) {
  // Five finished cities, the least recently used last; each with a file.
  for (const int id : {5, 4, 3, 2, 1}) {
    CZVDCTrafficRecord r;
    r.m_nId = id;
    r.m_nFlag = 1;
    r.m_nFv = 13;
    cfg.m_traffic.Add(r);
    cfgfix::Write(traffic + std::to_string(id) + ".dat_svc", "old");
  }
  Stall(131, 1000);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Wait([&] { return SegSize(131) == 1000; }));
  // The first chunk found five: nothing deleted; its record is the sixth.
  EXPECT_EQ(vmp->GetCityCount(), 6);
  EXPECT_TRUE(HasSvc(5));
  EXPECT_EQ(vmp->OnCommand(kTrafficActionDisable, 2), 1);
  // The resumed city is the least recently used now; it is skipped.
  CZVDCTrafficRecord moved = *Record(131);
  cfg.m_traffic.Remove(131);
  cfg.m_traffic.GetRecords().Add(moved);
  cfg.m_traffic.Save();
  service.SetScript(131, TrafficCityScript());
  EXPECT_EQ(vmp->OnCommand(kTrafficActionEnable, 2), 0);
  // The country file is asked for once 131 is done. Its first chunk may
  // already have evicted 131 by the time this thread looks, so 131's own
  // flag is not waited for.
  ASSERT_TRUE(Wait([&] { return !Requests(0).empty(); }));
  EXPECT_FALSE(HasSvc(5));
  EXPECT_FALSE(Record(5).has_value());
  EXPECT_TRUE(HasSvc(4));
  // The country file's record is the sixth; its next chunk takes the least
  // recently used, 131 itself now that it no longer downloads.
  ASSERT_TRUE(Complete(0));
  EXPECT_FALSE(Record(131).has_value());
  EXPECT_FALSE(HasSvc(131));
  EXPECT_TRUE(Record(4).has_value());
  EXPECT_EQ(vmp->GetCityCount(), 5);
}

TEST_F(TrafficDownloadE2E, VersionsFromTheService) {
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Complete(131));
  ASSERT_TRUE(Complete(0));
  // The flag is set before the request ends; versions are compared only
  // once nothing is out.
  ASSERT_TRUE(Wait([&] { return !vmp->IsDownloading(); }));
  std::vector<unsigned char> out;
  vmp->GetTile(Key(12, 100, 50), out);
  ASSERT_FALSE(out.empty());

  // Equal versions keep the files.
  _zenmo_vi::CVMapULongToULong same;
  same.SetAt(131, 1);
  same.SetAt(0, 1);
  vmp->CheckVersions(same);
  EXPECT_TRUE(HasSvc(131));
  EXPECT_EQ(vmp->GetCityFlag(131), 1);
  const size_t asked = Requests(131).size();

  // A new version of 131: its files and record go; the last city is asked
  // for again at version 0.
  TrafficCityScript v2;
  v2.dataVersion = 2;
  service.SetScript(131, v2);
  _zenmo_vi::CVMapULongToULong changed;
  changed.SetAt(131, 2);
  changed.SetAt(0, 1);
  vmp->CheckVersions(changed);
  ASSERT_TRUE(Wait([&] { return Requests(131).size() > asked; }));
  EXPECT_EQ(Requests(131)[asked].gv, "0");
  ASSERT_TRUE(Complete(131));
  EXPECT_EQ(Record(131)->m_nGv, 2);
  EXPECT_EQ(Svc(131), service.File(131));

  // While a download runs nothing is compared.
  Stall(132, 1000);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 132), 0);
  ASSERT_TRUE(Wait([&] { return SegSize(132) == 1000; }));
  _zenmo_vi::CVMapULongToULong again;
  again.SetAt(131, 3);
  vmp->CheckVersions(again);
  EXPECT_TRUE(HasSvc(131));
  EXPECT_EQ(vmp->GetCityFlag(131), 1);
}

TEST_F(TrafficDownloadE2E, AnswerCutOnceAndAskedAgainInstallsTheAnswerAlone) {
  struct Case {
    const char* name;
    size_t padTo;
    int64_t resumeAt;
  };
  // 700,000 bytes are checked on samples that a doubled file of zeros
  // passes; the model's own file is checked whole.
  const std::vector<Case> shapes = {
      {"700,000 bytes from 0", 700000, 0},
      {"model file from 0", 0, 0},
      {"700,000 bytes resumed at 40,000", 700000, 40000},
  };
  for (const Case& c : shapes) {
    TrafficCityScript script;
    script.padTo = c.padTo;
    service.SetScript(131, script);
    const std::string file = service.File(131);
    const int64_t body = static_cast<int64_t>(file.size()) - c.resumeAt;
    for (const int64_t cut : {int64_t{1}, body / 2, body - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", cut after " + std::to_string(cut));
      // Records and files are set up with no component at work on them.
      vmp.reset();
      cfg.m_traffic.RemoveAll();
      for (const int city : {0, 131})
        for (const char* suffix : {".dat_svc", ".dat_seg"}) std::filesystem::remove(traffic + std::to_string(city) + suffix);
      const std::string md5 = peer_mapdata::Md5Hex(file);
      if (c.resumeAt > 0) {
        cfgfix::Write(traffic + "131.dat_seg", file.substr(0, static_cast<size_t>(c.resumeAt)));
        CZVDCTrafficRecord r;
        r.m_nId = 131;
        r.m_strName = CVString("city131");
        r.m_nLeft = peer_mapdata::TrafficModel::kLeft;
        r.m_nTop = peer_mapdata::TrafficModel::kTop;
        r.m_nRight = peer_mapdata::TrafficModel::kRight;
        r.m_nBottom = peer_mapdata::TrafficModel::kBottom;
        r.m_nFv = 13;
        r.m_nGv = 1;
        r.m_strMd5 = cfgfix::W(md5);
        cfg.m_traffic.Add(r);
      }
      Make();
      ServeCut(131, cut, 1);
      ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
      ASSERT_TRUE(Complete(131));
      ASSERT_TRUE(Complete(0));
      ASSERT_TRUE(Wait([&] { return !vmp->IsDownloading(); }));

      EXPECT_TRUE(Svc(131) == file) << Svc(131).size() << " bytes for " << file.size();
      EXPECT_EQ(SegSize(131), -1);
      // The cut answer and the client's own repeat of it, and no retry of
      // the component's.
      const std::vector<TrafficLogEntry> asked = CutRequests(131);
      EXPECT_EQ(asked.size(), 2u);
      for (const TrafficLogEntry& e : asked) {
        EXPECT_EQ(e.range, "bytes=" + std::to_string(c.resumeAt) + "-");
        EXPECT_EQ(e.checkCode, c.resumeAt > 0 ? md5 : "");
      }
      EXPECT_EQ(vmp->GetRetryCount(), 0);
      const std::optional<CZVDCTrafficRecord> r = Record(131);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->m_nFlag, 1);
      EXPECT_TRUE(r->m_strMd5.IsEmpty());
      EXPECT_EQ(cfgfix::U8(r->m_strName), "city131");
      EXPECT_EQ(r->m_nGv, 1);
      EXPECT_EQ(r->m_nLeft, peer_mapdata::TrafficModel::kLeft);
      EXPECT_EQ(vmp->GetCityCount(), 2);  // 131 once, and the country file
      EXPECT_GT(TilesReadRight(131), 40);
    }
  }
}

// The repeat may carry another file than the cut answer: the record is the
// repeat's own header's, not the cut one's.
TEST_F(TrafficDownloadE2E, ARepeatOfAnotherVersionIsRecordedFromItsOwnHeader) {
  ServeCut(131, 1000, 1, 2);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  ASSERT_TRUE(Complete(131));
  ASSERT_TRUE(Complete(0));
  ASSERT_TRUE(Wait([&] { return !vmp->IsDownloading(); }));
  TrafficCityScript v2;
  v2.dataVersion = 2;
  service.SetScript(131, v2);
  EXPECT_TRUE(Svc(131) == service.File(131)) << Svc(131).size() << " bytes for " << service.File(131).size();
  EXPECT_EQ(CutRequests(131).size(), 2u);
  EXPECT_EQ(vmp->GetRetryCount(), 0);
  const std::optional<CZVDCTrafficRecord> r = Record(131);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->m_nFlag, 1);
  EXPECT_EQ(r->m_nGv, 2);
  EXPECT_EQ(vmp->GetCityCount(), 2);
  EXPECT_GT(TilesReadRight(131), 40);
}

TEST_F(TrafficDownloadE2E, EveryAttemptCutStillGivesTheCityUp) {
  TrafficCityScript script;
  script.padTo = 700000;
  service.SetScript(131, script);
  ServeCut(131, 350000, 1000000);
  ASSERT_EQ(vmp->OnCommand(kTrafficActionRequestCity, 131), 0);
  // The client's own request and ten repeats fail each attempt; the
  // component tries the city three times and gives it up.
  ASSERT_TRUE(Wait([&] {
    return CutRequests(131).size() >= 33 && vmp->GetRetryCount() == 0 && vmp->GetCityFlag(0) == 1;
  }));
  ASSERT_TRUE(Wait([&] { return !vmp->IsDownloading(); }));
  EXPECT_EQ(CutRequests(131).size(), 33u);
  for (const TrafficLogEntry& e : CutRequests(131)) EXPECT_EQ(e.range, "bytes=0-");
  EXPECT_FALSE(HasSvc(131));
  EXPECT_EQ(SegSize(131), -1);
  EXPECT_FALSE(Record(131).has_value());
  EXPECT_EQ(vmp->GetCityFlag(131), 0);
  EXPECT_EQ(Svc(0), service.File(0));
}

}  // namespace
}  // namespace traffic_download
