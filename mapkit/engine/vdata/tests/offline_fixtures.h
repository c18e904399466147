// Shared pieces of the offline package tests: a data facade on a fresh
// folder whose offline kinds are served by the map data peer, the city
// directory (a province of three leaves, a zip-form city, the national city
// and a leaf whose pinyin is no file name), package bytes from the city
// writer, an observer that keeps the 65289 sub-codes in order, and record
// and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/offline_service.h"
#include "testing/support/test_support.h"

namespace offtest {

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;

// The static sits inside an inline function, so callers in different source files get the same
// instance, built on the first call.
inline const peer_mapdata::RecordSchema& Schema() {
  static peer_mapdata::RecordSchema schema;
  return schema;
}

// A city package of about size bytes over its own bound.
inline peer_mapdata::CityFile CityPackage(uint32_t cityId, int32_t left, int64_t size, uint32_t seed) {
  // The seed picks the base description; only the id, the left and right edges and the padding are
  // then replaced. The width of 8192 is repeated in CityJson and MakeRecord, so the package,
  // directory entry and record of a city agree only while the three change together.
  peer_mapdata::CityDesc d = peer_mapdata::SmallCity(seed);
  d.cityId = cityId;
  d.left = left;
  d.right = left + 8192;
  d.padToSize = size;
  return peer_mapdata::WriteCityFile(d, Schema());
}

struct Packages {
  peer_mapdata::CityFile alpha, beta, national;
  std::string alphaSearch;
};

// Made once per process: two cities of about 700 KB, the national city.
inline const Packages& TestPackages() {
  // Initialising the static through a lambda runs the writer once, even if two threads arrive
  // together. DirectoryJson takes its sizes from these objects and SetUp serves their bytes, so
  // the announced and served lengths match.
  static const Packages p = [] {
    Packages out;
    // The ids and left edges here are typed again in DirectoryJson. Neighbouring cities start
    // 0x100000 (1048576) apart and are 8192 wide, so their bounds do not overlap.
    out.alpha = CityPackage(31, 0x1000000, 700000, 3);
    out.beta = CityPackage(32, 0x1100000, 690000, 5);
    out.national = CityPackage(1, 0x1200000, 0, 7);
    out.alphaSearch = peer_http::HttpPeer::Pattern(60000, 11);
    return out;
  }();
  return p;
}

// Both extra and children are spliced in as raw JSON: extra has to begin with its own comma, and
// children is a comma-joined list of objects without brackets. The pinyin is not escaped either,
// so it must hold no quote or backslash.
inline std::string CityJson(int id, const std::string& pinyin, int64_t size, int32_t left, const std::string& extra,
                            const std::string& children = "") {
  std::ostringstream s;
  // Numbers come out in decimal. For left 0x1000000 that gives x 16781312, bl 16777216 and br
  // 16785408, with y 4198400 midway between bb 4194304 and bt 4202496; the top is the larger
  // value.
  s << "{\"i\":" << id << ",\"n\":\"" << pinyin << "-name\",\"p\":\"" << pinyin << "\",\"h\":\"" << pinyin.substr(0, 1)
    << "\",\"l\":12,\"x\":" << left + 4096 << ",\"y\":" << 0x400000 + 4096 << ",\"v\":3,\"s\":" << size
    << ",\"bl\":" << left << ",\"bt\":" << 0x400000 + 8192 << ",\"br\":" << left + 8192 << ",\"bb\":" << 0x400000
    << ",\"its\":0,\"dom\":0,\"cl\":2" << extra;
  if (!children.empty()) s << ",\"c\":[" << children << "]";
  s << "}";
  return s.str();
}

// The directory: province 30 (leaves 31 alpha, 32 beta, 33 gamma), 131 in
// the zip form, national city 1, leaf 40 whose pinyin climbs out.
inline std::string DirectoryJson() {
  const Packages& p = TestPackages();
  // alpha and beta announce their real byte counts. gamma has a fixed 1000, and SetUp registers no
  // package for it.
  const std::string leaves = CityJson(31, "alpha", p.alpha.bytes.size(), 0x1000000, "") + "," +
                             CityJson(32, "beta", p.beta.bytes.size(), 0x1100000, "") + "," +
                             CityJson(33, "gamma", 1000, 0x1300000, "");
  return "{\"fver\":1,\"dver\":1,\"cities\":[" + CityJson(1, "quanguo", p.national.bytes.size(), 0x1200000, "") +
         "," + CityJson(30, "prov", 0, 0x1000000, "", leaves) + "," +
         CityJson(131, "zipcity", 3000, 0x1400000, ",\"gs\":5000,\"gv\":9") + "," +
         CityJson(40, "../evil", 2000, 0x1500000, "") + "]}";
}

// The 60000 repeats the length given to Pattern for alphaSearch, and dver 6 is the value
// MakeRecord stores as m_nSearchVersion. Change each pair together.
inline std::string SDirectoryJson() { return "{\"fver\":1,\"dver\":6,\"cities\":[{\"i\":31,\"s\":60000}]}"; }

// A file that cannot be opened yields an empty string, the same as an empty file; use FileExists
// to tell them apart.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces earlier content. The parent folder must already exist, because an ofstream does not
// create one.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// Each character is cut to one byte, which keeps ASCII text such as the pinyin intact but not
// wider characters.
inline std::string U8(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s.GetString()[i]));
  return out;
}

