// The public favourites API over the store front and the engine holder.
#include <regex>

#include "mapkit/app/map/utils/ZMKFavPoiManager.h"
#include "mapkit/app/map/utils/tests/fav_fixture.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/foundation/log.h"

namespace favtest {
namespace {

class FavManager : public FavFixture {
 protected:
  // Latitude comes first here, while the stored "pt" has x as longitude and y as latitude. No
  // favId or time is set, so whatever a test later finds there was put in by the manager.
  static std::shared_ptr<ZMKFavPoiInfo> Info(const std::string& name, double lat, double lon) {
    auto i = std::make_shared<ZMKFavPoiInfo>();
    i->setPoiName(name);
    i->setPt({lat, lon});
    i->setPoiUid(std::string("uid-") + name);
    i->setCityName(std::string("北京"));
    i->setAddress(std::string("长安街 1 号"));
    return i;
  }
  // The stored value of key as UTF-8 (values are UTF-16 bytes).
  std::string StoredText(const std::string& key) {
    // A failed open and a missing key both give an empty string.
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((docs + "fav_poi.sdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT value FROM fav_poi WHERE key = ?", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        const auto* p = static_cast<const unsigned short*>(sqlite3_column_blob(st, 0));
        // The blob's length is in bytes and a unit takes two, so a 6-byte value gives 3 units. The
        // zero pushed afterwards ends the text for the CVString constructor, which gets no length.
        std::vector<unsigned short> units(p, p + sqlite3_column_bytes(st, 0) / 2);
        units.push_back(0);
        out = U8(CVString(units.data()));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }
  // Raw entries written straight into the store before any manager opens it.
  void PutRaw(const std::vector<std::pair<std::string, std::string>>& entries) {
    IVInterface* out = nullptr;
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(CVDataStorage::CreateInstance(CVString(kDataStorageSqliteInterface), &out), VI_S_OK);
    auto* s = static_cast<IVDataStorageInterface*>(out);
    // Folder, table name and the other arguments match those the fixture's OpenEngine uses, so the
    // entries land in the fav_poi.sdb that the manager opens later.
    ASSERT_EQ(s->Open(W(docs), CVString("fav_poi"), CVString("fifo"), -1, -1, -1), 1);
    for (auto& [k, v] : entries) ASSERT_EQ(s->PutString(W(k), W(v)), 1);
    // The store is closed and released here so that the manager is the only one holding the file
    // afterwards.
    s->Close();
    s->Release();
  }
};

TEST_F(FavManager, RecordsThroughTheApi) {
  // Three entries the API would not write itself: one with no position, one with no "nid" in its
  // value, and one that is no JSON.
  PutRaw({{"nopt", R"({"nid":"nopt","uspoiname":"无坐标"})"},
          {"nonid", R"({"uspoiname":"无键","pt":{"x":116.4,"y":39.9}})"},
          {"bad", "not json at all"}});
  auto m = ZMKFavPoiManager::init();
  ASSERT_NE(m, nullptr);

  // The status is what addFavPoi returns: 1 for added, 0 for a null record, -1 for a name or
  // position that is not accepted. A single zero coordinate is accepted; only both at zero are
  // refused.
  struct Row {
    const char* what;
    std::shared_ptr<ZMKFavPoiInfo> info;
    int64_t status;
  } rows[] = {
      {"null record", nullptr, 0},
      {"blanks-only name", Info(" \t ", 39.9, 116.4), -1},
      {"no name", Info("", 39.9, 116.4), -1},
      {"position 0,0", Info("零点", 0, 0), -1},
      {"one zero coordinate", Info("赤道", 0, 12.5), 1},
      {"name with blanks", Info(" A ", 39.9, 116.4), 1},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(m->addFavPoi(r.info), r.status);
    // A refused record must come back without an id, or a caller could take it for a stored one.
    if (r.info && r.status != 1) {
      EXPECT_FALSE(r.info->favId());
    }
  }
  // These two indexes depend on the order of the rows above.
  auto equator = rows[4].info;
  auto blanks = rows[5].info;
  EXPECT_EQ(*blanks->poiName(), " A ");  // the caller's record keeps its blanks
  ASSERT_TRUE(blanks->favId());
  // The id is the virtual second, an underscore and a number, and that same second becomes the
  // record's time.
  EXPECT_TRUE(std::regex_match(*blanks->favId(), std::regex("1700000000_[0-9]+"))) << *blanks->favId();
  EXPECT_EQ(blanks->timeStamp(), 1700000000u);

  auto stored = m->getFavPoi(blanks->favId());
  ASSERT_NE(stored, nullptr);
  // Blanks are trimmed in the stored copy only: " A " is stored as "A", while the uid built from
  // the untrimmed name keeps them.
  EXPECT_EQ(*stored->poiName(), "A");
  EXPECT_EQ(*stored->cityName(), "北京");
  EXPECT_EQ(*stored->address(), "长安街 1 号");
  EXPECT_EQ(*stored->poiUid(), "uid- A ");
  EXPECT_NEAR(stored->pt().latitude, 39.9, 1e-9);  // stored as "%f" text
  EXPECT_NEAR(stored->pt().longitude, 116.4, 1e-9);
  EXPECT_EQ(stored->timeStamp(), 1700000000u);
  auto eq = m->getFavPoi(equator->favId());
  ASSERT_NE(eq, nullptr);
  EXPECT_NEAR(eq->pt().longitude, 12.5, 1e-9);

  // The city travels under "ncityid", read from the file without the kit.
  EXPECT_NE(StoredText(*blanks->favId()).find(R"("ncityid":"北京")"), std::string::npos)
      << StoredText(*blanks->favId());
  // Four are left: "nopt", "nonid", the equator record and the trimmed one.
  EXPECT_EQ(m->getAllFavPois().size(), 4u);  // "bad" left out

  // 7000 ms move the clock from second 1700000000 to 1700000007, which the update must write as
  // the new time.
  time.Advance(7000);
  auto changed = Info("改名", 31.2, 121.5);
  // The id passed to updateFavPoi wins over the one in the record, and the record is changed to
  // match.
  changed->setFavId(std::string("ignored"));
  ASSERT_TRUE(m->updateFavPoi(blanks->favId(), changed));
  EXPECT_EQ(changed->favId(), blanks->favId());
  EXPECT_EQ(changed->timeStamp(), 1700000007u);
  auto after = m->getFavPoi(blanks->favId());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(*after->poiName(), "改名");
  EXPECT_EQ(after->timeStamp(), 1700000007u);

  // Unknown, empty and missing ids and a null record are all refused by returning false, and an
  // update does not add a new entry.
  EXPECT_FALSE(m->updateFavPoi(std::string("unknown"), Info("x", 1, 1)));
  EXPECT_FALSE(m->updateFavPoi(std::string(""), Info("x", 1, 1)));
  EXPECT_FALSE(m->updateFavPoi(std::nullopt, Info("x", 1, 1)));
  EXPECT_FALSE(m->updateFavPoi(blanks->favId(), nullptr));
  EXPECT_FALSE(m->deleteFavPoi(std::string("unknown")));
  EXPECT_FALSE(m->deleteFavPoi(std::string("")));
  EXPECT_EQ(m->getFavPoi(std::string("")), nullptr);
  EXPECT_EQ(m->getFavPoi(std::string("unknown")), nullptr);

  // An entry without "pt" still loads, with its position at 0,0, although addFavPoi would refuse
  // that position.
  auto nopt = m->getFavPoi(std::string("nopt"));
  ASSERT_NE(nopt, nullptr);
  EXPECT_EQ(nopt->pt().latitude, 0);
  EXPECT_EQ(nopt->pt().longitude, 0);
  EXPECT_EQ(*nopt->favId(), "nopt");
  // The favId is taken from the "nid" inside the value, not from the store key, so this entry is
  // found by its key and yet has no id.
  auto nonid = m->getFavPoi(std::string("nonid"));
  ASSERT_NE(nonid, nullptr);
  EXPECT_FALSE(nonid->favId());
  EXPECT_EQ(*nonid->poiName(), "无键");

  EXPECT_TRUE(m->deleteFavPoi(equator->favId()));
  EXPECT_EQ(m->getFavPoi(equator->favId()), nullptr);
  EXPECT_TRUE(m->clearAllFavPois());
  EXPECT_TRUE(m->getAllFavPois().empty());
}

TEST_F(FavManager, WithoutAnEngineEveryCallFails) {
  // The manager object is still created without an engine, so the failure shows in each call's
  // result and not in init.
  CVComRegistry::UnInit();  // nothing can be created
  auto m = ZMKFavPoiManager::init();
  ASSERT_NE(m, nullptr);
  auto info = Info("甲", 39.9, 116.4);
  EXPECT_EQ(m->addFavPoi(info), 0);
  EXPECT_FALSE(info->favId());
  EXPECT_EQ(m->getFavPoi(std::string("k")), nullptr);
  EXPECT_TRUE(m->getAllFavPois().empty());
  EXPECT_FALSE(m->updateFavPoi(std::string("k"), info));
  EXPECT_FALSE(m->deleteFavPoi(std::string("k")));
  EXPECT_FALSE(m->clearAllFavPois());
  // The failed calls must not leave an empty store file behind either.
  EXPECT_FALSE(Exists("fav_poi.sdb"));
}

TEST_F(FavManager, LimitHoldsAcrossARestartAndKeysStayUnique) {
  std::set<std::string> keys;
  {
    // The inner block ends both managers before the next init, which stands for the restart.
    auto m = ZMKFavPoiManager::init();
    auto other = ZMKFavPoiManager::init();
    // 499 entries leave exactly one free place under the limit of 500, so the limit can be tested
    // on both sides after the restart.
    for (int i = 0; i < 499; ++i) {
      auto info = Info("点" + std::to_string(i), 30 + i * 0.01, 110.5);
      ASSERT_EQ(m->addFavPoi(info), 1) << i;
      keys.insert(*info->favId());
    }
    EXPECT_EQ(keys.size(), 499u);  // one virtual second, yet no key twice
    // The second manager sees what the first one added, so both work on the same entries.
    EXPECT_EQ(other->getAllFavPois().size(), 499u);
  }
  auto m = ZMKFavPoiManager::init();
  auto listed = m->getAllFavPois();
  ASSERT_EQ(listed.size(), 499u);
  std::set<std::string> again;
  for (auto& f : listed) again.insert(*f->favId());
  EXPECT_EQ(again, keys);
  // The 500th entry still fits; the next one is refused with -2 and gets no id.
  EXPECT_EQ(m->addFavPoi(Info("第五百", 1, 1)), 1);
  auto refused = Info("多余", 2, 2);
  EXPECT_EQ(m->addFavPoi(refused), -2);
  EXPECT_FALSE(refused->favId());
  EXPECT_EQ(m->getAllFavPois().size(), 500u);
}

TEST_F(FavManager, VersionMismatchRefusesTheManager) {
  std::vector<std::string> lines;
  // The hook holds a reference to the local vector, so it must be removed before the test returns.
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { lines.push_back(l); });
  EXPECT_NE(ZMKFavPoiManager::init(), nullptr);
  // Matching versions log nothing, so the two lines counted below both come from the one refused
  // init.
  EXPECT_TRUE(lines.empty());
  SetZMKBaseComponentVersionForTest("3.0.1");
  EXPECT_EQ(ZMKFavPoiManager::init(), nullptr);
  // The version override would otherwise make init fail in later cases too.
  SetZMKBaseComponentVersionForTest(nullptr);
  plat::foundation::SetLogCaptureForTesting(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "/****** ZenmoMapAPI 重要提醒 ******/");
  EXPECT_EQ(lines[1], "utils组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
}

}  // namespace
}  // namespace favtest
