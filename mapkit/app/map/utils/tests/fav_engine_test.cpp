// The favourite engine: its operations, the backup rule, Update's refused
// add, and the rewrite of an old-layout store with its checked file swap.
#include <atomic>
#include <map>
#include <thread>

#include "mapkit/app/map/utils/tests/fav_fixture.h"

namespace favtest {
namespace {

class FavEngine : public FavFixture {};

// The number tells the tests which write a stored value came from: Value(9) gives {"n":9}, read
// back with GetInt("n").
std::string Value(int i) { return "{\"n\":" + std::to_string(i) + "}"; }

TEST_F(FavEngine, OperationsAndEdgeCases) {
  // Init with an empty folder: 0 and no file.
  IVFavriteInterface* bare = NewEngine();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->Init(CVString(""), CVString("fav_poi"), CVString("fifo"), -1, -1, -1), 0);
  EXPECT_FALSE(Exists("fav_poi.sdb"));
  IVInterface* other = nullptr;
  EXPECT_EQ(bare->QueryInterface(CVString("zenmo_map_other"), &other), VI_E_NOTIMPL);
  EXPECT_EQ(other, nullptr);
  bare->Release();

  IVFavriteInterface* e = OpenEngine();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(Exists("fav_poi.sdb"));
  CVArray<CVString> keys;
  EXPECT_EQ(e->GetAllKeys(keys), 0);  // empty store
  // Update does not create a missing key: it returns 0, and the Exists check after it confirms
  // that nothing was stored.
  EXPECT_EQ(e->Update(CVString("nokey"), JsonBundle(Value(1))), 0);
  EXPECT_EQ(e->Exists(CVString("nokey")), 0);
  EXPECT_EQ(e->Remove(CVString("nokey")), 0);

  // Mixed prefixes in a known order of adding let the checks below tell newest-first from
  // oldest-first and filtered from unfiltered listings.
  for (const char* k : {"a1", "b2", "a3", "b4", "a5"}) ASSERT_EQ(e->Add(CVString(k), JsonBundle(Value(1))), 1);
  CVArray<CVString> latest;
  EXPECT_EQ(e->GetLatestKeys(CVString(""), latest, 0), 0);
  EXPECT_EQ(e->GetLatestKeys(CVString(""), latest, 2), 2);
  EXPECT_EQ(Strings(latest), (std::vector<std::string>{"a5", "b4"}));
  // The array still holds a5 and b4 from the call before, so the exact match on b4, b2 also shows
  // that a call replaces the array's content. The return value is the number of keys given, here 2
  // under a limit of 5.
  EXPECT_EQ(e->GetLatestKeys(CVString("b"), latest, 5), 2);
  EXPECT_EQ(Strings(latest), (std::vector<std::string>{"b4", "b2"}));
  // Unlike GetLatestKeys, this returns 1 for success and not a count: five keys are listed and the
  // result is still 1.
  ASSERT_EQ(e->GetAllKeys(keys), 1);
  EXPECT_EQ(Strings(keys), (std::vector<std::string>{"a1", "b2", "a3", "b4", "a5"}));

