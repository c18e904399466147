// Style and pack updates end to end: the map data peer serves a newer style
// row and update pack at the data configuration's mission URLs; the kit's
// HTTP client fetches them, the mission lands them as "_svc", the data
// configuration installs them, and message 65289 (13 with ptr 1, 14 with
// ptr 2) takes both style engines through the merge, the style thread and
// the commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/style_sets.h"
#include "mapkit/engine/services/datacfg/ZVDCStyle.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/style_service.h"
#include "testing/support/kit_fetch.h"
#include "testing/support/test_support.h"

namespace style_missions_tests {

using namespace _zenmo_framework;
using _zenmo_vi::CVMsg;
using _zenmo_vi::vi_map::CVHttpClient;
using style_sets::Exists;
using style_sets::MarkedPack;
using style_sets::MarkedRow;
using style_sets::WriteFile;
namespace vm = _zenmo_vi::vi_map;

// Both host settings are pointed at the peer in SetUp and cleared in TearDown, so the missions'
// URLs resolve to the local server only while it runs.
const char* const kHosts[] = {"mapkit.host.vector_cdn", "mapkit.host.vector"};

// Collects the engines' announcements of a new set.
class Announcements : public vm::CVMsgObserver {
 public:
  // The filter separates the engines' answers from the test's own requests, which go out under the
  // same message id but with lParam 0 and a pointer of 1 or 2.
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    if (msgId == kEngineDataMessage && lParam == 1 && ptr == nullptr) codes.push_back(wParam);
    return 0;
  }
  std::vector<int> codes;
};

// The instance type is set before the path, since the path call brings in the installed set and
// the two types use different file names. The caller owns the engine and has to Release it.
CVStyle* NewEngine(int type, const std::string& folder) {
  IVInterface* out = nullptr;
  EXPECT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
  auto* engine = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
  engine->SetInstanceType(type);
  engine->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
  return engine;
}

// Returns -1 for a missing style, widened to 64 bits so that it stays apart from an unsigned fill
// colour.
int64_t LineFill(IVStyleInterface* engine, int row) {
  auto* line = static_cast<tagVectorLineStyle*>(engine->GetStyle(7, 1, kStyleLine, row, 0));
  return line ? static_cast<int64_t>(line->uFillColor) : -1;
}

// The image must be loaded before its pixels are read, so both a missing icon and a failed load
// give -1.
int IconRed(IVStyleInterface* engine) {
  tagStyleImage* icon = engine->GetPointImage(1);
  if (!icon || engine->LoadStyleImage(icon, 0) != 1) return -1;
  return style_sets::FirstRed(icon->bits.pBits);
}

class StyleMissionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Order matters here: the service is installed before the peer starts, and the peer's root is
    // read only once it is running.
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    for (const char* key : kHosts) plat::settings::Set(key, peer.Root());
    CVHttpClient::StartNetwork();
    root = testsupport::FreshDir("style_missions") + "/";
  }
  void TearDown() override {
    // The settings are cleared before the peer stops, so no later test is sent to a server that is
    // gone.
    for (const char* key : kHosts) plat::settings::Set(key, nullptr);
    peer.Stop();
    CVMsg::GlobalUnInit();
  }

  // Fetches the mission's URL with the kit's client and lands the body as
  // the download handler does: one finished segment in the folder.
  void Land(CZVDBMission& m, const std::string& folder) {
    // An ASSERT in this helper ends only Land and not the calling test, which goes on to its own
    // checks.
    ASSERT_EQ(m.IsValid(), 1);
    const testsupport::KitFetchResult fetched = testsupport::KitFetch(m.m_strUrl);
    ASSERT_EQ(fetched.ended, vm::kHttpFinished);
    const std::string& body = fetched.body;
    // The length is passed explicitly because packs and rows are binary and may hold zero bytes.
    ASSERT_EQ(m.SaveSegment(CVString(folder.c_str()), body.data(), static_cast<int>(body.size()), 1, 0), 1);
  }

  peer_mapdata::MapDataPeer peer;
  peer_mapdata::StyleService service;
  peer_mapdata::RecordSchema schema;
  std::string root;
};

