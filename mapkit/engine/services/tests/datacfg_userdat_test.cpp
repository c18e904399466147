/*
 * Exercises the list of city records kept in DVUserdat.cfg, each record with a local half, a
 * server half and a bounding rectangle. Helpers build records, the exact JSON bytes expected for
 * them, and map packages with a matching digest; the tests put these on disk, run Load, Save or an
 * edit, and compare records, files and return values. Load comes first in a test because it also
 * gives the holder the folder that Save writes to. A second holder often reloads the result, so
 * that what is compared comes from the file and not from memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/datacfg/ZVDCUserdat.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "platform/foundation/codec.h"

using namespace _zenmo_framework;

namespace datacfg_userdat {
namespace {

using cfgfix::Cp0;
using cfgfix::U8;
using cfgfix::W;

// The number keys of one half in the order of the file, as the format fixes.
const char* const kNumberKeys[] = {"i",  "control", "force", "note", "patchs", "spatchs", "l",  "x",
                                   "y",  "v",       "s",     "dt",   "gv",     "gs",      "r",  "u",
                                   "d",  "curs",    "sv",    "ss",   "scurs",  "su"};

// Fields in the same order, set to base+1, base+2, ...
void Fill(CZVDCUserdatElement& e, int base) {
  // This order has to match kNumberKeys, since Fill and ExpectedHalf pair the two tables by index
  // alone. With base 100, m_nNote at index 3 gets 104 and is expected under "note". Distinct
  // values make two swapped keys show up in the byte comparison.
  int* const fields[] = {&e.m_nCityId,         &e.m_nControl,        &e.m_nForce,       &e.m_nNote,
                         &e.m_nMapDownloadSize, &e.m_nSearchDownloadSize, &e.m_nLevel,  &e.m_nX,
                         &e.m_nY,              &e.m_nMapVersion,     &e.m_nMapSize,     &e.m_nDataType,
                         &e.m_nCombinedVersion, &e.m_nCombinedSize,   &e.m_nRatio,       &e.m_nMapUpdate,
                         &e.m_nStatus,         &e.m_nMapDownloaded,  &e.m_nSearchVersion, &e.m_nSearchSize,
                         &e.m_nSearchDownloaded, &e.m_nSearchUpdate};
  // 22 is the length of both tables. A new number key needs an entry in each table, and the new
  // count here and in ExpectedHalf.
  for (int i = 0; i < 22; ++i) *fields[i] = base + i + 1;
}

// Builds one half as the file spells it: the three texts, the optional folder, then the numbers.
// Each entry ends with a comma, so the local half, the server half and the rectangle can simply be
// joined.
std::string ExpectedHalf(char half, const std::string& name, const std::string& pinyin, const std::string& head,
                         int base, const std::string& gdir = "") {
  std::string s = std::string("\"") + half + "n\":\"" + name + "\",\"" + half + "p\":\"" + pinyin + "\",\"" + half +
                  "h\":\"" + head + "\",";
  // The folder key has a fixed "l" prefix because it is written for the local half alone, and it
  // is left out entirely when the folder is empty.
  if (!gdir.empty()) s += "\"lgdir\":\"" + gdir + "\",";
  for (int i = 0; i < 22; ++i) s += std::string("\"") + half + kNumberKeys[i] + "\":" + std::to_string(base + i + 1) + ",";
  return s;
}

// With base -5 the local half gets values tests rely on later: map version 5 (index 9), data type
// 7 (index 11), status 12 (index 16) and search version 14 (index 18). Status 12 is not the
// complete status 4, so such a record reloads without a .dat file beside it.
CZVDCUserdatRecord Sample(int id, const std::string& pinyin) {
  CZVDCUserdatRecord r;
  Fill(r.m_local, -5);
  Fill(r.m_server, 100);
  // Both ids are set after Fill, which would otherwise overwrite them with -4 and 101.
  r.m_local.m_nCityId = id;
  r.m_server.m_nCityId = id;
  r.m_local.m_strName = W("北京");
  r.m_local.m_strPinyin = W(pinyin);
  r.m_local.m_strHead = "bj";
  r.m_server.m_strName = W("北京");
  r.m_server.m_strPinyin = W(pinyin);
  r.m_server.m_strHead = "bj";
  // The constructor takes left, top, right, bottom, and top is the larger y: this one is saved as
  // "bl":1, "bt":4, "br":3, "bb":2.
  r.m_rcBound = CVRect(1, 4, 3, 2);
  return r;
}

std::string Le32(int32_t v) {
  std::string s(4, '\0');
  // Low byte first: 2000 is 0x7D0 and becomes D0 07 00 00. The cast to unsigned keeps the shift
  // well defined for negative values.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// An offline map package: a 256-byte header and a body, digest included.
std::string Package(int id, int version, const CVRect& b, size_t fileSize, int format = 2000) {
  std::string f(fileSize, '\0');
  // i * 131 alone repeats every 256 bytes; the i / 7 term breaks that period, so a digest taken
  // from the wrong offset does not match by chance.
  for (size_t i = 256; i < fileSize; ++i) f[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  auto put = [&](size_t at, int32_t v) { f.replace(at, 4, Le32(v)); };
  put(52, id);
  put(56, format);
  put(60, version);
  // The header holds left, bottom, right, top, which is not the order of the CVRect constructor.
  put(96, b.left);
  put(100, b.bottom);
  put(104, b.right);
  put(108, b.top);
  // The first 32 bytes hold the digest itself and are left out of it. The rest of the header is
  // hashed along with the body.
  const size_t body = fileSize - 32;
  std::string hashed;
  if (body <= 1048576) {
    hashed = f.substr(32);
  } else {
    // Above 1 MiB only three pieces of 204800 bytes count: from offset 32, from the middle of the
    // file and from its end. Bytes between the pieces do not affect the digest.
    hashed = f.substr(32, 204800) + f.substr(fileSize / 2, 204800) + f.substr(fileSize - 204800, 204800);
  }
  // The digest goes in last because it covers the header fields put above. MD5 in hex is 32
  // characters, which fills the gap exactly.
  f.replace(0, 32, plat::foundation::Md5Hex(hashed));
  return f;
}

class UserdatTest : public cfgfix::DataCfgTest {
 protected:
  // Load is given the inner folder vmp/h/, while the list and the packages normally live one level
  // up in vmp/. Tests that write to vmp/h/ itself set up the older layout that Load moves up.
  void SetUp() override {
    cfgfix::DataCfgTest::SetUp();
    ASSERT_TRUE(_zenmo_vi::CVFile::CreateDirectory(W(P("vmp/h/")).GetString()));
    ASSERT_TRUE(_zenmo_vi::CVFile::CreateDirectory(W(P("cfg/")).GetString()));
    vmp = W(P("vmp/h/"));
    cfg = W(P("cfg/"));
  }

  std::string List() const { return cfgfix::Read(P("vmp/DVUserdat.cfg")); }

  // The directory gives a rebuild the name and pinyin for the city id found in a package header.
  // It is written in the same code page as the list.
  void WriteDirectory(const std::string& cities) {
    cfgfix::Write(P("cfg/DVDirectory.cfg"), Cp0(cfgfix::CityList(1, 1, cities)));
  }

  CVString vmp;
  CVString cfg;
  CZVDCUserdat ud;
};

TEST_F(UserdatTest, EmptyListIsFourBytesAndLoadingItRebuildsFromNoPackages) {
  EXPECT_EQ(ud.Save(), 0);  // no folder yet
  // Returns 0 as there are no records, but the folder is remembered, which is why the next Save
  // succeeds where the first one failed.
  EXPECT_EQ(ud.Load(vmp, cfg), 0);  // no list, no package
  EXPECT_EQ(ud.Save(), 1);
  EXPECT_EQ(List(), "[\r\n]");
  EXPECT_EQ(ud.Load(vmp, cfg), 0);  // an empty root rebuilds
  EXPECT_EQ(ud.GetRecords().GetSize(), 0);
  // Both folders are required; an empty one makes Load return 0.
  EXPECT_EQ(ud.Load(CVString(), cfg), 0);
  EXPECT_EQ(ud.Load(vmp, CVString()), 0);
}

TEST_F(UserdatTest, OneRecordIsWrittenByteForByte) {
  ud.Load(vmp, cfg);
  ud.GetRecords().Add(Sample(131, "beijing"));
  ASSERT_EQ(ud.Save(), 1);
  // The four bytes are the name in GBK, as the file stores text in that code page and not in
  // UTF-8. The space before the closing brace is part of the format.
  std::string record = "{" + ExpectedHalf('l', "\xB1\xB1\xBE\xA9", "beijing", "bj", -5) +
                       ExpectedHalf('s', "\xB1\xB1\xBE\xA9", "beijing", "bj", 100) + "\"bl\":1,\"bt\":4,\"br\":3,\"bb\":2 }";
  // The city ids were set apart from the fill.
  auto swap = [&](const std::string& from, const std::string& to) { record.replace(record.find(from), from.size(), to); };
  swap("\"li\":-4,", "\"li\":131,");
  swap("\"si\":101,", "\"si\":131,");
  EXPECT_EQ(List(), "[\r\n" + record + "\r\n]");

  ud.GetRecords().Add(Sample(289, "shanghai"));
  ud.GetRecords()[1].m_local.m_strCombinedFolder = W(P("extra"));
  ASSERT_EQ(ud.Save(), 1);
  const std::string two = List();
  // The first 3 is the length of "[\r\n" and the second that of ",\r\n". The first record must
  // come out unchanged when another one follows it.
  EXPECT_EQ(two.substr(0, 3 + record.size() + 3), "[\r\n" + record + ",\r\n");
  // Pins the place of the folder key: after the local "lh" and before "li".
  EXPECT_NE(two.find("\"lh\":\"bj\",\"lgdir\":\"" + P("extra") + "\",\"li\":289,"), std::string::npos);
  EXPECT_EQ(two.substr(two.size() - 5), " }\r\n]");
}

TEST_F(UserdatTest, RoundTripKeepsAllButTheFieldsTheFileDoesNotCarry) {
  ud.Load(vmp, cfg);
  CZVDCUserdatRecord r = Sample(131, "beijing");
  r.m_local.m_strCombinedFolder = W(P("extra"));
  // Only the local half has a key for this folder, so the value set here must not come back.
  r.m_server.m_strCombinedFolder = "lost";
  r.m_local.m_nSubnote = 7;
  r.m_nSearchFormat = 3;
  ud.GetRecords().Add(r);
  ASSERT_EQ(ud.Save(), 1);
  CZVDCUserdat again;
  ASSERT_EQ(again.Load(vmp, cfg), 1);
  ASSERT_EQ(again.GetRecords().GetSize(), 1);
  const CZVDCUserdatRecord& b = again.GetRecords()[0];
  // Lost: the server's downloaded counts and search update flag, its
  // combined folder, the subnotes and the search file format.
  CZVDCUserdatRecord want = r;
  // Save does write these three, as the byte for byte test expects "scurs":118 for the first of
  // them, but Load leaves them at 0. Code that needs them after a restart cannot take them from
  // the list.
  want.m_server.m_nMapDownloaded = 0;
  want.m_server.m_nSearchDownloaded = 0;
  want.m_server.m_nSearchUpdate = 0;
  want.m_server.m_strCombinedFolder.Empty();
  want.m_local.m_nSubnote = 0;
  want.m_nSearchFormat = 0;
  // Compares field by field, so a field added to the element must be added here too, or its loss
  // on reload would go unnoticed.
  auto same = [](const CZVDCUserdatElement& x, const CZVDCUserdatElement& y) {
    return x.m_nCityId == y.m_nCityId && x.m_nControl == y.m_nControl && x.m_nForce == y.m_nForce &&
           x.m_nNote == y.m_nNote && x.m_nSubnote == y.m_nSubnote && x.m_strName == y.m_strName &&
           x.m_strPinyin == y.m_strPinyin && x.m_strHead == y.m_strHead && x.m_nLevel == y.m_nLevel &&
           x.m_nX == y.m_nX && x.m_nY == y.m_nY && x.m_nMapVersion == y.m_nMapVersion &&
           x.m_nMapSize == y.m_nMapSize && x.m_nMapDownloadSize == y.m_nMapDownloadSize &&
           x.m_nMapDownloaded == y.m_nMapDownloaded && x.m_nRatio == y.m_nRatio && x.m_nMapUpdate == y.m_nMapUpdate &&
           x.m_nStatus == y.m_nStatus && x.m_nDataType == y.m_nDataType &&
           x.m_nCombinedVersion == y.m_nCombinedVersion && x.m_nCombinedSize == y.m_nCombinedSize &&
           x.m_strCombinedFolder == y.m_strCombinedFolder && x.m_nSearchVersion == y.m_nSearchVersion &&
           x.m_nSearchSize == y.m_nSearchSize && x.m_nSearchDownloadSize == y.m_nSearchDownloadSize &&
           x.m_nSearchDownloaded == y.m_nSearchDownloaded && x.m_nSearchUpdate == y.m_nSearchUpdate;
  };
  EXPECT_TRUE(same(b.m_local, want.m_local));
  EXPECT_TRUE(same(b.m_server, want.m_server));
  EXPECT_TRUE(b.m_rcBound == want.m_rcBound);
  EXPECT_EQ(b.m_nFormat, 2000);
  EXPECT_EQ(b.m_nSearchFormat, 0);
}

// Builds one item with little more than the keys a record needs; keys such as "lnote" and "lgv"
// are absent and optional. drop is the full key with its half letter, such as "ld". The pinyin is
// pasted in raw, so a backslash in it must already be escaped for JSON.
std::string RecordJson(const std::string& drop, const std::string& pinyin = "beijing", int status = 2) {
  std::string s = "{";
  auto add = [&](const std::string& k, const std::string& v) {
    if (k == drop) return;
    // The string starts as "{", so a length above 1 means an entry is already there and a comma is
    // needed. This stays right when the first key is the dropped one.
    if (s.size() > 1) s += ",";
    s += "\"" + k + "\":" + v;
  };
  for (char h : {'l', 's'}) {
    const std::string p(1, h);
    add(p + "i", "131");
    add(p + "n", "\"北京\"");
    add(p + "p", "\"" + pinyin + "\"");
    add(p + "h", "\"bj\"");
    for (const char* k : {"l", "x", "y", "v", "s", "r", "u"}) add(p + k, "1");
    add(p + "d", std::to_string(status));
  }
  for (const char* k : {"bl", "bt", "br", "bb"}) add(k, "0");
  return s + "}";
}

TEST_F(UserdatTest, RequiredKeysPlainPinyinsAndCompletePackagesDecideWhatLoads) {
  const std::string records[] = {
      RecordJson("ld"),                     // loads with status -1
      RecordJson("sd"),                     // skipped
      RecordJson("", "../../etc", 2),       // not a plain file name: skipped
      RecordJson("", "a\\\\b", 2),          // a backslash: skipped
      RecordJson("", "..", 2),              // skipped
      RecordJson("", "shanghai", 4),        // complete without shanghai.dat: dropped
      RecordJson("", "tianjin", 4),         // complete with tianjin.dat
  };
  std::string list = "[";
  for (const std::string& r : records) list += (list.size() > 1 ? "," : "") + r;
  cfgfix::Write(P("vmp/DVUserdat.cfg"), Cp0(list + "]"));
  cfgfix::Write(P("vmp/tianjin.dat"), "x");
  ASSERT_EQ(ud.Load(vmp, cfg), 1);
  // Seven items go in and two stay: the one without "ld" and tianjin, whose .dat file exists. They
  // keep the order of the list.
  ASSERT_EQ(ud.GetRecords().GetSize(), 2);
  EXPECT_EQ(ud.GetRecords()[0].m_local.m_nStatus, -1);
  EXPECT_EQ(U8(ud.GetRecords()[0].m_local.m_strName), "北京");
  EXPECT_EQ(U8(ud.GetRecords()[1].m_local.m_strPinyin), "tianjin");
  // Saved at once without the dropped ones.
  const std::string saved = List();
  // Load writes the shortened list back by itself; the test makes no call to Save.
  EXPECT_EQ(saved.find("shanghai"), std::string::npos);
  EXPECT_EQ(saved.find("etc"), std::string::npos);
  EXPECT_NE(saved.find("tianjin"), std::string::npos);
}

// A list none of whose items loads (a fuzzer's: "ll" misspelt) is no list:
// the packages on disk make it at once, as they would at the next start
// from the empty list a save would leave.
TEST_F(UserdatTest, AListOfNoReadableRecordLoadsAsTheNextStartLoadsIt) {
  std::string misspelt = RecordJson("ll", "beijing", 4);
  // Index 1 is just after the opening brace. The item now has "+l" where the required "ll" should
  // be, so it cannot load.
  misspelt.insert(1, "\"+l\":1,");
  cfgfix::Write(P("vmp/DVUserdat.cfg"), Cp0("[\r\n" + misspelt + "\r\n]"));
  EXPECT_EQ(ud.Load(vmp, cfg), 0);  // no package: nothing to rebuild
  EXPECT_EQ(ud.GetRecords().GetSize(), 0);
  CZVDCUserdat next;
  EXPECT_EQ(next.Load(vmp, cfg), 0);

  WriteDirectory(cfgfix::C(131, "北京", "beijing", "bj").Json());
  cfgfix::Write(P("vmp/beijing.dat"), Package(131, 5, CVRect(10, 40, 30, 20), 4096));
  // The damaged list is written again because the loads above may have replaced it.
  cfgfix::Write(P("vmp/DVUserdat.cfg"), Cp0("[\r\n" + misspelt + "\r\n]"));
  ASSERT_EQ(ud.Load(vmp, cfg), 1);
  ASSERT_EQ(ud.GetRecords().GetSize(), 1);
  // The damaged item says version 1 and the package header says 5, so 5 proves that the record
  // came from the package.
  EXPECT_EQ(ud.GetRecords()[0].m_local.m_nMapVersion, 5);
  const std::string saved = List();
  ASSERT_EQ(next.Load(vmp, cfg), 1);
  EXPECT_EQ(next.GetRecords().GetSize(), 1);
  // The next start reads the saved list and must leave it byte for byte the same, so a rebuild
  // happens once and not at each start.
  EXPECT_EQ(List(), saved);
}

TEST_F(UserdatTest, AListInThePhoneClassFolderMovesUpWithStatusNineAndEachItemStartsEmpty) {
  // The first item has "lnote" and "lgv", the second not: it must not inherit them.
  std::string first = RecordJson("");
  first.insert(1, "\"lnote\":4,\"lgv\":9,\"sgv\":9,");
  const std::string second = RecordJson("", "shanghai");
  cfgfix::Write(P("vmp/h/DVUserdat.cfg"), Cp0("[" + first + "," + second + "]"));
  // The "x" files are no valid packages, yet the list still loads: in this move the records come
  // from the list, not from headers. "other.dat" belongs to no record and has to stay.
  for (const char* f : {"beijing.dat", "beijing.dat_svc", "beijing.dat_seg", "shanghai.dat", "other.dat"}) {
    cfgfix::Write(P(std::string("vmp/h/") + f), "x");
  }
  ASSERT_EQ(ud.Load(vmp, cfg), 1);
  ASSERT_EQ(ud.GetRecords().GetSize(), 2);
  for (int i = 0; i < 2; ++i) {
    const CZVDCUserdatRecord& r = ud.GetRecords()[i];
    // The list gave status 2, map version 1 and, in the first item, combined version 9. The move
    // replaces the status with 9 and clears the versions in both halves, while other fields such
    // as the note survive.
    EXPECT_EQ(r.m_local.m_nStatus, 9);
    EXPECT_EQ(r.m_local.m_nMapVersion, 0);
    EXPECT_EQ(r.m_server.m_nMapVersion, 0);
    EXPECT_EQ(r.m_local.m_nCombinedVersion, 0);
    EXPECT_EQ(r.m_server.m_nCombinedVersion, 0);
  }
  EXPECT_EQ(ud.GetRecords()[0].m_local.m_nNote, 4);
  EXPECT_EQ(ud.GetRecords()[1].m_local.m_nNote, 0);
  for (const char* f : {"beijing.dat", "beijing.dat_svc", "beijing.dat_seg", "shanghai.dat", "DVUserdat.cfg"}) {
    // Checks only that the record's files have left the old folder, not where they are now. With
    // the old list gone too, the move is not repeated at the next start.
    EXPECT_FALSE(cfgfix::Exists(P(std::string("vmp/h/") + f))) << f;
  }
  EXPECT_TRUE(cfgfix::Exists(P("vmp/h/other.dat")));
  EXPECT_NE(List().find("\"ld\":9,"), std::string::npos);
}

TEST_F(UserdatTest, RebuildFromPackagesChecksHeadersAndDigests) {
  WriteDirectory(cfgfix::C(131, "北京", "beijing", "bj").Json() + "," + cfgfix::C(289, "上海", "shanghai", "sh").Json() +
                 "," + cfgfix::C(332, "天津", "tianjin", "tj").Json());
  const CVRect b(10, 40, 30, 20);
  // Body of exactly 1 MiB: hashed whole.
  cfgfix::Write(P("vmp/beijing.dat"), Package(131, 5, b, 32 + 1048576));
  // One byte more: three samples; a change outside them still matches.
  std::string sampled = Package(289, 6, b, 32 + 1048577);
  // Offset 205832 lies after the first piece, which ends at 204832, and before the second, which
  // starts at 1048609 / 2 = 524304. The package is therefore still accepted.
  sampled[32 + 204800 + 1000] ^= 0x55;
  cfgfix::Write(P("vmp/shanghai.dat"), sampled);
  // A whole-hashed body changed: digest fails.
  std::string broken = Package(332, 7, b, 4096);
  broken[3000] ^= 1;
  cfgfix::Write(P("vmp/tianjin.dat"), broken);
  // Each of these three fails on one point only: 200 bytes cannot hold the 256-byte header, format
  // 1999 is not 2000, and id 999 is not in the directory.
  cfgfix::Write(P("vmp/short.dat"), Package(131, 1, b, 4096).substr(0, 200));
  cfgfix::Write(P("vmp/format.dat"), Package(131, 1, b, 4096, 1999));
  cfgfix::Write(P("vmp/unknown.dat"), Package(999, 1, b, 4096));

  ASSERT_EQ(ud.Load(vmp, cfg), 1);
  ASSERT_EQ(ud.GetRecords().GetSize(), 2);
  std::vector<int> ids;
  for (int i = 0; i < 2; ++i) {
    const CZVDCUserdatRecord& r = ud.GetRecords()[i];
    ids.push_back(r.m_local.m_nCityId);
    EXPECT_EQ(r.m_local.m_nStatus, 4);
    EXPECT_EQ(r.m_local.m_nRatio, 100);
    EXPECT_TRUE(r.m_rcBound == b);
    EXPECT_EQ(r.m_server.m_nCityId, r.m_local.m_nCityId);
  }
  // Sorted because the order in which a folder lists its files is not fixed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int>{131, 289}));
  const CZVDCUserdatRecord* bj = ud.FindById(131);
  ASSERT_NE(bj, nullptr);
  EXPECT_EQ(U8(bj->m_local.m_strName), "北京");
  EXPECT_EQ(bj->m_local.m_nMapVersion, 5);
  // The map size is that of the whole file, digest included.
  EXPECT_EQ(bj->m_local.m_nMapSize, 32 + 1048576);
  for (const char* f : {"tianjin.dat", "short.dat", "format.dat", "unknown.dat"}) {
    EXPECT_TRUE(cfgfix::Exists(P(std::string("vmp/") + f))) << f;  // left on disk
  }
  // Saved, and reloaded unchanged.
  const std::string saved = List();
  CZVDCUserdat again;
  ASSERT_EQ(again.Load(vmp, cfg), 1);
  EXPECT_EQ(again.GetRecords().GetSize(), 2);
  EXPECT_EQ(List(), saved);
}

// The query returns pinyins of records whose bound meets the view, chosen by level. At level 10
// only the "quanguo" record is returned; at level 11 it is left out although its bound covers the
// view. A note of 4 in either half hides a record.
TEST_F(UserdatTest, QueryCitiesInRectByLevel) {
  ud.Load(vmp, cfg);
  auto add = [&](int id, const char* pinyin, CVRect bound, int note) {
    CZVDCUserdatRecord r;
    r.m_local.m_nCityId = id;
    r.m_local.m_strPinyin = pinyin;
    r.m_rcBound = bound;
    r.m_server.m_nNote = note;
    ud.GetRecords().Add(r);
  };
  add(1, "quanguo", CVRect(0, 1000, 1000, 0), 0);
  add(131, "beijing", CVRect(100, 300, 300, 100), 0);
  add(289, "shanghai", CVRect(100, 300, 300, 100), 4);
  add(332, "tianjin", CVRect(600, 900, 900, 600), 0);
  // The view lies inside the bounds of beijing and shanghai and clear of tianjin's, so shanghai is
  // missing from the result only because of its server note.
  const CVRect view(150, 250, 250, 150);
  auto names = [&](unsigned level, int kind) {
    CVArray<CVString> out;
    ud.QueryCitiesInRect(level, &view, kind, out);
    std::vector<std::string> v;
    for (int i = 0; i < out.GetSize(); ++i) v.push_back(U8(out[i]));
    return v;
  };
  EXPECT_EQ(names(11, 1), std::vector<std::string>{"beijing"});
  EXPECT_EQ(names(10, 1), std::vector<std::string>{"quanguo"});
  EXPECT_TRUE(names(11, 2).empty());
  ud.GetRecords()[0].m_local.m_nNote = 4;
  EXPECT_TRUE(names(10, 1).empty());
  CVArray<CVString> out;
  // A null view and one without area both give 0 instead of matching everything.
  EXPECT_EQ(ud.QueryCitiesInRect(11, nullptr, 1, out), 0);
  const CVRect empty(5, 5, 5, 5);
  EXPECT_EQ(ud.QueryCitiesInRect(11, &empty, 1, out), 0);
}

// Each row gives the state before, the mission's bytes and total, and the expected result. A
// combined mission is plain: 50 of 200 is 25. A map mission adds the search part: 300 of 800 + 200
// is 30. If map and download size differ it is a patch and what is already on disk counts: 1000 -
// 100 + 50 of 1000 is 95. A search counts the map as done: 600 + 100 of 600 + 400 is 70. Results
// stop at 100, and a total of zero or less gives 0.
TEST_F(UserdatTest, UpdateProgressTable) {
  struct Row {
    const char* what;
    int dataType, missionType, got, total;
    int mapSize, mapDownloadSize, searchSize, searchDownloadSize, searchDownloaded;
    int ratio, wantMapSize, wantMapDownloadSize;
  } rows[] = {
      {"combined", 1, 8, 50, 200, 0, 0, 0, 0, 0, 25, 0, 200},
      {"combined, zero total", 1, 8, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"combined, negative total", 1, 8, 50, -10, 0, 0, 0, 0, 0, 0, 0, -10},
      {"map package resized", 0, 8, 300, 800, 1000, 1000, 200, 0, 0, 30, 800, 800},
      {"map patch", 0, 8, 50, 100, 1000, 100, 0, 0, 0, 95, 1000, 100},
      {"map with a running search", 0, 8, 100, 1000, 1000, 1000, 400, 400, 200, 21, 1000, 1000},
      {"map, zero sizes", 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"map, negative sum", 0, 8, 10, -500, -500, -500, 0, 0, 0, 0, -500, -500},
      {"map, numerator wraps: capped", 0, 8, 0, 100, 100, 1000, 0, 0, 0, 100, 100, 100},
      {"search", 0, 9, 100, 400, 600, 0, 0, 0, 0, 70, 600, 0},
      {"search, zero totals", 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"search above its total: capped", 0, 9, 500, 100, 0, 0, 0, 0, 0, 100, 0, 0},
      {"other type", 0, 25, 500, 100, 7, 7, 0, 0, 0, 42, 7, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CZVDCUserdatRecord r;
    r.m_local.m_nDataType = row.dataType;
    r.m_local.m_nMapSize = row.mapSize;
    r.m_local.m_nMapDownloadSize = row.mapDownloadSize;
    r.m_local.m_nSearchSize = row.searchSize;
    r.m_local.m_nSearchDownloadSize = row.searchDownloadSize;
    r.m_local.m_nSearchDownloaded = row.searchDownloaded;
    // 42 is a result no formula row gives, so the row of another mission type shows that the ratio
    // was left alone and not recomputed.
    r.m_local.m_nRatio = 42;
    CZVDBMission m;
    m.m_nType = row.missionType;
    m.m_nSize = row.got;
    r.UpdateProgress(m, row.total);
    EXPECT_EQ(r.m_local.m_nRatio, row.ratio);
    EXPECT_EQ(r.m_local.m_nMapSize, row.wantMapSize);
    EXPECT_EQ(r.m_local.m_nMapDownloadSize, row.wantMapDownloadSize);
    if (row.missionType == 9) {
      EXPECT_EQ(r.m_local.m_nSearchSize, row.total);
      EXPECT_EQ(r.m_local.m_nSearchDownloaded, row.got);
    }
  }
}

TEST_F(UserdatTest, SaveGrowsEscapesAndCutsLongTextsAtACharacterBoundary) {
  ud.Load(vmp, cfg);
  CZVDCUserdatRecord r = Sample(131, "beijing");
  // A quote, a backslash, a control byte and "淺", whose trail byte is a backslash.
  r.m_local.m_strName = W("a\"b\\c\x01淺");
  // The second byte of this character equals a backslash. Escaping must go character by character:
  // doubling that byte would corrupt the text, and a reader taking it for an escape would swallow
  // the closing quote.
  const std::string qian = Cp0("淺");
  ASSERT_EQ(qian.size(), 2u);
  EXPECT_EQ(qian[1], '\\');
  // 1023 ASCII bytes and a two-byte character: cut before the character.
  r.m_local.m_strHead = W(std::string(1023, 'h') + "北");
  r.m_server.m_strHead = W(std::string(3000, 's'));
  ud.GetRecords().Add(r);
  ud.GetRecords().Add(Sample(289, "shanghai"));
  ASSERT_EQ(ud.Save(), 1);
  const std::string text = List();
  EXPECT_NE(text.find("\"ln\":\"a\\\"b\\\\c\\u0001" + qian + "\","), std::string::npos);
  EXPECT_NE(text.find("\"lh\":\"" + std::string(1023, 'h') + "\","), std::string::npos);
  EXPECT_NE(text.find("\"sh\":\"" + std::string(1024, 's') + "\","), std::string::npos);
  CZVDCUserdat again;
  ASSERT_EQ(again.Load(vmp, cfg), 1);
  ASSERT_EQ(again.GetRecords().GetSize(), 2);
  EXPECT_EQ(U8(again.GetRecords()[0].m_local.m_strName), "a\"b\\c\x01淺");
  EXPECT_EQ(again.GetRecords()[0].m_local.m_strHead.GetLength(), 1023);
  EXPECT_EQ(again.GetRecords()[1].m_local.m_nCityId, 289);
}

TEST_F(UserdatTest, OtherFormatsAreLeftOutOfTheFile) {
  ud.Load(vmp, cfg);
  CZVDCUserdatRecord odd = Sample(7, "odd");
  odd.m_nFormat = 1000;
  std::string out;
  EXPECT_EQ(odd.WriteJson(out), 0);
  EXPECT_TRUE(out.empty());
  // Skipped records stand before and after the good one, so a comma written for a skipped record
  // would break the list and the reload below.
  ud.GetRecords().Add(odd);
  ud.GetRecords().Add(Sample(131, "beijing"));
  ud.GetRecords().Add(odd);
  ASSERT_EQ(ud.Save(), 1);
  CZVDCUserdat again;
  ASSERT_EQ(again.Load(vmp, cfg), 1);
  ASSERT_EQ(again.GetRecords().GetSize(), 1);
  EXPECT_EQ(again.GetRecords()[0].m_local.m_nCityId, 131);
}

TEST_F(UserdatTest, AFailedSaveReportsZeroAndKeepsTheOldFile) {
  ud.Load(vmp, cfg);
  ud.GetRecords().Add(Sample(131, "beijing"));
  ASSERT_EQ(ud.Save(), 1);
  const std::string old = List();
  ud.GetRecords().Add(Sample(289, "shanghai"));
  ud.GetRecords()[1].m_local.m_nStatus = 2;
  // Save writes to DVUserdat.cfg.tmp and then replaces the list. A folder of that name blocks the
  // first step, which leaves the old list intact.
  ASSERT_TRUE(_zenmo_vi::CVFile::CreateDirectory(W(P("vmp/DVUserdat.cfg.tmp/")).GetString()));
  EXPECT_EQ(ud.Save(), 0);
  EXPECT_EQ(List(), old);
  // The 1 says that a status changed, not that the list was saved. The records in memory keep
  // their new state.
  EXPECT_EQ(ud.PauseAll(), 1);  // status 1 and 2 -> 3, even when the save fails
  EXPECT_EQ(ud.GetRecords().GetSize(), 2);
}

TEST_F(UserdatTest, RemoveFilesStaysInsideTheDataRoot) {
  const std::string root = P("root/");
  const std::string outside = P("outside/");
  for (const std::string& d : {root + "vmp/", root + "offline/131/sub/", root + "extra/", outside, root + "offline/"}) {
    ASSERT_TRUE(_zenmo_vi::CVFile::CreateDirectory(W(d).GetString()));
  }
  for (const char* f : {"beijing.dat", "beijing.dat_seg", "beijing.dat_svc", "beijing.zip", "beijing.zip_seg",
                        "beijing.zip_svc", "beijing2.dat"}) {
    // beijing2.dat shares the start of the name and must survive, so files have to be matched by
    // their exact names.
    cfgfix::Write(root + "vmp/" + f, "x");
  }
  cfgfix::Write(root + "offline/131/a", "x");
  cfgfix::Write(root + "offline/131/sub/b", "x");
  cfgfix::Write(root + "extra/c", "x");
  cfgfix::Write(outside + "keep", "x");
  ASSERT_EQ(::symlink((outside + "keep").c_str(), (root + "offline/131/link").c_str()), 0);
  // The record with id 289 finds its offline folder through this link, which leads out of the data
  // root.
  ASSERT_EQ(::symlink(outside.c_str(), (root + "offline/289").c_str()), 0);

  CZVDCUserdatRecord r = Sample(131, "beijing");
  r.m_local.m_strCombinedFolder = W(root + "extra/");
  // The argument is the vmp folder; its parent is the data root, which also holds offline/<id>/
  // and the combined folder. Files are removed from all three places.
  EXPECT_EQ(r.RemoveFiles(W(root + "vmp/"), 2000), 1);
  for (const char* f : {"beijing.dat", "beijing.dat_seg", "beijing.dat_svc", "beijing.zip", "beijing.zip_seg",
                        "beijing.zip_svc"}) {
    EXPECT_FALSE(cfgfix::Exists(root + "vmp/" + f)) << f;
  }
  EXPECT_TRUE(cfgfix::Exists(root + "vmp/beijing2.dat"));
  EXPECT_FALSE(cfgfix::Exists(root + "offline/131/a"));
  EXPECT_TRUE(cfgfix::Exists(root + "offline/131/sub/b"));  // not directly inside
  EXPECT_FALSE(cfgfix::Exists(root + "extra/c"));
  EXPECT_TRUE(cfgfix::Exists(outside + "keep"));  // behind a link

  // An offline folder that resolves outside and a combined folder outside.
  CZVDCUserdatRecord away = Sample(289, "shanghai");
  away.m_local.m_strCombinedFolder = W(outside);
  EXPECT_EQ(away.RemoveFiles(W(root + "vmp/"), 2000), 1);
  EXPECT_TRUE(cfgfix::Exists(outside + "keep"));
  CZVDCUserdatRecord dots = Sample(131, "beijing");
  // As text this path starts with the root, but it resolves outside. Comparing prefixes is not
  // enough; the path must be resolved first.
  dots.m_local.m_strCombinedFolder = W(root + "../outside/");
  EXPECT_EQ(dots.RemoveFiles(W(root + "vmp/"), 2000), 1);
  EXPECT_TRUE(cfgfix::Exists(outside + "keep"));

  // A pinyin that is no plain file name makes the call return 0, and nothing is removed.
  CZVDCUserdatRecord bad = Sample(131, "../outside/keep");
  EXPECT_EQ(bad.RemoveFiles(W(root + "vmp/"), 2000), 0);
  EXPECT_TRUE(cfgfix::Exists(outside + "keep"));
  EXPECT_EQ(r.RemoveFiles(CVString(), 2000), 0);
}

TEST_F(UserdatTest, ListsRemovalAndTotals) {
  ud.Load(vmp, cfg);
  CZVDCUserdatRecord a = Sample(131, "beijing");
  a.m_local.m_nStatus = 4;
  a.m_local.m_nMapSize = 1000;
  CZVDCUserdatRecord b = Sample(289, "shanghai");
  b.m_local.m_nStatus = 1;
  b.m_local.m_nMapSize = 1000;
  b.m_local.m_nRatio = 25;
  b.m_local.m_nDataType = 1;
  b.m_local.m_nCombinedVersion = 77;
  ud.GetRecords().Add(a);
  ud.GetRecords().Add(b);
  // The complete record counts in full although its ratio is 10; the other counts by its ratio:
  // 1000 + 1000 * 25 / 100 = 1250.
  EXPECT_EQ(ud.GetTotalSize(), 1250);
  CVString ids, versions, search, types;
  ASSERT_EQ(ud.GetCityIdLists(ids, versions, search, types), 1);
  EXPECT_EQ(U8(ids), "131,289");
  // With data type 1 the combined version 77 is listed; the other record gives its map version 5.
  // The four lists run in the same order, so an index means the same city in each.
  EXPECT_EQ(U8(versions), "5,77");
  EXPECT_EQ(U8(search), "14,14");
  EXPECT_EQ(U8(types), "7,1");
  EXPECT_EQ(ud.PauseAll(), 1);
  EXPECT_EQ(ud.GetRecords()[1].m_local.m_nStatus, 3);
  // The complete record keeps its status 4 and the other is already at 3, so nothing changes and
  // the result is 0.
  EXPECT_EQ(ud.PauseAll(), 0);
  // The name passed is matched against the pinyin here; the display name of both records is the
  // same.
  EXPECT_EQ(ud.FindByName(W("shanghai")), &ud.GetRecords()[1]);
  cfgfix::Write(P("vmp/beijing.dat"), "x");
  EXPECT_EQ(ud.Remove(131, 1), 1);
  EXPECT_FALSE(cfgfix::Exists(P("vmp/beijing.dat")));
  EXPECT_EQ(ud.Remove(131, 1), 0);
  EXPECT_EQ(ud.RemoveByName(CVString(), 0), 0);
  EXPECT_EQ(ud.RemoveAll(), 1);
  // The emptied list has been saved by RemoveAll itself.
  EXPECT_EQ(List(), "[\r\n]");
}

}  // namespace
}  // namespace datacfg_userdat
