// The heat-map engine and downloader without the network: the level table,
// Init and Reset, answers fed to the store pass (frame faults end the
// exchange), records read back, the actions 800-803, the shared cache and
// the cloud-control double.
#include <thread>

#include "mapkit/engine/vdata/tests/heat_map_fixtures.h"
#include "platform/clock/clock.h"
#include "platform/settings/settings.h"

namespace {

using namespace heattest;

// The expected values follow from one rule: levels above 17 are served with level-17 data, each
// row offset steps one level coarser, and nothing is made at 21 or below level 3. The cell is 512
// units at level 17 and doubles with each row, so level 3 is row 14 and 512 * 2^14 = 8388608.
TEST(HeatMapTable, IdentifiersAsOneTable) {
  struct Row {
    int level;
    // Steps towards coarser data, counted from the data level and not from the level asked: 19
    // with offset 1 starts at 17 and gives level 16.
    int rowOffset;
    int made;       // identifiers of the one-unit rectangle
    int cell;       // cell width
    int row;        // m_cLevelRow
    int dataLevel;  // m_cDataLevel
    int display;    // m_cLevel
  };
  const Row rows[] = {
      {17, 0, 1, 512, 0, 17, 17},     {18, 0, 1, 512, 0, 17, 18},     {19, 0, 1, 512, 0, 17, 19},
      {20, 0, 1, 512, 0, 17, 20},     {21, 0, 0, 0, 0, 0, 0},         {2, 0, 0, 0, 0, 0, 0},
      {16, 0, 1, 1024, 1, 16, 16},    {3, 0, 1, 8388608, 14, 3, 3},   {19, 1, 1, 1024, 1, 16, 16},
      {16, 13, 1, 8388608, 14, 3, 3}, {16, 14, 0, 0, 0, 0, 0},
  };
  // The arguments are left, top, right, bottom, with top above bottom. One unit on each side lies
  // inside a single cell, so a level yields one identifier or none.
  const CVRect r(74752, 160769, 74753, 160768);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.level) + " +" + std::to_string(row.rowOffset));
    CZVDBIDArray out;
    EXPECT_EQ(CalcHeatMapTileIDs(row.level, &r, &out, row.rowOffset), row.made);
    if (!row.made) continue;
    ASSERT_EQ(out.GetSize(), 1);
    const CZVDBID& id = out[0];
    EXPECT_EQ(id.m_rectBound.right - id.m_rectBound.left, row.cell);
    EXPECT_EQ(id.m_rectBound.top - id.m_rectBound.bottom, row.cell);
    EXPECT_EQ(id.m_cLevelRow, row.row);
    EXPECT_EQ(id.m_cDataLevel, row.dataLevel);
    EXPECT_EQ(id.m_cLevel, row.display);
    // The asked level stays as passed even where data and display level differ: 19 with offset 1
    // has both at 16 and still reports 19 here.
    EXPECT_EQ(id.m_cAskedLevel, row.level);
    EXPECT_EQ(id.m_nDataType, 0x1000001u);
    // Integer division gives the column: 74752 / 512 = 146, 74752 / 1024 = 73, and 0 for the
    // 8388608-unit cell.
    EXPECT_EQ(id.m_nGridX, 74752 / row.cell);
  }
  // At 19 and type 3 the cell keys with level 17.
  const CZVDBID at19 = HemId(19, 74752, 160768);
  // 74752 / 512 = 146 and 160768 / 512 = 314. The store key appends data level and type to this
  // pair, while the key used in answers is the pair alone.
  EXPECT_EQ(at19.m_nGridX, 146);
  EXPECT_EQ(at19.m_nGridY, 314);
  EXPECT_EQ(HeatKey(at19, 3), "146_314_17_3");
  EXPECT_EQ(GridKey(at19), "146_314");
}