TEST_F(StyleMissionsTest, APackAndARowFromThePeerReachBothEnginesThroughTheMissions) {
  const std::string styles = root + "a/", indoor = root + "idrres/";
  // The folders must exist first, as writing a file does not create its parent.
  for (const std::string& d : {root + "cfg/", styles, indoor, root + "vmp/", root + "tmp/"})
    std::filesystem::create_directories(d);
  // Installed: version 1 of each pack and row. The service holds version 1
  // and 2 of the base row (a patch answers v=1) and only version 2 of the
  // indoor row (whole).
  const std::string baseRow1 = peer_mapdata::WriteStyleRow(MarkedRow(1), schema);
  // The first argument is the mark that IconRed and LineFill read back. Indoor marks are 100
  // higher than base ones, so an engine that loaded the other's files would fail at once.
  WriteFile(styles + "ResPack.rs", peer_mapdata::WritePack(MarkedPack(1, 1)));
  WriteFile(styles + "mapstyle.sty", baseRow1);
  WriteFile(indoor + "ResPackIndoorMap.rs", peer_mapdata::WritePack(MarkedPack(101, 1)));
  WriteFile(indoor + "baseindoormap.sty", peer_mapdata::WriteStyleRow(MarkedRow(101), schema));
  // Version 1 on the service is the very string installed on disk, because a patch fits only the
  // bytes it was made from.
  service.SetStyle("mapstyle", 1, baseRow1);
  service.SetStyle("mapstyle", 2, peer_mapdata::WriteStyleRow(MarkedRow(2), schema));
  service.SetPack("mapres", peer_mapdata::WritePack(MarkedPack(2, 2, 1)));
  service.SetStyle("idrstyle", 2, peer_mapdata::WriteStyleRow(MarkedRow(102), schema));
  service.SetPack("rsc", peer_mapdata::WritePack(MarkedPack(102, 2, 1)));

  CVStyle* base = NewEngine(kStyleInstanceBase, styles);
  CVStyle* idr = NewEngine(kStyleInstanceIndoor, indoor);
  // The starting values are asserted before any download, so the changed values later can only
  // come from the update.
  ASSERT_EQ(LineFill(base, 0), 1);
  ASSERT_EQ(LineFill(idr, 16), 101);
  ASSERT_EQ(IconRed(base), 1);
  ASSERT_EQ(IconRed(idr), 101);
  Announcements announced;
  CVMsg::AttachMsgObserver(kEngineDataMessage, &announced);

  CZVDEDataCfg cfg;
  auto w = [](const std::string& s) { return CVString(s.c_str()); };
  ASSERT_EQ(cfg.Init(w(root + "cfg/"), w(styles), w(indoor), w(root + "vmp/"), w(root + "tmp/")), 1);
  // The pack missions take their versions from this table, while the style missions are given 1
  // and 2 as arguments. Both pack types must show a server version above the local one.
  for (int type : {kMissionResPack, kMissionIndoorResPack}) {
    *ZVDCEntryLocalVersion(cfg.m_version, type) = 1;
    *ZVDCEntryServerVersion(cfg.m_version, type) = 2;
  }

  // One mission object is reused, so each GetMission has to be followed by its Land and install
  // before the next call refills it.
  CZVDBMission m;
  ASSERT_EQ(cfg.m_mapStyle.GetMission(m, 1, 2), 1);
  Land(m, styles);
  EXPECT_EQ(cfg.OnCommand(kDataCfgUpdateMapStyle, 0, 0), 1);
  ASSERT_EQ(cfg.m_resPack.GetMission(m, cfg.m_version), 1);
  Land(m, styles);
  EXPECT_EQ(cfg.OnCommand(kDataCfgUpdateResPack, 0, 0), 1) << "the pack check passed";
  ASSERT_EQ(cfg.m_indoorStyle.GetMission(m, 1, 2), 1);
  Land(m, indoor);
  // The base pair is installed through OnCommand and the indoor pair by calling Update directly,
  // so both ways in are covered.
  EXPECT_EQ(cfg.m_indoorStyle.Update(), 1);
  ASSERT_EQ(cfg.m_indoorResPack.GetMission(m, cfg.m_version), 1);
  Land(m, indoor);
  EXPECT_EQ(cfg.m_indoorResPack.Update(), 1);
  // Installing only checks a downloaded pack and leaves it as "_svc"; merging it is the engines'
  // work after the message.
  EXPECT_TRUE(Exists(styles + "ResPack.rs_svc"));
  EXPECT_TRUE(Exists(indoor + "ResPackIndoorMap.rs_svc"));

  // The service saw the missions' kinds and versions.
  std::vector<peer_mapdata::StyleServiceLogEntry> log = service.Log();
  ASSERT_EQ(log.size(), 4u);
  // The fields are joined into one string, so a mismatch shows the whole request. Entries follow
  // the order of the four Land calls.
  EXPECT_EQ(log[0].path + log[0].qt + " " + log[0].c + " " + log[0].v + " " + log[0].serv + " " + log[0].fv,
            "/vecdata/vSty mapstyle 1 2 200");
  EXPECT_TRUE(log[0].patch);
  EXPECT_EQ(log[1].path + log[1].qt + " " + log[1].c + " " + log[1].v + " " + log[1].serv + " " + log[1].fv,
            "/vecdata/vRes mapres 1 2 1");
  EXPECT_EQ(log[2].path + log[2].qt + " " + log[2].c + " " + log[2].fv, "/indoorinside/vFile idrstyle 200");
  EXPECT_FALSE(log[2].patch);
  EXPECT_EQ(log[3].path + log[3].qt + " " + log[3].c + " " + log[3].fv, "/indoorinside/vFile rsc 1");
  for (const auto& e : log) EXPECT_EQ(e.status, 200);

  // The data configuration's word that the group is installed.
  CVMsg::PostMessage(kEngineDataMessage, 13, 0, reinterpret_cast<void*>(1));
  CVMsg::PostMessage(kEngineDataMessage, 14, 0, reinterpret_cast<void*>(2));
  // The wait has to drain the dispatch queue itself, or the announcements would never be delivered
  // on this thread. It ends with one announcement from each engine, or fails after 20 seconds.
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        plat::dispatch::RunUntilIdle();
        return announced.codes.size() >= 2;
      },
      20000));
  // The merge has used up "_svc" and left its result as "_new", but the live set is untouched
  // until CommitReload.
  EXPECT_FALSE(Exists(styles + "ResPack.rs_svc"));
  EXPECT_TRUE(Exists(styles + "ResPack.rs_new"));
  EXPECT_EQ(IconRed(base), 1) << "the old set until the commit";
  // As the control answers (13, 1) and (14, 1).
  for (int code : announced.codes) (code == 13 ? base : idr)->CommitReload();
  // By now each announced engine has been committed: code 13 picks the base engine and the other
  // code the indoor one.
  EXPECT_EQ(LineFill(base, 0), 2) << "the patched row";
  EXPECT_EQ(LineFill(idr, 16), 102) << "the whole row";
  EXPECT_EQ(IconRed(base), 2) << "the merged pack";
  EXPECT_EQ(IconRed(idr), 102);
  ASSERT_NE(base->GetLineStyle(60), nullptr);
  // The low byte holds the pack's mark, so 2 shows that this line style came from the new pack.
  EXPECT_EQ(base->GetLineStyle(60)->color & 0xFF, 2u);
  // The observer is a local object, so it must be detached before it goes out of scope.
  CVMsg::DetachMsgObserver(kEngineDataMessage, &announced);
  base->Release();
  idr->Release();

  // The next start installs the merged pack.
  CVStyle* next = NewEngine(kStyleInstanceBase, styles);
  EXPECT_EQ(IconRed(next), 2);
  EXPECT_FALSE(Exists(styles + "ResPack.rs_new"));
  next->Release();
}

