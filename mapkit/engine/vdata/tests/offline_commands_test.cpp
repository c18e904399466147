// The offline commands through the data facade as the map control sends
// them, with package downloads held back (211) so that records and queue
// show each command's own work: results, records, DVUserdat.cfg, the queue
// and the 65289 sub-codes in order.
#include "mapkit/engine/vdata/tests/offline_fixtures.h"

namespace {

using namespace offtest;

class OfflineCommandsTest : public OfflineFixture {
 protected:
  // Opens the facade with these records in DVUserdat.cfg (package files of
  // finished ones written) and downloads held back.
  void OpenWith(const std::vector<CZVDCUserdatRecord>& records) {
    if (!records.empty()) {
      CZVDCUserdat ud;
      ud.Load(P("vmp/h/"), P("cfg/"));  // a fresh folder has nothing to load
      for (const CZVDCUserdatRecord& r : records) {
        ud.GetRecords().Add(r);
        if (r.m_local.m_nStatus == 4) WriteFile(Vmp(U8(r.m_local.m_strPinyin) + ".dat"), "package");
      }
      ASSERT_EQ(ud.Save(), 1);
    }
    ASSERT_TRUE(Open());
    ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
    Pump();
    codes.Clear();
  }
  std::vector<std::string> Queue() {
    std::vector<std::string> out;
    for (const CZVDBMission& m : Net().GetQueue().Snapshot()) out.push_back(std::to_string(m.m_nType) + ":" + U8(m.m_strName));
    return out;
  }
  using Codes = std::vector<std::pair<int, long>>;
  Codes Posted() {
    Pump();
    Codes c = codes.All();
    codes.Clear();
    return c;
  }
};

TEST_F(OfflineCommandsTest, NullArgumentsUnknownCodesAndBeforeInit) {
  {
    // Before Init there is no configuration: every command answers 0.
    CZVMDDataVMP idle;
    int id = 31;
    CZVDCUserdatRecord r;
    CZVDCUserdatRecord* p = &r;
    for (int code : {100, 101, 108, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215,
                     1000}) {
      SCOPED_TRACE(code);
      EXPECT_EQ(idle.OnCommand(code, &id, &p), 0);
    }
    EXPECT_EQ(idle.HasOfflineData(17, CVRect(0, 10, 10, 0), nullptr, 0), 0);
    EXPECT_EQ(idle.GetOfflineEntity(17, CVRect(0, 10, 10, 0), 0), nullptr);
  }
  OpenWith({MakeRecord(31, "alpha", 4, 1000, 0x1000000)});
  CVMutex* null = nullptr;
  (void)null;
  // Codes that need an argument or a place for the answer.
  const int needArg[] = {100, 108, 201, 202, 203, 204, 205, 206, 207, 210, 213, 214, 215, 1000};
  for (int code : needArg) {
    SCOPED_TRACE(code);
    void* out = nullptr;
    EXPECT_EQ(Cmd(code, nullptr, &out), 0);
  }
  int id = 31;
  for (int code : {100, 101, 108, 200, 201, 210, 1000}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Cmd(code, &id, nullptr), 0);
  }
  // Unknown codes reach the offline part and answer 0.
  for (int code : {99, 102, 109, 217, 999, 1001}) EXPECT_EQ(Vmp().OnCommand(code, &id, nullptr), 0) << code;
  // Not found: ids outside the directory or without a record.
  int missing = 777;
  CZVDCUserdatRecord r;
  CZVDCUserdatRecord* rp = &r;
  EXPECT_EQ(Cmd(201, &missing, &rp), 0);
  EXPECT_EQ(rp, nullptr);
  CZVDCDirectoryRecord d;
  CZVDCDirectoryRecord* dp = &d;
  EXPECT_EQ(Cmd(108, &missing, &dp), 0);
  EXPECT_EQ(dp, nullptr);
  for (int code : {202, 204, 205, 206, 207}) EXPECT_EQ(Cmd(code, missing), 0) << code;
  int gamma = 33;  // in the directory, no record
  for (int code : {204, 205, 206}) EXPECT_EQ(Cmd(code, gamma), 0) << code;
  EXPECT_EQ(Posted(), Codes{});
  EXPECT_EQ(Ids(), std::vector<int>{31});
  // 216 keeps its flag; the others keep their answers.
  EXPECT_EQ(Cmd(216, 0), 1);
  EXPECT_EQ(Vmp().GetQueryOption(), 0);
  EXPECT_EQ(Cmd(215, 1000), 1);
  EXPECT_EQ(Cmd(212, nullptr, nullptr), 1);
  EXPECT_EQ(Cmd(211, nullptr, nullptr), 1);
  int flag = 1;
  int* fp = &flag;
  int mode = 1;
  EXPECT_EQ(Cmd(210, &mode, &fp), 1);
  EXPECT_EQ(Vmp().GetManager().GetImport().GetMode(), 1);
  EXPECT_EQ(Vmp().GetManager().GetImport().GetDeleteFlag(), 1);
}

