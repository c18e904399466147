// Package downloads against the map data peer: requests and ranges, the
// record's statuses and progress, the map package followed by its search
// package, resuming from the piece on disk, every failure with its own
// fixture, pausing, removing and a restart of the engine.
#include <algorithm>
#include <thread>

#include "mapkit/engine/vdata/tests/offline_fixtures.h"

namespace {

using namespace offtest;
using Codes = std::vector<std::pair<int, long>>;

class OfflineDownloadTest : public OfflineFixture {
 protected:
  void SetUp() override {
    OfflineFixture::SetUp();
    ASSERT_TRUE(Open());
  }
  std::vector<peer_mapdata::OfflineLogEntry> CityLog(const std::string& city, const std::string& qt = "") {
    std::vector<peer_mapdata::OfflineLogEntry> out;
    for (auto& e : service.Log())
      if (e.city == city && (qt.empty() || e.qt == qt)) out.push_back(e);
    return out;
  }
  // The lowest range start asked (-1 for none).
  static int64_t FirstRange(const std::vector<peer_mapdata::OfflineLogEntry>& log) {
    int64_t first = -1;
    for (auto& e : log)
      if (e.rangeFirst >= 0 && (first < 0 || e.rangeFirst < first)) first = e.rangeFirst;
    return first;
  }
  bool Whole(const std::string& file, const std::string& bytes) { return ReadFile(Vmp(file)) == bytes; }
  const std::string& Alpha() { return TestPackages().alpha.bytes; }
  const std::string& Beta() { return TestPackages().beta.bytes; }
  // Moves the clock in steps until pred holds (the client's time-outs).
  bool AdvanceUntil(const std::function<bool()>& pred, int steps = 400, int stepMs = 500) {
    for (int i = 0; i < steps; ++i) {
      if (Until(pred, 20)) return true;
      clock->Advance(stepMs);
    }
    return Until(pred, 1000);
  }
};

TEST_F(OfflineDownloadTest, MapPackageThenItsSearchPackageThenDownloaded) {
  ASSERT_EQ(Cmd(202, 31), 1);
  // The end code first: a data event reports progress only when it gets the
  // user data lock at once, and asking for the status takes that lock.
  ASSERT_TRUE(Until([&] { return codes.Has(0, 31); }));
  ASSERT_TRUE(Until([&] { return Status(31) == 10; }));
  const auto log = service.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].qt, "vCity");
  EXPECT_NE(log[0].url.find("qt=vCity&c=31&v=0&serv=3&fv=2000&dt=0"), std::string::npos) << log[0].url;
  EXPECT_EQ(log[0].rangeHeader.rfind("bytes=0-", 0), 0u) << log[0].rangeHeader;
  // Four range blocks of the map package, then the search package with its
  // range also in the URL.
  size_t cityAnswers = 0;
  for (auto& e : log) cityAnswers += e.qt == "vCity";
  EXPECT_EQ(cityAnswers, 4u);
  EXPECT_EQ(log.back().qt, "vOSFile");
  EXPECT_NE(log.back().url.find("offsv=6"), std::string::npos) << log.back().url;
  EXPECT_EQ(log.back().rangeParam.rfind("bytes=", 0), 0u);
  EXPECT_TRUE(Whole("alpha.dat_svc", Alpha()));
  EXPECT_TRUE(Whole("alpha.zip_svc", TestPackages().alphaSearch));
  EXPECT_FALSE(FileExists(Vmp("alpha.dat_seg")));
  // The map package's end posts nothing; the search package's end posts
  // 12 and 0 once.
  EXPECT_EQ(codes.Changes(), (Codes{{9, 31}, {12, 0}, {0, 31}}));
  // Progress: the city in the high bits, ratios rising to 100.
  const std::vector<long> progress = codes.Progress();
  ASSERT_FALSE(progress.empty());
  int last = -1;
  for (long p : progress) {
    EXPECT_EQ(p >> 16, 31);
    EXPECT_GT(p & 0xFFFF, last);
    last = static_cast<int>(p & 0xFFFF);
  }
  EXPECT_EQ(last, 100);
  const CZVDCUserdatRecord r = Record(31);
  EXPECT_EQ(r.m_local.m_nMapDownloaded, static_cast<int>(Alpha().size()));
  EXPECT_EQ(r.m_local.m_nSearchDownloaded, static_cast<int>(TestPackages().alphaSearch.size()));
  EXPECT_NE(UserdatText().find("\"ld\":10"), std::string::npos);
}

