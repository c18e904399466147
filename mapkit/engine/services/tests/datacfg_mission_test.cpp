/*
 * Checks the requests, called missions, that the data configuration classes build for the
 * downloader. Versions go in from small cfg files or from record fields. A maker then fills a
 * CZVDBMission with a type number, a name and a URL and returns 1, or returns 0 and leaves the
 * mission invalid. The type number is also the key into the mission table, so the tests compare a
 * mission with its table entry as well. The last test covers the scoped mutex guard.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/vdata/ZVDBMission.h"

using namespace _zenmo_framework;

namespace datacfg_mission {
namespace {

using cfgfix::U8;
using cfgfix::W;

class MissionTest : public cfgfix::DataCfgTest {};

// One maker and what it must produce. The lambdas capture the test's local objects by reference,
// so the rows may not outlive them.
struct MakerRow {
  const char* what;
  std::function<int(CZVDBMission&)> make;
  int type;
  const char* name;
  std::string urlStart;  // the URL up to the common parameters (and signature)
};

// The cfg files carry different data versions (7, 4, 8 and 9), so the version in a URL shows which
// file it was taken from. For example, dver 8 in DVHotcity.cfg must come out as v=8.
TEST_F(MissionTest, EveryMakerFillsTheRowOfItsTypeWithTheUrlOfItsRequest) {
  cfgfix::Write(P("DVDirectory.cfg"), cfgfix::CityList(1, 7, cfgfix::City().Json()));
  cfgfix::Write(P("DVSDirectory.cfg"), "{\"fver\":1,\"dver\":4,\"cities\":[]}");
  cfgfix::Write(P("DVHotcity.cfg"), cfgfix::CityList(1, 8, ""));
  cfgfix::Write(P("DVOperation.cfg"), "{\"content\":{\"fver\":1,\"dver\":9,\"deadtime\":3,\"citys\":[]}}");
  CZVDCDirectory directory;
  ASSERT_EQ(directory.Load(folder), 1);
  // Takes no folder, so it is called after Load(folder) on the same object.
  ASSERT_EQ(directory.LoadSDirectory(), 1);
  CZVDCHotcity hot;
  ASSERT_EQ(hot.Load(folder), 1);
  CZVDCOperation operation;
  ASSERT_EQ(operation.Load(folder), 1);
  CZVDCVersion version;

  // Filled lists are passed on with their commas, while empty ones drop c, v and dt from the URL
  // altogether. The third list, 1,2, does not show in the part of the URL checked here.
  const MakerRow rows[] = {
      {"directory", [&](CZVDBMission& m) { return directory.GetDirectoryMission(m); }, 2, "DVDirectory",
       "http://v.test/vecdata/?qt=vFile&c=cityidx&v=7&fv=1"},
      {"search directory", [&](CZVDBMission& m) { return directory.GetSDirectoryMission(m); }, 47, "DVSDirectory",
       "http://c.test/offline-search/?action=citylist&qt=vOSList&offsv=4&offsfv=1"},
      {"hot cities", [&](CZVDBMission& m) { return hot.GetMission(m); }, 3, "DVHotcity",
       "http://v.test/vecdata/?qt=vFile&c=hotcity&v=8&fv=1"},
      {"operations", [&](CZVDBMission& m) { return operation.GetMission(m); }, 50, "DVOperation",
       "http://g.test/grid_vc/?qt=citylist&v=9&fv=1"},
      {"version list",
       [&](CZVDBMission& m) { return version.GetVersionMission(m, W("131,289"), W("5,6"), W("1,2"), W("0,1")); }, 48,
       "DVVersion", "http://v.test/vecdata/?qt=vVer&c=131,289&v=5,6&dt=0,1&p=map"},
      {"version list, empty lists",
       [&](CZVDBMission& m) { return version.GetVersionMission(m, W(""), W(""), W(""), W("")); }, 48, "DVVersion",
       "http://v.test/vecdata/?qt=vVer&p=map"},
      {"update", [&](CZVDBMission& m) { return version.GetUpdateMission(m, W("131"), W("5"), W("0")); }, 1,
       "DVVersion", "http://v.test/vecdata/?qt=version&c=131&v=5&dt=0&p=map"},
      {"file versions", [&](CZVDBMission& m) { return version.GetGlobalVersionMission(m); }, 32, "DVVersion",
       "http://i.test/indoorinside/?qt=vVer&p=map"},
  };
  for (const MakerRow& row : rows) {
    SCOPED_TRACE(row.what);
    CZVDBMission m;
    ASSERT_EQ(row.make(m), 1);
    EXPECT_EQ(m.m_nType, row.type);
    EXPECT_EQ(U8(m.m_strName), row.name);
    // rfind with position 0 can match only at the start, so this is a prefix test; whatever
    // follows urlStart is not compared.
    EXPECT_EQ(U8(m.m_strUrl).rfind(row.urlStart, 0), 0u) << U8(m.m_strUrl);
    EXPECT_EQ(m.IsValid(), 1);
    const tagMissionTypeEntry* entry = FindMissionType(row.type);
    // Must stop the test on null, because the entry is dereferenced next. Name and request text
    // have to agree between table and maker, so a change to one needs the same change in the
    // other.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, row.name);
    EXPECT_NE(U8(m.m_strUrl).find(entry->request), std::string::npos);
  }
}

// The count and the lookups work together: 31 different types are all found in a table of 31
// entries, so none can appear twice and no further type can be present. A new type has to be added
// to the used list, and to the line of its extension.
TEST_F(MissionTest, TableHoldsEveryUsedTypeOnceWithItsFileExtension) {
  const int used[] = {1, 2, 3, 4, 5, 6, 8, 9, 14, 18, 19, 25, 30, 31, 32, 33, 36, 37,
                      38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
  EXPECT_EQ(kMissionTypeCount, static_cast<int>(sizeof used / sizeof used[0]));
  for (int t : used) EXPECT_NE(FindMissionType(t), nullptr) << t;
  // Gaps between the used numbers and both ends are probed, including -1, the type of an empty
  // mission.
  for (int t : {0, 7, 10, 13, 15, 24, 26, 29, 34, 35, 51, -1}) EXPECT_EQ(FindMissionType(t), nullptr) << t;
  // The extensions the segment store picks by type.
  for (int t : {2, 3, 18, 37, 47, 50}) EXPECT_STREQ(FindMissionType(t)->extension, ".cfg") << t;
  for (int t : {4, 5, 6, 19, 30, 31, 33, 38, 39, 40, 44, 46, 49}) EXPECT_STREQ(FindMissionType(t)->extension, ".sty");
  for (int t : {14, 36, 41, 42, 43, 45}) EXPECT_STREQ(FindMissionType(t)->extension, ".rs") << t;
  EXPECT_STREQ(FindMissionType(8)->extension, ".dat");
  EXPECT_STREQ(FindMissionType(8)->altExtension, ".zip");
  EXPECT_STREQ(FindMissionType(25)->extension, ".dat");
  // These have an empty extension, not a null one; EXPECT_STREQ would fail on null.
  for (int t : {1, 32, 48}) EXPECT_STREQ(FindMissionType(t)->extension, "") << t;
  for (int t : {8, 9, 25}) EXPECT_EQ(FindMissionType(t)->name, nullptr) << t;  // named by the city
}

TEST_F(MissionTest, InitAndValidity) {
  CZVDBMission m;
  EXPECT_EQ(m.m_nType, -1);
  EXPECT_EQ(m.IsValid(), 0);
  m.m_nType = 2;
  m.m_strName = "DVDirectory";
  EXPECT_EQ(m.IsValid(), 0);  // no URL
  m.m_strUrl = "http://x";
  // The size serves as a mark: it must turn up in the copy and be back at 0 after Init.
  m.m_nSize = 5;
  EXPECT_EQ(m.IsValid(), 1);
  CZVDBMission copy = m;
  EXPECT_EQ(copy.m_nSize, 5);
  EXPECT_EQ(U8(copy.m_strUrl), "http://x");
  // Resets the original only after the copy was taken; strings shared between the two would make
  // the copy invalid here.
  m.Init();
  EXPECT_EQ(m.m_nType, -1);
  EXPECT_TRUE(m.m_strName.IsEmpty() && m.m_strUrl.IsEmpty());
  EXPECT_EQ(m.m_nSize, 0);
  EXPECT_EQ(copy.IsValid(), 1);  // the copy is deep
}

// The request names the local version as v only if it is above 0 and below the server version;
// otherwise v is 0. With data type 1 the combined versions replace the map versions: local 5 and
// server 9 are ignored, and 2 and 4 give v=2&serv=4.
TEST_F(MissionTest, MapMissionAsksForAPatchOnlyFromAnOlderNonZeroVersion) {
  struct Row {
    int local, server, dataType, lgv, sgv;
    std::string query;
  } rows[] = {
      {5, 9, 0, 0, 0, "?qt=vCity&c=131&v=5&serv=9&fv=2000&dt=0"},  // patch
      {9, 9, 0, 0, 0, "?qt=vCity&c=131&v=0&serv=9&fv=2000&dt=0"},  // same version: whole package
      {0, 9, 0, 0, 0, "?qt=vCity&c=131&v=0&serv=9&fv=2000&dt=0"},  // nothing local: whole package
      {5, 9, 1, 2, 4, "?qt=vCity&c=131&v=2&serv=4&fv=2000&dt=1"},  // combined versions
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    CZVDCUserdatRecord r;
    r.m_local.m_nCityId = 131;
    r.m_local.m_strPinyin = "beijing";
    r.m_local.m_nMapVersion = row.local;
    r.m_server.m_nMapVersion = row.server;
    r.m_local.m_nDataType = row.dataType;
    r.m_local.m_nCombinedVersion = row.lgv;
    r.m_server.m_nCombinedVersion = row.sgv;
    CZVDBMission m;
    ASSERT_EQ(r.GetMapMission(m, 2000, 1), 1);
    EXPECT_EQ(m.m_nType, 8);
    EXPECT_EQ(U8(m.m_strName), "beijing");
    EXPECT_EQ(U8(m.m_strUrl), "http://v.test/vecdata/" + row.query);
    CZVDBMission none;
    // The first argument, 2000 above, is sent as fv. Another value there, or 2 as the last
    // argument, is refused and the mission stays empty.
    EXPECT_EQ(r.GetMapMission(none, 1000, 1), 0);
    EXPECT_EQ(r.GetMapMission(none, 2000, 2), 0);
    EXPECT_EQ(none.IsValid(), 0);
  }
}

TEST_F(MissionTest, SearchMissionUsesTheServerSearchVersionAndRefusesCombinedPackages) {
  CZVDCUserdatRecord r;
  r.m_local.m_nCityId = 131;
  r.m_local.m_strPinyin = "beijing";
  r.m_local.m_nSearchVersion = 2;
  r.m_server.m_nSearchVersion = 6;
  CZVDBMission m;
  ASSERT_EQ(r.GetSearchMission(m), 1);
  EXPECT_EQ(m.m_nType, 9);
  EXPECT_EQ(U8(m.m_strName), "beijing");
  EXPECT_EQ(U8(m.m_strUrl).rfind("http://od.test/offline-search/?action=download&qt=vOSFile&c=131&offsv=6", 0), 0u)
      << U8(m.m_strUrl);
  // Only the data type changes on a record that was just accepted, so the refusal can come from
  // nothing else.
  r.m_local.m_nDataType = 1;
  CZVDBMission none;
  EXPECT_EQ(r.GetSearchMission(none), 0);
  EXPECT_EQ(none.m_nType, -1);
}

// The pinyin becomes the mission's name. Separators and dot entries would make it a path instead
// of a plain name, so both makers must refuse it.
TEST_F(MissionTest, ARecordWhosePinyinIsNoPlainFileNameGetsNoMission) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"}) {
    SCOPED_TRACE(bad);
    CZVDCUserdatRecord r;
    r.m_local.m_nCityId = 131;
    r.m_local.m_strPinyin = bad;
    CZVDBMission m;
    EXPECT_EQ(r.GetMapMission(m, 2000, 1), 0);
    EXPECT_EQ(r.GetSearchMission(m), 0);
    EXPECT_EQ(m.IsValid(), 0);
  }
}

TEST_F(MissionTest, MutexGuardHoldsTheLockForItsScope) {
  CVMutex mutex;
  // Create reports success as 0, whereas Lock returns 1 when it gets the mutex.
  ASSERT_EQ(mutex.Create(), 0);
  std::atomic<int> got{-1};
  {
    CZVDBMutexGuard guard(mutex);
    // The attempt comes from a second thread, since a lock that its owner may take again would let
    // this thread through. The join must come before the guard's scope ends.
    std::thread other([&] { got = mutex.Lock(0); });
    other.join();
    EXPECT_EQ(got.load(), 0);  // busy while the guard lives
  }
  std::thread after([&] {
    got = mutex.Lock(0);
    // Unlocks in the thread that locked, and only if the lock was really obtained.
    if (got == 1) mutex.Unlock();
  });
  after.join();
  EXPECT_EQ(got.load(), 1);
}

}  // namespace
}  // namespace datacfg_mission