TEST_F(OfflineCommandsTest, ListsSearchAndCopies) {
  WriteFile(root + "cfg/DVHotcity.cfg", "{\"fver\":1,\"dver\":2,\"cities\":[" + CityJson(31, "alpha", 10, 0x1000000, "") + "]}");
  OpenWith({MakeRecord(31, "alpha", 4, 1000, 0x1000000)});
  CVArray<CZVDCDirectoryRecord> found;
  CVArray<CZVDCDirectoryRecord>* fp = &found;
  CVString text("beta");
  EXPECT_EQ(Cmd(100, &text, &fp), 1);
  ASSERT_EQ(found.GetSize(), 1);
  EXPECT_EQ(found[0].m_nId, 32);
  CVString none("nothing-like-this");
  EXPECT_EQ(Cmd(100, &none, &fp), 1);
  EXPECT_EQ(fp, nullptr);
  CVArray<CZVDCDirectoryRecord> hot;
  CVArray<CZVDCDirectoryRecord>* hp = &hot;
  EXPECT_EQ(Cmd(101, nullptr, &hp), 1);
  ASSERT_EQ(hot.GetSize(), 1);
  EXPECT_EQ(hot[0].m_nId, 31);
  // 108 copies into the caller's record.
  CZVDCDirectoryRecord d;
  CZVDCDirectoryRecord* dp = &d;
  int id = 131;
  EXPECT_EQ(Cmd(108, &id, &dp), 1);
  EXPECT_EQ(dp, &d);
  EXPECT_EQ(d.m_nSecondSize, 5000);
  EXPECT_EQ(U8(d.m_strPinyin), "zipcity");
  CZVDCSDirectoryRecord s;
  CZVDCSDirectoryRecord* sp = &s;
  id = 31;
  EXPECT_EQ(Cmd(1000, &id, &sp), 1);
  EXPECT_EQ(s.m_nSearchSize, 60000);
  id = 32;
  EXPECT_EQ(Cmd(1000, &id, &sp), 1);
  EXPECT_EQ(sp, nullptr);
  const CZVDCUserdatRecord r = Record(31);
  EXPECT_EQ(r.m_local.m_nStatus, 4);
  EXPECT_EQ(U8(r.m_local.m_strPinyin), "alpha");
}

