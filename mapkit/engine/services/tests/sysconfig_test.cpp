/*
 * Tests the settings store and the older configuration record that writes into it. The fixture
 * obtains the store through the component registry and gives it an empty folder; a test calls
 * Init, writes values and reads them back by key, or opens the database file itself to see the
 * order of the rows. Init can also import an old configuration file, binary or JSON, which is
 * deleted afterwards. The second half attaches a record to the same store: its setters reach the
 * store, while its getters answer from a JSON document.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/engine/services/tests/storage_test_util.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/support/test_support.h"

// A namespace of its own: the test sources share unity batches.
namespace sysconfig_test {

using namespace _zenmo_framework;
using namespace storagetest;
using _zenmo_vi::CVMem;

const CVString kBeijing(_zenmo_vi::VStr16(u"北京"));

// The store is one object for the whole process, so each test must give back its reference in
// TearDown; otherwise the next one would start with a store that is already initialized.
class SysConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zenmo_vi::CVCMMap::InitTables();
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(kSysConfigLibName, CVSysConfig::CreateInstance), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kSysConfigLibName, kSysConfigInterface, &out), VI_S_OK);
    config = static_cast<IVSysConfigInterface*>(out);
    // The closing slash matters, since file names are appended directly.
    folder = testsupport::FreshDir("sysconfig") + "/";
    old = folder + "old.cfg";
  }
  void TearDown() override {
    if (config) config->Release();
  }
  // The database ends up as "cfg.sdb" in the folder. An empty old path means that there is nothing
  // to import.
  int Init(const std::string& oldPath = "") {
    return config->Init(folder.c_str(), "cfg", "fifo", 0, 100, 100, oldPath.c_str());
  }
  // Expects the key to exist; tests for an absent key call GetInt themselves. The odd start value
  // makes an output that was not written stand out.
  int Int(const char* key) {
    int32_t v = -12345;
    EXPECT_EQ(config->GetInt(key, &v), 1) << key;
    return v;
  }
  float Float(const char* key) {
    float v = -1;
    EXPECT_EQ(config->GetFloat(key, &v), 1) << key;
    return v;
  }
  std::string Text(const char* key) {
    CVString v;
    EXPECT_EQ(config->GetString(key, v), 1) << key;
    return Utf8(v);
  }
  // The keys of the settings table in the order they were last written.
  std::vector<std::string> KeysInWriteOrder() {
    // The query below uses a second connection, which sees committed rows only.
    config->Commit();
    sqlite3* db = nullptr;
    std::vector<std::string> keys;
    EXPECT_EQ(sqlite3_open_v2((folder + "cfg.sdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "select key from cfg order by id", -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    // Also correct after a failed prepare: finalizing a null statement does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return keys;
  }
  void WriteOld(const std::string& bytes) { WriteAll(old, std::vector<unsigned char>(bytes.begin(), bytes.end())); }

  IVSysConfigInterface* config = nullptr;
  std::string folder, old;
};

// Getters that fail must leave their outputs as they were, which the preset 7 and "keep" show. An
// Init refused for an empty folder or for the mode "lru" leaves the store in the same unusable
// state, so the last SetInt still gives 0.
TEST_F(SysConfigTest, EverythingAnswersZeroBeforeInit) {
  int32_t i = 7;
  float f = 1;
  CVString s("keep");
  void* p = nullptr;
  int n = 0;
  EXPECT_EQ(config->SetInt("a", 1), 0);
  EXPECT_EQ(config->SetString("a", CVString("x")), 0);
  EXPECT_EQ(config->SetData("a", "x", 1), 0);
  EXPECT_EQ(config->GetInt("a", &i), 0);
  EXPECT_EQ(config->GetFloat("a", &f), 0);
  EXPECT_EQ(config->GetString("a", s), 0);
  EXPECT_EQ(config->GetData("a", &p, &n), 0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(Utf8(s), "keep");
  EXPECT_EQ(config->Init("", "cfg", "fifo", 0, 100, 100, ""), 0);
  EXPECT_EQ(config->Init(folder.c_str(), "cfg", "lru", 0, 100, 100, ""), 0);
  EXPECT_EQ(config->SetInt("a", 1), 0);
}

TEST_F(SysConfigTest, DefaultsAndLastSetWins) {
  // The "month" default comes from the clock, so the time is fixed to get 6.
  testsupport::VirtualTime time(1718452800000LL);  // 2024-06-15 12:00 UTC
  ASSERT_EQ(Init(), 1);
  ASSERT_EQ(config->LoadDefaults(), 1);
  const struct {
    const char* key;
    int value;
  } ints[] = {{"locationType", 2}, {"comNum", 1},      {"bund", 4800},       {"cityid", 131},     {"flaxsend", 0},
              {"flaxrecv", 0},     {"flaxsave", 0},    {"flaxnowifi", 0},    {"month", 6},        {"firststart", 1},
              {"appupdate", 0},    {"drivestytle", 3}, {"trafficopen", 0},   {"flsopen", 1},      {"favopen", 1},
              {"hotkeyopen", 0},   {"hotkeypos", 0},   {"hotkeyclspos", 0},  {"olmapsdcard", 1},  {"albright", 0},
              {"netiapid", -1}};
  for (const auto& c : ints) EXPECT_EQ(Int(c.key), c.value) << c.key;
  void* p = nullptr;
  int n = 0;
  // The buffer is allocated by the call and has to be freed here with CVMem. The same entry was
  // read as a 32-bit 6 in the loop above.
  ASSERT_EQ(config->GetData("month", &p, &n), 1);
  EXPECT_EQ(n, 8);  // a 64-bit value
  CVMem::Deallocate(p);
  CVString city;
  ASSERT_EQ(config->GetString("cityname", city), 1);
  EXPECT_TRUE(city == kBeijing);

  // A second set replaces the value together with its type; the count at the end confirms that a
  // single row remains.
  EXPECT_EQ(config->SetInt("twice", 1), 1);
  EXPECT_EQ(config->SetFloat("twice", 2.5f), 1);
  EXPECT_EQ(Float("twice"), 2.5f);
  // Larger than 2147483647, so a detour through a signed value would show.
  EXPECT_EQ(config->SetUInt("u", 4000000000u), 1);
  uint32_t u = 0;
  EXPECT_EQ(config->GetUInt("u", &u), 1);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(config->SetShort("s", -3), 1);
  int16_t sh = 0;
  EXPECT_EQ(config->GetShort("s", &sh), 1);
  EXPECT_EQ(sh, -3);
  EXPECT_EQ(config->SetDouble("d", 0.125), 1);
  double d = 0;
  EXPECT_EQ(config->GetDouble("d", &d), 1);
  // 0.125 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(d, 0.125);
  const std::vector<std::string> keys = KeysInWriteOrder();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "twice"), 1);
}

// The 316-byte file: a 64-byte header with 1010 at offset 8, then the body.
std::string BinaryOld() {
  std::string file(316, '\0');
  // Offsets are counted from the start of the body, which is 316 - 64 = 252 bytes long.
  auto put = [&](int at, int32_t v) { std::memcpy(&file[64 + at], &v, 4); };
  // 1010 is 0x3F2, stored low byte first as F2 03.
  file[8] = static_cast<char>(1010 & 0xFF);
  file[9] = static_cast<char>(1010 >> 8);
  // Each number is 100 plus its own offset, so an expected value names its place: 160 for "month"
  // means offset 60.
  for (int at = 0; at < 72; at += 4) put(at, 100 + at);  // 100, 104, ...
  // Fills offsets 72 to 91 completely. The reader has to stop after 20 bytes, because the next
  // field follows at once.
  std::memcpy(&file[64 + 72], "12345678901234567890", 20);  // no zero byte
  for (int at = 92; at < 152; at += 4) put(at, 100 + at);
  // Two bytes for each character in the GB encoding, so the import has to convert the name. The
  // zero bytes behind it end the text.
  std::memcpy(&file[64 + 152], "\xC9\xCF\xBA\xA3", 4);  // 上海
  return file;
}

TEST_F(SysConfigTest, BinaryOldConfigurationIsImportedFieldByFieldAndDeleted) {
  WriteOld(BinaryOld());
  ASSERT_EQ(Init(old), 1);
  EXPECT_FALSE(std::filesystem::exists(old));
  // Take 100 off a value to get its offset in the body: "bund" 108 is at 8, "comvermax" 192 at 92.
  // "firststart" does not follow this pattern; it is 0 after a JSON import as well.
  const struct {
    const char* key;
    int value;
  } ints[] = {{"locationType", 100}, {"comNum", 104},      {"bund", 108},       {"x", 112},
              {"y", 116},            {"level", 120},       {"rotation", 124},   {"overlook", 128},
              {"mapmode", 136},      {"cityid", 140},      {"flaxsend", 144},   {"month", 160},
              {"firststart", 0},     {"appupdate", 168},   {"comvermax", 192},  {"albright", 228},
              {"exitstatus", 240}};
  for (const auto& c : ints) EXPECT_EQ(Int(c.key), c.value) << c.key;
  EXPECT_EQ(Text("verno"), "12345678901234567890");
  EXPECT_EQ(Text("cityname"), "上海");
  int32_t v = 0;
  EXPECT_EQ(config->GetInt("floataccuracy", &v), 0);  // not imported
  // "level" is written again after "cityname", then the three view fields.
  const std::vector<std::string> expected = {
      "locationType", "comNum",     "bund",      "x",           "y",          "cityid",   "flaxsend",
      "flaxrecv",     "flaxsave",   "flaxnowifi", "month",      "appupdate",  "verno",    "comvermax",
      "comvermid",    "comvermin",  "trafficopen", "flsopen",   "favopen",    "hotkeyopen", "hotkeypos",
      "hotkeyclspos", "albright",   "exitstatus", "cityname",   "level",      "rotation", "overlook",
      "mapmode",      "firststart"};
  // Comparing the whole list also shows that no further key was written.
  EXPECT_EQ(KeysInWriteOrder(), expected);
}

// The binary form needs exactly 316 bytes; with one more, a correct header no longer helps. In
// each case Init succeeds, the file is removed and the table stays empty.
TEST_F(SysConfigTest, OldConfigurationThatIsNoneIsDeletedAndWritesNothing) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"317 bytes with the binary header", BinaryOld() + "x"},
      {"not JSON", "{\"level\":"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOld(c.bytes);
    // Init is called again on the same store, so nothing written in one round may be left for the
    // next.
    ASSERT_EQ(Init(old), 1);
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(KeysInWriteOrder().empty());
  }
  // A file that is not there is left alone, and Init still succeeds.
  EXPECT_EQ(Init(folder + "missing.cfg"), 1);
}

TEST_F(SysConfigTest, JsonOldConfiguration) {
  // The view fields are integers scaled by "floataccuracy": 1550 / 100 gives 15.5 and 45 / 100
  // gives 0.45. The upper-case "CENTER" checks that names are matched without regard to case.
  WriteOld(R"({"floataccuracy":100,"level":1550,"rotation":45,"CENTER":{"x":7,"y":-8},"verno":"1.2.3",)"
           R"("flaxsend":-1,"bund":1e300,"cityname":"\u4e0a","mapmode":"text"})");
  ASSERT_EQ(Init(old), 1);
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_EQ(Float("level"), 15.5f);
  EXPECT_EQ(Float("rotation"), 0.45f);
  EXPECT_EQ(Float("overlook"), 0.0f);
  EXPECT_EQ(Int("floataccuracy"), 100);
  EXPECT_EQ(Int("x"), 7);
  EXPECT_EQ(Int("y"), -8);
  EXPECT_EQ(Text("verno"), "1.2.3");
  EXPECT_EQ(Int("bund"), 2147483647);  // held within range
  // -1 keeps its 32 bits, so the unsigned getter sees 4294967295.
  uint32_t sent = 0;
  EXPECT_EQ(config->GetUInt("flaxsend", &sent), 1);
  EXPECT_EQ(sent, 0xFFFFFFFFu);
  EXPECT_EQ(Int("mapmode"), 0);  // not a number: the default
  // This key and the three below are not in the document; the import supplies their values itself,
  // unlike "tutorial" at the end.
  EXPECT_EQ(Int("firststart"), 0);
  EXPECT_EQ(Int("salepush"), 1);
  EXPECT_EQ(Int("mapitsroute"), 1);
  EXPECT_EQ(Int("favopen"), 1);
  int32_t v = 0;
  EXPECT_EQ(config->GetInt("tutorial", &v), 0);  // absent: nothing written
}

TEST_F(SysConfigTest, Hand3dFollowsAutomatic3d) {
  // "hand3d" becomes the opposite of "automatic3d" when that is present. Without it, the
  // document's own "hand3d" counts, or 0 if there is none.
  const struct {
    const char* json;
    int hand3d;
  } cases[] = {{R"({"automatic3d":0})", 1}, {R"({"automatic3d":1})", 0}, {"{}", 0}, {R"({"hand3d":5})", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Rewritten for each round because Init deletes it. The store keeps its rows, so each import
    // must overwrite the value of the round before.
    WriteOld(c.json);
    ASSERT_EQ(Init(old), 1);
    EXPECT_EQ(Int("hand3d"), c.hand3d);
  }
}

TEST_F(SysConfigTest, OneProcessWideInstance) {
  IVInterface* other = nullptr;
  // Hands out the existing object with one more reference, which is why the Release below returns
  // 1: the fixture's own is left.
  ASSERT_EQ(CVSysConfig::CreateInstance(kSysConfigInterface, &other), VI_S_OK);
  EXPECT_EQ(other, config);
  EXPECT_EQ(CVSysConfig::GetInstance(), config);
  EXPECT_EQ(other->Release(), 1);
  IVInterface* wrong = nullptr;
  EXPECT_EQ(CVSysConfig::CreateInstance("other", &wrong), VI_E_NOTIMPL);
  EXPECT_EQ(config->QueryInterface("other", &wrong), VI_E_NOTIMPL);
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(config->SetInt("kept", 3), 1);
  EXPECT_EQ(config->Release(), 0);  // commits
  // Keeps TearDown from releasing a dead object if a check below ends the test early.
  config = nullptr;
  EXPECT_EQ(CVSysConfig::GetInstance(), nullptr);
  IVInterface* out = nullptr;
  ASSERT_EQ(CVSysConfig::CreateInstance(kSysConfigInterface, &out), VI_S_OK);
  config = static_cast<IVSysConfigInterface*>(out);
  // The new object starts uninitialized; opening the same folder brings back the value committed
  // by the last Release.
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(Int("kept"), 3);
}

// The accessors of the old configuration record.
class SysConfigRecordTest : public SysConfigTest {
 protected:
  // The store must be initialized before the record uses it, since the record's setters write
  // there.
  void SetUp() override {
    SysConfigTest::SetUp();
    ASSERT_EQ(Init(), 1);
    record.m_pOwner = static_cast<CVSysConfig*>(config);
    // The path that Save writes to. No old file exists at this point, as Init was called without
    // one.
    record.m_strPath = old.c_str();
  }
  // Replaces the record's current document. The parsed tree is passed on to the record, and the
  // helper keeps no pointer to it.
  void Document(const char* json) { record.SetDocument(_zenmo_vi::cJSON_Parse(json, 0)); }
  CVSysConfigRecord record;
};

TEST_F(SysConfigRecordTest, ExitStatusBits) {
  Document("{}");
  // Bit 5 has the value 32, and the empty document counts as 0.
  EXPECT_EQ(record.SetExitStatusBit(5, true), 1);
  EXPECT_EQ(Int("exitstatus"), 32);
  // 48 is 32 + 16, so bits 5 and 4 are set; clearing bit 4 further down leaves 32.
  Document(R"({"exitstatus":48})");
  EXPECT_EQ(record.GetExitStatusBit(5), 1);
  EXPECT_EQ(record.GetExitStatusBit(6), 0);
  EXPECT_EQ(record.GetExitStatusBit(3), 0);  // no getter
  EXPECT_EQ(record.SetExitStatusBit(4, false), 1);
  EXPECT_EQ(Int("exitstatus"), 32);
}

TEST_F(SysConfigRecordTest, MapStatus) {
  // Stored numbers are divided by "floataccuracy": -1 turns mode 3 into -3, and 0 gives 0 instead
  // of a division. Without the field the divisor is 1000, so 15500 becomes 15.5 and 2000 becomes
  // 2. A missing coordinate gets its own default, even when the other one is given.
  const struct {
    const char* json;
    int x, y;
    float level;
    int mode;
  } cases[] = {
      {R"({"floataccuracy":-1,"mapmode":3})", 11754962, 4638515, -4000.0f, -3},
      {R"({"floataccuracy":0,"mapmode":3})", 11754962, 4638515, 0.0f, 0},
      {R"({"center":{"x":5},"level":15500,"mapmode":2000})", 5, 4638515, 15.5f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Document(c.json);
    int x = 0, y = 0, mode = 0;
    // Rotation starts at 1, so the 0 expected below must have been written by the call.
    float level = 0, rotation = 1, overlook = 1;
    EXPECT_EQ(record.GetMapStatus(&x, &y, &level, &rotation, &overlook, &mode), 1);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(rotation, 0.0f);
    EXPECT_EQ(mode, c.mode);
  }
  Document(R"({"floataccuracy":100})");
  // Writing goes the other way and multiplies by 100: 15.5 is stored as 1550, 0.5 as 50 and mode 3
  // as 300. The coordinates are not scaled.
  EXPECT_EQ(record.SetMapStatus(1, 2, 15.5f, 0.5f, 0.25f, 3), 1);
  EXPECT_EQ(Float("level"), 1550.0f);
  EXPECT_EQ(Float("rotation"), 50.0f);
  EXPECT_EQ(Int("mapmode"), 300);
  int x = 0, y = 0;
  // Outputs that are not wanted may be null.
  record.GetMapStatus(&x, &y, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
}

TEST_F(SysConfigRecordTest, CurrentCityAndCity) {
  // City id 0 counts as no city: the defaults are returned, with id 131 and the three flags set.
  Document(R"({"cityid":0})");
  int id = 0, f0 = 0, f1 = 0, f2 = 0;
  char name[16] = {};
  EXPECT_EQ(record.GetCurrentCity(&id, &f0, &f1, &f2, name, sizeof name), 1);
  EXPECT_EQ(id, 131);
  EXPECT_EQ(f0 + f1 + f2, 3);
  // The name in the buffer is not UTF-16, so it is converted before the comparison.
  EXPECT_TRUE(SysConfigTextFromCp0(name, 16) == kBeijing);

  // 5 is binary 101, so the flags taken from bits 0, 1 and 2 are 1, 0 and 1.
  Document(R"({"cityid":289,"exitstatus":5,"cityname":"abcdef"})");
  EXPECT_EQ(record.GetCurrentCity(&id, &f0, &f1, &f2, name, sizeof name), 1);
  EXPECT_EQ(id, 289);
  EXPECT_EQ(f0, 1);
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 1);
  EXPECT_STREQ(name, "abcdef");
  char small[4] = {};
  // Six characters do not fit into four bytes; the call then returns the length of the name
  // instead of 1.
  EXPECT_EQ(record.GetCurrentCity(&id, &f0, &f1, &f2, small, sizeof small), 6);
  // A city id without a name is an error and gives 0, in contrast to id 0 above.
  Document(R"({"cityid":289})");
  EXPECT_EQ(record.GetCurrentCity(&id, &f0, &f1, &f2, name, sizeof name), 0);

  Document("{}");
  // The first two flags are set, which makes 1 + 2 = 3 in "exitstatus".
  EXPECT_EQ(record.SetCity(75, true, true, false, kBeijing), 1);
  EXPECT_EQ(Int("cityid"), 75);
  EXPECT_EQ(Int("exitstatus"), 3);
  EXPECT_EQ(Text("cityname"), "北京");
  // The call still returns 1 for a name that does not fit; the stored name just stays as it was.
  EXPECT_EQ(record.SetCity(76, false, false, false, CVString(std::string(100, 'a').c_str())), 1);
  EXPECT_EQ(Text("cityname"), "北京");  // 100 bytes is too long
}

TEST_F(SysConfigRecordTest, SaveAndDefaults) {
  Document(R"({ "a" : 1, "b" : [ "x" ] })");
  // The document is written without the spaces it was parsed with.
  ASSERT_EQ(record.Save(), 1);
  const auto saved = ReadAll(old);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), R"({"a":1,"b":["x"]})");
  EXPECT_EQ(record.GetIntValue("A"), 1);  // names without regard to case
  EXPECT_EQ(record.GetIntValue("missing"), 0);
  // The defaults go to the store, while the document itself is emptied and saved as "{}".
  ASSERT_EQ(record.WriteDefaultsAndSave(), 1);
  const auto empty = ReadAll(old);
  EXPECT_EQ(std::string(empty.begin(), empty.end()), "{}");
  // 88 is 64 + 16 + 8, so bits 6, 4 and 3 are set.
  EXPECT_EQ(Int("exitstatus"), 88);
  EXPECT_EQ(Text("verno"), "5.3.0");
  EXPECT_EQ(Text("cityname"), "北京");
  EXPECT_EQ(Int("firststart"), 1);
  // Getters read the document (now empty): their defaults.
  EXPECT_EQ(record.GetFlsOpen(), 1);
  EXPECT_EQ(record.GetLocationType(), 2);
  int number = 0, rate = 0;
  record.GetComNum(&number, &rate);
  EXPECT_EQ(rate, 4800);
  Document(R"({"d":2.5,"t":"text"})");
  EXPECT_EQ(record.GetFloatValue("d"), 2.0f);  // toward zero
  // The 64-bit getter returns the raw bits of the double rather than a rounded number: 2.5 gives
  // 0x4004000000000000, not 2.
  const double bits = 2.5;
  int64_t expect = 0;
  std::memcpy(&expect, &bits, 8);
  EXPECT_EQ(record.GetInt64Value("d"), expect);
  CVString t;
  EXPECT_EQ(record.GetStringValue("t", t), 1);
  EXPECT_EQ(Utf8(t), "text");
  EXPECT_EQ(record.SetCostAlert(), 1);
  EXPECT_EQ(Int("costalert"), 1);
  EXPECT_EQ(record.SetFlax(10, 20), 1);
  uint32_t sent = 0;
  // The second argument of SetFlax is the one stored under this key.
  EXPECT_EQ(config->GetUInt("flaxrecv", &sent), 1);
  EXPECT_EQ(sent, 20u);
}

}  // namespace sysconfig_test