TEST_F(OfflineDownloadTest, TheRequestGoesOutWithStatusOneAndTheRecordSaved) {
  peer_mapdata::OfflineScript stall;
  stall.stall = true;
  service.SetScript("vCity", stall);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return !CityLog("32").empty(); }));
  EXPECT_EQ(Status(32), 1);
  EXPECT_NE(UserdatText().find("\"ld\":1,"), std::string::npos);
  EXPECT_EQ(U8(Net().GetCurrentMission().m_strName), "beta");
}

TEST_F(OfflineDownloadTest, APieceAlreadyWholeFinishesWithoutARequestAndTheNextStarts) {
  WriteFile(Vmp("beta.dat_seg"), Beta());
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_EQ(Cmd(202, 33), 1);
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(10, 33); }));  // gamma has no package: 404
  EXPECT_EQ(Status(32), 10);
  EXPECT_TRUE(CityLog("32").empty());
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
  EXPECT_EQ(codes.Changes(), (Codes{{9, 32}, {9, 33}, {12, 0}, {0, 32}, {10, 33}}));
}

TEST_F(OfflineDownloadTest, DropsTheClientAbsorbsLeaveTheFileWhole) {
  peer_mapdata::OfflineScript s;
  s.dropAfter = 50000;
  s.dropTimes = 2;
  service.SetScript("vCity", s);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && codes.Has(0, 32); }));
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
  EXPECT_EQ(codes.Changes(), (Codes{{9, 32}, {12, 0}, {0, 32}}));
}

TEST_F(OfflineDownloadTest, DropsBeyondTheRetriesFailThenStartCityResumesFromThePiece) {
  peer_mapdata::OfflineScript s;
  s.dropAfter = 0;  // no new byte: the client's retries run out
  s.dropTimes = 1000;
  s.fromOffset = 204800;  // the first block arrives, the others break
  service.SetScript("vCity", s);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(10, 32); }));
  EXPECT_EQ(Status(32), 6);
  EXPECT_EQ(codes.Changes(), (Codes{{9, 32}, {10, 32}}));
  const std::string piece = ReadFile(Vmp("beta.dat_seg"));
  ASSERT_EQ(piece.size(), 204800u);
  EXPECT_EQ(piece, Beta().substr(0, piece.size()));

  service.SetScript("vCity", peer_mapdata::OfflineScript());
  service.ClearLog();
  codes.Clear();
  ASSERT_EQ(Cmd(204, 32), 1);
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && codes.Changes().size() >= 3; }));
  const auto log = CityLog("32");
  ASSERT_FALSE(log.empty());
  // The parts go out on several sockets at once: the peer may log them in
  // any order, so look for the resumed one, not the first line.
  EXPECT_EQ(FirstRange(log), 204800);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const auto& e) { return e.rangeHeader.rfind("bytes=204800-", 0) == 0; }));
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
  EXPECT_EQ(codes.Changes(), (Codes{{0, 32}, {12, 0}, {0, 32}}));
}

TEST_F(OfflineDownloadTest, ASearchPackageResumesWithItsRangeInTheUrl) {
  // The map package is whole; the search package has a piece.
  WriteFile(Vmp("alpha.dat_seg"), Alpha());
  WriteFile(Vmp("alpha.zip_seg"), TestPackages().alphaSearch.substr(0, 1000));
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(202, 31), 1);
  {
    // The map package is done: its downloaded size is the package's.
    CZVDBMutexGuard u(Userdat().GetMutex());
    CZVDCUserdatRecord* r = Userdat().FindById(31);
    r->m_local.m_nMapDownloaded = r->m_local.m_nMapDownloadSize;
  }
  Net().GetQueue().Clear();
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(204, 31), 1);
  ASSERT_TRUE(Until([&] { return Status(31) == 10; }));
  const auto log = CityLog("31");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].qt, "vOSFile");
  EXPECT_NE(log[0].url.find("Range=bytes%3D1000-"), std::string::npos) << log[0].url;
  EXPECT_TRUE(Whole("alpha.zip_svc", TestPackages().alphaSearch));
}