TEST_F(OfflineCommandsTest, AddCitiesOfAProvinceQueuesEveryLeafNotFinishedOrPendingAnUpdate) {
  CZVDCUserdatRecord pending = MakeRecord(32, "beta", 3, 1000, 0x1100000);
  pending.m_local.m_nMapUpdate = 1;
  OpenWith({MakeRecord(31, "alpha", 4, 1000, 0x1000000), pending});
  EXPECT_EQ(Cmd(202, 30), 1);
  EXPECT_EQ(Posted(), (Codes{{9, 33}}));
  EXPECT_EQ(Ids(), (std::vector<int>{31, 32, 33}));
  EXPECT_EQ(Status(31), 4);
  EXPECT_EQ(Status(32), 3);
  const CZVDCUserdatRecord g = Record(33);
  EXPECT_EQ(g.m_local.m_nStatus, 2);
  EXPECT_EQ(g.m_nFormat, 2000);
  EXPECT_EQ(g.m_local.m_nMapSize, 1000);
  EXPECT_EQ(g.m_local.m_nMapDownloadSize, 1000);
  EXPECT_EQ(g.m_local.m_nSearchSize, 0);  // no search entry
  EXPECT_EQ(g.m_local.m_nSearchDownloadSize, 0);
  EXPECT_EQ(g.m_local.m_nMapVersion, 3);     // the directory's "v"
  EXPECT_EQ(g.m_local.m_nSearchVersion, 6);  // the search directory's version
  EXPECT_EQ(U8(g.m_server.m_strPinyin), "gamma");
  EXPECT_EQ(Queue(), std::vector<std::string>{"8:gamma"});
  // Saved: a new holder reads the same records.
  EXPECT_NE(UserdatText().find("\"lp\":\"gamma\""), std::string::npos);

  // Every leaf finished or pending: 9 with 0, nothing queued.
  EXPECT_EQ(Cmd(202, 31), 1);
  EXPECT_EQ(Posted(), (Codes{{9, 0}}));
  EXPECT_EQ(Queue(), std::vector<std::string>{"8:gamma"});
  // A leaf whose pinyin is no plain file name gets no record and no mission.
  EXPECT_EQ(Cmd(202, 40), 1);
  EXPECT_EQ(Posted(), (Codes{{9, 0}}));
  EXPECT_EQ(Status(40), -100);
  EXPECT_EQ(Queue(), std::vector<std::string>{"8:gamma"});

  // Versions from the last version answer; a search entry's size.
  q->GetDataCfg()->m_version.m_server.d = 77;
  q->GetDataCfg()->m_version.m_server.gd = 88;
  q->GetDataCfg()->m_version.m_server.sc = 99;
  ASSERT_EQ(Cmd(207, 31), 1);
  EXPECT_EQ(Posted(), (Codes{{0, 31}}));
  EXPECT_EQ(Cmd(202, 31), 1);
  EXPECT_EQ(Posted(), (Codes{{9, 31}}));
  const CZVDCUserdatRecord a = Record(31);
  EXPECT_EQ(a.m_local.m_nMapVersion, 77);
  EXPECT_EQ(a.m_local.m_nCombinedVersion, 88);
  EXPECT_EQ(a.m_local.m_nSearchVersion, 99);
  EXPECT_EQ(a.m_local.m_nSearchSize, 60000);
  EXPECT_EQ(a.m_local.m_nSearchDownloadSize, 60000);
  EXPECT_EQ(a.m_local.m_nMapSize, static_cast<int>(TestPackages().alpha.bytes.size()));

  // The zip form: the download is the "gs" size, no search data.
  EXPECT_EQ(Cmd(202, 131), 1);
  EXPECT_EQ(Posted(), (Codes{{9, 131}}));
  const CZVDCUserdatRecord z = Record(131);
  EXPECT_EQ(z.m_local.m_nDataType, 1);
  EXPECT_EQ(z.m_local.m_nCombinedSize, 5000);
  EXPECT_EQ(z.m_local.m_nMapDownloadSize, 5000);
  EXPECT_EQ(z.m_local.m_nSearchSize, 0);
  EXPECT_EQ(Queue(), (std::vector<std::string>{"8:gamma", "8:alpha", "8:zipcity"}));

  // A record that is neither finished nor pending is moved to the end.
  EXPECT_EQ(Cmd(202, 33), 1);
  EXPECT_EQ(Posted(), (Codes{{9, 33}}));
  EXPECT_EQ(Ids(), (std::vector<int>{32, 31, 131, 33}));
}

