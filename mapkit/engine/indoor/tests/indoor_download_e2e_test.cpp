// Both indoor stores against the map data service peer on loopback (virtual
// clock, main queue pumped): batches of 30, at most 256, requests in flight
// and ended, records stored and found, renewal by version, failures, the
// range fallback, and answers streaming while other threads ask, read and
// clear.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "mapkit/engine/indoor/tests/temp_store_fixtures.h"
#include "platform/settings/settings.h"

namespace idrstoretest {

using peer_mapdata::IndoorLogEntry;
using peer_mapdata::IndoorScript;

// Fixture that points both stores at a started loopback peer through the host setting. A test
// requests ids, waits until the store's requested count is 0, then compares the service's log with
// what the store gives back. The two stores share one configuration and one work buffer but have a
// cache each, and the shared messages counter watches bus message 65289.
class IndoorDownloadE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::FreshDir("idre2e") + "/";
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.vector", nlohmann::json(peer.Root()));
    vm::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &messages);
    // The local indoor version that stored records are stamped with and checked against, which is
    // why the tests expect 7.
    cfg.m_version.m_local.didr = 7;
    unitCache.Init(16);
    desCache.Init(16);
    units = std::make_unique<CZVDEDataIDRTMP>();
    descriptions = std::make_unique<CZVDEIDRDesTMP>();
    const CVString tmp((root + "tmp/").c_str());
    ASSERT_EQ(units->Init(tmp, tmp, &cfg, &work, &unitCache, 2, 2000, 2000), 1);
    ASSERT_EQ(descriptions->Init(tmp, tmp, &cfg, &work, &desCache, 2, 2000, 2000), 1);
    city = service.City();
  }
  void TearDown() override {
    // The stores go first: they work on files under root and talk to the peer, which are both
    // taken away below.
    units.reset();
    descriptions.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  // Waits for the peer and the socket thread, never for a time-out.
  bool Served(CZVDEIDRTempStore& s) {
    // The clock does not move here, so a stalled request would keep the count above 0; such tests
    // use AdvanceUntilEnded.
    return testsupport::Eventually([&] { return s.GetRequestedCount() == 0; }, 60000);
  }
  // Moves the clock while the request stays open, until it ends.
  int64_t AdvanceUntilEnded(CZVDEIDRTempStore& s, int64_t limit = 120000) {
    // Returns the virtual time added, in steps of 200, or -1 when the clock does not settle or the
    // limit is reached first. A request that has already ended gives 0.
    int64_t advanced = 0;
    auto ended = [&] { return s.GetRequestedCount() == 0; };
    while (!ended() && advanced < limit) {
      if (!testsupport::ClockSettled(1, ended, 60000)) return -1;
      // The request may end during the wait above; leaving here keeps a needless step out of the
      // total.
      if (ended()) break;
      vt.Advance(200);
      advanced += 200;
    }
    return ended() ? advanced : -1;
  }
  // The requests of a kind; the range blocks of one answer count once.
  std::vector<IndoorLogEntry> Batches(const std::string& qt) {
    // Only neighbours with equal keys are merged, so A, A, B, A becomes A, B, A. Entries of the
    // other kind in between do not matter, since they are filtered out first.
    std::vector<IndoorLogEntry> out;
    for (const IndoorLogEntry& e : service.Log())
      if (e.qt == qt && (out.empty() || out.back().keys != e.keys)) out.push_back(e);
    return out;
  }
  int RequestUnits(std::vector<CZVDBID>& ids) {
    std::vector<CZVDBID*> p;
    for (auto& id : ids) p.push_back(&id);
    return units->Request(p.data(), static_cast<int>(p.size()));
  }

  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::IndoorService service;
  DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEIDRCache unitCache, desCache;
  // Declared after the configuration, buffer and caches whose addresses Init receives, so the
  // stores are destroyed before them.
  std::unique_ptr<CZVDEDataIDRTMP> units;
  std::unique_ptr<CZVDEIDRDesTMP> descriptions;
  peer_mapdata::IndoorCity city;
};