// Keeps the engine data sub-codes and second parameters in order.
struct SubCodes : vm::CVMsgObserver {
  // Messages may be recorded on one thread while a test reads on another, hence the lock. Cutting
  // lParam to 32 bits and widening it again restores the sign: 0xFFFFFFFF is stored as -1.
  int Update(void*, unsigned msgId, int wParam, long lParam) override {
    if (msgId != 65289) return 0;
    std::lock_guard<std::mutex> g(mu);
    // The bus carries the second parameter in 32 bits.
    seen.emplace_back(wParam, static_cast<long>(static_cast<int32_t>(lParam)));
    return 0;
  }
  // Returns a copy, so the caller can loop without holding the lock. Changes, Progress and Has
  // rely on this and take no lock themselves; calling this with the mutex already held would
  // deadlock.
  std::vector<std::pair<int, long>> All() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  // Sub-codes other than progress (8), in order.
  std::vector<std::pair<int, long>> Changes() {
    std::vector<std::pair<int, long>> out;
    for (auto& p : All())
      if (p.first != 8) out.push_back(p);
    return out;
  }
  std::vector<long> Progress() {
    std::vector<long> out;
    for (auto& p : All())
      if (p.first == 8) out.push_back(p.second);
    return out;
  }
  // Looks for the pair anywhere in the sequence, ignoring order and repeats. A negative second
  // value is passed as such, since it was stored sign-extended.
  bool Has(int code, long second) {
    for (auto& p : All())
      if (p.first == code && p.second == second) return true;
    return false;
  }
  // The observer stays attached, so messages delivered after this call are recorded as usual.
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    seen.clear();
  }
  std::mutex mu;
  std::vector<std::pair<int, long>> seen;
};