// Gives each test its own folder tree, an initialised engine of type 3 with uid "u1", and three
// neighbouring level-17 identifiers. Tests either feed an answer through the store pass or put
// records straight into the store, then look at the result through the engine or the downloader.
class HeatMapEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeFolders("hemunit");
    // The cloud double has to be registered before the engine's Init, which is where the engine
    // obtains and subscribes to it.
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(kCloudControlLibName, CloudDouble::Create), VI_S_OK);
    _zenmo_vi::CVMsg::GlobalInit();
    testsupport::RunLeftoverMainTasks();
    // Attached only after the leftover main-queue tasks have run, so anything those deliver is not
    // counted among this test's posts.
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &posts);
    // The configuration comes before the engine, because InitEngine hands its address to Init.
    ASSERT_EQ(cfg.Init(P("cfg/"), P("style/"), P("idr/"), P("vmp/h/"), P("tmp/")), 1);
    engine = new CZVDEDataHEM();
    // This reference belongs to the fixture. TearDown gives it back, unless the test has already
    // done so and set the pointer to null.
    engine->AddRef();
    ASSERT_EQ(InitEngine(), 1);
    Select(3, "u1");
    // Columns 146, 147 and 148 of row 314: each step of 512 units is one level-17 cell.
    for (int i = 0; i < 3; ++i) ids.Add(HemId(17, 74752 + 512 * i, 160768));
  }
  void TearDown() override {
    // The engine goes first, while the configuration and work buffer it was given still exist and
    // before its folders are deleted. The observer is detached before the fixture destroys it.
    if (engine) engine->Release();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &posts);
    std::filesystem::remove_all(root);
  }
  CVString P(const char* sub) const { return CVString((root + sub).c_str()); }
  // Only the previous folder varies between tests. Passing "tmp/" makes it equal to the temporary
  // folder, the case in which command 801 must delete nothing there.
  int InitEngine(const char* past = "past/") {
    return engine->Init(P("cfg/"), P("vmp/h/"), P("tmp/"), P(past), &cfg, &work, 0, 1, 2, 2000, 2000);
  }
  // Command 803 takes the address of a string pointer, so a null uid arrives as a valid address
  // holding null, which means "keep the current uid". In these tests the command answers 0 both
  // when the type changes and when it does not.
  int Select(int type, const char* uid) {
    CVString u(uid);
    CVString* pu = uid ? &u : nullptr;
    return engine->OnCommand(803, &type, &pu);
  }
  CZVDHDataTMP& Tmp() { return engine->GetDataset().GetTMP(); }
  // Runs the store pass on the bytes as if they had been received. With finished false the pass
  // may wait for more, so a tile cut short leaves the request open; with true the exchange ends.
  // The package must be set first, since the results are matched against it.
  int Feed(const std::string& answer, bool finished = true) {
    return Tmp().FeedForTest(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<int>(answer.size()),
                             finished);
  }
  // The answer names tiles by column and row only, for example "146_314", without level or type.
  std::vector<std::string> Keys(const CZVDBIDArray& list) {
    std::vector<std::string> k;
    for (int i = 0; i < list.GetSize(); ++i) k.push_back(GridKey(list[i]));
    return k;
  }
  std::string StoredOf(const CZVDBID& id, int type = 3) { return Stored(Tmp().GetStore(), HeatKey(id, type)); }
  // Writes a record past the downloader, under the lock of the store. The old record is removed
  // first, so a table test can reuse one identifier for each row. The type is part of the key, so
  // a record of another type than the selected one stays invisible.
  void Put(const CZVDBID& id, const std::vector<unsigned char>& record, int type = 3) {
    _zenmo_vi::CVMutexGuard g(Tmp().GetStoreLock());
    Tmp().GetStore()->Remove(CVString(HeatKey(id, type).c_str()));
    Tmp().GetStore()->Put(CVString(HeatKey(id, type).c_str()), record.data(), static_cast<int>(record.size()));
  }
  // Pumps the main queue until the posts have arrived.
  std::vector<long> Posts(size_t n) {
    // The observer appends under the same mutex. If the posts do not arrive, the shorter list is
    // still returned and the caller's comparison fails. Taking the list empties it, so a later
    // call sees only newer posts.
    testsupport::Eventually([&] {
      std::lock_guard<std::mutex> g(posts.mu);
      return posts.params.size() >= n;
    });
    return posts.Take();
  }

  // Declared first, so it is constructed before the configuration and engine and destroyed after
  // them.
  testsupport::VirtualTime vt;
  std::string root;
  CZVDEDataCfg cfg;
  CVBuffer work;
  CZVDEDataHEM* engine = nullptr;
  CZVDBIDArray ids;
  HeatPosts posts;
};

