// The description store fed by hand (no client): records stored under
// their building ids and stamped, the "none" marker, -2 refreshes, record
// faults, the version check, and the actions of both stores.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "mapkit/engine/indoor/tests/temp_store_fixtures.h"
#include "platform/clock/clock.h"

namespace idrstoretest {

using peer_mapdata::IndoorBreak;
using peer_mapdata::IndoorScript;

// Feeds a description store its answers by hand and checks what it keeps. The usual path is
// AskAndAnswer: ids go into Request, an answer built for GetRequested goes into Feed, and the
// result is judged from the raw bytes that Stored returns and through IsCurrent and
// GetDescription. The stores, their caches, the config and the scripted service are shared through
// the base fixture, so a script must be set before the ids are asked. The order of checks matters,
// because IsCurrent and GetDescription can remove the entry they look at.
class IndoorDescriptionStore : public OfflineStoresFixture {
 protected:
  // The answer is built from what the store says it requested, so the store's own order of ids is
  // used, not the caller's. A failed ASSERT here leaves only this helper; the calling test goes
  // on.
  void AskAndAnswer(const std::vector<std::string>& buildingIds) {
    CZVDBIDArray ids;
    for (const std::string& id : buildingIds) ids.Add(BuildingId(id));
    ASSERT_EQ(descriptions->Request(ids), 1);
    Feed(*descriptions, DescAnswerFor(descriptions->GetRequested()));
  }
  // Reads the generator's record a second time without the store and compares field by field, so
  // it shows that storing and fetching changed nothing, not that the parser is right. Arrays other
  // than the floor names are compared by size alone.
  void ExpectGeneratorDescription(const IndoorCityBuilding& b) {
    auto got = descriptions->GetDescription(BuildingId(b.id));
    ASSERT_NE(got, nullptr) << b.id;
    const std::string rec = peer_mapdata::IndoorService::DescriptionRecord(b, 7);
    CZVDEBaseIDRDes direct;
    ASSERT_EQ(direct.Read(reinterpret_cast<const unsigned char*>(rec.data()), static_cast<int>(rec.size())),
              static_cast<int>(rec.size()));
    EXPECT_EQ(got->m_nVersion, 7);
    EXPECT_EQ(Text(got->m_strBuildingID), b.id);
    EXPECT_EQ(Text(got->m_strDefaultFloor), Text(direct.m_strDefaultFloor));
    EXPECT_EQ(got->m_nFloorCount, direct.m_nFloorCount);
    ASSERT_EQ(got->m_arrFloorNames.GetSize(), direct.m_arrFloorNames.GetSize());
    for (int i = 0; i < direct.m_arrFloorNames.GetSize(); ++i)
      EXPECT_EQ(Text(got->m_arrFloorNames[i]), Text(direct.m_arrFloorNames[i]));
    EXPECT_EQ(got->m_arrOutline.GetSize(), direct.m_arrOutline.GetSize());
    EXPECT_EQ(got->m_arrFloorOutlines.GetSize(), direct.m_arrFloorOutlines.GetSize());
    EXPECT_EQ(got->m_arrLinkIDs.GetSize(), direct.m_arrLinkIDs.GetSize());
    EXPECT_EQ(got->m_arrBlockUnits.GetSize(), direct.m_arrBlockUnits.GetSize());
    EXPECT_EQ(got->m_dX, direct.m_dX);
    EXPECT_EQ(got->m_dY, direct.m_dY);
  }
};

TEST_F(IndoorDescriptionStore, StoredStampedFoundAndTheNoneMarker) {
  std::vector<std::string> ids;
  for (const auto& b : city.buildings) ids.push_back(b.id);
  const std::string unknown = "99999999999999999999";
  ids.push_back(unknown);
  AskAndAnswer(ids);
  EXPECT_EQ(descriptions->GetRequestedCount(), 0);
  EXPECT_EQ(descriptions->IsChanged(), 1);
  // Asked last first, each as a bare building id: "v=0".
  const std::string& url = descriptions->urls.at(0);
  EXPECT_NE(url.find("qt=vDesc&c=" + unknown + "," + ids[2] + "," + ids[1] + "," + ids[0] + "&v=0,0,0,0&fv=1000"),
            std::string::npos)
      << url;
  for (const auto& b : city.buildings) {
    const std::string v = Stored(*descriptions, b.id);
    EXPECT_EQ(I32(v, 0), 7);  // the peer's 5 raised
    CZVDBID probe = BuildingId(b.id);
    EXPECT_EQ(descriptions->IsCurrent(probe), 1);
    ExpectGeneratorDescription(b);
  }
  EXPECT_EQ(Stored(*descriptions, unknown), std::string(1, '\0'));
  CZVDBID none = BuildingId(unknown);
  // The marker counts as current until a read takes it away, so this check must come before
  // GetDescription; the same call below then gives 0.
  EXPECT_EQ(descriptions->IsCurrent(none), 1);
  EXPECT_EQ(descriptions->GetDescription(none), nullptr);
  EXPECT_EQ(Stored(*descriptions, unknown), "<none>");  // removed on its first read
  EXPECT_EQ(descriptions->IsCurrent(none), 0);
  // Without the version check only presence counts.
  cfg.m_version.m_local.didr = 8;
  CZVDBID b0 = BuildingId(city.buildings[0].id);
  EXPECT_EQ(descriptions->IsCurrent(b0), 0);
  // Stored version 7 is not the local 8, so the entry is out of date, yet the call still writes
  // the 7 it found into the id.
  EXPECT_EQ(b0.m_nVersion, 7u);
  descriptions->m_nVersionCheck = 0;
  EXPECT_EQ(descriptions->IsCurrent(b0), 1);
}

TEST_F(IndoorDescriptionStore, PartFaultsAndRefreshes) {
  const IndoorCityBuilding& b = city.buildings[0];
  struct Row {
    const char* name;
    std::function<void(IndoorScript&)> script;
    const char* stored;  // "record", "none", "marker"
    // Kept apart from stored because the garbage row is stored with version 7 in its head, while
    // GetDescription cannot read it.
    bool readable;
  };
  const std::vector<Row> rows = {
      {"sound", [](IndoorScript&) {}, "record", true},
      {"-1", [&](IndoorScript& s) { s.lengthOf[b.id] = -1; }, "marker", false},
      {"0", [&](IndoorScript& s) { s.lengthOf[b.id] = 0; }, "none", false},
      {"-7", [&](IndoorScript& s) { s.lengthOf[b.id] = -7; }, "none", false},
      {"-2 with nothing stored", [&](IndoorScript& s) { s.lengthOf[b.id] = -2; }, "none", false},
      {"other format", [&](IndoorScript& s) { s.breakOf[b.id] = IndoorBreak::kOtherFormat; }, "none", false},
      {"part under 8", [&](IndoorScript& s) { s.breakOf[b.id] = IndoorBreak::kShortPart; }, "none", false},
      {"garbage", [&](IndoorScript& s) { s.breakOf[b.id] = IndoorBreak::kGarbage; }, "record", false},
      {"count above the keys", [](IndoorScript& s) { s.count = 2; }, "none", false},
      {"count -1", [](IndoorScript& s) { s.count = -1; }, "none", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both resets are needed: a row that stores nothing would otherwise find the entry or the
    // changed flag of an earlier row.
    descriptions->Clear();
    descriptions->ClearChanged();
    IndoorScript s;
    row.script(s);
    service.SetScript(s);
    AskAndAnswer({b.id});
    EXPECT_EQ(descriptions->GetRequestedCount(), 0);
    // Fetched before GetDescription is called, which removes entries it cannot read.
    const std::string v = Stored(*descriptions, b.id);
    const std::string kind = row.stored;
    if (kind == "record") {
      EXPECT_EQ(I32(v, 0), 7);
    } else if (kind == "marker") {
      EXPECT_EQ(v, std::string(1, '\0'));
    } else {
      EXPECT_EQ(v, "<none>");
    }
    EXPECT_EQ(descriptions->IsChanged(), kind == "none" ? 0 : 1);
    EXPECT_EQ(descriptions->GetDescription(BuildingId(b.id)) != nullptr, row.readable);
  }
  // -2: a stored record takes the current version; the marker stays as it is.
  descriptions->Clear();
  // Drops the script of the last row, whose count of -1 would spoil the answers below.
  service.SetScript(IndoorScript());
  AskAndAnswer({b.id});
  IndoorScript none;
  none.lengthOf["11111111111111111111"] = -1;
  service.SetScript(none);
  AskAndAnswer({"11111111111111111111"});
  // With 8 as the local version the stored 7 is out of date, so the -2 answer has something to
  // raise. It rewrites the first four bytes of the record to 8; the one-byte marker has no version
  // and stays.
  cfg.m_version.m_local.didr = 8;
  IndoorScript same;
  same.lengthOf[b.id] = -2;
  same.lengthOf["11111111111111111111"] = -2;
  service.SetScript(same);
  AskAndAnswer({b.id, "11111111111111111111"});
  EXPECT_EQ(I32(Stored(*descriptions, b.id), 0), 8);
  EXPECT_EQ(Stored(*descriptions, "11111111111111111111"), std::string(1, '\0'));
  CZVDBID probe = BuildingId(b.id);
  EXPECT_EQ(descriptions->IsCurrent(probe), 1);
}

// Puts bytes straight into the store, past the checks made on an answer, so IsCurrent and
// GetDescription have to judge them alone.
TEST_F(IndoorDescriptionStore, StoredEntriesThatDoNotReadAreRemoved) {
  const IndoorCityBuilding& b = city.buildings[1];
  const std::string rec = peer_mapdata::IndoorService::DescriptionRecord(b, 7);
  struct Row {
    const char* name;
    std::string bytes;
    int current;
    bool kept;  // after IsCurrent
  };
  // Bytes 0 to 3 hold the version and bytes 4 to 7 the format. Version 3 against 7 is merely old
  // and the entry stays; format 2000 gets it removed. Three bytes are too few for either field,
  // and IsCurrent takes them as current.
  const std::vector<Row> rows = {
      {"sound", rec, 1, true},
      {"older", LE(3) + rec.substr(4), 0, true},
      {"another format", rec.substr(0, 4) + LE(2000) + rec.substr(8), 0, false},
      {"short", std::string("abc"), 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Put(*descriptions, b.id, row.bytes);
    CZVDBID probe = BuildingId(b.id);
    EXPECT_EQ(descriptions->IsCurrent(probe), row.current);
    EXPECT_EQ(Stored(*descriptions, b.id) != "<none>", row.kept);
  }
  Put(*descriptions, b.id, rec + "x");  // one byte more than the record reads
  // Read reports the record's own length, one less than the entry's, and an entry that is not used
  // up to its last byte is removed instead of returned.
  EXPECT_EQ(descriptions->GetDescription(BuildingId(b.id)), nullptr);
  EXPECT_EQ(Stored(*descriptions, b.id), "<none>");
}

TEST_F(IndoorDescriptionStore, KeysWithAQuoteAreStoredAndReadBack) {
  const IndoorCityBuilding& b = city.buildings[2];
  const std::string quoted = "1234'67890123456789'";
  IndoorScript s;
  // The service answers the quoted id with this building's record. The entry is filed under the id
  // that was asked, and the record keeps its own id, which is why the check of the building id
  // below expects b.id.
  s.answerAs[quoted] = b.id;
  service.SetScript(s);
  AskAndAnswer({quoted, "12345678901234567890"});
  CZVDBID probe = BuildingId(quoted);
  EXPECT_EQ(descriptions->IsCurrent(probe), 1);
  auto got = descriptions->GetDescription(probe);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Text(got->m_strBuildingID), b.id);
  EXPECT_EQ(Stored(*descriptions, "12345678901234567890"), std::string(1, '\0'));
}

TEST_F(IndoorDescriptionStore, SizesClearCommitCloseAndReopen) {
  AskAndAnswer({city.buildings[0].id});
  AskAndAnswerUnits(UnitIds(city.buildings[0], "F1"));
  EXPECT_EQ(descriptions->Commit(), 1);
  EXPECT_EQ(units->Commit(), 1);
  EXPECT_EQ(descriptions->OnCommand(662), 1);
  EXPECT_GT(descriptions->GetSize(), 0);
  EXPECT_EQ(descriptions->OnCommand(660), descriptions->GetSize());
  EXPECT_GT(units->GetSize(), 0);
  EXPECT_EQ(descriptions->OnCommand(999), 0);
  // Close and reopen keep what was stored.
  EXPECT_EQ(units->Close(), 1);
  CZVDBID unit = UnitIds(city.buildings[0], "F1")[0];
  EXPECT_EQ(units->Reopen(), 1);
  EXPECT_EQ(units->HasData(&unit), 1);
  EXPECT_EQ(descriptions->Close(), 1);
  EXPECT_EQ(descriptions->Reopen(), 1);
  EXPECT_NE(descriptions->GetDescription(BuildingId(city.buildings[0].id)), nullptr);

  // Clear: store, cache and the former root's store files.
  std::filesystem::create_directories(root + "old/");
  // The two IDRDes files belong to the description store, the next three to the unit store and
  // keep.me to neither, so each Clear is shown to delete its own files and spare the rest.
  for (const char* f : {"IDRDesTempdat.tmp", "IDRDesTempdat.sdb", "IDRTempidx.tmp", "IDRTempdat.tmp",
                        "IDRTempdat.sdb", "keep.me"})
    std::ofstream(root + "old/" + f) << "x";
  desCache.Put(&unit, std::make_shared<CZVDBBase>());
  unitCache.Put(&unit, std::make_shared<CZVDBBase>());
  EXPECT_EQ(descriptions->OnCommand(661), 1);
  EXPECT_EQ(desCache.GetCount(), 0);
  EXPECT_EQ(unitCache.GetCount(), 1);
  EXPECT_TRUE(Dump(*descriptions).empty());
  EXPECT_FALSE(std::filesystem::exists(root + "old/IDRDesTempdat.sdb"));
  EXPECT_FALSE(std::filesystem::exists(root + "old/IDRDesTempdat.tmp"));
  EXPECT_TRUE(std::filesystem::exists(root + "old/IDRTempdat.sdb"));
  EXPECT_EQ(units->Clear(), 1);
  EXPECT_EQ(unitCache.GetCount(), 0);
  EXPECT_EQ(units->HasData(&unit), 0);
  for (const char* f : {"IDRTempidx.tmp", "IDRTempdat.tmp", "IDRTempdat.sdb"})
    EXPECT_FALSE(std::filesystem::exists(root + "old/" + f)) << f;
  EXPECT_TRUE(std::filesystem::exists(root + "old/keep.me"));
}

TEST_F(IndoorDescriptionStore, CommitGivesUpAfterTwoSecondsOfAHeldLock) {
  testsupport::VirtualTime vt;
  std::atomic<bool> held{false}, release{false};
  // The locks are held by another thread for the whole loop, so no Commit below can get one before
  // it gives up.
  std::thread holder([&] {
    descriptions->GetStorageLock().Lock();
    units->GetStorageLock().Lock();
    held = true;
    while (!release) std::this_thread::yield();
    units->GetStorageLock().Unlock();
    descriptions->GetStorageLock().Unlock();
  });
  while (!held) std::this_thread::yield();
  for (CZVDEIDRTempStore* s : {static_cast<CZVDEIDRTempStore*>(descriptions.get()),
                               static_cast<CZVDEIDRTempStore*>(units.get())}) {
    std::atomic<int> result{-1};
    std::thread committer([&] { result = s->Commit(); });
    int64_t advanced = 0;
    while (result == -1 && advanced < 600000) {
      // The timed wait is no clock sleeper to count: the clock moves in
      // small steps; it cannot end the wait before 2000 ms of its own. A
      // committer that starts late (a loaded machine) waits from a later
      // time, so the clock goes on until it answers.
      if (testsupport::Eventually([&] { return result != -1; }, 2)) break;
      vt.Advance(100);
      advanced += 100;
    }
    committer.join();
    EXPECT_EQ(result, 0);
    // At 100 ms a step, fewer than 20 steps would mean that Commit gave up too early.
    EXPECT_GE(advanced, 2000);
  }
  release = true;
  holder.join();
  // The timed-out commit must leave the store usable: once the holder lets go, the same store
  // commits again.
  EXPECT_EQ(descriptions->Commit(), 1);
}

TEST_F(IndoorDescriptionStore, InitRefusalsAndReset) {
  CZVDEIDRDesTMP d;
  CZVDEDataIDRTMP u;
  const CVString folder((root + "x/").c_str());
  // Each call spoils one argument. The folder is checked afterwards because a refused Init must
  // not have created it.
  EXPECT_EQ(d.Init(CVString(), folder, &cfg, &work, &desCache, 2, 2000, 2000), 0);
  EXPECT_EQ(d.Init(folder, folder, nullptr, &work, &desCache, 2, 2000, 2000), 0);
  EXPECT_EQ(d.Init(folder, folder, &cfg, nullptr, &desCache, 2, 2000, 2000), 0);
  EXPECT_EQ(d.Init(folder, folder, &cfg, &work, nullptr, 2, 2000, 2000), 0);
  EXPECT_EQ(u.Init(CVString(), folder, &cfg, &work, &unitCache, 2, 2000, 2000), 0);
  EXPECT_EQ(u.Init(folder, folder, &cfg, &work, nullptr, 2, 2000, 2000), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "x/"));
  EXPECT_EQ(d.Init(folder, folder, &cfg, &work, &desCache, 2, 2000, 2000), 1);
  EXPECT_TRUE(std::filesystem::exists(root + "x/"));
  d.m_nVersionCheck = 0;
  d.Reset();
  EXPECT_EQ(d.m_nVersionCheck, 1);
  EXPECT_EQ(d.IsChanged(), 0);
  EXPECT_EQ(d.OnCommand(661), 1);  // no cache any more: the store alone
}

}  // namespace idrstoretest