TEST_F(OfflineCommandsTest, ApplyUpdateListRaisesOffersAndClosesAWithdrawnPackage) {
  OpenWith({MakeRecord(31, "alpha", 4, 1000, 0x1000000), MakeRecord(131, "zipcity", 4, 3000, 0x1400000)});
  EXPECT_EQ(Cmd(203, nullptr, nullptr), 0);
  EXPECT_EQ(Posted(), Codes{});
  CVArray<CZVDCUserdatElement> list;
  EXPECT_EQ(Cmd(203, &list, nullptr), 1);
  EXPECT_EQ(Posted(), (Codes{{4, -1}}));
  CZVDCUserdatElement same;
  same.m_nCityId = 31;
  same.m_nMapVersion = 3;
  CZVDCUserdatElement unknown = same;
  unknown.m_nCityId = 33;
  unknown.m_nMapVersion = 50;
  list.Add(same);
  list.Add(unknown);
  EXPECT_EQ(Cmd(203, &list, nullptr), 1);
  EXPECT_EQ(Posted(), (Codes{{4, -1}}));

  // The frame loader has alpha open; a higher version with subnote 4 closes it.
  WriteFile(Vmp("alpha.dat"), TestPackages().alpha.bytes);
  {
    CZVDBMutexGuard f(Vmp().GetFrameLock());
    ASSERT_EQ(Vmp().GetFrame().Open(CVString("alpha"), 0), 1);
  }
  q->GetDataCfg()->m_version.m_server.date = 20261214;
  CVArray<CZVDCUserdatElement> higher;
  CZVDCUserdatElement up = same;
  up.m_nMapVersion = 5;
  up.m_nMapSize = 2222;
  up.m_nMapDownloadSize = 333;
  up.m_nSubnote = 4;
  up.m_nControl = 2;
  up.m_nForce = 1;
  up.m_nSearchVersion = 8;
  up.m_nSearchSize = 444;
  up.m_nSearchDownloadSize = 55;
  CZVDCUserdatElement zip;
  zip.m_nCityId = 131;
  zip.m_nMapVersion = 10;
  zip.m_nMapSize = 6000;
  zip.m_nSearchVersion = 9;
  higher.Add(up);
  higher.Add(zip);
  EXPECT_EQ(Cmd(203, &higher, nullptr), 1);
  EXPECT_EQ(Posted(), (Codes{{4, 20261214}}));
  {
    CZVDBMutexGuard f(Vmp().GetFrameLock());
    EXPECT_TRUE(Vmp().GetFrame().m_strName.IsEmpty());
  }
  const CZVDCUserdatRecord a = Record(31);
  EXPECT_EQ(a.m_server.m_nMapVersion, 5);
  EXPECT_EQ(a.m_server.m_nMapSize, 2222);
  EXPECT_EQ(a.m_server.m_nMapDownloadSize, 333);
  EXPECT_EQ(a.m_server.m_nNote, 4);
  EXPECT_EQ(a.m_server.m_nControl, 2);
  EXPECT_EQ(a.m_server.m_nForce, 1);
  EXPECT_EQ(a.m_server.m_nDataType, 0);
  EXPECT_EQ(U8(a.m_local.m_strName), "alpha-name");
  EXPECT_EQ(a.m_local.m_nMapUpdate, 1);
  EXPECT_EQ(a.m_server.m_nSearchVersion, 8);
  EXPECT_EQ(a.m_server.m_nSearchDownloadSize, 55);
  EXPECT_EQ(a.m_local.m_nSearchUpdate, 1);
  EXPECT_EQ(a.m_local.m_nMapVersion, 3);  // the installed element waits for the update
  const CZVDCUserdatRecord z = Record(131);
  EXPECT_EQ(z.m_server.m_nCombinedVersion, 10);
  EXPECT_EQ(z.m_server.m_nCombinedSize, 6000);
  EXPECT_EQ(z.m_server.m_nDataType, 1);
  EXPECT_EQ(z.m_local.m_nMapUpdate, 1);
  EXPECT_EQ(z.m_local.m_nSearchUpdate, 0);  // no search data in the zip form
  EXPECT_NE(UserdatText().find("\"sv\":5"), std::string::npos);
}