struct FaultRow {
  const char* name;
  peer_mapdata::OfflineScript script;
  bool stalls;           // needs the clock moved past the client's time-outs
  int status;            // the record's status at the end
  Codes changes;         // sub-codes other than progress
  bool piece;            // a piece is written before, and stays as it was
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class OfflineFaultTest : public OfflineDownloadTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(OfflineFaultTest, EachFaultEndsInItsStatusAndMessages) {
  const FaultRow& row = GetParam();
  const std::string before = Beta().substr(0, 204800);
  if (row.piece) WriteFile(Vmp("beta.dat_seg"), before);
  service.SetScript("vCity", row.script);
  ASSERT_EQ(Cmd(202, 32), 1);
  auto done = [&] {
    const auto c = codes.Changes();
    return c.size() >= row.changes.size() && Status(32) == row.status;
  };
  if (row.stalls) {
    ASSERT_TRUE(AdvanceUntil(done));
  } else {
    ASSERT_TRUE(Until(done));
  }
  // The request is over and nothing follows it.
  ASSERT_TRUE(Until([&] { return !service.Log().empty() && !Net().GetClient()->IsBusy(); }));
  Pump();
  EXPECT_EQ(codes.Changes(), row.changes);
  EXPECT_EQ(Status(32), row.status);
  if (row.piece) {
    EXPECT_EQ(ReadFile(Vmp("beta.dat_seg")), before);
  }
  EXPECT_FALSE(FileExists(Vmp("beta.dat_svc")));
}

peer_mapdata::OfflineScript Script(std::function<void(peer_mapdata::OfflineScript&)> f) {
  peer_mapdata::OfflineScript s;
  f(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OfflineFaultTest,
    ::testing::Values(
        FaultRow{"NoContent", Script([](auto& s) { s.status = 204; }), false, 1, {{9, 32}}, true},
        FaultRow{"HundredBytes", Script([](auto& s) { s.bodyBytes = 100; }), false, 6, {{9, 32}, {10, 32}}, false},
        FaultRow{"NotFound", Script([](auto& s) { s.status = 404; }), false, 6, {{9, 32}, {10, 32}}, true},
        FaultRow{"ServerError", Script([](auto& s) { s.status = 500; }), false, 6, {{9, 32}, {10, 32}}, true},
        FaultRow{"Stall", Script([](auto& s) { s.stall = true; }), true, 6, {{9, 32}, {10, 32}}, true},
        FaultRow{"NoRanges", Script([](auto& s) { s.noRanges = true; }), false, 6, {{9, 32}, {10, 32}}, true},
        // A "Content-Range" total the 32-bit sizes cannot name, or none: a
        // failure, never a package marked downloaded with nothing written.
        FaultRow{"TotalPastTheSizes", Script([](auto& s) { s.total = "2147483648"; }), false, 6, {{9, 32}, {10, 32}},
                 true},
        FaultRow{"TotalReadModulo", Script([](auto& s) { s.total = "4294968296"; }), false, 6, {{9, 32}, {10, 32}},
                 true},
        FaultRow{"NoTotal", Script([](auto& s) { s.total = "*"; }), false, 6, {{9, 32}, {10, 32}}, true}),
    [](const ::testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

// "204 No Content" stores nothing and leaves the record as it was, but the
// request is over: the next command's start goes out, and the city answered
// with 204 no longer counts as downloading.
TEST_F(OfflineDownloadTest, AfterNoContentTheNextCityStarts) {
  service.SetScript("vCity", Script([](auto& s) { s.status = 204; }));
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return !CityLog("32").empty() && !Net().GetClient()->IsBusy(); }));
  Pump();
  EXPECT_EQ(Status(32), 1);
  EXPECT_EQ(Net().IsDownloading(CVString("beta")), 0);
  service.SetScript("vCity", peer_mapdata::OfflineScript());
  ASSERT_EQ(Cmd(202, 31), 1);
  EXPECT_TRUE(Until([&] { return Status(31) == 10; })) << "city 31 in status " << Status(31);
  EXPECT_FALSE(CityLog("31").empty());
}

TEST_F(OfflineDownloadTest, AContentChangeBetweenPartsSendsTheMissionAgainFromZeroOnce) {
  WriteFile(Vmp("beta.dat_seg"), Beta().substr(0, 204800));
  peer_mapdata::OfflineScript s;
  s.changedAt = {2};
  service.SetScript("vCity", s);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && codes.Has(0, 32); }));
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
  const auto log = CityLog("32");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].rangeHeader.rfind("bytes=204800-", 0), 0u);
  bool fromZero = false;
  for (auto& e : log) fromZero = fromZero || e.rangeHeader.rfind("bytes=0-", 0) == 0;
  EXPECT_TRUE(fromZero);
  EXPECT_EQ(codes.Changes(), (Codes{{9, 32}, {12, 0}, {0, 32}}));
}