TEST_F(StyleMissionsTest, KindsTheServiceDoesNotHoldAre404) {
  std::string body;
  bool patch = true;
  EXPECT_FALSE(service.Answer("vSty", "busmapstyle", "", &body, &patch));
  EXPECT_FALSE(service.Answer("vRes", "routeres", "", &body, &patch));
  service.SetPack("routeres", "pack");
  // The flag was set to true beforehand, so reading false below proves that Answer wrote it: a
  // pack is sent whole.
  ASSERT_TRUE(service.Answer("vRes", "routeres", "3", &body, &patch));
  EXPECT_EQ(body, "pack");
  EXPECT_FALSE(patch);

  CZVDBMission m;
  m.m_nType = kMissionBusMapStyle;
  m.m_strName = "busmapstyle";
  // The URL is built by hand here, with no data configuration involved, to send a request for a
  // kind that was never set.
  CZVDBUrl().GetStyleUrl(kMissionBusMapStyle, m.m_strUrl, CVString("1"), CVString("2"));
  // The exact end code is left open; the 404 is read from the service's log.
  EXPECT_GT(testsupport::KitFetch(m.m_strUrl).ended, 0);
  // One entry, because the direct Answer calls above are not logged and only the HTTP request is.
  ASSERT_EQ(service.Log().size(), 1u);
  EXPECT_EQ(service.Log()[0].status, 404);
}

}  // namespace style_missions_tests