TEST_F(OfflineCommandsTest, StartUpdatePauseAndTheirStatuses) {
  CZVDCUserdatRecord both = MakeRecord(32, "beta", 3, 1000, 0x1100000);
  both.m_local.m_nMapUpdate = both.m_local.m_nSearchUpdate = 1;
  CZVDCUserdatRecord damaged = MakeRecord(33, "gamma", 5, 1000, 0x1300000);
  OpenWith({MakeRecord(31, "alpha", 4, 1000, 0x1000000), both, damaged});
  WriteFile(Vmp("gamma.dat_seg"), "partial");
  // Both update flags: 0; a finished record waits and queues nothing.
  EXPECT_EQ(Cmd(204, 32), 0);
  EXPECT_EQ(Cmd(204, 31), 1);
  EXPECT_EQ(Posted(), (Codes{{0, 31}}));
  EXPECT_EQ(Status(31), 2);
  EXPECT_EQ(Queue(), std::vector<std::string>{});
  // Pausing: 1 and 2 only.
  EXPECT_EQ(Cmd(206, 31), 1);
  EXPECT_EQ(Posted(), (Codes{{0, 31}}));
  EXPECT_EQ(Status(31), 3);
  EXPECT_EQ(Cmd(206, 31), 0);
  // A damaged record is removed with its files and added again as new.
  EXPECT_EQ(Cmd(205, 33), 1);
  EXPECT_FALSE(FileExists(Vmp("gamma.dat_seg")));
  EXPECT_EQ(Posted(), (Codes{{9, 33}}));
  EXPECT_EQ(Status(33), 2);
  EXPECT_EQ(Queue(), std::vector<std::string>{"8:gamma"});
  // Neither flag: 0. An update promotes the offer and goes to the head.
  EXPECT_EQ(Cmd(205, 31), 0);
  CZVDCUserdatRecord* r = nullptr;
  {
    CZVDBMutexGuard u(Userdat().GetMutex());
    r = Userdat().FindById(32);
    r->m_server.m_nMapSize = 4000;
    r->m_server.m_nMapDownloadSize = 1500;
    r->m_server.m_nSearchSize = 1000;
    r->m_server.m_nSearchDownloadSize = 1000;
    r->m_server.m_nMapVersion = 4;
  }
  WriteFile(Vmp("beta.dat_seg"), "old piece");
  EXPECT_EQ(Cmd(205, 32), 1);
  EXPECT_EQ(Posted(), (Codes{{0, 32}}));
  const CZVDCUserdatRecord b = Record(32);
  EXPECT_EQ(b.m_local.m_nStatus, 2);
  EXPECT_EQ(b.m_local.m_nMapDownloadSize, 1500);
  EXPECT_EQ(b.m_local.m_nMapDownloaded, 0);
  // (4000 + 1000 - 1500 - 1000) x 100 / 5000
  EXPECT_EQ(b.m_local.m_nRatio, 50);
  EXPECT_EQ(b.m_local.m_nMapUpdate, 0);
  EXPECT_EQ(b.m_local.m_nSearchUpdate, 0);
  EXPECT_FALSE(FileExists(Vmp("beta.dat_seg")));
  EXPECT_EQ(Queue(), (std::vector<std::string>{"8:beta", "8:gamma"}));
  // Pausing a queued city drops its mission.
  EXPECT_EQ(Cmd(206, 33), 1);
  EXPECT_EQ(Posted(), (Codes{{0, 33}}));
  EXPECT_EQ(Queue(), std::vector<std::string>{"8:beta"});
}