TEST_F(IndoorDownloadE2E, HundredUnitsComeThirtyAtATimeAndReadBack) {
  std::vector<CZVDBID> ids;
  std::vector<std::pair<CZVDBID, const IndoorCityBuilding*>> real;
  for (const auto& b : city.buildings)
    for (const std::string& f : b.floors)
      for (const CZVDBID& id : UnitIds(b, f)) {
        // Leaves only the innermost loop; the outer ones run on, but add nothing once 60 ids are
        // held. With at most 60 real units, the tail of the 100 ids is certain to be empty cells.
        if (ids.size() >= 60) break;
        ids.push_back(id);
        real.push_back({id, &b});
      }
  ASSERT_GT(real.size(), 10u);
  for (int i = 0; ids.size() < 100; ++i) ids.push_back(EmptyCell(i));
  ids.resize(100);
  ASSERT_EQ(RequestUnits(ids), 1);
  ASSERT_TRUE(Served(*units));
  const std::vector<IndoorLogEntry> batches = Batches("vUnit");
  // 100 ids split into 30 + 30 + 30 + 10. Taken from the end, the batches hold ids 99 to 70, 69 to
  // 40, 39 to 10 and 9 to 0.
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].keys.size(), 30u);
  EXPECT_EQ(batches[1].keys.size(), 30u);
  EXPECT_EQ(batches[2].keys.size(), 30u);
  EXPECT_EQ(batches[3].keys.size(), 10u);
  EXPECT_EQ(batches[0].keys[0], RequestKey(ids[99]));  // last first
  EXPECT_EQ(batches[1].keys[0], RequestKey(ids[69]));
  EXPECT_EQ(batches[3].keys[9], RequestKey(ids[0]));
  // Nothing is stored yet, so the version sent is 0.
  EXPECT_EQ(batches[0].versions[0], "0");
  ASSERT_TRUE(testsupport::Eventually([&] { return messages.count > 0; }, 20000));
  EXPECT_EQ(units->IsChanged(), 1);
  for (auto& [id, b] : real) {
    CZVDBID probe = id;
    SCOPED_TRACE(FileKey(id));
    EXPECT_EQ(units->HasData(&probe), 1);
    EXPECT_EQ(I32(Stored(*units, FileKey(id)), 0), 7);  // the peer's 5 raised
    auto e = units->GetUnitEntity(&id);
    ExpectFloorEntity(e.get(), *b, Text(id.m_strFloor));
  }
  // The last id is an empty cell. Once answered it counts as present, though there is no entity to
  // read.
  CZVDBID gone = ids[99];
  EXPECT_EQ(units->HasData(&gone), 1);  // the "no data" marker
  EXPECT_EQ(units->GetUnitEntity(&gone), nullptr);
}

TEST_F(IndoorDownloadE2E, HundredDescriptionsLikewiseAnd300Ask256) {
  CZVDBIDArray ids;
  for (const auto& b : city.buildings) ids.Add(BuildingId(b.id));
  // Pads each id to 20 digits: for i = 42 that is "9", 17 zeros and "42". The ids stay distinct
  // whatever the length of i.
  for (int i = 0; ids.GetSize() < 100; ++i) ids.Add(BuildingId("9" + std::string(19 - std::to_string(i).size(), '0') + std::to_string(i)));
  ASSERT_EQ(descriptions->Request(ids), 1);
  ASSERT_TRUE(Served(*descriptions));
  std::vector<IndoorLogEntry> batches = Batches("vDesc");
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(batches[0].keys.size(), 30u);
  EXPECT_EQ(batches[3].keys.size(), 10u);
  // The last key of the last batch is the first id added, so descriptions are also asked from the
  // end.
  EXPECT_EQ(batches[3].keys.back(), city.buildings[0].id);
  for (const auto& b : city.buildings) {
    CZVDBID probe = BuildingId(b.id);
    EXPECT_EQ(descriptions->IsCurrent(probe), 1);
    auto d = descriptions->GetDescription(probe);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_nVersion, 7);
    EXPECT_EQ(Text(d->m_strBuildingID), b.id);
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return messages.count > 0; }, 20000));

  CZVDBIDArray many;
  // The leading 8 keeps these ids apart from the earlier ones starting with 9, so none of those is
  // asked again.
  for (int i = 0; i < 300; ++i) many.Add(BuildingId("8" + std::string(19 - std::to_string(i).size(), '0') + std::to_string(i)));
  ASSERT_EQ(descriptions->Request(many), 1);
  ASSERT_TRUE(Served(*descriptions));
  batches = Batches("vDesc");
  size_t asked = 0;
  // The log still holds the first request's 4 batches, so counting starts after them. Of 300 ids
  // 256 are asked: 8 batches of 30 and one of 16, hence 9 more.
  for (size_t i = 4; i < batches.size(); ++i) asked += batches[i].keys.size();
  EXPECT_EQ(asked, 256u);
  EXPECT_EQ(batches.size(), 4u + 9u);
}