// Each table row leaves out or spoils one argument of Init, so a failure points at that argument
// alone.
TEST_F(HeatMapEngineTest, InitResetSlotsAndTheCloudSubscription) {
  struct Row {
    const char* what;
    const char* cfgRoot;
    const char* pack;
    const char* tmp;
    bool withCfg, withBuffer;
    int cache;
  };
  const Row rows[] = {{"no configuration root", "", "vmp/h/", "tmp/", true, true, 0},
                      {"no package root", "cfg/", "", "tmp/", true, true, 0},
                      {"no temporary root", "cfg/", "vmp/h/", "", true, true, 0},
                      {"no configuration", "cfg/", "vmp/h/", "tmp/", false, true, 0},
                      {"no work buffer", "cfg/", "vmp/h/", "tmp/", true, false, 0},
                      {"negative cache count", "cfg/", "vmp/h/", "tmp/", true, true, -1}};
  // SetUp has already initialised the engine; without this Reset the flag would say nothing about
  // the failing calls.
  engine->Reset();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // An empty root is passed as an empty string. P("") would give the test's root folder, a
    // usable path, and the row would test nothing.
    EXPECT_EQ(engine->Init(*r.cfgRoot ? P(r.cfgRoot) : CVString(), *r.pack ? P(r.pack) : CVString(),
                           *r.tmp ? P(r.tmp) : CVString(), P("past/"), r.withCfg ? &cfg : nullptr,
                           r.withBuffer ? &work : nullptr, r.cache, 1, 2, 2000, 2000),
              0);
    EXPECT_EQ(engine->IsInitialised(), 0);
  }
  ASSERT_EQ(InitEngine(), 1);
  EXPECT_EQ(engine->IsInitialised(), 1);
  // One subscription for "heatmap", kept over repeated Inits.
  ASSERT_NE(CloudDouble::Last(), nullptr);
  ASSERT_EQ(CloudDouble::Last()->Subscriptions().size(), 1u);
  EXPECT_EQ(CloudDouble::Last()->Subscriptions()[0].second, "heatmap");
  EXPECT_EQ(Tmp().GetCloudControl(), CloudDouble::Last());
  // The slots that answer 0.
  tagMapQuadrangle v = ViewOf(74752, 161279, 75263, 160768);
  CZVDBIDArray out;
  EXPECT_EQ(engine->QueryIndoorUnit(17, &v, CVString("u"), &out, 0), 0);
  EXPECT_EQ(engine->IsDataReady(&out), 0);
  EXPECT_EQ(engine->QueryBackup(17, &v, &out), 0);
  EXPECT_EQ(engine->GetLabels(&ids[0], 1, nullptr), 0);
  EXPECT_EQ(engine->ReopenTempStore(), 0);
  EXPECT_EQ(engine->CloseTempStore(), 0);
  EXPECT_EQ(engine->Reserved(), 0);
  EXPECT_EQ(engine->ClearCache(), 0);
  IVInterface* again = nullptr;
  EXPECT_EQ(engine->QueryInterface(CVString(kBVDEHEMEngine), &again), VI_S_OK);
  // QueryInterface added a reference, and releasing it leaves the fixture's own as the single one.
  EXPECT_EQ(again->Release(), 1);
  EXPECT_EQ(engine->QueryInterface(CVString(kBVDEDOMEngine), &again), VI_E_NOTIMPL);
  // Query remembers its list; Reset forgets it and the initialised flag.
  ASSERT_EQ(engine->Query(17, &v, &out, 0, nullptr), 1);
  EXPECT_EQ(out.GetSize(), 1);
  EXPECT_EQ(engine->GetLastIds().GetSize(), 1);
  EXPECT_EQ(engine->Reset(), 1);
  EXPECT_EQ(engine->IsInitialised(), 0);
  EXPECT_EQ(engine->GetLastIds().GetSize(), 0);
  // The engine's destruction unsubscribes and releases the double.
  engine->Release();
  // Keeps TearDown from releasing the engine a second time.
  engine = nullptr;
  // The double clears this pointer only when its count reaches 0, so null shows that the reference
  // from its creation was returned too.
  EXPECT_EQ(CloudDouble::Last(), nullptr);
}