// SetUp prepares folders, peer, settings and observer but leaves the facade closed, so a test can
// rearrange files before it calls Open. TearDown closes whatever is still open.
class OfflineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_unique<testsupport::VirtualTime>();
    // The process id keeps test processes running side by side apart. Tests in one process share
    // the path, so the folder is wiped before use. The trailing slash matters because paths are
    // built by plain concatenation.
    root = (std::filesystem::temp_directory_path() / ("offl_" + std::to_string(::getpid()))).string() + "/";
    std::filesystem::remove_all(root);
    for (const char* d : {"cfg/", "style/", "idr/", "vmp/h/", "tmp/", "past/", "import/"})
      std::filesystem::create_directories(root + d);
    WriteFile(root + "cfg/DVDirectory.cfg", DirectoryJson());
    WriteFile(root + "cfg/DVSDirectory.cfg", SDirectoryJson());
    const Packages& p = TestPackages();
    service.SetPackage(31, p.alpha.bytes);
    service.SetPackage(32, p.beta.bytes);
    service.SetPackage(1, p.national.bytes);
    service.SetSearchPackage(31, p.alphaSearch);
    service.Install(peer);
    // A failed ASSERT leaves SetUp at once, yet gtest still runs TearDown, which therefore has to
    // cope with a half-finished setup; Close does so by checking q.
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.vector_cdn", nlohmann::json(peer.Root()));
    plat::settings::Set("mapkit.host.offline_download", nlohmann::json(peer.Root()));
    plat::settings::Set("mapkit.host.grid_vector", nlohmann::json(peer.Root()));
    // The configuration loop's global version request (indoor root).
    plat::settings::Set("mapkit.host.vector", nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    // Runs tasks left over from an earlier test before the observer is attached, so that their
    // messages do not end up in this test's codes.
    testsupport::RunLeftoverMainTasks();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &codes);
  }
  void TearDown() override {
    // Comes first so that the facade is released and its posted tasks drained while the observer,
    // the peer and the folder still exist. The clock goes last because the wait in Close runs
    // under it.
    Close();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &codes);
    peer.Stop();
    std::filesystem::remove_all(root);
    clock.reset();
  }

  CVString P(const std::string& sub) const { return CVString((root + sub).c_str()); }
  // Builds a path such as root + "vmp/alpha.dat"; the overload without arguments returns the
  // engine's package object instead.
  std::string Vmp(const std::string& file) const { return root + "vmp/" + file; }

  // The facade on the folders; false when it did not start.
  bool Open() {
    CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance);
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out) != VI_S_OK) return false;
    // The cast to the concrete class gives the helpers below access to more than the interface. If
    // Init then fails, q stays set and Close still releases it. A second Open needs a Close first,
    // as q is overwritten.
    q = dynamic_cast<CZVDEQuery*>(out);
    if (!q) return false;
    return q->Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/"), P("past/"), P("import/"),
                   _zenmo_vi::CVSize(1242, 2208), 2, 0, 100, 100, 100) == 1;
  }
  // Can be called repeatedly, since q is nulled after its release. One drain may not be enough, as
  // a running task can post another, so it repeats until a pass runs nothing.
  void Close() {
    if (q) q->Release();
    q = nullptr;
    testsupport::Eventually([] { return plat::dispatch::RunUntilIdle() == 0; });
  }
  // This and the two accessors below go through q, so they need a successful Open, and the
  // references they return must not be kept past Close.
  CZVMDDataVMP& Vmp() { return dynamic_cast<CZVDEDataMap*>(q->GetMapEngine())->GetDataset().GetVMP(); }
  CZVMDOfflineNet& Net() { return Vmp().GetManager().GetNet(); }
  CZVDCUserdat& Userdat() { return q->GetDataCfg()->m_userdat; }

  // Passes the address of its own copy of arg, so a value written back by the command is lost; use
  // the three-argument form to read a result.
  int Cmd(int code, int arg) { return q->OnCommand(code, &arg, nullptr); }
  int Cmd(int code, void* arg, void* out) { return q->OnCommand(code, arg, out); }

  // A copy of a city's record (status -100 when there is none).
  CZVDCUserdatRecord Record(int id) {
    CZVDCUserdatRecord r;
    // The command takes the address of a pointer to the caller's record, so p is aimed at r first.
    // A result other than 1 means no record and sets the -100 marker, which Status passes on.
    CZVDCUserdatRecord* p = &r;
    if (Cmd(201, &id, &p) != 1) r.m_local.m_nStatus = -100;
    return r;
  }
  int Status(int id) { return Record(id).m_local.m_nStatus; }
  std::vector<int> Ids() {
    CVArray<CZVDCUserdatRecord> all;
    CVArray<CZVDCUserdatRecord>* p = &all;
    Cmd(200, nullptr, &p);
    std::vector<int> out;
    for (int i = 0; i < all.GetSize(); ++i) out.push_back(all[i].m_local.m_nCityId);
    return out;
  }
  // Delivers what was posted to the main thread.
  void Pump() { plat::dispatch::RunUntilIdle(); }
  // Pumps before each check, so the predicate sees the effects of tasks already posted to the main
  // thread. It runs on the calling thread, and the result is false if it did not hold within ms.
  bool Until(const std::function<bool()>& pred, int64_t ms = 20000) {
    return testsupport::Eventually(
        [&] {
          Pump();
          return pred();
        },
        ms);
  }
  std::string UserdatText() { return ReadFile(root + "vmp/DVUserdat.cfg"); }

  // What a failed wait saw: each city's record and files, the running and
  // queued missions, the sub-codes and the requests the peer answered.
  std::string State(const std::vector<int>& ids) {
    std::ostringstream s;
    for (int id : ids) {
      const CZVDCUserdatRecord r = Record(id);
      const CZVDCUserdatElement& e = r.m_local;
      s << "city " << id << ": status " << e.m_nStatus << " ratio " << e.m_nRatio << " map " << e.m_nMapDownloaded
        << "/" << e.m_nMapDownloadSize << " search " << e.m_nSearchDownloaded << "/" << e.m_nSearchDownloadSize
        << " files";
      const std::string pinyin = U8(e.m_strPinyin);
      // The test for an empty pinyin stops a city without a record from being checked as plain
      // ".dat" in the vmp folder.
      for (const char* ext : {".dat", ".dat_seg", ".dat_svc", ".zip_seg", ".zip_svc"})
        if (!pinyin.empty() && FileExists(Vmp(pinyin + ext))) s << " " << ext;
      s << "\n";
    }
    const CZVDBMission m = Net().GetCurrentMission();
    s << "current mission " << m.m_nType << ":" << U8(m.m_strName) << " at " << m.m_nSize << "; queued";
    // Inside this loop q is the queued mission and hides the fixture's facade pointer.
    for (const CZVDBMission& q : Net().GetQueue().Snapshot()) s << " " << q.m_nType << ":" << U8(q.m_strName);
    s << "\ninstall runs " << Vmp().GetManager().GetImport().GetRunCount() << "; sub-codes";
    for (const auto& c : codes.All())
      if (c.first != 8) s << " " << c.first << "/" << c.second;
    s << "\nrequests";
    for (const auto& e : service.Log())
      s << "\n  " << e.qt << " c=" << e.city << " " << e.rangeFirst << "-" << e.rangeLast << " -> " << e.status;
    return s.str();
  }

  std::unique_ptr<testsupport::VirtualTime> clock;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  // Destroyed before peer, being declared after it; TearDown has already stopped the peer by then.
  peer_mapdata::OfflineService service;
  SubCodes codes;
  // Held by reference count and given up through Release, never delete. Null while the facade is
  // closed.
  CZVDEQuery* q = nullptr;
};

}  // namespace offtest

