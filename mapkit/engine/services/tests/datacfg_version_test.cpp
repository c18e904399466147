/*
 * Exercises the holder of the data versions, with a local record saved in DVVersion.cfg and a
 * server record filled from answers. Load reads or creates the file and copies local to server;
 * the parsers then change the server record alone, and the last two tests also check the array of
 * city elements they fill. Answers come in two forms, protocol buffers bytes and JSON text, both
 * built here by small helpers. The tests watch above all what stays unchanged when an answer is
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mapkit/engine/services/datacfg/ZVDCVersion.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

using namespace _zenmo_framework;

namespace datacfg_version {
namespace {

using cfgfix::W;

// The saved keys in the order the file fixes.
const char* const kSavedKeys[] = {"d",
                                  "gd",
                                  "note",
                                  "maps",
                                  "mapsearchs",
                                  "maproutes",
                                  "itss",
                                  "itsls",
                                  "doms",
                                  "didr",
                                  "idrs",
                                  "idrresver",
                                  "idrcfgver",
                                  "internalmaps",
                                  "v_rscinternal",
                                  "internalspecialmaps",
                                  "v_rscinternalspecial",
                                  "busstyver",
                                  "c",
                                  "gc",
                                  "sc",
                                  "v_rsc",
                                  "v_rscsearch",
                                  "v_rscroute",
                                  "walkdaymstyle",
                                  "walkdaysstyle",
                                  "h"};

// Protocol buffers varint fields, written here without the product's codec.
std::string Varint(uint64_t v) {
  std::string s;
  // The loop body runs at least once because zero still takes one byte. Seven bits go out at a
  // time, lowest first, and the high bit says that more follow: 300 becomes AC 02.
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    s += static_cast<char>(b);
  } while (v != 0);
  return s;
}
// The key is the field number shifted by 3, with the low bits 0 for a varint. Field 29 gives 232,
// which needs two bytes itself: E8 01.
std::string Field(int number, uint32_t value) { return Varint(static_cast<uint64_t>(number) << 3) + Varint(value); }

class VersionTest : public cfgfix::DataCfgTest {
 protected:
  std::string File() const { return cfgfix::Read(P("DVVersion.cfg")); }
  CZVDCVersion v_;
};

TEST_F(VersionTest, AFreshHolderSavesTwentySevenZerosAndAZeroByte) {
  EXPECT_EQ(v_.Save(), 0);  // no folder
  EXPECT_EQ(v_.Load(CVString()), 0);
  // An absent file counts as success, unlike a damaged one: it is created with zeros.
  ASSERT_EQ(v_.Load(folder), 1);  // absent: created
  std::string expected = "{";
  for (const char* k : kSavedKeys) expected += std::string(expected.size() > 1 ? "," : "") + "\"" + k + "\":0";
  expected += "}";
  // The zero byte is part of the file. It is added as a single character because a C string
  // literal would end before it.
  expected += '\0';
  EXPECT_EQ(File(), expected);
  CZVDCVersion again;
  ASSERT_EQ(again.Load(folder), 1);
  EXPECT_TRUE(again.m_local == CZVDCVersionRecord());
  EXPECT_TRUE(again.m_server == CZVDCVersionRecord());
}

TEST_F(VersionTest, LoadingTakesTheKeysPresentAndCopiesLocalToServer) {
  // "MAPS" is taken as maps, so keys match without regard to case. The text value of "c" leaves
  // that field at 0.
  cfgfix::Write(P("DVVersion.cfg"), std::string("{\"d\":3,\"MAPS\":-7,\"busstyver\":9,\"c\":\"x\"}") + '\0');
  ASSERT_EQ(v_.Load(folder), 1);
  EXPECT_EQ(v_.m_local.d, 3);
  EXPECT_EQ(v_.m_local.maps, -7);
  EXPECT_EQ(v_.m_local.busstyver, 9);
  EXPECT_EQ(v_.m_local.c, 0);  // not a number
  EXPECT_EQ(v_.m_local.h, 0);
  EXPECT_TRUE(v_.m_server == v_.m_local);
  // Saved back with "%d" in the fixed order.
  ASSERT_EQ(v_.Save(), 1);
  // rfind with position 0 tests only the start of the text, so this asks whether the file begins
  // with these keys.
  EXPECT_EQ(File().rfind("{\"d\":3,\"gd\":0,\"note\":0,\"maps\":-7,", 0), 0u);

  for (const std::string& bytes : {std::string(), std::string("{")}) {
    cfgfix::Write(P("DVVersion.cfg"), bytes);
    EXPECT_EQ(v_.Load(folder), 0);
    // A file this short is deleted, so the next Load finds none and starts afresh with zeros.
    EXPECT_FALSE(cfgfix::Exists(P("DVVersion.cfg")));
  }
  cfgfix::Write(P("DVVersion.cfg"), "{not json");
  EXPECT_EQ(v_.Load(folder), 0);
}

TEST_F(VersionTest, ASaveThatCannotReplaceReportsZeroAndKeepsTheFile) {
  ASSERT_EQ(v_.Load(folder), 1);
  const std::string old = File();
  v_.m_local.d = 4;
  // Save goes through a .tmp file; a folder of that name stops it before the old file is touched.
  ASSERT_TRUE(_zenmo_vi::CVFile::CreateDirectory(W(P("DVVersion.cfg.tmp/")).GetString()));
  EXPECT_EQ(v_.Save(), 0);
  EXPECT_EQ(File(), old);
}

TEST_F(VersionTest, UpdateAnswerSetsTheEighteenReadFields) {
  ASSERT_EQ(v_.Load(folder), 1);
  EXPECT_EQ(v_.ParsePbAnswer(nullptr, 3), -1);
  EXPECT_EQ(v_.ParsePbAnswer("x", 0), -1);

  // Only field 29 = 5: d becomes 5, nothing else changes.
  v_.m_server.h = 8;
  const std::string only = Field(29, 5);
  EXPECT_EQ(only, std::string("\xE8\x01\x05", 3));
  EXPECT_EQ(v_.ParsePbAnswer(only.data(), static_cast<int>(only.size())), 0);
  CZVDCVersionRecord want;
  want.h = 8;
  want.d = 5;
  EXPECT_TRUE(v_.m_server == want);

  // Undecodable bytes: 0 and nothing changes.
  for (const std::string& bad : {std::string("\x08\xFF", 2), std::string("\x0A\x05\x01", 3), std::string("\xFF", 1)}) {
    EXPECT_EQ(v_.ParsePbAnswer(bad.data(), static_cast<int>(bad.size())), 0);
    EXPECT_TRUE(v_.m_server == want);
  }

  // All 42 fields, field n holding n * 10.
  std::string all;
  // Ten times its number makes each value unique, so a field read from the wrong number is caught.
  for (int n = 1; n <= 42; ++n) all += Field(n, static_cast<uint32_t>(n * 10));
  EXPECT_EQ(v_.ParsePbAnswer(all.data(), static_cast<int>(all.size())), 0);
  const CZVDCVersionRecord& s = v_.m_server;
  const std::pair<int, int> read[] = {
      {s.maps, 1},           {s.doms, 3},           {s.itss, 5},           {s.itsls, 7},
      {s.walkdaymstyle, 15}, {s.walkdaysstyle, 17}, {s.mapsearchs, 19},    {s.maproutes, 21},
      {s.v_rsc, 23},         {s.v_rscsearch, 25},   {s.v_rscroute, 27},    {s.d, 29},
      {s.gd, 30},            {s.internalmaps, 31},  {s.v_rscinternal, 33}, {s.internalspecialmaps, 35},
      {s.v_rscinternalspecial, 37}, {s.busstyver, 39},
  };
  for (const auto& [value, number] : read) EXPECT_EQ(value, number * 10) << number;
  EXPECT_EQ(s.note, 0);
  EXPECT_EQ(s.c, 0);
  EXPECT_EQ(s.h, 8);
  EXPECT_EQ(s.didr, 0);
  // Only the server record takes the answer; the local one keeps what was loaded.
  EXPECT_TRUE(v_.m_local == CZVDCVersionRecord());
}

// rest goes after "content", at the top level. That lets a test place "extend" inside or outside
// of "content", which decides whether it is read.
std::string Answer(const std::string& error, const std::string& content, const std::string& rest = "") {
  return "{\"result\":{\"error\":" + error + ",\"msg\":\"成功\"},\"content\":{" + content + "}" + rest + "}";
}

int Parse(CZVDCVersion& v, const std::string& text, CVArray<CZVDCUserdatElement>& a) {
  return v.ParseAnswer(text.data(), static_cast<int>(text.size()), a);
}

TEST_F(VersionTest, VersionListAnswer) {
  CVArray<CZVDCUserdatElement> a;
  EXPECT_EQ(v_.ParseAnswer(nullptr, 4, a), -1);
  EXPECT_EQ(Parse(v_, Answer("1", "\"v_cdx\":3,\"v_hot\":4"), a), -1);  // "error" 1
  EXPECT_EQ(v_.m_server.c, 0);
  // "v_cdx" and "v_hot" are needed together. The answer is refused before either is stored, so c
  // stays 0.
  EXPECT_EQ(Parse(v_, Answer("0", "\"v_cdx\":3"), a), -1);  // "v_cdx" without "v_hot"
  EXPECT_EQ(v_.m_server.c, 0);
  EXPECT_EQ(Parse(v_, "[1,2]", a), -1);

  // This element shows what happens to the array: it stays when there is no "extend" at the top
  // level, and is replaced when there is one.
  CZVDCUserdatElement kept;
  kept.m_nCityId = 77;
  a.Add(kept);
  // "extend" inside "content": no city elements; the array stays.
  EXPECT_EQ(Parse(v_, Answer("0", "\"v_cdx\":3,\"v_hot\":4,\"extend\":[{\"cityid\":1,\"ctrl\":0,\"force\":0,"
                                  "\"note\":0,\"subnote\":0}]"),
                  a),
            0);
  EXPECT_EQ(v_.m_server.c, 3);
  EXPECT_EQ(v_.m_server.h, 4);
  ASSERT_EQ(a.GetSize(), 1);
  EXPECT_EQ(a[0].m_nCityId, 77);

  // Of these five items two load. The third lacks "subnote", the fourth "cityid", and the last is
  // no object; they are skipped without failing the answer.
  const std::string extend =
      ",\"extend\":["
      "{\"cityid\":131,\"ver\":5,\"dstsize\":100,\"size\":40,\"ctrl\":1,\"force\":2,\"note\":3,\"subnote\":4,"
      "\"gsize\":900,\"gver\":6},"
      "{\"cityid\":289,\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0},"
      "{\"cityid\":332,\"ctrl\":0,\"force\":0,\"note\":0},"
      "{\"ctrl\":0,\"force\":0,\"note\":0,\"subnote\":0},"
      "7]";
  EXPECT_EQ(Parse(v_, Answer("0", "\"v_date\":1234.7,\"v_cdx\":8,\"v_gcdx\":9,\"v_hot\":10", extend), a), 0);
  EXPECT_EQ(v_.m_server.date, 1234);
  EXPECT_EQ(v_.m_server.c, 8);
  EXPECT_EQ(v_.m_server.gc, 9);
  EXPECT_EQ(v_.m_server.h, 10);
  ASSERT_EQ(a.GetSize(), 2);
  EXPECT_EQ(a[0].m_nCityId, 131);
  EXPECT_EQ(a[0].m_nMapVersion, 5);
  EXPECT_EQ(a[0].m_nMapSize, 100);
  EXPECT_EQ(a[0].m_nMapDownloadSize, 40);
  EXPECT_EQ(a[0].m_nControl, 1);
  EXPECT_EQ(a[0].m_nSubnote, 4);
  // The first item has "gsize" and "gver", which makes its data type 1. The second has neither and
  // gets 0.
  EXPECT_EQ(a[0].m_nDataType, 1);
  EXPECT_EQ(a[0].m_nCombinedSize, 900);
  EXPECT_EQ(a[0].m_nCombinedVersion, 6);
  // Each item starts empty: nothing carried over from the one before.
  EXPECT_EQ(a[1].m_nCityId, 289);
  EXPECT_EQ(a[1].m_nMapVersion, 0);
  EXPECT_EQ(a[1].m_nDataType, 0);
  EXPECT_EQ(a[1].m_nCombinedSize, 0);
  EXPECT_EQ(a[1].m_nControl, 0);

  // "v_date" is clamped into the unsigned range before converting.
  for (const auto& [text, want] : {std::pair<std::string, int>{"-5", 0}, {"1e12", -1}, {"4294967295", -1}, {"7", 7}}) {
    EXPECT_EQ(Parse(v_, Answer("0", "\"v_date\":" + text + ",\"v_cdx\":1,\"v_hot\":1"), a), 0);
    EXPECT_EQ(v_.m_server.date, want) << text;
  }
}

TEST_F(VersionTest, SearchListAndFileVersionAnswers) {
  CVArray<CZVDCUserdatElement> a;
  CZVDCUserdatElement present;
  present.m_nCityId = 131;
  present.m_nMapVersion = 5;
  a.Add(present);
  auto search = [&](const std::string& t) { return v_.ParseSearchListAnswer(t.data(), static_cast<int>(t.size()), a); };
  EXPECT_EQ(search(Answer("0", "\"citylist\":[]")), -1);  // no "offsv"
  EXPECT_EQ(search(Answer("2", "\"offsv\":3")), -1);
  EXPECT_EQ(search("{\"result\":{\"error\":0}}"), -1);
  // City 131 is already in the array and is updated in place, 289 is added, and the item without
  // "s" is skipped. "offsv" also becomes the search version of each city taken.
  EXPECT_EQ(search(Answer("0", "\"offsv\":6,\"citylist\":[{\"i\":131,\"s\":50},{\"i\":289,\"s\":70},{\"i\":1}]")), 0);
  EXPECT_EQ(v_.m_server.sc, 6);
  ASSERT_EQ(a.GetSize(), 2);
  EXPECT_EQ(a[0].m_nCityId, 131);
  EXPECT_EQ(a[0].m_nMapVersion, 5);  // updated, not added again
  EXPECT_EQ(a[0].m_nSearchVersion, 6);
  EXPECT_EQ(a[0].m_nSearchSize, 50);
  EXPECT_EQ(a[0].m_nSearchDownloadSize, 50);
  EXPECT_EQ(a[1].m_nCityId, 289);
  EXPECT_EQ(a[1].m_nSearchSize, 70);
  EXPECT_EQ(a[1].m_nStatus, -1);

  auto files = [&](const std::string& t) { return v_.ParseFileVersionAnswer(t.data(), static_cast<int>(t.size())); };
  // All four versions are required; with "v_rsc" missing, none of the others is stored.
  EXPECT_EQ(files(Answer("0", "\"v_dat\":1,\"v_idrbb\":2,\"v_idrstyle\":3")), -1);
  EXPECT_EQ(v_.m_server.didr, 0);
  EXPECT_EQ(files(Answer("0", "\"v_dat\":1,\"v_idrbb\":2,\"v_idrstyle\":3,\"v_rsc\":4")), 0);
  EXPECT_EQ(v_.m_server.didr, 1);
  EXPECT_EQ(v_.m_server.idrcfgver, 2);
  EXPECT_EQ(v_.m_server.idrs, 3);
  // In this answer "v_rsc" goes to idrresver. The field named v_rsc belongs to the protocol
  // buffers answer and must stay 0 here.
  EXPECT_EQ(v_.m_server.idrresver, 4);
  EXPECT_EQ(v_.m_server.v_rsc, 0);
}

}  // namespace
}  // namespace datacfg_version