TEST_F(OfflineDownloadTest, ASecondContentChangeFailsTheMissionAndTheNextStarts) {
  peer_mapdata::OfflineScript s;
  for (int i = 2; i < 200; i += 2) s.changedAt.insert(i);
  service.SetScript("vCity", s);
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_EQ(Cmd(202, 33), 1);
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(10, 32) && codes.Has(10, 33); }));
  EXPECT_EQ(Status(32), 6);
  EXPECT_FALSE(FileExists(Vmp("beta.dat_seg")));
  EXPECT_EQ(codes.Changes(), (Codes{{9, 32}, {9, 33}, {10, 32}, {10, 33}}));
}

// A package whose parts pass the client's cap (set below one part): each
// download ends with a data error, its record fails (status 6, sub-code
// 10) and the next mission starts; with the cap back the queue downloads.
TEST_F(OfflineDownloadTest, APackagePastItsCapFailsAndTheNextMissionStarts) {
  Net().GetClient()->SetMaxBodySize(100000);
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_EQ(Cmd(202, 31), 1);
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(10, 32) && codes.Has(10, 31); }));
  ASSERT_TRUE(Until([&] { return !Net().GetClient()->IsBusy(); }));
  Pump();
  EXPECT_EQ(Status(32), 6);
  EXPECT_EQ(Status(31), 6);
  EXPECT_EQ(codes.Changes(), (Codes{{9, 32}, {9, 31}, {10, 32}, {10, 31}}));
  EXPECT_TRUE(Net().GetClient()->EndedPastCap());
  EXPECT_FALSE(CityLog("32").empty());
  EXPECT_FALSE(CityLog("31").empty());
  EXPECT_FALSE(FileExists(Vmp("beta.dat_svc")));
  Net().GetClient()->SetMaxBodySize(vm::CVHttpClient::DefaultMaxBodySize());
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && codes.Has(0, 32); }));
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
}

TEST_F(OfflineDownloadTest, ProgressEveryChangeWithIntervalZeroAndOncePerIntervalOtherwise) {
  ASSERT_EQ(Cmd(202, 32), 1);
  // The end code before the status, as above.
  ASSERT_TRUE(Until([&] { return codes.Has(0, 32) && Status(32) == 10; }));
  const std::vector<long> every = codes.Progress();
  // One message per chunk that changed the ratio: many.
  EXPECT_GT(every.size(), 4u);
  EXPECT_EQ(every.back(), (32L << 16) | 100);

  // Interval 1000 with the clock standing still: the first change and the
  // final 100 only.
  ASSERT_EQ(Cmd(215, 1000), 1);
  clock->Advance(5000);
  codes.Clear();
  ASSERT_EQ(Cmd(207, 32), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(0, 32) && Status(32) == 10; }));
  const std::vector<long> limited = codes.Progress();
  ASSERT_EQ(limited.size(), 2u);
  EXPECT_EQ(limited.back(), (32L << 16) | 100);
  EXPECT_LT(limited.front() & 0xFFFF, 100);
}

