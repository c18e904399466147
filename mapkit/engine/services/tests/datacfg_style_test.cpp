/*
 * Tests the map styles (.sty), the resource packs (.rs) and the satellite style, from the request
 * for a new version to the handling of the downloaded file. Next to an installed file, the suffix
 * _svc marks a finished download and _seg a partial one. GetMission builds the URL from the local
 * and the target version, and Update then deals with the _svc file. A style's Update installs the
 * download, while a pack's Update only verifies it and leaves it in place. DiscardPending drops a
 * pack's download and brings the version file back in line with the installed pack.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCStyle.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/foundation/codec.h"

using namespace _zenmo_framework;

namespace datacfg_style {
namespace {

using cfgfix::Exists;
using cfgfix::Read;
using cfgfix::U8;
using cfgfix::W;

using cfgfix::Pack;

// Produces the same bytes on every run, so digests and changed positions stay reproducible. The
// unsigned arithmetic wraps by definition, and a shorter payload is the beginning of a longer one.
// The varied bytes make a sample taken at a wrong offset give another MD5.
std::string Payload(size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

class StyleEntryTest : public cfgfix::DataCfgTest {};

TEST_F(StyleEntryTest, EveryEntryAsksForItsRequestWithBothVersions) {
  // The pack flag selects the class and where the versions come from: a style is handed 3 and 7 as
  // arguments, a pack reads them from the version object. The indoor flag selects the server root.
  struct Row {
    int type;
    const char* name;
    bool pack;
    bool indoor;
    const char* request;
    int fv;
  };
  const std::vector<Row> rows = {
      {4, "mapstyle", false, false, "?qt=vSty&c=mapstyle", 200},
      {5, "trafficstyle", false, false, "?qt=vSty&c=trafficstyle", 200},
      {6, "satellitestyle", false, false, "?qt=vSty&c=sstyle", 200},
      {30, "walkdaymapstyle", false, false, "?qt=vSty&c=walkdaymstyle", 200},
      {31, "walkdaysatellitestyle", false, false, "?qt=vSty&c=walkdaysstyle", 200},
      {33, "baseindoormap", false, true, "?qt=vFile&c=idrstyle", 200},
      {38, "mapstylepoi", false, false, "?qt=vSty&c=searchstyle", 200},
      {39, "mapstyleroute", false, false, "?qt=vSty&c=routestyle", 200},
      {40, "trafficlightstyle", false, false, "?qt=vSty&c=trafficlightstyle", 200},
      {44, "intermapstyle", false, false, "?qt=vSty&c=intermapstyle", 200},
      {46, "interspecialmapstyle", false, false, "?qt=vSty&c=interspecialmapstyle", 200},
      {49, "busmapstyle", false, false, "?qt=vSty&c=busmapstyle", 200},
      {14, "ResPack", true, false, "?qt=vRes&c=mapres", 1},
      {36, "ResPackIndoorMap", true, true, "?qt=vFile&c=rsc", 1},
      {41, "ResPackPoi", true, false, "?qt=vRes&c=searchres", 1},
      {42, "ResPackRoute", true, false, "?qt=vRes&c=routeres", 1},
      {43, "intermapres", true, false, "?qt=vRes&c=intermapres", 1},
      {45, "interspecialmapres", true, false, "?qt=vRes&c=interspecialmapres", 1},
  };
  CZVDCVersion version;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CZVDBMission m;
    if (row.pack) {
      // The pack's versions come from the version file by its type.
      ASSERT_NE(ZVDCEntryLocalVersion(version, row.type), nullptr);
      *ZVDCEntryLocalVersion(version, row.type) = 3;
      *ZVDCEntryServerVersion(version, row.type) = 7;
      // The installed pack is needed for v=3; without it the request would carry v=0, whatever the
      // version object says.
      cfgfix::Write(P(std::string(row.name) + ".rs"), Pack(3, 1, "x"));
      CZVDCResPack pack(row.type, row.name, folder);
      ASSERT_EQ(pack.GetMission(m, version), 1);
    } else if (row.type == 6) {
      // Gets no type, name or folder here, yet must fill in type 6 and its name.
      CZVDCSatelliteStyle sat;
      ASSERT_EQ(sat.GetMission(m, 3, 7), 1);
    } else {
      CZVDCStyle style(row.type, row.name, folder);
      ASSERT_EQ(style.GetMission(m, 3, 7), 1);
    }
    EXPECT_EQ(m.m_nType, row.type);
    EXPECT_EQ(U8(m.m_strName), row.name);
    const std::string root = row.indoor ? "http://i.test/indoorinside/" : "http://v.test/vecdata/";
    EXPECT_EQ(U8(m.m_strUrl), root + row.request + "&v=3&serv=7&fv=" + std::to_string(row.fv));
  }
  // A type outside the table has no version members.
  EXPECT_EQ(ZVDCEntryLocalVersion(version, 2), nullptr);
}

// Set copies another entry into this one. An empty folder is refused as a whole: type 4 stays, so
// nothing of the template is taken over. A default-constructed pack can be filled this way.
TEST_F(StyleEntryTest, SetRefusesATemplateWithoutFolder) {
  CZVDCStyle style(4, "mapstyle", folder);
  EXPECT_EQ(style.Set(CZVDCStyle(5, "trafficstyle", CVString())), 0);
  EXPECT_EQ(style.m_nType, 4);
  CZVDCResPack pack;
  EXPECT_EQ(pack.Set(CZVDCResPack(14, "ResPack", folder)), 1);
  EXPECT_EQ(U8(pack.m_strName), "ResPack");
}

TEST_F(StyleEntryTest, StyleInstallReplacesOnlyWithADownload) {
  CZVDCStyle style(4, "mapstyle", folder);
  cfgfix::Write(P("mapstyle.sty"), "old");
  // No download: the old style stays and the result is 0.
  EXPECT_EQ(style.Update(), 0);
  EXPECT_EQ(Read(P("mapstyle.sty")), "old");
  cfgfix::Write(P("mapstyle.sty_svc"), "new");
  EXPECT_EQ(style.Update(), 1);
  EXPECT_EQ(Read(P("mapstyle.sty")), "new");
  // The download is used up by the install, so another Update would find nothing to do.
  EXPECT_FALSE(Exists(P("mapstyle.sty_svc")));

  CZVDCSatelliteStyle sat;
  cfgfix::Write(P("satellitestyle.sty"), "old");
  EXPECT_EQ(sat.Update(folder), 0);
  EXPECT_EQ(Read(P("satellitestyle.sty")), "old");
  cfgfix::Write(P("satellitestyle.sty_svc"), "new");
  EXPECT_EQ(sat.Update(folder), 1);
  EXPECT_EQ(Read(P("satellitestyle.sty")), "new");
}

// Shows when the block changes hands. A successful SetData makes the object the owner, and it
// releases the block on the next SetData, on a successful SetFolder or in its destructor. The
// blocks therefore come from CVMem and are not freed by the test.
TEST_F(StyleEntryTest, SatelliteDataBlockIsOwnedAndReleased) {
  CZVDCSatelliteStyle sat;
  void* block = _zenmo_vi::CVMem::Allocate(8, __FILE__, __LINE__);
  // A refused call leaves the block with the caller, which is why the same pointer can be passed
  // again below.
  EXPECT_EQ(sat.SetData(block, 0), 0);
  EXPECT_EQ(sat.m_bHasData, 0);
  EXPECT_EQ(sat.SetData(nullptr, 8), 0);
  EXPECT_EQ(sat.SetData(block, 8), 1);
  EXPECT_EQ(sat.m_bHasData, 1);
  EXPECT_EQ(sat.m_nDataLen, 8);
  // A second block frees the first (LeakSanitizer would report it).
  EXPECT_EQ(sat.SetData(_zenmo_vi::CVMem::Allocate(4, __FILE__, __LINE__), 4), 1);
  // A refused folder keeps the data, while an accepted one releases it.
  EXPECT_EQ(sat.SetFolder(CVString()), 0);
  EXPECT_EQ(sat.m_bHasData, 1);
  EXPECT_EQ(sat.SetFolder(folder), 1);
  EXPECT_EQ(sat.m_bHasData, 0);
  EXPECT_EQ(sat.m_pData, nullptr);
  EXPECT_EQ(sat.SetData(_zenmo_vi::CVMem::Allocate(4, __FILE__, __LINE__), 4), 1);  // freed by the destructor
}

// A download is a 46-byte header followed by the payload. A large one is verified by three samples
// of 204800 bytes instead of the whole payload, so a change between the samples goes unnoticed by
// design of the check.
TEST_F(StyleEntryTest, PackDownloadCheck) {
  const std::string big = Payload(2000000);
  const int L = 2000046;
  // The middle sample is counted from the start of the file, header included: L / 2 is 1000023,
  // which is payload offset 999977. The digest field of 32 zeros cannot influence it, as the slice
  // starts far behind the header.
  const std::string samples = big.substr(0, 204800) + Pack(0, 0, big, std::string(32, '0')).substr(L / 2, 204800) +
                              big.substr(big.size() - 204800);
  const std::string bigMd5 = plat::foundation::Md5Hex(samples);
  // 0 means no change. XOR with a nonzero value always alters the byte.
  auto bigPack = [&](size_t changeAt) {
    std::string p = Pack(9, 1, big, bigMd5);
    if (changeAt != 0) p[changeAt] = static_cast<char>(p[changeAt] ^ 0x5A);
    return p;
  };
  // The kept field tells whether the _svc file is still there after Update. It is not the same as
  // success: a file of 46 bytes or less gives 0 but stays, whereas a wrong marker or digest
  // deletes it.
  struct Case {
    const char* name;
    std::string download;
    int result;
    bool kept;
  };
  // The samples cover file bytes 46 to 204845, 1000023 to 1204822 and 1795246 to 2000045.
  // Positions 500046 and 1500046 lie between them and pass; 146, 1000123 and 2000045 lie inside
  // and fail. The digest is compared with regard to case.
  const std::vector<Case> cases = {
      {"47 bytes, marker 1", Pack(2, 1, "z"), 1, true},
      {"46 bytes", Pack(2, 1, "").substr(0, 46), 0, true},
      {"marker 0", Pack(2, 0, "z"), 0, false},
      {"marker 2", Pack(2, 2, "abc"), 0, false},
      {"wrong MD5", Pack(2, 1, "abc", plat::foundation::Md5Hex("abd")), 0, false},
      {"upper-case MD5", Pack(2, 1, "abc", "900150983CD24FB0D6963F7D28E17F72"), 0, false},
      {"1 MiB payload hashed whole", Pack(2, 1, Payload(1048576)), 1, true},
      {"2,000,000 bytes", bigPack(0), 1, true},
      {"changed before the middle sample", bigPack(46 + 500000), 1, true},
      {"changed before the last sample", bigPack(46 + 1500000), 1, true},
      {"changed in the first sample", bigPack(46 + 100), 0, false},
      {"changed in the middle sample", bigPack(L / 2 + 100), 0, false},
      {"changed in the last byte", bigPack(L - 1), 0, false},
  };
  CZVDCResPack pack(14, "ResPack", folder);
  EXPECT_EQ(pack.Update(), 1);  // nothing to verify
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfgfix::Write(P("ResPack.rs_svc"), c.download);
    EXPECT_EQ(pack.Update(), c.result);
    EXPECT_EQ(Exists(P("ResPack.rs_svc")), c.kept);
    if (c.kept) {
      EXPECT_EQ(Read(P("ResPack.rs_svc")), c.download);
    }
  }
}

// A partial file already holds bytes of a certain version, so the request must name that version
// as its target, even if the server version differs.
TEST_F(StyleEntryTest, PackMissionTakesTheTargetFromThePartialFile) {
  CZVDCVersion version;
  version.m_local.v_rsc = 4;
  version.m_server.v_rsc = 8;
  CZVDCResPack pack(14, "ResPack", folder);
  // Cuts the piece from "&v=" up to "&fv=" out of a fresh mission. Each call runs GetMission,
  // which may also rename files.
  auto serv = [&] {
    CZVDBMission m;
    EXPECT_EQ(pack.GetMission(m, version), 1);
    const std::string url = U8(m.m_strUrl);
    const size_t v = url.find("&v=");
    return url.substr(v, url.find("&fv=") - v);
  };
  // Without a pack file: local "0" and the server version.
  cfgfix::Write(P("ResPack.rs_seg"), Pack(30, 1, "").substr(0, 10));
  // The ten bytes would be enough to name version 30, but the partial file does not count while
  // ResPack.rs is absent.
  EXPECT_EQ(serv(), "&v=0&serv=8");
  cfgfix::Write(P("ResPack.rs"), Pack(4, 1, "p"));
  cfgfix::Write(P("ResPack.rs_seg"), Pack(30, 1, "").substr(0, 9));
  // Nine bytes are too few to read the version, so the server's 8 is used; ten are enough.
  EXPECT_EQ(serv(), "&v=4&serv=8");
  cfgfix::Write(P("ResPack.rs_seg"), Pack(30, 1, "").substr(0, 10));
  EXPECT_EQ(serv(), "&v=4&serv=30");
  // A finished download replaces the partial file and is resumed as one.
  cfgfix::Write(P("ResPack.rs_svc"), Pack(31, 1, "whole"));
  EXPECT_EQ(serv(), "&v=4&serv=31");
  EXPECT_FALSE(Exists(P("ResPack.rs_svc")));
  EXPECT_EQ(Read(P("ResPack.rs_seg")), Pack(31, 1, "whole"));
  ::unlink(P("ResPack.rs_seg").c_str());
  EXPECT_EQ(serv(), "&v=4&serv=8");
}

// Type 14 belongs to v_rsc and type 36 to idrresver. Both start at 6, so a write to the wrong
// member would show.
TEST_F(StyleEntryTest, DiscardPendingStoresTheInstalledPackVersion) {
  CZVDCVersion version;
  ASSERT_EQ(version.Load(folder), 1);
  version.m_local.v_rsc = 6;
  version.m_local.idrresver = 6;
  CZVDCResPack pack(14, "ResPack", folder);
  // No download: nothing changes.
  pack.DiscardPending(version);
  EXPECT_EQ(version.m_local.v_rsc, 6);
  // A download and no pack: 0 is stored and saved.
  cfgfix::Write(P("ResPack.rs_svc"), Pack(9, 1, "x"));
  pack.DiscardPending(version);
  EXPECT_FALSE(Exists(P("ResPack.rs_svc")));
  EXPECT_EQ(version.m_local.v_rsc, 0);
  // A second object reads the file, which proves that DiscardPending saved and did not only change
  // memory. The other member was saved with it.
  CZVDCVersion reread;
  ASSERT_EQ(reread.Load(folder), 1);
  EXPECT_EQ(reread.m_local.v_rsc, 0);
  EXPECT_EQ(reread.m_local.idrresver, 6);
  // With a pack: its version at offset 2.
  cfgfix::Write(P("ResPackIndoorMap.rs"), Pack(12, 1, "x"));
  // The content is no valid pack, yet the download still counts as pending.
  cfgfix::Write(P("ResPackIndoorMap.rs_svc"), "partial");
  CZVDCResPack(36, "ResPackIndoorMap", folder).DiscardPending(version);
  EXPECT_EQ(version.m_local.idrresver, 12);
}

}  // namespace
}  // namespace datacfg_style