  CVBundle got;
  ASSERT_EQ(e->Update(CVString("b2"), JsonBundle(Value(9))), 1);
  ASSERT_EQ(e->Get(CVString("b2"), got), 1);
  EXPECT_EQ(got.GetInt("n"), 9);
  EXPECT_EQ(e->RemoveAll(), 1);
  EXPECT_EQ(e->Get(CVString("b2"), got), 0);
  e->Release();
}

TEST_F(FavEngine, LeftoverBackupIsDroppedBesideTheStoreOrBecomesTheStore) {
  // Two stores with one entry each; the backup holds "old".
  {
    IVFavriteInterface* e = OpenEngine();
    e->Add(CVString("old"), JsonBundle(Value(1)));
    e->Release();
  }
  ASSERT_EQ(std::rename((docs + "fav_poi.sdb").c_str(), (docs + "fav_poi_bak.sdb").c_str()), 0);
  // Alone: it becomes the store.
  IVFavriteInterface* e = OpenEngine();
  EXPECT_FALSE(Exists("fav_poi_bak.sdb"));
  EXPECT_EQ(Listed(e), std::vector<std::string>{"old"});
  e->Add(CVString("new"), JsonBundle(Value(2)));
  e->Release();
  // Beside the store: dropped, the store kept.
  {
    // This backup is a valid database without the favourites in it. If it replaced the store, the
    // keys "old" and "new" would be gone from the final check.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((docs + "fav_poi_bak.sdb").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE x (a)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  e = OpenEngine();
  EXPECT_FALSE(Exists("fav_poi_bak.sdb"));
  EXPECT_EQ(KeySet(e), (std::set<std::string>{"old", "new"}));
  e->Release();
}

TEST_F(FavEngine, RefusedAddInUpdateKeepsTheOldValue) {
  IVFavriteInterface* e = OpenEngine();
  ASSERT_EQ(e->Add(CVString("k"), JsonBundle(Value(1))), 1);
  // Armed after the Add, so that the fault meets the write inside Update and not the one that sets
  // up the key.
  SetFavFaultsForTesting({.failWrite = 1});
  EXPECT_EQ(e->Update(CVString("k"), JsonBundle(Value(2))), 0);
  CVBundle got;
  ASSERT_EQ(e->Get(CVString("k"), got), 1);
  EXPECT_EQ(got.GetInt("n"), 1);
  // Listing the key exactly once shows that the refused write neither lost the entry nor left a
  // second one.
  EXPECT_EQ(Listed(e), std::vector<std::string>{"k"});
  e->Release();
}

// ---- the rewrite ----

class FavRewrite : public FavFixture {
 protected:
  // An old-layout store of n entries "k0000".. with values {"n":i}.
  void MakeOldStore(int n) {
    favstores::Entries entries;
    for (int i = 0; i < n; ++i) {
      char key[16];
      // Four digits keep text order equal to number order (k0002 before k0010). The copy test
      // relies on this for its keys at both ends.
      std::snprintf(key, sizeof key, "k%04d", i);
      entries.emplace_back(key, Value(i));
      expected[key] = i;
    }
    ASSERT_TRUE(favstores::WriteOldLayoutSqlite(docs, "fav_poi", entries));
    // Two columns mark the old layout. The rewritten one has three, with "id" first, and the later
    // checks tell the layouts apart by that.
    ASSERT_EQ(Columns(docs + "fav_poi.sdb", "fav_poi"), (std::vector<std::string>{"key", "value"}));
  }
  // The rewrite goes on after GetAllKeys has returned, so a test must wait here before it looks at
  // the files.
  bool WaitDone(IVFavriteInterface* e) {
    auto* f = dynamic_cast<CVFavrite*>(e);
    return testsupport::Eventually([&] { return !f->IsRewriting(); }, 60000);
  }
  // Every expected key once with its value, nothing else.
  void ExpectStore(IVFavriteInterface* e) {
    auto listed = Listed(e);
    std::map<std::string, int> seen;
    for (auto& k : listed) ++seen[k];
    // Equal sizes together with one sighting of each expected key rule out extra and doubled
    // entries. A missing key shows up as a count of 0.
    EXPECT_EQ(listed.size(), expected.size());
    for (auto& [k, v] : expected) {
      EXPECT_EQ(seen[k], 1) << k;
      CVBundle b;
      EXPECT_EQ(e->Get(W(k), b), 1) << k;
      EXPECT_EQ(b.GetInt("n"), v) << k;
    }
  }
  void ExpectSwapped() {
    auto cols = Columns(docs + "fav_poi.sdb", "fav_poi");
    EXPECT_EQ(cols.size(), 3u);
    // EXPECT does not stop the test, so an empty column list must be guarded before its first
    // element is read.
    EXPECT_EQ(cols.empty() ? "" : cols[0], "id");
    EXPECT_FALSE(Exists("fav_poi_new.sdb"));
    EXPECT_FALSE(Exists("fav_poi_bak.sdb"));
  }
  std::map<std::string, int> expected;
};

TEST_F(FavRewrite, CopyFollowsChangesBetweenPassesAndSwaps) {
  MakeOldStore(2000);
  IVFavriteInterface* e = OpenEngine();
  std::atomic<int> hooks{0};
  // Set before GetAllKeys, so that pass 1 cannot go by without the hook. The changes are made
  // inside it, between two passes, where a copy made in a single pass would miss them.
  SetFavRewritePassHookForTesting([&](int pass) {
    if (pass != 1) return;
    ++hooks;
    // Before and after the copied keys: added, replaced, deleted.
    e->Add(CVString("a-new"), JsonBundle(Value(-1)));
    e->Add(CVString("z-new"), JsonBundle(Value(-2)));
    e->Update(CVString("k0000"), JsonBundle(Value(5000)));
    e->Update(CVString("k1999"), JsonBundle(Value(5001)));
    e->Remove(CVString("k0001"));
    e->Remove(CVString("k1998"));
  });
  // The expected map is edited here and not in the hook, which keeps it on the test's own thread.
  expected["a-new"] = -1;
  expected["z-new"] = -2;
  expected["k0000"] = 5000;
  expected["k1999"] = 5001;
  expected.erase("k0001");
  expected.erase("k1998");

  CVArray<CVString> keys;
  ASSERT_EQ(e->GetAllKeys(keys), 1);  // the listing of the old layout
  EXPECT_EQ(keys.GetSize(), 2000);
  ASSERT_TRUE(WaitDone(e));
  EXPECT_EQ(hooks.load(), 1);
  ExpectSwapped();
  ExpectStore(e);
  // The new layout answers in the order of adding.
  CVArray<CVString> ordered;
  ASSERT_EQ(e->GetAllKeys(ordered), 1);
  // Two keys added and two removed leave 2000, the same count as before, so ExpectStore's check by
  // key is what proves that the changes were carried over.
  EXPECT_EQ(ordered.GetSize(), static_cast<int>(expected.size()));
  e->Release();
  // A fresh engine reads what is in the file, which shows that the result does not depend on the
  // state of the first engine.
  IVFavriteInterface* again = OpenEngine();
  ExpectStore(again);
  again->Release();
}

TEST_F(FavRewrite, ReleaseMidwayCompletesTheSwap) {
  MakeOldStore(300);
  IVFavriteInterface* e = OpenEngine();
  std::atomic<bool> reached{false}, go{false};
  SetFavRewritePassHookForTesting([&](int pass) {
    if (pass != 1) return;
    reached = true;
    while (!go) std::this_thread::yield();
  });
  CVArray<CVString> keys;
  ASSERT_EQ(e->GetAllKeys(keys), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return reached.load(); }, 60000));
  // Release gets its own thread because the rewrite is held in the hook until go is set. If
  // Release waits for the rewrite, calling it on this thread would never reach that line.
  std::thread releaser([&] { e->Release(); });
  go = true;
  releaser.join();
  // Checked straight after the join, so the swap has to be finished by the time Release returns.
  ExpectSwapped();
  IVFavriteInterface* again = OpenEngine();
  ExpectStore(again);
  again->Release();
}