namespace offtest {

// A package record of format 2000 over the city's directory bound.
inline CZVDCUserdatRecord MakeRecord(int id, const std::string& pinyin, int status, int size, int32_t left) {
  CZVDCUserdatRecord r;
  CZVDCUserdatElement& e = r.m_local;
  e.m_nCityId = id;
  e.m_strName = CVString((pinyin + "-name").c_str());
  e.m_strPinyin = CVString(pinyin.c_str());
  e.m_strHead = CVString(pinyin.substr(0, 1).c_str());
  e.m_nLevel = 12;
  e.m_nMapVersion = 3;
  e.m_nMapSize = size;
  e.m_nMapDownloadSize = size;
  // Status 4 is written as a finished download: a size of 700000 gives 700000 bytes and ratio 100.
  // Other statuses start at 0 bytes and ratio 0, so a partly loaded record needs these fields set
  // afterwards.
  e.m_nMapDownloaded = status == 4 ? size : 0;
  e.m_nRatio = status == 4 ? 100 : 0;
  e.m_nStatus = status;
  e.m_nSearchVersion = 6;
  // Copied once the local fields are complete, so both sides start equal. A test that later edits
  // m_local makes the two differ.
  r.m_server = e;
  // Order is left, top, right, bottom, with the top above the bottom in value, matching bl, bt, br
  // and bb in CityJson for the same left.
  r.m_rcBound = CVRect(left, 0x400000 + 8192, left + 8192, 0x400000);
  return r;
}

}  // namespace offtest