TEST_F(OfflineDownloadTest, PauseDownloadsMidFileAndResumeFromThePiece) {
  peer_mapdata::OfflineScript s;
  s.stall = true;
  s.fromOffset = 204800;
  service.SetScript("vCity", s);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return ReadFile(Vmp("beta.dat_seg")).size() == 204800u; }));
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  EXPECT_EQ(Status(32), 3);
  const auto queue = Net().GetQueue().Snapshot();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(U8(queue[0].m_strName), "beta");
  // Held back: adding and starting send nothing of types 8 or 9.
  service.SetScript("vCity", peer_mapdata::OfflineScript());
  service.ClearLog();
  ASSERT_EQ(Cmd(202, 31), 1);
  ASSERT_EQ(Cmd(204, 32), 1);
  Pump();
  // Parts of the cancelled request may still reach the peer; nothing new.
  EXPECT_TRUE(CityLog("31").empty());
  EXPECT_EQ(Status(31), 2);
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && Status(31) == 10 && codes.Has(0, 31); }));
  // Resumed from the piece: no part of beta is asked from before it.
  EXPECT_EQ(FirstRange(CityLog("32")), 204800);
  EXPECT_EQ(FirstRange(CityLog("31", "vCity")), 0);
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
}

TEST_F(OfflineDownloadTest, PauseOfAQueuedCityAndRemovalMidDownload) {
  peer_mapdata::OfflineScript s;
  s.stall = true;
  s.fromOffset = 204800;
  service.SetScript("vCity", s);
  WriteFile(Vmp("beta.dat_seg"), Beta().substr(0, 1000));
  ASSERT_EQ(Cmd(202, 31), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return ReadFile(Vmp("alpha.dat_seg")).size() == 204800u; }));
  // 206 of the queued city drops its mission and keeps its piece.
  ASSERT_EQ(Cmd(206, 32), 1);
  EXPECT_EQ(Status(32), 3);
  EXPECT_TRUE(Net().GetQueue().Snapshot().empty());
  EXPECT_EQ(ReadFile(Vmp("beta.dat_seg")), Beta().substr(0, 1000));
  // 207 mid-download cancels, deletes the files, and the next city starts.
  service.SetScript("vCity", peer_mapdata::OfflineScript());
  ASSERT_EQ(Cmd(204, 32), 1);
  service.ClearLog();
  ASSERT_EQ(Cmd(207, 31), 1);
  EXPECT_EQ(Status(31), -100);
  EXPECT_FALSE(FileExists(Vmp("alpha.dat_seg")));
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && codes.Has(0, 32); }));
  // Parts of the cancelled request may still reach the peer; no new request
  // for the removed city.
  for (auto& e : CityLog("31")) EXPECT_NE(e.rangeFirst, 0);
  EXPECT_TRUE(Whole("beta.dat_svc", Beta()));
}

TEST_F(OfflineDownloadTest, ARestartedEngineListsTheRecordsAndResumes) {
  peer_mapdata::OfflineScript s;
  s.stall = true;
  s.fromOffset = 204800;
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return Status(32) == 10 && codes.Has(0, 32); }));
  service.SetScript("vCity", s);
  ASSERT_EQ(Cmd(202, 31), 1);
  ASSERT_TRUE(Until([&] { return ReadFile(Vmp("alpha.dat_seg")).size() == 204800u; }));
  ASSERT_EQ(Cmd(206, 31), 1);
  CVArray<CZVDCUserdatRecord> before;
  CVArray<CZVDCUserdatRecord>* bp = &before;
  ASSERT_EQ(Cmd(200, nullptr, &bp), 1);
  Close();

  service.SetScript("vCity", peer_mapdata::OfflineScript());
  service.ClearLog();
  ASSERT_TRUE(Open());
  CVArray<CZVDCUserdatRecord> after;
  CVArray<CZVDCUserdatRecord>* ap = &after;
  ASSERT_EQ(Cmd(200, nullptr, &ap), 1);
  ASSERT_EQ(after.GetSize(), before.GetSize());
  for (int i = 0; i < before.GetSize(); ++i) {
    std::string a, b;
    before[i].WriteJson(a);
    after[i].WriteJson(b);
    EXPECT_EQ(a, b);
  }
  EXPECT_EQ(Status(31), 3);
  EXPECT_EQ(Status(32), 10);
  ASSERT_EQ(Cmd(204, 31), 1);
  ASSERT_TRUE(Until([&] { return Status(31) == 10; }));
  const auto log = CityLog("31", "vCity");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(FirstRange(log), 204800);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](auto& e) { return e.rangeHeader.rfind("bytes=204800-", 0) == 0; }));
  EXPECT_TRUE(Whole("alpha.dat_svc", Alpha()));
}

}  // namespace