TEST_F(HeatMapEngineTest, RecordsOfTilesAndEmptyTilesWithVersionAndExpiry) {
  peer_mapdata::HeatMapScript script;
  // A result of length 0 is how an answer marks an empty tile; the other two keep the script's
  // default PNG.
  script.byKey[GridKey(ids[2])].length = 0;
  Tmp().SetPackageForTest(ids);
  Feed(peer_mapdata::HeatMapService::Answer(17, 3, Keys(ids), script));
  EXPECT_EQ(Tmp().GetReqCount(), 0);  // all answered: the package is cleared
  const uint32_t now = _zenmo_vi::VGetTimeSecond();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A stored record is a 16-byte head of four little-endian 32-bit values (version, expiry, tag,
    // empty flag) followed by the payload.
    const Record r = ReadRecord(StoredOf(ids[i]));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.version, 1u);
    EXPECT_EQ(r.expiry, now + 300);
    EXPECT_EQ(r.tag, 0x02223344u);
    EXPECT_EQ(r.empty, i == 2 ? 1u : 0u);
    // With no image set in the configuration, an empty tile gets a five-byte text as payload,
    // since a record with the head alone would not be found on reading.
    EXPECT_EQ(r.payload, i == 2 ? "zenmo" : peer_mapdata::HeatMapTilePng(17, ids[i].m_nGridX, ids[i].m_nGridY, 3));
  }
  // The first answer found no version: 32/1, then 32/0 for the pass.
  EXPECT_EQ(Posts(2), (std::vector<long>{1, 0}));
  EXPECT_EQ(Tmp().GetDataVersion(), 1);
  // Read back: identifiers filled, images decoded, the empty one bare.
  CZVDBID a = ids[0], c = ids[2];
  int found = 0, expired = 0;
  // The last argument asks for the image to be decoded. The entity returned belongs to the caller.
  std::unique_ptr<CZVDBEntiy> ea(Tmp().ReadEntity(&a, &found, &expired, 1));
  ASSERT_NE(ea, nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(expired, 0);
  EXPECT_EQ(a.m_nVersion, 1u);
  EXPECT_EQ(a.m_nStamp1, now + 300);
  EXPECT_EQ(a.m_nDataType, 0x1000001u);
  ASSERT_EQ(ea->GetLayerCount(), 1);
  EXPECT_EQ(ea->GetLayers()[0]->GetType(), 9);
  EXPECT_EQ(PixelsOf(ea.get()), Decoded(peer_mapdata::HeatMapTilePng(17, a.m_nGridX, a.m_nGridY, 3)));
  // An empty tile without an image is still a hit: the entity exists but has no layer, and the
  // data type 0xFFFFFFFF marks the identifier as empty.
  std::unique_ptr<CZVDBEntiy> ec(Tmp().ReadEntity(&c, &found, &expired, 1));
  ASSERT_NE(ec, nullptr);
  EXPECT_EQ(ec->GetLayerCount(), 0);
  EXPECT_EQ(c.m_nDataType, 0xFFFFFFFFu);
  // After 115 an empty tile stores the configuration's image.
  const std::string image = peer_mapdata::HeatMapTilePng(9, 1, 1, 1);
  tagZVDEDataBlock block = Block(image);
  ASSERT_EQ(cfg.OnCommand(115, reinterpret_cast<intptr_t>(&block), 0), 1);
  // The package holds just the tile this answer is about, so the other two records are left as
  // they were.
  CZVDBIDArray one;
  one.Add(ids[2]);
  Tmp().SetPackageForTest(one);
  Feed(peer_mapdata::HeatMapService::Answer(17, 3, Keys(one), script));
  const Record r = ReadRecord(StoredOf(ids[2]));
  // The flag stays 1 although the payload is now a real image, so the identifier is still marked
  // empty on reading while its entity carries pixels.
  EXPECT_EQ(r.empty, 1u);
  EXPECT_EQ(r.payload, image);
  EXPECT_EQ(Posts(1), (std::vector<long>{0}));  // same version: no 32/1
  // Starts again from the unmarked identifier, so the data type checked below comes from this
  // read.
  c = ids[2];
  std::unique_ptr<CZVDBEntiy> ei(Tmp().ReadEntity(&c, &found, &expired, 1));
  ASSERT_NE(ei, nullptr);
  EXPECT_EQ(c.m_nDataType, 0xFFFFFFFFu);
  EXPECT_EQ(PixelsOf(ei.get()), Decoded(image));
}