TEST_F(IndoorDownloadE2E, InFlightStalledAndAskedAgainAfterFailures) {
  peer_http::Answer stall;
  stall.stall = true;
  service.SetAnswerShape(stall);
  std::vector<CZVDBID> ids = UnitIds(city.buildings[0], "F1");
  ASSERT_EQ(RequestUnits(ids), 1);
  // Waits until the peer has logged the request, so that the repeat below meets ids that are
  // really in flight.
  ASSERT_TRUE(testsupport::Eventually([&] { return !service.Log().empty(); }, 60000));
  EXPECT_EQ(RequestUnits(ids), 0);  // all in flight: nothing sent
  const int64_t waited = AdvanceUntilEnded(*units);
  // The peer never finishes its answer, so only the moving clock ends the request, after at least
  // 10000 of virtual time.
  EXPECT_GE(waited, 10000);
  CZVDBID first = ids[0];
  EXPECT_EQ(units->HasData(&first), 0);
  service.SetAnswerShape(peer_http::Answer());
  // Failures end the request; the next one asks the same ids again.
  for (int status : {0, 404, 500, -1}) {
    SCOPED_TRACE(status);
    peer_http::Answer shape;
    // Status 0 leaves the default answer in place: it is the round that succeeds, and the only one
    // where HasData must give 1.
    if (status > 0) shape.status = status;
    if (status < 0) {
      // Closed after the head every time: nothing to resume from.
      shape.dropAfter = 0;
      shape.dropTimes = 1000;
    }
    service.SetAnswerShape(shape);
    // Drops what an earlier round stored; otherwise the data of round 0 would satisfy the later
    // rounds.
    units->Clear();
    const size_t before = service.Log().size();
    ASSERT_EQ(RequestUnits(ids), 1);
    ASSERT_GE(AdvanceUntilEnded(*units), 0);
    // A longer log proves that the ids went out again and were not held back by the earlier
    // failure.
    EXPECT_GT(service.Log().size(), before);
    CZVDBID probe = ids[0];
    EXPECT_EQ(units->HasData(&probe), status == 0 ? 1 : 0);
    service.SetAnswerShape(peer_http::Answer());
  }
}

TEST_F(IndoorDownloadE2E, DataMessageOnlyWhenAnAnswerStoredSomething) {
  std::vector<CZVDBID> nothing = UnitIds(city.buildings[0], "F1");
  nothing.resize(1);
  std::vector<CZVDBID> something = UnitIds(city.buildings[1], "F1");
  something.resize(1);
  IndoorScript s;
  // Scripts a zero length for this one key, so its answer arrives but brings nothing to store.
  s.lengthOf[RequestKey(nothing[0])] = 0;
  service.SetScript(s);
  const int before = messages.count;
  ASSERT_EQ(RequestUnits(nothing), 1);
  // The first request must end before the second starts, so that each has its own answer and
  // IsChanged can be read in between.
  ASSERT_TRUE(Served(*units));
  EXPECT_EQ(units->IsChanged(), 0);
  ASSERT_EQ(RequestUnits(something), 1);
  ASSERT_TRUE(Served(*units));
  EXPECT_EQ(units->IsChanged(), 1);
  // Posted in order: the second answer's message arrives alone.
  ASSERT_TRUE(testsupport::Eventually([&] { return messages.count > before; }, 20000));
  EXPECT_EQ(messages.count, before + 1);
}

