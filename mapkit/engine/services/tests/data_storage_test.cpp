/*
 * Runs the same key-value scenarios against the file and sqlite engines of the data storage, then
 * looks at what only the sqlite engine does: delayed commits, duplicate rows, a dropped table and
 * a memory cache in front. NewStore picks the engine, a fixture opens it on a fresh folder, and
 * PutText and Text carry values in and out as strings. Stores are reference counted, so each one
 * created must be released; release also ends its use of the folder before another store reads the
 * data back. The last test covers creation, interface queries and the reference count.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/engine/services/tests/storage_test_util.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/support/test_support.h"

// A namespace of its own: the test sources share unity batches.
namespace data_storage_test {

using namespace _zenmo_framework;
using _zenmo_vi::CVMem;
using namespace storagetest;

// Serve both as test parameters and as the names that NewStore and IsFile compare.
const char* const kEngines[] = {"file", "sqlite"};

// A name other than file selects the sqlite interface. The store comes back unopened, with one
// reference that the caller must release.
IVDataStorageInterface* NewStore(const char* engine) {
  IVInterface* out = nullptr;
  const char* name = std::strcmp(engine, "file") == 0 ? kDataStorageFileInterface : kDataStorageSqliteInterface;
  EXPECT_EQ(CVDataStorage::CreateInstance(name, &out), VI_S_OK);
  return static_cast<IVDataStorageInterface*>(out);
}

std::string Text(IVDataStorageInterface* s, const CVString& key) {
  void* p = nullptr;
  int n = 0;
  if (!s->Get(key, &p, &n)) return "<none>";
  std::string v(static_cast<char*>(p), static_cast<size_t>(n));
  CVMem::Deallocate(p);
  return v;
}
// An empty text passes length 0, which Put refuses with 0.
int PutText(IVDataStorageInterface* s, const CVString& key, const std::string& v) {
  return s->Put(key, v.data(), static_cast<int>(v.size()));
}
// Keeps the order of the array, which the paging test relies on.
std::vector<std::string> Keys(const CVArray<CVString>& keys) {
  std::vector<std::string> out;
  for (int i = 0; i < keys.GetSize(); ++i) out.push_back(Utf8(keys[i]));
  return out;
}

// A store on a fresh folder, released at the end.
class DataStorageTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The closing slash is needed because file names are appended to folder directly.
  void SetUp() override { folder = testsupport::FreshDir("store") + "/"; }
  void TearDown() override {
    if (store) store->Release();
  }
  // Releases the store of an earlier call, so pointers kept from that call must not be used again.
  // The folder stays the same, which lets a test open its own data a second time.
  IVDataStorageInterface* OpenStore(int memoryLimit = 10, int fileLimit = 100, int option = 1 << 20) {
    if (store) store->Release();
    store = NewStore(GetParam());
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(store->Open(folder.c_str(), "st", "fifo", memoryLimit, fileLimit, option), 1);
    return store;
  }
  bool IsFile() const { return std::strcmp(GetParam(), "file") == 0; }
  std::string folder;
  IVDataStorageInterface* store = nullptr;
};

// The mode must be lowercase fifo, limits may go up to 20480, and a table name may not hold a
// semicolon or a quote. Persistent files need both a file limit and an option other than 0;
// without them a memory limit alone still gives a working store.
TEST_P(DataStorageTest, OpenTableArguments) {
  const struct {
    const char* what;
    const char* table;
    const char* mode;
    int memory, file, option;
    int result;
    bool files;  // persistent files made
  } cases[] = {
      {"capital mode", "t", "FIFO", 10, 10, 10, 0, false},
      {"empty mode", "t", "", 10, 10, 10, 0, false},
      {"memory 20481", "t", "fifo", 20481, 10, 10, 0, false},
      {"file 20481", "t", "fifo", 10, 20481, 10, 0, false},
      {"table with a semicolon", "t;x", "fifo", 10, 10, 4096, 0, false},
      {"table with a quote", "t'x", "fifo", 10, 10, 4096, 0, false},
      {"file limit 0: memory only", "t", "fifo", 10, 0, 4096, 1, false},
      {"option 0: memory only", "t", "fifo", 10, 10, 0, 1, false},
      {"all 0", "t", "fifo", 0, 0, 0, 0, false},
      {"persistent", "t_1", "fifo", 10, 10, 4096, 1, true},
      {"negative limits", "t", "fifo", -1, -1, -1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case a new folder, so files made by an earlier case cannot count for this one.
    // The fixture's own store stays null here, and each case releases s itself.
    SetUp();
    IVDataStorageInterface* s = NewStore(GetParam());
    EXPECT_EQ(s->OpenTable(folder.c_str(), "st", c.table, c.mode, c.memory, c.file, c.option), c.result);
    // Either name will do: the check does not depend on which engine is running.
    const bool any = std::filesystem::exists(folder + "st.sdb") || std::filesystem::exists(folder + "st.idx");
    EXPECT_EQ(any, c.files);
    if (c.result) {
      EXPECT_EQ(PutText(s, "k", "v"), 1);
      EXPECT_EQ(Text(s, "k"), "v");
    } else {
      EXPECT_EQ(PutText(s, "k", "v"), 0);  // a failed open leaves it closed
    }
    s->Release();
  }
  // A memory limit of -1 is a cache of 20480 entries.
  auto* s = static_cast<CVDataStorage*>(NewStore(GetParam()));
  ASSERT_EQ(s->Open(folder.c_str(), "neg", "fifo", -1, 0, 0), 1);
  // The two engines expose their memory cache through different accessors, hence the cast to
  // CVDataStorage above.
  CGridDataCache* cache = IsFile() ? s->GridCache() : s->MemoryCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->GetCapacity(), 20480);
  s->Release();
}

TEST_P(DataStorageTest, KeysAreUsedAsTheCallerGivesThem) {
  // A memory limit of 0 keeps the cache out of the way, so the keys are tested against the
  // persistent part.
  OpenStore(0);
  const std::string long31(31, 'k');
  const std::string long32(32, 'a');
  // Quotes, semicolons and a comment sign would break a statement pasted together as text; the key
  // must be handled purely as data. At 24 units it is short enough to be stored unchanged.
  const CVString quoted("it's'; DROP TABLE st; --");
  for (const CVString& key : {CVString(long31.c_str()), CVString(long32.c_str()), quoted}) {
    SCOPED_TRACE(Utf8(key));
    EXPECT_EQ(PutText(store, key, "value"), 1);
    EXPECT_EQ(store->Exists(key), 1);
    EXPECT_EQ(Text(store, key), "value");
  }
  CVArray<CVString> keys;
  ASSERT_EQ(store->GetAllKeys(keys), 1);
  // 32 units and more: the 32 hexadecimal digits of the MD5 of the key's
  // UTF-16 bytes, two to a unit.
  const char* digest = "66c5f525d310e8f85d2363681ce10308";
  // Sixteen units and a closing zero. The first digit of a pair goes into the low byte: the second
  // pair, c and 5, gives 0x63 | 0x35 << 8 = 0x3563.
  unsigned short packed[17] = {};
  for (int i = 0; i < 16; ++i) packed[i] = static_cast<unsigned short>(digest[2 * i] | digest[2 * i + 1] << 8);
  bool foundPacked = false, foundLong = false, found31 = false;
  // The list is searched as a whole, so the test does not depend on the order of the keys. It
  // returns stored keys, which is why a long key cannot be read back in its own spelling.
  for (int i = 0; i < keys.GetSize(); ++i) {
    foundPacked |= keys[i] == CVString(packed);
    foundLong |= Utf8(keys[i]) == long32;
    found31 |= Utf8(keys[i]) == long31;
  }
  EXPECT_TRUE(foundPacked);
  EXPECT_FALSE(foundLong);
  EXPECT_TRUE(found31);  // 31 units are stored as they are
  CVString normal;
  ASSERT_TRUE(CVDataStorage::NormalizeKey(long32.c_str(), normal));
  // 32 digits at two to a unit make 16 units.
  EXPECT_EQ(normal.GetLength(), 16);
  EXPECT_FALSE(CVDataStorage::NormalizeKey("", normal));
  // Callers go on using the original key; the store shortens it again for every call. A second
  // Remove finds nothing and returns 0.
  for (const CVString& key : {CVString(long31.c_str()), CVString(long32.c_str()), quoted}) {
    EXPECT_EQ(store->Remove(key), 1);
    EXPECT_EQ(store->Exists(key), 0);
    EXPECT_EQ(store->Remove(key), 0);
  }
  EXPECT_EQ(store->GetCount(), 0);
  // An empty key, a null value and a length of 0 are refused.
  EXPECT_EQ(PutText(store, "", "v"), 0);
  EXPECT_EQ(store->Put("k", nullptr, 1), 0);
  EXPECT_EQ(store->Put("k", "v", 0), 0);
}

TEST_P(DataStorageTest, PutKeepsUpdateReplacesRemoveDeletesEveryRow) {
  // The cache is off because Update leaves a memory copy alone in the sqlite engine, and the read
  // after it would still give old.
  OpenStore(0);
  ASSERT_EQ(PutText(store, "k", "old"), 1);
  // The result is left unchecked; what counts is that a read still gives the first value. The
  // sqlite engine adds a second row here, so the Remove below must delete both for the count to
  // reach 0.
  PutText(store, "k", "new");
  EXPECT_EQ(Text(store, "k"), "old");
  EXPECT_EQ(store->Update("k", "upd", 3), 1);
  EXPECT_EQ(Text(store, "k"), "upd");
  EXPECT_EQ(store->Remove("k"), 1);
  EXPECT_EQ(store->Exists("k"), 0);
  EXPECT_EQ(Text(store, "k"), "<none>");
  EXPECT_EQ(store->GetCount(), 0);
}

TEST_P(DataStorageTest, TypedValuesAndShortValues) {
  OpenStore();
  EXPECT_EQ(store->PutInt("i", -5), 1);
  // 4000000000 does not fit a signed 32-bit integer, and the next value needs more than 32 bits,
  // so a store through a narrower type would show. 1.5 and 2.25 are exact in binary, which allows
  // EXPECT_EQ on them.
  EXPECT_EQ(store->PutUInt("u", 4000000000u), 1);
  EXPECT_EQ(store->PutInt64("l", -(int64_t(1) << 40)), 1);
  EXPECT_EQ(store->PutShort("s", -7), 1);
  EXPECT_EQ(store->PutFloat("f", 1.5f), 1);
  EXPECT_EQ(store->PutDouble("d", 2.25), 1);
  EXPECT_EQ(store->PutString("t", CVString("text")), 1);
  // An empty text has no bytes to store and is refused like a length of 0.
  EXPECT_EQ(store->PutString("e", CVString("")), 0);
  int32_t i = 0;
  uint32_t u = 0;
  int64_t l = 0;
  int16_t sh = 0;
  float f = 0;
  double d = 0;
  CVString t;
  EXPECT_EQ(store->GetInt("i", &i), 1);
  EXPECT_EQ(store->GetUInt("u", &u), 1);
  EXPECT_EQ(store->GetInt64("l", &l), 1);
  EXPECT_EQ(store->GetShort("s", &sh), 1);
  EXPECT_EQ(store->GetFloat("f", &f), 1);
  EXPECT_EQ(store->GetDouble("d", &d), 1);
  EXPECT_EQ(store->GetString("t", t), 1);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(l, -(int64_t(1) << 40));
  EXPECT_EQ(sh, -7);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(Utf8(t), "text");
  // Reading a wider type than stored fails and leaves the result alone.
  int64_t wide = 99;
  double wideD = 9.5;
  int32_t narrow = 77;
  CVString one("keep");
  // i holds 4 bytes and an int64 needs 8; f and s fall short of their targets in the same way.
  EXPECT_EQ(store->GetInt64("i", &wide), 0);
  EXPECT_EQ(store->GetDouble("f", &wideD), 0);
  EXPECT_EQ(store->GetInt("s", &narrow), 0);
  // One byte is not a whole two-byte character unit, so it cannot be read as a string.
  ASSERT_EQ(PutText(store, "odd", "x"), 1);
  EXPECT_EQ(store->GetString("odd", one), 0);
  EXPECT_EQ(wide, 99);
  EXPECT_EQ(wideD, 9.5);
  EXPECT_EQ(narrow, 77);
  EXPECT_EQ(Utf8(one), "keep");
  // A narrower read takes the first bytes.
  EXPECT_EQ(store->GetShort("i", &sh), 1);
  // sh still held -7 from above, so -5 proves that the read wrote it. The low half of a small
  // negative integer is the same number in 16 bits, given little-endian storage.
  EXPECT_EQ(sh, -5);
  EXPECT_EQ(store->GetInt("missing", &narrow), 0);
}

TEST_P(DataStorageTest, KeyPagesAndKeyLists) {
  OpenStore(0);
  // Written in this order, so ascending pages start with the key stored first.
  for (const char* k : {"k1", "k2", "k3", "k4"}) ASSERT_EQ(PutText(store, k, k), 1);
  const struct {
    bool ascending;
    int offset, count;
    std::vector<std::string> keys;
  } cases[] = {
      {false, 0, 2, {"k4", "k3"}}, {true, 0, 2, {"k1", "k2"}}, {false, 1, 2, {"k3", "k2"}},
      {true, 1, 2, {"k2", "k3"}},  {true, 3, 5, {"k4"}},       {false, 4, 2, {}},
      {true, 9, 2, {}},            {false, 0, 9, {"k4", "k3", "k2", "k1"}},
  };
  // An offset skips keys from the chosen end, and a count reaching past the last key is cut:
  // offset 3 and count 5 over four keys give only k4. An offset of 4 or more gives an empty page,
  // and the result equals the number of keys returned.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ascending) + " " + std::to_string(c.offset) + " " + std::to_string(c.count));
    CVArray<CVString> out;
    const int n = c.ascending ? store->GetKeysAscending(out, c.offset, c.count)
                              : store->GetKeysDescending(out, c.offset, c.count);
    EXPECT_EQ(Keys(out), c.keys);
    EXPECT_EQ(n, static_cast<int>(c.keys.size()));
  }
  CVArray<CVString> full;
  // GetAllKeys wants an empty array; with an entry already in it the call returns 0 and leaves the
  // array as it was.
  full.Add(CVString("x"));
  EXPECT_EQ(store->GetAllKeys(full), 0);
  EXPECT_EQ(Keys(full), std::vector<std::string>{"x"});
  EXPECT_EQ(store->GetCount(), 4);
  // Clear empties the store but keeps it open, as the write below shows.
  EXPECT_EQ(store->Clear(), 1);
  EXPECT_EQ(store->GetCount(), 0);
  EXPECT_EQ(PutText(store, "after", "clear"), 1);
  EXPECT_EQ(Text(store, "after"), "clear");
}

TEST_P(DataStorageTest, DataOutlivesTheStore) {
  OpenStore();
  ASSERT_EQ(PutText(store, "kept", std::string(5000, 'q')), 1);
  ASSERT_EQ(store->PutInt("n", 42), 1);
  store->Release();
  // Cleared so that OpenStore does not release the old store a second time.
  store = nullptr;
  if (IsFile()) {
    EXPECT_EQ(Le32(ReadAll(folder + "st.idx"), 4), 1010u);
  }
  OpenStore();
  EXPECT_EQ(Text(store, "kept"), std::string(5000, 'q'));
  int32_t n = 0;
  EXPECT_EQ(store->GetInt("n", &n), 1);
  EXPECT_EQ(n, 42);
  EXPECT_GT(store->GetFileSize(), 0);
  // Reopen opens again on the remembered parameters.
  EXPECT_EQ(store->Close(), 1);
  // A closed store misses on reads, even for a key that was just found.
  EXPECT_EQ(Text(store, "kept"), "<none>");
  EXPECT_EQ(store->Reopen(), 1);
  EXPECT_EQ(store->GetInt("n", &n), 1);
  EXPECT_EQ(store->RemoveFiles(), 1);
  // The file engine is closed now; the sqlite engine's memory cache still
  // takes writes while its table is gone.
  EXPECT_EQ(PutText(store, "k", "v"), IsFile() ? 0 : 1);
  // Works after RemoveFiles too, but starts empty: neither the old data nor a copy in memory comes
  // back.
  EXPECT_EQ(store->Reopen(), 1);
  EXPECT_EQ(Text(store, "kept"), "<none>");
  EXPECT_EQ(PutText(store, "k", "v"), 1);
}

// Runs each TEST_P above once per engine.
INSTANTIATE_TEST_SUITE_P(Engines, DataStorageTest, ::testing::ValuesIn(kEngines));

// The sqlite engine on its own: transactions seen from a second connection,
// the table dropped by RemoveFiles, columns.
class SqliteStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testsupport::FreshDir("sqlite") + "/";
    store = NewStore("sqlite");
    // With a memory limit of 0 reads go to the table, which the commit tests depend on.
    ASSERT_EQ(store->OpenTable(folder.c_str(), "db", "tbl", "fifo", 0, 10, 10), 1);
  }
  void TearDown() override {
    if (store) store->Release();
  }
  // Rows of the table as a second connection sees them.
  int CommittedRows() {
    // A separate connection sees only committed rows, while the store's own GetCount includes
    // pending ones. The result stays -1 if the query cannot run.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((folder + "db.sdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, "select count(*) from tbl", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      rows = sqlite3_column_int(st, 0);
    }
    // The statement must be finalized before the close, which would otherwise fail; finalizing a
    // null statement does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }
  std::string folder;
  IVDataStorageInterface* store = nullptr;
};

TEST_F(SqliteStorageTest, FortyOnePutsThenAGetCommits) {
  for (int i = 0; i < 41; ++i) ASSERT_EQ(store->PutInt(("k" + std::to_string(i)).c_str(), i), 1);
  EXPECT_EQ(static_cast<CVDataStorage*>(store)->PendingWrites(), 41);
  EXPECT_EQ(CommittedRows(), 0);
  EXPECT_EQ(Text(store, "missing"), "<none>");  // no row read: no commit
  EXPECT_EQ(CommittedRows(), 0);
  int32_t v = 0;
  // A read that finds a row commits the whole backlog, so all 41 writes become visible and the
  // pending count returns to 0.
  EXPECT_EQ(store->GetInt("k3", &v), 1);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(CommittedRows(), 41);
  EXPECT_EQ(static_cast<CVDataStorage*>(store)->PendingWrites(), 0);
}

TEST_F(SqliteStorageTest, CloseCommitsAndDuplicateRowsAllGo) {
  ASSERT_EQ(PutText(store, "dup", "a"), 1);
  ASSERT_EQ(PutText(store, "dup", "b"), 1);
  ASSERT_EQ(PutText(store, "other", "c"), 1);
  EXPECT_EQ(store->GetCount(), 3);  // the key column is not unique
  // Of two rows with the same key, a read gives the one stored first.
  EXPECT_EQ(Text(store, "dup"), "a");
  EXPECT_EQ(store->Remove("dup"), 1);
  EXPECT_EQ(store->GetCount(), 1);
  // The read of dup did not commit: with so few writes pending, unlike the 41 in the test before,
  // the transaction stays open. The three writes and the removal reach the file only through
  // Close, leaving one row.
  EXPECT_EQ(CommittedRows(), 0);
  EXPECT_EQ(store->Close(), 1);
  EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(SqliteStorageTest, RemoveFilesDropsTheTableUntilReopened) {
  ASSERT_EQ(PutText(store, "k", "v"), 1);
  EXPECT_EQ(store->HasColumn("value"), 1);
  EXPECT_EQ(store->HasColumn("nope"), 0);
  EXPECT_EQ(store->HasColumn(""), 0);
  EXPECT_EQ(store->RemoveFiles(), 1);
  // Only the table goes; the database file stays in place.
  EXPECT_TRUE(std::filesystem::exists(folder + "db.sdb"));
  // There is no memory cache in this fixture to take the write, so it fails until OpenTable makes
  // the table again.
  EXPECT_EQ(PutText(store, "k", "v"), 0);
  EXPECT_EQ(store->Exists("k"), 0);
  EXPECT_EQ(store->Commit(), 1);
  ASSERT_EQ(store->OpenTable(folder.c_str(), "db", "tbl", "fifo", 0, 10, 10), 1);
  EXPECT_EQ(PutText(store, "k", "v"), 1);
  EXPECT_EQ(Text(store, "k"), "v");
}

TEST_F(SqliteStorageTest, MemoryCacheInFront) {
  // Opens the store from SetUp again, this time with room for 4 entries in memory.
  ASSERT_EQ(store->OpenTable(folder.c_str(), "db", "tbl", "fifo", 4, 10, 10), 1);
  ASSERT_EQ(PutText(store, "k", "v"), 1);
  ASSERT_EQ(store->Update("k", "w", 1), 1);
  // Update leaves the memory copy alone.
  EXPECT_EQ(Text(store, "k"), "v");
  CVArray<CVString> keys;
  EXPECT_EQ(store->GetAllKeys(keys), 1);
  // The key is held both in memory and in the table but is listed once.
  EXPECT_EQ(Keys(keys), std::vector<std::string>{"k"});
  store->Release();
  // A new store starts with an empty cache, so the read goes to the table and finds w. It also
  // shows that the release wrote out the pending update.
  store = NewStore("sqlite");
  ASSERT_EQ(store->OpenTable(folder.c_str(), "db", "tbl", "fifo", 4, 10, 10), 1);
  EXPECT_EQ(Text(store, "k"), "w");
}

TEST(DataStorageComponentTest, CreateAndQuery) {
  // A bogus address that is never followed: only a successful creation replaces it before out is
  // used.
  IVInterface* out = reinterpret_cast<IVInterface*>(1);
  EXPECT_EQ(CVDataStorage::CreateInstance("other", &out), VI_E_NOTIMPL);
  EXPECT_EQ(CVDataStorage::CreateInstance(kDataStorageFileInterface, nullptr), VI_E_NOTIMPL);
  ASSERT_EQ(CVDataStorage::CreateInstance(kDataStorageFileInterface, &out), VI_S_OK);
  IVInterface* again = nullptr;
  // A store made under the file name also answers to the sqlite interface. Creation counts 1, this
  // query 2 and AddRef 3; the failed query adds nothing, and both pointers share the count down to
  // 0.
  EXPECT_EQ(out->QueryInterface(kDataStorageSqliteInterface, &again), VI_S_OK);
  EXPECT_EQ(out->QueryInterface("other", &again), VI_E_NOTIMPL);
  EXPECT_EQ(out->AddRef(), 3);
  EXPECT_EQ(out->Release(), 2);
  EXPECT_EQ(again->Release(), 1);
  EXPECT_EQ(out->Release(), 0);
  // Lives on the stack, so it is not released. SetEngine refuses an unknown name with 0 and leaves
  // the object without an engine.
  CVDataStorage s;
  EXPECT_EQ(s.SetEngine("memory"), 0);
  EXPECT_EQ(s.Open("", "n", "fifo", 5, 0, 0), 0);  // no engine
}

}  // namespace data_storage_test