TEST_F(HeatMapEngineTest, FrameFaultsEndTheExchange) {
  struct Row {
    const char* what;
    int32_t count, flagSize;
    int64_t cut;
    bool finished;
    int brokenKey;  // result whose length is broken (-1: none)
    int32_t length;
    int stored;     // leading tiles stored
    int reqCount;   // requested identifiers left
  };
  // In count and flagSize, -1 keeps the script's own value, which is why the negative count is
  // tested with -3. The length 0x7FFFFFF0 is 15 below the largest signed 32-bit value, so adding a
  // larger offset to it would overflow.
  const Row rows[] = {
      {"count 0", 0, -1, 0, false, -1, 0, 0, 0},
      {"more results than asked", 4, -1, 0, false, -1, 0, 0, 0},
      {"negative count", -3, -1, 0, false, -1, 0, 0, 0},
      {"data area inside the head", -1, 12, 0, false, -1, 0, 0, 0},
      {"cut in the last tile, not finished: waits", -1, -1, 10, false, -1, 0, 2, 3},
      {"cut in the last tile and finished", -1, -1, 10, true, -1, 0, 2, 0},
      {"negative length stores nothing", -1, -1, 0, true, 1, -5, 3, 0},
      {"length past the data", -1, -1, 0, true, 2, 0x7FFFFFF0, 2, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the store, so tiles kept by an earlier row are not counted in this one.
    ASSERT_EQ(engine->OnCommand(801, nullptr, nullptr), 1);
    peer_mapdata::HeatMapScript s;
    if (r.count != -1) s.count = r.count;
    if (r.flagSize != -1) s.flagSize = r.flagSize;
    s.cutBytes = r.cut;
    if (r.brokenKey >= 0) s.byKey[GridKey(ids[r.brokenKey])].length = r.length;
    // Set anew for each row, because an ended exchange leaves the package empty.
    Tmp().SetPackageForTest(ids);
    Feed(peer_mapdata::HeatMapService::Answer(17, 3, Keys(ids), s), r.finished);
    // Only the unfinished cut keeps its 3 identifiers. Two tiles are already stored by then, yet
    // the package is cleared as a whole and not tile by tile.
    EXPECT_EQ(Tmp().GetReqCount(), r.reqCount);
    int stored = 0;
    for (int i = 0; i < 3; ++i)
      if (Tmp().IsInStore(&ids[i])) ++stored;
    // A negative length in the middle result skips that tile alone: tiles 0 and 2 are stored, so 2
    // are expected where the table says 3. A length past the data ends the pass at that result
    // instead.
    const int expected = r.brokenKey == 1 ? 2 : r.stored;
    EXPECT_EQ(stored, expected);
    if (r.brokenKey == 1) {
      EXPECT_FALSE(Tmp().IsInStore(&ids[1]));
    }
  }
}

TEST_F(HeatMapEngineTest, StoredRecordsAreCheckedWhenRead) {
  const uint32_t now = _zenmo_vi::VGetTimeSecond();
  const std::string png = peer_mapdata::HeatMapTilePng(17, 146, 314, 3);
  auto rec = [](uint32_t v, uint32_t e, int empty, const std::string& p) {
    return HeatMapRecord(v, e, empty, reinterpret_cast<const unsigned char*>(p.data()), static_cast<int>(p.size()));
  };
  // For each record, entity says whether a read with the image gives an entity, and kept whether
  // the record is still in the store afterwards.
  struct Row {
    const char* what;
    std::vector<unsigned char> record;
    int found, expired;
    bool entity, kept;
  };
  std::vector<unsigned char> badTag = rec(5, now + 10, 0, png);
  // Byte 8 is the lowest byte of the tag, so 0x02223344 becomes 0x02223345. Such a record counts
  // as not found but is not removed.
  badTag[8] = 0x45;
  std::vector<unsigned char> head = rec(5, now + 10, 0, "");
  // An expired record is still found and decoded, with expired set to 1. Bytes that do not decode
  // count as found, give no entity and are removed from the store. An empty tile's text is
  // recognised by its beginning, so bytes behind it do no harm.
  const std::vector<Row> rows = {
      {"a tile", rec(5, now + 10, 0, png), 1, 0, true, true},
      {"expired a second ago", rec(5, now - 1, 0, png), 1, 1, true, true},
      {"another tag", badTag, 0, 0, false, true},
      {"the head alone", head, 0, 0, false, true},
      {"bytes that are no PNG", rec(5, now + 10, 0, "garbage!"), 1, 0, false, false},
      {"zenmo with bytes behind", rec(5, now + 10, 1, "zenmoXYZ"), 1, 0, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Put(ids[0], r.record);
    CZVDBID id = ids[0];
    int found = 0, expired = 0;
    // Without the image the identifier is filled and nothing decoded.
    EXPECT_EQ(Tmp().ReadEntity(&id, &found, &expired, 0), nullptr);
    EXPECT_EQ(found, r.found);
    EXPECT_EQ(expired, r.expired);
    if (r.found) {
      EXPECT_EQ(id.m_nVersion, 5u);
    }
    // A fresh copy and a second read, this time with the image, where undecodable bytes show up
    // and cost the record its place.
    id = ids[0];
    std::unique_ptr<CZVDBEntiy> e(Tmp().ReadEntity(&id, &found, &expired, 1));
    EXPECT_EQ(e != nullptr, r.entity);
    EXPECT_EQ(Tmp().IsInStore(&ids[0]) != 0, r.kept);
  }
  // A fresh downloader takes the version of the first record it reads.
  EXPECT_EQ(Tmp().GetDataVersion(), 5);
}

TEST_F(HeatMapEngineTest, ActionsTypeUidClearCommitAndSize) {
  // Two decoded tiles in the memory cache (limit 1 keeps up to the newest).
  const std::string png = peer_mapdata::HeatMapTilePng(17, 146, 314, 3);
  // The expiry of 4000000000 seconds lies far ahead and fits only an unsigned 32-bit value. It
  // keeps expiry out of this test.
  Put(ids[0], HeatMapRecord(1, 4000000000u, 0, reinterpret_cast<const unsigned char*>(png.data()),
                            static_cast<int>(png.size())));
  // The set obtained here is used again after the type change, to show that it holds its entities
  // independently of the memory cache.
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetEntities(&ids[0], 1, &set), 1);
  EXPECT_EQ(engine->GetDataset().GetCache().GetCount(), 1);
  EXPECT_GT(engine->OnCommand(800, nullptr, nullptr), 0);
  // 803 with the same type: only the uid changes.
  EXPECT_EQ(Select(3, "u2"), 0);
  EXPECT_EQ(KeyText(Tmp().GetUid()), "u2");
  EXPECT_EQ(engine->GetDataset().GetCache().GetCount(), 1);
  // Reading the record gave the downloader version 1, and a change of uid alone keeps it.
  EXPECT_EQ(Tmp().GetDataVersion(), 1);
  // No uid given: the uid stays.
  EXPECT_EQ(Select(3, nullptr), 0);
  EXPECT_EQ(KeyText(Tmp().GetUid()), "u2");
  // 801 keeps decoded tiles; the previous folder's files go.
  for (const char* f : {"HMTempidx.tmp", "HMTempdat.tmp", "other.tmp"}) std::ofstream(root + "past/" + f) << "x";
  // Clears the stored records and the two heat-map files in the previous folder, but leaves the
  // memory cache and the unrelated other.tmp alone.
  EXPECT_EQ(engine->OnCommand(801, nullptr, nullptr), 1);
  EXPECT_FALSE(Tmp().IsInStore(&ids[0]));
  EXPECT_EQ(engine->GetDataset().GetCache().GetCount(), 1);
  EXPECT_FALSE(std::filesystem::exists(root + "past/HMTempidx.tmp"));
  EXPECT_FALSE(std::filesystem::exists(root + "past/HMTempdat.tmp"));
  EXPECT_TRUE(std::filesystem::exists(root + "past/other.tmp"));
  // A new type empties the memory cache, forgets the version and reads
  // other keys; the set handed out stays valid.
  EXPECT_EQ(Select(4, "u2"), 0);
  EXPECT_EQ(Tmp().GetType(), 4);
  EXPECT_EQ(Tmp().GetDataVersion(), 0);
  EXPECT_EQ(engine->GetDataset().GetCache().GetCount(), 0);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_EQ(PixelsOf(set->GetData()[0]), Decoded(png));
  // Stored under the old type's key, so the lookup with type 4 misses it; the same record under
  // type 4 is found.
  Put(ids[1], HeatMapRecord(1, 4000000000u, 1, reinterpret_cast<const unsigned char*>("zenmo"), 5), 3);
  EXPECT_FALSE(Tmp().IsInStore(&ids[1]));
  Put(ids[1], HeatMapRecord(1, 4000000000u, 1, reinterpret_cast<const unsigned char*>("zenmo"), 5), 4);
  EXPECT_TRUE(Tmp().IsInStore(&ids[1]));
  // The same folder as previous: nothing deleted.
  ASSERT_EQ(InitEngine("tmp/"), 1);
  std::ofstream(root + "tmp/HMTempidx.tmp") << "x";
  EXPECT_EQ(engine->OnCommand(801, nullptr, nullptr), 1);
  EXPECT_TRUE(std::filesystem::exists(root + "tmp/HMTempidx.tmp"));
  // A command the engine does not handle answers 0.
  EXPECT_EQ(engine->OnCommand(804, nullptr, nullptr), 0);
}

// One thread holds the store lock while another asks for a commit, and the main thread moves the
// clock in steps of 100 ms until the commit answers. Reaching 2000 ms takes at least 20 steps.
TEST_F(HeatMapEngineTest, CommitGivesUpAfter2000MsOfClockTime) {
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    _zenmo_vi::CVMutexGuard g(Tmp().GetStoreLock());
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // -1 means "no answer yet"; the command itself answers 0 or 1.
  std::atomic<int> result{-1};
  std::atomic<int64_t> waited{0};
  std::thread committer([&] {
    const int64_t before = plat::Clock::MonotonicMs();
    const int r = engine->OnCommand(802, nullptr, nullptr);
    // Written before result, so the wait is already recorded once the main loop sees an answer.
    waited = plat::Clock::MonotonicMs() - before;
    result = r;
  });
  while (!testsupport::Eventually([&] { return result.load() != -1; }, 20)) vt.Advance(100);
  committer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_GE(waited.load(), 2000);
  // Let go only after the commit has answered, so the lock was held for the whole wait. The last
  // call then shows that giving up leaves the store usable.
  release = true;
  holder.join();
  EXPECT_EQ(engine->OnCommand(802, nullptr, nullptr), 1);
}

TEST_F(HeatMapEngineTest, SetsHoldTheirEntitiesPastTheCacheLimit) {
  // Limit 1: the second identifier's tile evicts the first while the set
  // still points at it; stand-ins come from coarser loaded cells.
  for (int i = 0; i < 2; ++i) {
    // The tile images differ by column, so the comparison below also shows that each entity
    // belongs to its own identifier.
    const std::string png = peer_mapdata::HeatMapTilePng(17, ids[i].m_nGridX, ids[i].m_nGridY, 3);
    Put(ids[i], HeatMapRecord(1, 4000000000u, 0, reinterpret_cast<const unsigned char*>(png.data()),
                              static_cast<int>(png.size())));
  }
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetEntities(ids.GetData(), 2, &set), 1);
  ASSERT_EQ(set->GetData().GetSize(), 2);
  // The cache keeps one entity while the set holds two, so the first lives on through the set
  // alone.
  EXPECT_EQ(engine->GetDataset().GetCache().GetCount(), 1);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(PixelsOf(set->GetData()[i]),
              Decoded(peer_mapdata::HeatMapTilePng(17, ids[i].m_nGridX, ids[i].m_nGridY, 3)));
  EXPECT_EQ(set->GetLevel(), 17);
  EXPECT_EQ(engine->GetEntities(&ids[2], 1, &set), 0);  // not stored
  EXPECT_EQ(engine->GetEntities(nullptr, 1, &set), 0);
  // A loaded level-16 cell stands in for the missing level-17 one.
  const CZVDBID coarse = HemId(16, 75776, 160768);
  Put(coarse, HeatMapRecord(1, 4000000000u, 1, reinterpret_cast<const unsigned char*>("zenmo"), 5));
  CZVDBIDArray missing, backups;
  missing.Add(ids[2]);
  // Three level-17 cells wide, 74752 to 76287, so the missing cell lies inside the view.
  tagMapQuadrangle v = ViewOf(74752, 161279, 76287, 160768);
  ASSERT_EQ(engine->GetBackupIDs(17, &v, &missing, &backups), 1);
  ASSERT_EQ(backups.GetSize(), 1);
  // Row 1 is one level coarser than level 17.
  EXPECT_EQ(backups[0].m_cLevelRow, 1);
  EXPECT_EQ(backups[0].m_nGridX, coarse.m_nGridX);
}