// An update starts the new version at byte 0: no piece of the package's
// file stays to be resumed, whichever form (".dat" or the zip form's
// ".zip") the city had and gets.
TEST_F(OfflineCommandsTest, AnUpdateLeavesNoPieceOfTheOldVersion) {
  struct Row {
    const char* name;
    int localType, offeredType;
    std::vector<std::string> pieces;  // left by earlier downloads
  };
  const Row rows[] = {
      {"zip form", 1, 1, {"beta.zip_seg"}},
      {"data type 0 with a search piece, offered the zip form", 0, 1, {"beta.dat_seg", "beta.zip_seg"}},
      {"zip form offered as data type 0", 1, 0, {"beta.zip_seg"}},
      {"data type 0", 0, 0, {"beta.dat_seg"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Close();
    std::filesystem::remove(root + "vmp/h/DVUserdat.cfg");
    std::filesystem::remove(root + "vmp/DVUserdat.cfg");
    OpenWith({MakeRecord(32, "beta", 4, 1000, 0x1100000)});
    {
      CZVDBMutexGuard u(Userdat().GetMutex());
      CZVDCUserdatRecord* r = Userdat().FindById(32);
      ASSERT_NE(r, nullptr);
      r->m_local.m_nDataType = row.localType;
      r->m_local.m_nCombinedVersion = row.localType == 1 ? 3 : 0;
      r->m_server.m_nDataType = row.offeredType;
      r->m_server.m_nCombinedVersion = row.offeredType == 1 ? 4 : 0;
      r->m_server.m_nCombinedSize = row.offeredType == 1 ? 3000 : 0;
      r->m_server.m_nMapVersion = 4;
      r->m_server.m_nMapDownloadSize = 3000;
      r->m_local.m_nMapUpdate = 1;
    }
    for (const std::string& piece : row.pieces) WriteFile(Vmp(piece), std::string(2000, 'o'));
    ASSERT_EQ(Cmd(205, 32), 1);
    const CZVDCUserdatRecord b = Record(32);
    EXPECT_EQ(b.m_local.m_nDataType, row.offeredType);
    EXPECT_EQ(b.m_local.m_nMapDownloaded, 0);
    EXPECT_EQ(Queue(), std::vector<std::string>{"8:beta"});
    for (const std::string& piece : row.pieces) EXPECT_FALSE(FileExists(Vmp(piece))) << piece;
  }
}

TEST_F(OfflineCommandsTest, PauseAllAndStartAllSelections) {
  auto rec = [](int id, const char* p, int status) { return MakeRecord(id, p, status, 1000, 0x1000000 + id * 0x10000); };
  OpenWith({rec(31, "alpha", 1), rec(32, "beta", 2), rec(33, "gamma", 4)});
  // The engine start paused both (3); downloads that began since run again.
  EXPECT_EQ((std::vector<int>{Status(31), Status(32), Status(33)}), (std::vector<int>{3, 3, 4}));
  {
    CZVDBMutexGuard u(Userdat().GetMutex());
    Userdat().FindById(31)->m_local.m_nStatus = 1;
    Userdat().FindById(32)->m_local.m_nStatus = 2;
  }
  struct Row {
    int code, arg, result;
    std::vector<int> statuses;  // 31, 32, 33 after the command
    Codes posted;
  };
  const Row rows[] = {
      {214, 1, 1, {8, 8, 4}, {{0, -1}}},  {214, 1, 0, {8, 8, 4}, {}},      {213, 3, 0, {8, 8, 4}, {}},
      {213, 2, 1, {2, 2, 4}, {{0, -1}}},  {214, 2, 1, {7, 7, 4}, {{0, -1}}}, {213, 0, 1, {2, 2, 4}, {{0, -1}}},
      {214, 0, 1, {3, 3, 4}, {{0, -1}}},  {213, 9, 0, {3, 3, 4}, {}},      {213, 1, 0, {3, 3, 4}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + " " + std::to_string(row.arg));
    EXPECT_EQ(Cmd(row.code, row.arg), row.result);
    EXPECT_EQ((std::vector<int>{Status(31), Status(32), Status(33)}), row.statuses);
    EXPECT_EQ(Posted(), row.posted);
  }
  // Selection 3 restarts only network errors.
  {
    CZVDBMutexGuard u(Userdat().GetMutex());
    Userdat().FindById(31)->m_local.m_nStatus = 6;
  }
  EXPECT_EQ(Cmd(213, 3), 1);
  EXPECT_EQ((std::vector<int>{Status(31), Status(32), Status(33)}), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(Posted(), (Codes{{0, -1}}));
  // Selection 1 promotes pending offers; sizes 0 give ratio 0.
  {
    CZVDBMutexGuard u(Userdat().GetMutex());
    CZVDCUserdatRecord* g = Userdat().FindById(33);
    g->m_local.m_nMapUpdate = 1;
    g->m_server.m_nMapSize = 0;
    g->m_server.m_nSearchSize = 0;
    g->m_server.m_nMapDownloadSize = 0;
  }
  EXPECT_EQ(Cmd(213, 1), 1);
  const CZVDCUserdatRecord g = Record(33);
  EXPECT_EQ(g.m_local.m_nStatus, 2);
  EXPECT_EQ(g.m_local.m_nRatio, 0);
  EXPECT_EQ(g.m_local.m_nMapUpdate, 0);
  EXPECT_EQ(Posted(), (Codes{{0, -1}}));
  EXPECT_NE(UserdatText().find("\"ld\":2"), std::string::npos);
}

TEST_F(OfflineCommandsTest, TotalSizeRemoveAllAndAnUnwritableUserdat) {
  CZVDCUserdatRecord part = MakeRecord(32, "beta", 1, 50000000, 0x1100000);
  part.m_local.m_nRatio = 40;
  OpenWith({MakeRecord(31, "alpha", 4, 100000000, 0x1000000), part});
  EXPECT_EQ(Cmd(208, nullptr, nullptr), 120000000);
  // Past the 32-bit range the answer stops at its largest value.
  {
    CZVDBMutexGuard u(Userdat().GetMutex());
    Userdat().FindById(32)->m_local = MakeRecord(32, "beta", 4, 2100000000, 0).m_local;
  }
  EXPECT_EQ(Cmd(208, nullptr, nullptr), 2147483647);

  // DVUserdat.cfg made a folder: changes stay in memory, nothing is posted.
  std::filesystem::remove(root + "vmp/DVUserdat.cfg");
  std::filesystem::create_directories(root + "vmp/DVUserdat.cfg");
  EXPECT_EQ(Cmd(204, 31), 1);
  EXPECT_EQ(Status(31), 2);
  EXPECT_EQ(Cmd(214, 1), 1);
  EXPECT_EQ(Status(31), 8);
  EXPECT_EQ(Cmd(213, 2), 1);
  EXPECT_EQ(Status(31), 2);
  EXPECT_EQ(Cmd(206, 31), 1);
  EXPECT_EQ(Status(31), 3);
  EXPECT_EQ(Cmd(202, 33), 1);
  EXPECT_EQ(Status(33), 2);
  EXPECT_EQ(Posted(), Codes{});
  // Adding queues whatever the save gave; starting queued nothing.
  EXPECT_EQ(Queue(), std::vector<std::string>{"8:gamma"});
  std::filesystem::remove_all(root + "vmp/DVUserdat.cfg");

  // Remove all: files gone, the Wi-Fi log emptied, 0 with 0.
  WriteFile(Vmp("beta.dat_seg"), "piece");
  WriteFile(root + "vmp/DVWifilog.cfg", "[{\"i\":31},{\"i\":32}]");
  ASSERT_EQ(q->GetDataCfg()->m_wifilog.Load(P("vmp/h/")), 1);
  EXPECT_EQ(Cmd(209, nullptr, nullptr), 1);
  EXPECT_EQ(Posted(), (Codes{{0, 0}}));
  EXPECT_EQ(Ids(), std::vector<int>{});
  EXPECT_FALSE(FileExists(Vmp("alpha.dat")));
  EXPECT_FALSE(FileExists(Vmp("beta.dat_seg")));
  EXPECT_EQ(q->GetDataCfg()->m_wifilog.GetIds().GetSize(), 0);
  const std::string wifi = ReadFile(root + "vmp/DVWifilog.cfg");
  EXPECT_EQ(wifi.find("31"), std::string::npos) << wifi;
  EXPECT_EQ(Cmd(208, nullptr, nullptr), 0);
}

}  // namespace
