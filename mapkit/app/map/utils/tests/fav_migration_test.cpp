// Migration of the old favourite stores into the engine at Init.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "mapkit/app/map/utils/ZMKFavPoiManager.h"
#include "mapkit/app/map/utils/tests/fav_fixture.h"

namespace favtest {
namespace {

using favstores::Entries;

// The fixture's virtual clock in whole seconds. Migrated entries take it as their key, and each
// further one takes the next second: T, T + 1, T + 2.
constexpr uint32_t T = 1700000000;

std::string K(uint32_t s) { return std::to_string(s); }

// A stop point: the nth time the migration reaches that point.
struct StopPoint {
  // The count starts at 1 and runs over the whole start, across all its stores. With three cache
  // entries moved first, the fourth kEntryAdded is the first entry of the JSON store.
  const char* what;
  FavMigrationPoint point;
  int nth;
};

// A start run as a child process that ends at the stop point, as a process
// stops there: no store closed, nothing more committed.
void StopStartAt(const StopPoint& stop, const std::function<void()>& start) {
  // The statement runs in a child process, so the hook set there never reaches this one; only the
  // files the child wrote are left for the next start. Exit code 0 means the stop point was hit.
  EXPECT_EXIT(
      {
        int seen = 0;
        SetFavMigrationHookForTesting([&](FavMigrationPoint p) {
          // The point is compared first, so other points do not raise the count. _Exit runs no
          // destructors and no exit handlers, which is what leaves the stores unclosed.
          if (p == stop.point && ++seen == stop.nth) std::_Exit(0);
        });
        start();
        std::_Exit(1);  // the point was never reached
      },
      ::testing::ExitedWithCode(0), "");
}

class FavMigrate : public FavFixture {
 protected:
  // Three cache records (one full, one with a 22-unit name and no zero, one
  // short block), a version mark, and one wrapped "fav_poi" entry.
  void MakePoiStores() {
    // Four entries come out of these two stores: three from the cache and one from the JSON store.
    // The version mark is no favourite and must not turn into one.
    favstores::PoiFields a;
    a.nid = 11;
    a.name = u"天安门";
    a.x = 116.397;
    a.y = 39.908;
    a.content = u"内容";
    a.style = 2;
    a.cityId = 131;
    a.uid = u"uid-a";
    a.type = 3;
    a.version = 4;
    a.isSync = 1;
    a.action = 5;
    favstores::PoiFields b;
    b.name = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ";  // 26 units: the field holds 22
    b.x = 1;
    b.y = 2;
    // The last argument picks the index file's name: true writes favpoicache.Index, the old name
    // that the migration looks for, and false writes favpoicache.idx.
    ASSERT_TRUE(favstores::WriteByteStore(docs, "favpoicache",
                                          {{"1", favstores::PoiRecordBytes(a)},
                                           {"2", favstores::PoiRecordBytes(b)},
                                           {"3", std::string(100, '\x7f')},
                                           {"data_version", std::string(4, '\x01')}},
                                          std::nullopt, true));
    // The "addtimesec" of "1" is there to be replaced: after the move it must equal the new key.
    ASSERT_TRUE(favstores::WriteJsonStore(
        docs, "fav_poi",
        {{"old", R"({"Fav_Sync":{"nid":7,"uspoiname":"旧收藏","pt":{"x":121.5,"y":31.2},"addtimesec":"1"},)"
                 R"("Fav_Content":"","Fav_Type":1})"}}));
  }
  bool OldPoiFilesAsFound() {
    // The missing .idx matters as much as the two files present, because the index must be back
    // under its old name for the next start to find the cache.
    return Exists("favpoicache.Index") && Exists("favpoicache.dat") && !Exists("favpoicache.idx");
  }
  // The key of the migrated entry whose favourite has this "nid" (keys follow
  // the old store's listing order).
  std::string KeyOfNid(IVFavriteInterface* e, int nid) {
    // Entries without a "Fav_Sync" bundle are passed over. With no match the result is empty, and
    // looking that key up in Stored then fails the test.
    for (const auto& k : Listed(e)) {
      CVBundle b;
      if (e->Get(W(k), b) && b.GetBundle("Fav_Sync") && b.GetBundle("Fav_Sync")->GetInt("nid") == nid) return k;
    }
    return "";
  }
  // The key of the entry whose favourite is named so.
  std::string KeyOfName(IVFavriteInterface* e, const std::string& name) {
    // An empty name can be searched for and finds the record made from the short block. An empty
    // result means that no entry matched.
    for (const auto& k : Listed(e)) {
      CVBundle b;
      if (e->Get(W(k), b) && b.GetBundle("Fav_Sync") && b.GetBundle("Fav_Sync")->GetString("uspoiname") &&
          U8(*b.GetBundle("Fav_Sync")->GetString("uspoiname")) == name)
        return k;
    }
    return "";
  }
  CVBundle Stored(IVFavriteInterface* e, const std::string& key) {
    CVBundle b;
    // This only records a failure and goes on, so the bundle returned may be empty.
    EXPECT_EQ(e->Get(W(key), b), 1) << key;
    return b;
  }
  // Each row of a table in a sandbox of its own, with no favourite store
  // (also where HEJUDAO_HOME keeps one sandbox).
  void FreshDocuments() {
    testsupport::UseFreshSandbox();
    // The sandbox has changed, so the path has to be read again; every helper builds its file
    // names from this member.
    docs = plat::foundation::DocumentsDir() + "/";
    plat::sandbox::MakeDirs(plat::foundation::DocumentsDir());
    // Only names that begin with "fav" are removed: rfind with position 0 can match at the start
    // alone.
    for (const auto& f : std::filesystem::directory_iterator(docs))
      if (f.path().filename().string().rfind("fav", 0) == 0) std::filesystem::remove(f.path());
  }
  // The files left in the documents folder.
  std::set<std::string> Files() {
    std::set<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(docs)) out.insert(f.path().filename().string());
    return out;
  }
  // Per stop point, in a fresh folder: make the old stores, run a first
  // start that stops there, then check what each of the next two starts finds.
  void ForEachStop(const std::vector<StopPoint>& stops, const std::function<void()>& make,
                   const std::function<void()>& start, const std::function<void()>& check) {
    // The folder must be fresh before the old stores are made, since make writes into docs. Each
    // check does a start of its own: the second start completes what was interrupted, and the
    // third shows that nothing moves twice.
    for (const StopPoint& stop : stops) {
      SCOPED_TRACE(stop.what);
      FreshDocuments();
      make();
      StopStartAt(stop, start);
      for (int next = 2; next <= 3; ++next) {
        SCOPED_TRACE(next);
        check();
      }
    }
  }
};

// Kind 1 moves the cache first and the JSON store after it, so the JSON entry gets the last key, T
// + 3.
TEST_F(FavMigrate, PoiStoresMoveInWithSecondsKeys) {
  MakePoiStores();
  IVFavriteInterface* e = OpenEngine(1);
  EXPECT_EQ(KeySet(e), (std::set<std::string>{K(T), K(T + 1), K(T + 2), K(T + 3)}));
  for (const char* f : {"favpoicache.Index", "favpoicache.idx", "favpoicache.dat", "fav_poi.idx", "fav_poi.dat"})
    EXPECT_FALSE(Exists(f)) << f;

  // The full record: wrapped, every field as the layout says.
  const std::string k1 = KeyOfNid(e, 11), k2 = KeyOfName(e, "ABCDEFGHIJKLMNOPQRSTUV"), k3 = KeyOfName(e, "");
  EXPECT_EQ((std::set<std::string>{k1, k2, k3}), (std::set<std::string>{K(T), K(T + 1), K(T + 2)}));
  const CVBundle w1 = Stored(e, k1);
  EXPECT_EQ(w1.GetInt("Fav_Type"), 1);
  EXPECT_EQ(U8(*w1.GetString("Fav_Content")), "");
  ASSERT_NE(w1.GetBundle("Fav_Sync"), nullptr);
  const CVBundle& s1 = *w1.GetBundle("Fav_Sync");
  EXPECT_EQ(s1.GetInt("nid"), 11);
  EXPECT_EQ(U8(*s1.GetString("uspoiname")), "天安门");
  EXPECT_NEAR(s1.GetBundle("pt")->GetDouble("x"), 116.397, 1e-9);
  EXPECT_NEAR(s1.GetBundle("pt")->GetDouble("y"), 39.908, 1e-9);
  EXPECT_EQ(U8(*s1.GetString("uscontent")), "内容");
  EXPECT_EQ(s1.GetInt("npoistyle"), 2);
  EXPECT_EQ(s1.GetInt("ncityid"), 131);
  EXPECT_EQ(U8(*s1.GetString("uspoiuid")), "uid-a");
  EXPECT_EQ(s1.GetInt("npoitype"), 3);
  EXPECT_EQ(s1.GetInt("nversion"), 4);
  EXPECT_EQ(s1.GetBool("bissync"), 1);
  EXPECT_EQ(s1.GetInt("nactiontype"), 5);
  // The time is stored as text and equals the entry's key, so it too depends on the listing order.
  EXPECT_EQ(U8(*s1.GetString("addtimesec")), k1);

  const CVBundle w3 = Stored(e, k3);
  // The block of 100 bytes is too short for a record, yet it is not dropped: it moves in as an
  // entry with an empty name and a zero position.
  const CVBundle& s3 = *w3.GetBundle("Fav_Sync");
  EXPECT_EQ(U8(*s3.GetString("uspoiname")), "");
  EXPECT_EQ(s3.GetBundle("pt")->GetDouble("x"), 0);
  EXPECT_EQ(U8(*s3.GetString("addtimesec")), k3);
  // The JSON entry: its own wrapping kept, the time set to its key.
  const CVBundle w4 = Stored(e, K(T + 3));
  EXPECT_EQ(U8(*w4.GetBundle("Fav_Sync")->GetString("addtimesec")), K(T + 3));
  EXPECT_EQ(U8(*w4.GetBundle("Fav_Sync")->GetString("uspoiname")), "旧收藏");
  // The engine is let go before the manager opens the same store.
  e->Release();

  // Read through the public API: name, position and the store key as favId.
  auto m = ZMKFavPoiManager::init();
  ASSERT_NE(m, nullptr);
  auto all = m->getAllFavPois();
  ASSERT_EQ(all.size(), 4u);
  auto one = m->getFavPoi(k1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(*one->poiName(), "天安门");
  EXPECT_EQ(*one->favId(), k1);
  EXPECT_NEAR(one->pt().latitude, 39.908, 1e-9);
  EXPECT_NEAR(one->pt().longitude, 116.397, 1e-9);
  // The record's time comes from the "addtimesec" text, so it matches the key as a number.
  EXPECT_EQ(one->timeStamp(), std::stoull(k1));
  auto old = m->getFavPoi(K(T + 3));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(*old->poiName(), "旧收藏");
  EXPECT_EQ(*old->favId(), K(T + 3));
  EXPECT_NEAR(old->pt().latitude, 31.2, 1e-9);
}

TEST_F(FavMigrate, NothingToDoAndCachesWithoutTheOldIndexStay) {
  // Kind 0 leaves the old stores alone during Init, so the migrator can be driven by hand here.
  IVFavriteInterface* e = OpenEngine(0);
  CFavMigration migrator;
  // Without an owner there is nowhere to put the entries, and MigratePoi returns 0. With one, an
  // empty folder counts as success and returns 1.
  ASSERT_EQ(migrator.SetOwner(e), 1);
  EXPECT_EQ(migrator.MigratePoi(W(docs)), 1);
  EXPECT_TRUE(Listed(e).empty());
  EXPECT_EQ(CFavMigration().MigratePoi(W(docs)), 0);  // no owner

  favstores::PoiFields a;
  a.name = u"甲";
  // With false the cache has only the .idx name and not the old .Index one, so it is not taken for
  // a store to migrate: the call succeeds, adds nothing and leaves both files.
  ASSERT_TRUE(favstores::WriteByteStore(docs, "favpoicache", {{"1", favstores::PoiRecordBytes(a)}}, std::nullopt,
                                        false));
  EXPECT_EQ(migrator.MigratePoi(W(docs)), 1);
  EXPECT_TRUE(Listed(e).empty());
  EXPECT_TRUE(Exists("favpoicache.idx"));
  EXPECT_TRUE(Exists("favpoicache.dat"));
  e->Release();
}

struct MigrationFault {
  // The number in a plan picks which write or delete fails, counted from 1.
  const char* what;
  FavFaultPlan plan;
};

TEST_F(FavMigrate, AStoreNotWhollyMovedStaysAsFoundAndMovesOnceLater) {
  // In the first row one entry is already in when the second is refused, and in the last row all
  // three are in when the delete fails. In both, the entries added so far must be taken back out,
  // or the next start would add them again.
  const MigrationFault rows[] = {
      {"second add refused", {.failWrite = 2}},
      {"first add refused", {.failWrite = 1}},
      {"old files cannot be deleted", {.failDelete = 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The rows share one folder, so the engine's store and all old files go before each row builds
    // its own.
    for (const char* f : {"fav_poi.sdb", "favpoicache.Index", "favpoicache.idx", "favpoicache.dat", "fav_poi.idx",
                          "fav_poi.dat"})
      std::remove((docs + f).c_str());
    MakePoiStores();
    SetFavFaultsForTesting(row.plan);
    // The plan only has to cover this call, because the migration runs inside Init. It is cleared
    // right after, so the next start meets no fault.
    IVFavriteInterface* e = OpenEngine(1);
    SetFavFaultsForTesting({});
    // The cache: as found, none of its entries kept. The JSON store moved.
    EXPECT_TRUE(OldPoiFilesAsFound());
    // Each store is moved on its own, so the failure in the cache does not keep the single JSON
    // entry from moving.
    EXPECT_EQ(Listed(e).size(), 1u);
    EXPECT_FALSE(Exists("fav_poi.idx"));
    e->Release();
    IVFavriteInterface* again = OpenEngine(1);
    // The three cache entries join the one JSON entry from the first start, which is not added a
    // second time.
    EXPECT_EQ(Listed(again).size(), 4u);
    EXPECT_FALSE(Exists("favpoicache.Index"));
    EXPECT_FALSE(Exists("favpoicache.dat"));
    again->Release();
    IVFavriteInterface* third = OpenEngine(1);
    EXPECT_EQ(Listed(third).size(), 4u);  // once only
    third->Release();
  }
}

// An old entry that cannot be read (text that is no JSON object) stays in
// its old store for the next start; the readable ones move in, once.
TEST_F(FavMigrate, UnreadEntriesStayInTheOldStoreAndTheRestMoveOnce) {
  // "broken" is cut off in the middle, while "list" is valid JSON but an array, so neither gives
  // an object. They stand between two readable entries to show that the walk goes on past them.
  ASSERT_TRUE(favstores::WriteJsonStore(
      docs, "fav_poi",
      {{"a", R"({"Fav_Sync":{"nid":1,"uspoiname":"甲"},"Fav_Content":"","Fav_Type":1})"},
       {"broken", R"({"Fav_Sync":{"nid":2)"},
       {"list", "[1,2]"},
       {"b", R"({"Fav_Sync":{"nid":3,"uspoiname":"乙"},"Fav_Content":"","Fav_Type":1})"}}));
  // The first start moves "a" and "b"; the other two find the same old store again and must
  // neither add anything nor remove the two entries left in it.
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    IVFavriteInterface* e = OpenEngine(1);
    EXPECT_EQ(Listed(e).size(), 2u);
    EXPECT_NE(KeyOfName(e, "甲"), "");
    EXPECT_NE(KeyOfName(e, "乙"), "");
    e->Release();
    ASSERT_TRUE(Exists("fav_poi.idx"));
    ASSERT_TRUE(Exists("fav_poi.dat"));
    // The old store is read directly here, so the moved entries are shown to be gone from it and
    // not merely skipped.
    auto left = favstores::StoreKeys(docs, "fav_poi");
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(std::set<std::string>(left->begin(), left->end()), (std::set<std::string>{"broken", "list"}));
  }
}

// ---- a start that stops during the migration ----

class FavStoppedStart : public FavMigrate {
 protected:
  static std::vector<std::string> Names(const std::shared_ptr<ZMKFavPoiManager>& m) {
    std::vector<std::string> out;
    for (const auto& f : m->getAllFavPois()) out.push_back(f->poiName().value_or("(none)"));
    // The store's order depends on the keys, so the names are sorted by their UTF-8 bytes to allow
    // one fixed expected list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Stopped at any point of the first start, the next start shows every old
// favourite once, through the public API, and the old stores are gone; so
// does the start after it.
TEST_F(FavStoppedStart, EveryFavouriteOnceAfterAStopAnywhere) {
  // Listed in the byte order that Names sorts by: the empty name, then ASCII, then the two Chinese
  // names.
  const std::vector<std::string> all = {"", "ABCDEFGHIJKLMNOPQRSTUV", "天安门", "旧收藏"};
  // The hardest stop is the one after a commit: the entries are already in the engine while the
  // old store still exists, so the next start must finish the removal without adding them again. A
  // stop before the commit must instead bring every entry in anew.
  ForEachStop(
      {
          {"cache opened", FavMigrationPoint::kStoreOpened, 1},
          {"first cache entry added", FavMigrationPoint::kEntryAdded, 1},
          {"every cache entry added", FavMigrationPoint::kEntryAdded, 3},
          {"cache adds committed", FavMigrationPoint::kCommitted, 1},
          {"cache deleted", FavMigrationPoint::kStoreSettled, 1},
          {"JSON store opened", FavMigrationPoint::kStoreOpened, 2},
          {"JSON entry added", FavMigrationPoint::kEntryAdded, 4},
          {"JSON adds committed", FavMigrationPoint::kCommitted, 2},
          {"JSON store deleted", FavMigrationPoint::kStoreSettled, 2},
      },
      [&] { MakePoiStores(); }, [] { ZMKFavPoiManager::init(); },
      [&] {
        {
          // The inner block ends the manager before the folder is listed, so no file of an open
          // store is counted.
          auto m = ZMKFavPoiManager::init();
          ASSERT_NE(m, nullptr);
          EXPECT_EQ(Names(m), all);
        }
        // Comparing the whole folder also catches a leftover index under either name or a journal
        // beside the store.
        EXPECT_EQ(Files(), std::set<std::string>{"fav_poi.sdb"});
      });
}

// A store with entries that cannot be read: after a stop the readable ones
// show once and leave it, the others stay in it for a later start.
TEST_F(FavStoppedStart, UnreadEntriesStayAndTheRestShowOnceAfterAStop) {
  // Only the two readable entries count as added, so the second kEntryAdded is already the last
  // one. The final stop differs from the test above: the old store is reduced and closed, not
  // deleted.
  ForEachStop(
      {
          {"store opened", FavMigrationPoint::kStoreOpened, 1},
          {"first entry added", FavMigrationPoint::kEntryAdded, 1},
          {"both entries added", FavMigrationPoint::kEntryAdded, 2},
          {"adds committed", FavMigrationPoint::kCommitted, 1},
          {"moved entries removed, store closed", FavMigrationPoint::kStoreSettled, 1},
      },
      [&] {
        ASSERT_TRUE(favstores::WriteJsonStore(
            docs, "fav_poi",
            {{"a", R"({"Fav_Sync":{"nid":1,"uspoiname":"甲","pt":{"x":1,"y":2}},"Fav_Content":"","Fav_Type":1})"},
             {"broken", R"({"Fav_Sync":{"nid":2)"},
             {"list", "[1,2]"},
             {"b", R"({"Fav_Sync":{"nid":3,"uspoiname":"乙","pt":{"x":3,"y":4}},"Fav_Content":"","Fav_Type":1})"}}));
      },
      [] { ZMKFavPoiManager::init(); },
      [&] {
        {
          auto m = ZMKFavPoiManager::init();
          ASSERT_NE(m, nullptr);
          // In UTF-8 byte order the second entry's name sorts before the first one's.
          EXPECT_EQ(Names(m), (std::vector<std::string>{"乙", "甲"}));
        }
        auto left = favstores::StoreKeys(docs, "fav_poi");
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(std::set<std::string>(left->begin(), left->end()), (std::set<std::string>{"broken", "list"}));
        // The old store keeps its two files for the unreadable entries, and nothing else may be
        // left beside the engine's store.
        EXPECT_EQ(Files(), (std::set<std::string>{"fav_poi.sdb", "fav_poi.idx", "fav_poi.dat"}));
      });
}

// ---- routes ----

favstores::RouteFields Route(int nid, int wayPoints) {
  favstores::RouteFields r;
  r.nid = nid;
  r.start.name = u"起点";
  r.start.cityId = 131;
  // The fractions and the negative sign are chosen to show how the coordinates become integers:
  // they are cut toward zero, not rounded.
  r.start.x = 12958000.7;
  r.start.y = -4825000.9;
  r.start.uid = u"s-uid";
  r.start.type = 1;
  r.end.name = u"终点";
  r.end.x = 100.5;
  r.end.y = 200.5;
  r.pathName = u"上班";
  // In the order ExpectRoute reads them back: epathtype, eplankind, ncurcityid, nbusidx,
  // ndataversion, bissync, nactiontype.
  r.ints = {2, 3, 131, 4, 5, 1, 6};
  // The count is stored as given, while the loop writes at most ten points. Route(1, 11) thus
  // claims eleven and carries ten, which the migration has to cap.
  r.wayPointCount = wayPoints;
  for (int k = 0; k < wayPoints && k < 10; ++k) r.wayPoints.push_back({12.0 + k, 3.5, u"途经"});
  return r;
}

class FavRouteMigrate : public FavMigrate {
 protected:
  // Checks one migrated route against what Route builds, with the same expectations for both
  // record layouts.
  void ExpectRoute(IVFavriteInterface* e, const std::string& key, int nid, int wayPoints) {
    const CVBundle w = Stored(e, key);
    EXPECT_EQ(w.GetInt("Fav_Type"), 4);  // "epathtype" is no "pathtype"
    ASSERT_NE(w.GetBundle("Fav_Sync"), nullptr);
    const CVBundle& s = *w.GetBundle("Fav_Sync");
    EXPECT_EQ(s.GetInt("nid"), nid);
    const CVBundle* start = s.GetBundle("startnode");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(U8(*start->GetString("usname")), "起点");
    EXPECT_EQ(start->GetInt("ncityid"), 131);
    // 12958000.7 becomes 12958000 and -4825000.9 becomes -4825000; rounding would give 12958001
    // and -4825001.
    EXPECT_EQ(start->GetInt("x"), 12958000);
    EXPECT_EQ(start->GetInt("y"), -4825000);
    EXPECT_EQ(U8(*start->GetString("uid")), "s-uid");
    EXPECT_EQ(start->GetInt("type"), 1);
    EXPECT_EQ(U8(*s.GetBundle("endnode")->GetString("usname")), "终点");
    EXPECT_EQ(U8(*s.GetString("uspathname")), "上班");
    EXPECT_EQ(s.GetInt("epathtype"), 2);
    EXPECT_EQ(s.GetInt("eplankind"), 3);
    EXPECT_EQ(s.GetInt("ncurcityid"), 131);
    EXPECT_EQ(s.GetInt("nbusidx"), 4);
    EXPECT_EQ(s.GetInt("ndataversion"), 5);
    EXPECT_EQ(s.GetBool("bissync"), 1);
    EXPECT_EQ(s.GetInt("nactiontype"), 6);
    const CVArray<CVBundle>* wp = s.GetBundleArray("wp");
    // A route without way points has no "wp" array at all, not an empty one.
    if (wayPoints == 0) {
      EXPECT_EQ(wp, nullptr);
    } else {
      ASSERT_NE(wp, nullptr);
      EXPECT_EQ(wp->GetSize(), wayPoints > 10 ? 10 : wayPoints);
      // A way point's position becomes one text with one decimal for each number, so 12.0 and 3.5
      // give "12.0,3.5".
      EXPECT_EQ(U8(*(*wp)[0].GetString("p")), "12.0,3.5");
      EXPECT_EQ(U8(*(*wp)[0].GetString("n")), "途经");
    }
  }
};

// The mark 3001 stands for the old layout here: the records are first rewritten in place and then
// moved. The second route also carries a text, which must not disturb the fields around it.
TEST_F(FavRouteMigrate, OldLayoutCacheIsConvertedThenMoved) {
  auto withText = Route(2, 0);
  withText.text = "carried text";
  ASSERT_TRUE(favstores::WriteByteStore(docs, "favpathcache",
                                        {{"a", favstores::OldRouteRecordBytes(Route(1, 0))},
                                         {"b", favstores::OldRouteRecordBytes(withText)}},
                                        3001, true));
  // This entry has a "pathtype" and a Fav_Type of its own, 5, which must survive the move; the
  // cache routes get 4.
  ASSERT_TRUE(favstores::WriteJsonStore(
      docs, "fav_route", {{"r", R"({"Fav_Sync":{"nid":9,"pathtype":1},"Fav_Content":"","Fav_Type":5})"}}));
  IVFavriteInterface* e = OpenEngine(2);
  ASSERT_EQ(Listed(e).size(), 3u);
  // The two cache routes take the first two seconds in either order, and the JSON route, moved
  // after them, takes T + 2.
  EXPECT_EQ((std::set<std::string>{KeyOfNid(e, 1), KeyOfNid(e, 2)}), (std::set<std::string>{K(T), K(T + 1)}));
  ExpectRoute(e, KeyOfNid(e, 1), 1, 0);
  ExpectRoute(e, KeyOfNid(e, 2), 2, 0);
  const CVBundle r = Stored(e, K(T + 2));
  EXPECT_EQ(r.GetInt("Fav_Type"), 5);
  EXPECT_EQ(U8(*r.GetBundle("Fav_Sync")->GetString("addtimesec")), K(T + 2));
  for (const char* f : {"favpathcache.Index", "favpathcache.idx", "favpathcache.dat", "fav_route.idx"})
    EXPECT_FALSE(Exists(f)) << f;
  e->Release();
}

TEST_F(FavRouteMigrate, MarkedCacheIsReadAsItIsAndAnUnmarkedOneDropped) {
  // The mark 3002 means that the records already have the new layout, so they are read without
  // conversion. The first route claims eleven way points and must come out with ten.
  ASSERT_TRUE(favstores::WriteByteStore(docs, "favpathcache",
                                        {{"a", favstores::RouteRecordBytes(Route(1, 11))},
                                         {"b", favstores::RouteRecordBytes(Route(2, 3))}},
                                        3002, true));
  IVFavriteInterface* e = OpenEngine(2);
  ASSERT_EQ(Listed(e).size(), 2u);
  ExpectRoute(e, KeyOfNid(e, 1), 1, 11);
  ExpectRoute(e, KeyOfNid(e, 2), 2, 3);
  e->Release();

  // The routes moved above live in this file, so it is removed to let the second half start with
  // an empty engine.
  std::remove((docs + "fav_poi.sdb").c_str());
  // With no mark at all the layout is unknown: nothing is moved, and the cache is deleted all the
  // same.
  ASSERT_TRUE(favstores::WriteByteStore(docs, "favpathcache", {{"a", favstores::OldRouteRecordBytes(Route(1, 0))}},
                                        std::nullopt, true));
  e = OpenEngine(2);
  EXPECT_TRUE(Listed(e).empty());
  EXPECT_FALSE(Exists("favpathcache.Index"));
  EXPECT_FALSE(Exists("favpathcache.dat"));
  e->Release();
}

TEST_F(FavRouteMigrate, RefusedAddLeavesTheUpgradedCacheMarkedForTheNextRun) {
  // The mark 7 is neither 3001 nor 3002, yet the cache is converted like an old one; only a cache
  // without a mark is dropped.
  ASSERT_TRUE(favstores::WriteByteStore(docs, "favpathcache",
                                        {{"a", favstores::OldRouteRecordBytes(Route(1, 0))},
                                         {"b", favstores::OldRouteRecordBytes(Route(2, 0))}},
                                        7, true));
  // Writes 1-2 convert the entries, 3 marks the cache, 4 and 5 add.
  SetFavFaultsForTesting({.failWrite = 5});
  IVFavriteInterface* e = OpenEngine(2);
  SetFavFaultsForTesting({});
  EXPECT_TRUE(Listed(e).empty());
  // The index is back under its old name, so the next start finds the cache again.
  EXPECT_TRUE(Exists("favpathcache.Index"));
  EXPECT_FALSE(Exists("favpathcache.idx"));
  e->Release();
  // The cache now carries the mark from the first run, so this start must read it as it is;
  // converting the records a second time would spoil the fields checked below.
  e = OpenEngine(2);
  ASSERT_EQ(Listed(e).size(), 2u);
  ExpectRoute(e, KeyOfNid(e, 1), 1, 0);
  ExpectRoute(e, KeyOfNid(e, 2), 2, 0);
  e->Release();
}

// The route cache's upgrade and the route stores' migration stopped at each
// point: the next start holds each route once and the old stores are gone.
TEST_F(FavRouteMigrate, EveryRouteOnceAfterAStopAnywhere) {
  // The cache is opened twice, once for the upgrade and once for the move, so the JSON store is
  // the third kStoreOpened. Writing the mark counts as a conversion too: after two entries it is
  // the third kEntryConverted.
  ForEachStop(
      {
          {"cache opened for its upgrade", FavMigrationPoint::kStoreOpened, 1},
          {"first entry converted", FavMigrationPoint::kEntryConverted, 1},
          {"cache marked", FavMigrationPoint::kEntryConverted, 3},
          {"upgraded cache closed", FavMigrationPoint::kStoreSettled, 1},
          {"cache opened", FavMigrationPoint::kStoreOpened, 2},
          {"first cache entry added", FavMigrationPoint::kEntryAdded, 1},
          {"cache adds committed", FavMigrationPoint::kCommitted, 1},
          {"cache deleted", FavMigrationPoint::kStoreSettled, 2},
          {"JSON store opened", FavMigrationPoint::kStoreOpened, 3},
          {"JSON entry added", FavMigrationPoint::kEntryAdded, 3},
          {"JSON adds committed", FavMigrationPoint::kCommitted, 2},
      },
      [&] {
        ASSERT_TRUE(favstores::WriteByteStore(docs, "favpathcache",
                                              {{"a", favstores::OldRouteRecordBytes(Route(1, 0))},
                                               {"b", favstores::OldRouteRecordBytes(Route(2, 0))}},
                                              3001, true));
        ASSERT_TRUE(favstores::WriteJsonStore(
            docs, "fav_route", {{"r", R"({"Fav_Sync":{"nid":9,"pathtype":1},"Fav_Content":"","Fav_Type":5})"}}));
      },
      [&] { OpenEngine(2); },
      [&] {
        // The start must cope with a cache whose first record is converted and whose second is
        // not, since one stop lies between the two.
        IVFavriteInterface* e = OpenEngine(2);
        EXPECT_EQ(Listed(e).size(), 3u);
        ExpectRoute(e, KeyOfNid(e, 1), 1, 0);
        ExpectRoute(e, KeyOfNid(e, 2), 2, 0);
        EXPECT_NE(KeyOfNid(e, 9), "");
        e->Release();
        // The engine is opened under the name "fav_poi" for routes as well, so this one file is
        // all that remains.
        EXPECT_EQ(Files(), std::set<std::string>{"fav_poi.sdb"});
      });
}

}  // namespace
}  // namespace favtest