TEST_F(IndoorDownloadE2E, RangeRefusedOnceRepeatsInTheUrlTwiceEnds) {
  std::vector<CZVDBID> ids = UnitIds(city.buildings[1], "F1");
  IndoorScript s;
  s.rangeRefusals = 1;
  service.SetScript(s);
  ASSERT_EQ(RequestUnits(ids), 1);
  ASSERT_TRUE(Served(*units));
  CZVDBID probe = ids[0];
  EXPECT_EQ(units->HasData(&probe), 1);
  // The last logged request carries the range in its URL: that is the repeat that succeeded after
  // the refusal.
  EXPECT_TRUE(service.Log().back().rangeInUrl);
  units->Clear();
  // Now the repeat is refused too. The request still ends, so Served holds, but nothing is stored.
  s.rangeRefusals = 2;
  service.SetScript(s);
  ASSERT_EQ(RequestUnits(ids), 1);
  ASSERT_TRUE(Served(*units));
  EXPECT_EQ(units->HasData(&probe), 0);
}

TEST_F(IndoorDownloadE2E, NewerIndoorVersionSendsTheStoredStampAndTakesUnchanged) {
  std::vector<CZVDBID> ids = UnitIds(city.buildings[0], "F1");
  ids.resize(1);
  ASSERT_EQ(RequestUnits(ids), 1);
  ASSERT_TRUE(Served(*units));
  // The store was given the configuration's address, so the new version counts at once, without
  // another Init.
  cfg.m_version.m_local.didr = 8;
  CZVDBID probe = ids[0];
  // HasData also writes to its argument: the record is out of date, and probe now carries its
  // stamp 7, which the request below sends.
  EXPECT_EQ(units->HasData(&probe), 0);
  EXPECT_EQ(probe.m_nVersion, 7u);
  IndoorScript s;
  s.version = 7;  // the peer's data did not change since 7
  service.SetScript(s);
  CZVDBID* p = &probe;
  ASSERT_EQ(units->Request(&p, 1), 1);
  ASSERT_TRUE(Served(*units));
  EXPECT_EQ(service.Log().back().versions, std::vector<std::string>{"7"});
  EXPECT_EQ(units->HasData(&probe), 1);
  // The record is stamped 8 although the peer reported version 7, so it counts as current again.
  EXPECT_EQ(I32(Stored(*units, FileKey(probe)), 0), 8);
}

TEST_F(IndoorDownloadE2E, AnswersStreamWhileOtherThreadsAskReadAndClear) {
  std::atomic<bool> stop{false};
  std::vector<CZVDBID> all;
  for (const auto& b : city.buildings)
    for (const std::string& f : b.floors)
      for (const CZVDBID& id : UnitIds(b, f)) all.push_back(id);
  std::thread asker([&] {
    for (int round = 0; !stop; ++round) {
      std::vector<CZVDBID> ids;
      // Each round takes every third id from a shifting start: of 7 ids, round 1 asks 1 and 4.
      // Three rounds in a row cover them all.
      for (size_t i = round % 3; i < all.size(); i += 3) ids.push_back(all[i]);
      // The result is ignored, because 0 is a normal answer when there is nothing to send.
      RequestUnits(ids);
      CZVDBIDArray b;
      for (const auto& c : city.buildings) b.Add(BuildingId(c.id));
      descriptions->Request(b);
      std::this_thread::yield();
    }
  });
  std::thread reader([&] {
    while (!stop) {
      // Each id is copied because HasData may write a version into it, while the asker thread
      // reads the same vector.
      for (CZVDBID id : all) {
        units->HasData(&id);
        units->GetUnitEntity(&id);
        units->GetBlock(&id);
      }
      for (const auto& c : city.buildings) {
        CZVDBID b = BuildingId(c.id);
        descriptions->IsCurrent(b);
        descriptions->GetDescription(b);
      }
    }
  });
  std::thread clearer([&] {
    while (!stop) {
      // Clearing makes the asker's ids needed again, so requests keep reaching the peer.
      units->Clear();
      descriptions->OnCommand(661);
      units->ClearChanged();
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return service.Log().size() >= 40; }, 120000));
  stop = true;
  asker.join();
  reader.join();
  clearer.join();
  // Both stores still serve a plain request.
  ASSERT_TRUE(Served(*units));
  ASSERT_TRUE(Served(*descriptions));
  // Empties the store so that the final HasData can only be met by the request that follows.
  units->Clear();
  std::vector<CZVDBID> one = {all.front()};
  ASSERT_EQ(RequestUnits(one), 1);
  ASSERT_TRUE(Served(*units));
  EXPECT_EQ(units->HasData(&one[0]), 1);
}

}  // namespace idrstoretest