struct SwapFault {
  const char* name;
  FavFaultPlan plan;
  bool swapped;  // the new layout stands afterwards
};

TEST_F(FavRewrite, EveryFailedOrStoppedSwapStepLosesNothing) {
  // The swap has three steps: store renamed to the backup, copy renamed to the store, backup
  // deleted. A stop after step 1 leaves no store, so the next open takes the backup and the old
  // layout returns. A stop after step 2 leaves both, so the backup is dropped and the new layout
  // stays.
  const SwapFault rows[] = {
      {"first rename fails", {.failRename = 1}, false},
      {"second rename fails", {.failRename = 2}, false},
      {"backup delete fails", {.failDelete = 1}, true},
      {"stop after moving the store aside", {.stopAfterSwapStep = 1}, false},
      {"stop after moving the copy in", {.stopAfterSwapStep = 2}, true},
      {"stop after deleting the backup", {.stopAfterSwapStep = 3}, true},
  };
  for (const SwapFault& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without files from the row before; a leftover backup would otherwise be
    // handled by the next open.
    for (const char* f : {"fav_poi.sdb", "fav_poi_new.sdb", "fav_poi_bak.sdb"}) std::remove((docs + f).c_str());
    expected.clear();
    MakeOldStore(40);
    IVFavriteInterface* e = OpenEngine();
    // Set after OpenEngine, so that the faults meet the swap and not the file handling done while
    // opening.
    SetFavFaultsForTesting(row.plan);
    CVArray<CVString> keys;
    ASSERT_EQ(e->GetAllKeys(keys), 1);
    ASSERT_TRUE(WaitDone(e));
    // After a simulated stop this engine is not asked for its content; just the next open has to
    // bring back every entry.
    if (row.plan.stopAfterSwapStep == 0) ExpectStore(e);  // the owner reopened
    e->Release();
    // Faults are cleared first, so the recovery on reopening runs without them.
    SetFavFaultsForTesting({});
    IVFavriteInterface* again = OpenEngine();
    ExpectStore(again);
    EXPECT_FALSE(Exists("fav_poi_bak.sdb"));
    EXPECT_EQ(Columns(docs + "fav_poi.sdb", "fav_poi").size(), row.swapped ? 3u : 2u);
    again->Release();
  }
}

}  // namespace
}  // namespace favtest