namespace {

using namespace offtest;

// Paths that used to leave a record in 1 or 2 with nothing running: each
// ends in its status and message, and the next mission starts.
TEST_F(OfflineDownloadTest, AFailedSendSaveOrWriteEndsTheRecordAndTheQueueGoesOn) {
  // A piece that cannot be written: storage error, 0 then -1.
  std::filesystem::create_directories(Vmp("beta.dat_seg"));
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_EQ(Cmd(202, 33), 1);
  Pump();
  codes.Clear();
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(10, 33); })) << State({32, 33});
  EXPECT_EQ(Status(32), 7);
  EXPECT_EQ(Status(33), 6);
  EXPECT_EQ(codes.Changes(), (Codes{{0, 32}, {-1, 0}, {10, 33}}));
  std::filesystem::remove_all(Vmp("beta.dat_seg"));

  // The request cannot be sent: network error for each, the queue empties.
  codes.Clear();
  vm::CVHttpClient::StopNetwork();
  ASSERT_EQ(Cmd(213, 0), 1);  // 7 and 6 wait again
  vm::CVHttpClient::StartNetwork();
  Pump();
  EXPECT_EQ(Status(32), 6);
  EXPECT_EQ(Status(33), 6);
  EXPECT_EQ(codes.Changes(), (Codes{{0, -1}, {10, 32}, {10, 33}}));
  EXPECT_TRUE(Net().GetQueue().Snapshot().empty());

  // The record cannot be saved as its request would go out: paused (3) with
  // 0, no request sent, the next mission started (and paused alike).
  ASSERT_EQ(Cmd(211, nullptr, nullptr), 1);
  ASSERT_EQ(Cmd(213, 3), 1);
  Pump();
  codes.Clear();
  std::filesystem::remove(root + "vmp/DVUserdat.cfg");
  std::filesystem::create_directories(root + "vmp/DVUserdat.cfg");
  service.ClearLog();
  ASSERT_EQ(Cmd(212, nullptr, nullptr), 1);
  ASSERT_TRUE(Until([&] { return codes.Has(0, 32) && codes.Has(0, 33); })) << State({32, 33});
  EXPECT_EQ(Status(32), 3);
  EXPECT_EQ(Status(33), 3);
  // A network answer can no longer race the failed save.
  EXPECT_EQ(codes.Changes(), (Codes{{0, 32}, {0, 33}})) << State({32, 33});
  EXPECT_TRUE(CityLog("33").empty()) << State({32, 33});
  EXPECT_TRUE(Net().GetQueue().Snapshot().empty());
  EXPECT_FALSE(FileExists(Vmp("beta.dat_svc")));
  std::filesystem::remove_all(root + "vmp/DVUserdat.cfg");
}

// The ratio is 100 once the last bytes are in, before the request has
// ended: an install run then leaves the city's package and its running
// download alone.
TEST_F(OfflineDownloadTest, AnInstallRunLeavesACityWhoseDownloadStillRuns) {
  peer_mapdata::OfflineScript s;
  s.stall = true;
  service.SetScript("vOSFile", s);
  ASSERT_EQ(Cmd(202, 31), 1);
  // The map package is finished; the search package is out and stalls.
  ASSERT_TRUE(Until([&] { return FileExists(Vmp("alpha.dat_svc")) && !CityLog("31", "vOSFile").empty(); }))
      << State({31});
  {
    CZVDBMutexGuard u(Userdat().GetMutex());
    Userdat().FindById(31)->m_local.m_nRatio = 100;
  }
  EXPECT_EQ(Vmp().GetManager().GetImport().InstallPackages(0, 1), 0);
  EXPECT_TRUE(Whole("alpha.dat_svc", Alpha()));
  EXPECT_FALSE(FileExists(Vmp("alpha.dat")));
  EXPECT_EQ(Status(31), 1);
  const CZVDBMission running = Net().GetCurrentMission();
  EXPECT_EQ(running.m_nType, kMissionOfflineSearch);
  EXPECT_TRUE(Net().IsDownloading(CVString("alpha"))) << State({31});
}

}  // namespace
