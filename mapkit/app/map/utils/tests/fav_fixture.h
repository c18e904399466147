// Favourites on a fresh registry: virtual clock at 1,700,000,000,000 ms,
// documents in the test's sandbox, no faults planned.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/app/map/utils/FavFaults.h"
#include "mapkit/app/map/utils/VFavrite.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"
#include "testing/favstores/fav_stores.h"
#include "testing/support/test_support.h"

namespace favtest {

using namespace _zenmo_framework;

inline CVString W(const std::string& s) { return _zenmo_vi::CVCMMap::Utf8ToUnicode(s.data(), static_cast<int>(s.size())); }
inline std::string U8(const CVString& s) { return Utf8Of(s); }

inline std::vector<std::string> Strings(const CVArray<CVString>& a) {
  std::vector<std::string> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(U8(a[i]));
  return out;
}

inline CVBundle JsonBundle(const std::string& json) {
  CVBundle b;
  b.InitWithString(W(json));
  return b;
}

inline std::string JsonOf(const CVBundle& b) {
  CVString s;
  b.SerializeToString(s);
  return U8(s);
}

// Columns of a sqlite table read without the kit.
inline std::vector<std::string> Columns(const std::string& path, const std::string& table) {
  // A file that cannot be opened and a table that does not exist both give an empty list, so
  // callers cannot tell the two apart.
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // The table name is pasted into the SQL text, so it must hold no single quote. Column 1 of
    // each table_info row is the column's name.
    if (sqlite3_prepare_v2(db, ("PRAGMA table_info('" + table + "')").c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    }
    // Both this and the close below accept null, so they also clean up after a failed prepare or
    // open.
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

class FavFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    _zenmo_vi::CVCMMap::InitTables();
    CVComRegistry::Init();
    // The plan and the hook are set through free functions and can outlast a case, so each case
    // first clears what an earlier one may have left.
    SetFavFaultsForTesting({});
    SetFavRewritePassHookForTesting(nullptr);
    // The stores of earlier cases stay behind in their own sandbox.
    testsupport::UseFreshSandbox();
    // The trailing slash lets tests append a bare file name.
    docs = plat::foundation::DocumentsDir() + "/";
    plat::sandbox::MakeDirs(plat::foundation::DocumentsDir());
  }
  void TearDown() override {
    SetFavRewritePassHookForTesting(nullptr);
    CVComRegistry::UnInit();
  }

  // A new engine, not yet opened.
  IVFavriteInterface* NewEngine() {
    CVComRegistry::Register(CVString(kFavriteLibName), &CVFavrite::CreateInstance);
    // This stays null when creation fails, and the expectation below does not stop the test, so
    // callers must allow for a null result. The fixture does not release the engine; the test that
    // asked for it does.
    IVInterface* out = nullptr;
    EXPECT_EQ(CVComRegistry::CreateInstance(CVString(kFavriteLibName), CVString(kFavriteInterface), &out), VI_S_OK);
    return static_cast<IVFavriteInterface*>(out);
  }
  IVFavriteInterface* OpenEngine(int kind = 0) {
    IVFavriteInterface* e = NewEngine();
    if (e == nullptr) return nullptr;
    // The migration runs inside Init, so the kind has to be set first. The tests pass 1 to move
    // the favourite points and 2 to move the routes.
    e->SetMigrationKind(kind);
    EXPECT_EQ(e->Init(W(docs), CVString("fav_poi"), CVString("fifo"), -1, -1, -1), 1);
    return e;
  }
  std::vector<std::string> Listed(IVFavriteInterface* e) {
    CVArray<CVString> keys;
    e->ListKeys(keys);
    auto v = Strings(keys);
    return v;
  }
  std::set<std::string> KeySet(IVFavriteInterface* e) {
    auto v = Listed(e);
    return {v.begin(), v.end()};
  }
  bool Exists(const std::string& name) { return favstores::FileExists(docs + name); }

  testsupport::VirtualTime time{1700000000000LL};
  std::string docs;
};

}  // namespace favtest