TEST_F(HeatMapEngineTest, CloudEventsLoadANewerConfiguration) {
  CloudDouble* cloud = CloudDouble::Last();
  ASSERT_NE(cloud, nullptr);
  // The content's data field is a string that itself holds JSON, so its quotes are escaped once
  // more inside the event text.
  const std::string cities = "{\\\"ver\\\":5,\\\"cities\\\":[{\\\"i\\\":131,\\\"n\\\":\\\"c\\\",\\\"bl\\\":1,"
                             "\\\"bt\\\":9,\\\"br\\\":9,\\\"bb\\\":1}]}";
  struct Row {
    const char* what;
    std::string text;
    std::pair<int, int> result;  // answer and handled flag
    int version;                 // the configuration's version afterwards
  };
  // The rows share one configuration, so their order matters: version 5 loaded by the fifth row is
  // what makes 3 too low in the last. An event of the right type counts as handled even when
  // nothing newer is loaded.
  const Row rows[] = {
      {"bad JSON", "{\"type\":\"heatmap\",", {0, 0}, 0},
      {"another type", "{\"type\":\"cctc\",\"content\":{\"ver\":5,\"data\":\"" + cities + "\"}}", {0, 0}, 0},
      {"no type", "{\"content\":{\"ver\":5}}", {0, 0}, 0},
      {"not newer", "{\"type\":\"heatmap\",\"content\":{\"ver\":0,\"data\":\"" + cities + "\"}}", {1, 1}, 0},
      {"newer data", "{\"type\":\"heatmap\",\"content\":{\"ver\":5,\"data\":\"" + cities + "\"}}", {1, 1}, 5},
      {"lower than now", "{\"type\":\"heatmap\",\"content\":{\"ver\":3,\"data\":\"{}\"}}", {1, 1}, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto got = cloud->Deliver("heatmap", r.text);
    // One result, because the engine is the single observer subscribed to the type.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], r.result);
    EXPECT_EQ(cfg.m_heatMap.GetVersion(), r.version);
  }
  // The one city from the event remains, so the later event with version 3 and empty data has not
  // replaced it. The configuration file shows that the new data was also saved.
  EXPECT_EQ(cfg.m_heatMap.GetRecords().GetSize(), 1);
  EXPECT_TRUE(std::filesystem::exists(root + "cfg/DVHotMap.cfg"));
}

}  // namespace
