// Both style engines as the map control makes them: the first control's
// Init on generated folders ("cfg/a/" for the base styles, "cfg/idrres/"
// for the indoor ones) with the real engines registered by the control.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/style_sets.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "testing/mapframe/mapframe.h"
#include "testing/support/test_support.h"

namespace style_control_tests {

using namespace _zenmo_framework;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVMsg;
using style_sets::MarkedPack;
using style_sets::MarkedRow;
using style_sets::WriteFile;

// Each test writes its files below a fresh root, passes the folders to a control through Bundle
// and then asks the engines the control holds. The tests release the control themselves, before
// TearDown shuts the message bus down.
class StyleControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message bus and the component registry are started first, since registering comes after
    // the registry's Init and the control is created through it.
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance), VI_S_OK);
    CVComRegistry::Register(CVString(kHttpClientPoolLibName), CVHttpClientPool::CreateFunc);
    CVComRegistry::Register(CVString(kCommonMemCacheLibName), CVCommonMemCacheEngine::CreateFunc);
    ASSERT_EQ(mapframe::RecordingFacade::Register(), VI_S_OK);
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    root = testsupport::FreshDir("control_styles") + "/";
    styles = root + "cfg/a/";
    indoor = root + "cfg/idrres/";
    for (const std::string& d : {styles, indoor, root + "cfg/h/", root + "vmp/", root + "tmp/"})
      std::filesystem::create_directories(d);
  }
  void TearDown() override { CVMsg::GlobalUnInit(); }

  CVBundle Bundle() const {
    CVBundle b;
    // The base and indoor styles get separate folders under separate keys, so a mix-up between the
    // engines shows as a missing or foreign row.
    b.SetString(CVString("cfgdataroot"), CVString((root + "cfg/h/").c_str()));
    b.SetString(CVString("vmpdataroot"), CVString((root + "vmp/").c_str()));
    b.SetString(CVString("tmpdataroot"), CVString((root + "tmp/").c_str()));
    b.SetString(CVString("stylerespath"), CVString(styles.c_str()));
    b.SetString(CVString("idrdataroot"), CVString(indoor.c_str()));
    // With these two density values the first test expects a display scale of 1.5.
    b.SetInt(CVString("ndpi"), 320);
    b.SetFloat(CVString("fdpi"), 489);
    return b;
  }

  peer_mapdata::RecordSchema schema;
  std::string root, styles, indoor;
};

TEST_F(StyleControlTest, InitServesEachEngineFromItsOwnFolder) {
  // The first number is a mark that comes back as the red byte of colours and images, the second
  // is the pack's version. The base files carry mark 1 and the indoor files mark 2.
  WriteFile(styles + "ResPack.rs", peer_mapdata::WritePack(MarkedPack(1, 1)));
  WriteFile(styles + "mapstyle.sty", peer_mapdata::WriteStyleRow(MarkedRow(1), schema));
  WriteFile(indoor + "ResPackIndoorMap.rs", peer_mapdata::WritePack(MarkedPack(2, 1)));
  WriteFile(indoor + "baseindoormap.sty", peer_mapdata::WriteStyleRow(MarkedRow(2), schema));

  IVInterface* out = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out),
            VI_S_OK);
  // The cast goes down through the interface class step by step, so the pointer is adjusted
  // correctly for the class layout.
  auto* control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
  ASSERT_EQ(control->Init(Bundle()), 1);
  // The dynamic cast gives null for any other implementation of the interface, which is how the
  // test knows that the real engine is in place.
  auto* base = dynamic_cast<CVStyle*>(CVMapControl::GetBaseStyleEngine());
  auto* idr = dynamic_cast<CVStyle*>(CVMapControl::GetIndoorStyleEngine());
  ASSERT_NE(base, nullptr) << "the control registered the real engine";
  ASSERT_NE(idr, nullptr);
  EXPECT_EQ(base->GetInstanceType(), kStyleInstanceBase);
  EXPECT_EQ(idr->GetInstanceType(), kStyleInstanceIndoor);

  // Init loaded the indoor engine (its pack and tables are read); the base
  // engine loads at its first lookup.
  std::remove((indoor + "ResPackIndoorMap.rs").c_str());
  ASSERT_NE(idr->GetLineStyle(60), nullptr);
  EXPECT_EQ(idr->GetLineStyle(60)->color & 0xFF, 2u);
  // Replaces the pack with mark 3 before the base engine's first lookup. Reading during Init would
  // have given mark 1.
  WriteFile(styles + "ResPack.rs", peer_mapdata::WritePack(MarkedPack(3, 2)));
  ASSERT_NE(base->GetLineStyle(60), nullptr);
  EXPECT_EQ(base->GetLineStyle(60)->color & 0xFF, 3u) << "read at first use, after Init";

  // Rows from each engine's own folder, loaded on first use.
  auto fill = [](IVStyleInterface* e, int row) {
    auto* line = static_cast<tagVectorLineStyle*>(e->GetStyle(7, 1, kStyleLine, row, 0));
    // The colour is widened to 64 bits, so -1 for a missing record can't be confused with a colour
    // such as 0xFFFFFFFF.
    return line ? static_cast<int64_t>(line->uFillColor) : -1;
  };
  // Row 0 is mapstyle.sty and row 16 is baseindoormap.sty. Each engine finds the one in its own
  // folder and gets nothing for the other.
  EXPECT_EQ(fill(base, 0), 1);
  EXPECT_EQ(fill(idr, 16), 2);
  EXPECT_EQ(fill(base, 16), -1) << "no indoor row in the base folder";
  EXPECT_EQ(fill(idr, 0), -1);
  // Row 20 lives in busmapstyle.sty, which did not exist during the lookups above. It loads even
  // though the engine is already running.
  WriteFile(styles + "busmapstyle.sty", peer_mapdata::WriteStyleRow(MarkedRow(9), schema));
  EXPECT_EQ(fill(base, 20), 9) << "a row written after the first lookups loads when asked";

  // The control's scale reached the records.
  auto* icon = static_cast<tagStyleImage*>(base->GetStyle(7, 1, kStylePointIcon, 0, 0));
  ASSERT_NE(icon, nullptr);
  EXPECT_FLOAT_EQ(icon->fScreenScale, _zenmo_vi::BGLGetDpiScale());
  EXPECT_FLOAT_EQ(icon->fScreenScale, 1.5f);
  // The record comes from the tables in memory, but its pixels are read from the pack when asked
  // for, so the record is found while loading its image fails.
  tagStyleImage* point = idr->GetPointImage(1);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(idr->LoadStyleImage(point, 0), 0) << "the indoor pack is gone from disk";
  ASSERT_EQ(base->LoadStyleImage(icon, 0), 1);
  // Mark 3 shows that the image, too, comes from the replaced pack.
  EXPECT_EQ(style_sets::FirstRed(icon->bits.pBits), 3);

  // The engines go away with the control, so base and idr must not be used after this line.
  EXPECT_EQ(control->Release(), 0);
  EXPECT_EQ(CVMapControl::GetBaseStyleEngine(), nullptr);
  EXPECT_EQ(CVMapControl::GetIndoorStyleEngine(), nullptr);
}

// The custom file of the control's "customconfigfilepath" recolours the
// base engine's records; the control's switch replaces the set without it
// and back.
TEST_F(StyleControlTest, CustomStyleAndTheControlsSwitch) {
  WriteFile(styles + "ResPack.rs", peer_mapdata::WritePack(MarkedPack(1, 1)));
  WriteFile(styles + "mapstyle.sty", peer_mapdata::WriteStyleRow(MarkedRow(1), schema));
  // The index lists which style ids belong to each feature type. Id 7 is listed as a highway, and
  // it is the id that fill looks up below.
  WriteFile(styles + "CustomIndex", R"({"land":[],"green":[],"water":[],"building":[],"manmade":[],"boundary":[],
      "highway":[7]})");
  const std::string custom = root + "custom.json";
  // Names the fill of highways alone, in the form #RRGGBB.
  WriteFile(custom, R"([{"featureType":"highway","elementType":"geometry.fill","stylers":{"color":"#0000ff"}}])");
  CVBundle b = Bundle();
  // The path has to be in the bundle before Init, which is where the control receives it.
  b.SetString(CVString("customconfigfilepath"), CVString(custom.c_str()));
  IVInterface* out = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out),
            VI_S_OK);
  auto* control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
  ASSERT_EQ(control->Init(b), 1);
  IVStyleInterface* base = CVMapControl::GetBaseStyleEngine();
  ASSERT_NE(base, nullptr);
  auto fill = [&] {
    // Looks the record up again on each call. The switch replaces the whole set, so a pointer kept
    // from before could belong to the old one.
    auto* line = static_cast<tagVectorLineStyle*>(base->GetStyle(7, 1, kStyleLine, 0, 0));
    return line ? static_cast<int64_t>(line->uFillColor) : -1;
  };
  // Colours are stored as alpha, blue, green, red from the high byte down, so #0000ff becomes
  // 0xFFFF0000 with full alpha.
  EXPECT_EQ(fill(), 0xFFFF0000) << "coloured";
  // Off gives the file's own mark 1, on gives blue again, and the last off shows that recolouring
  // did not overwrite the source row.
  for (auto [on, expected] : std::vector<std::pair<int, int64_t>>{{0, 1}, {1, 0xFFFF0000}, {0, 1}}) {
    SCOPED_TRACE(on);
    EXPECT_EQ(control->SetCustomStyleEnable(on), 1);
    EXPECT_EQ(fill(), expected);
  }
  EXPECT_EQ(control->Release(), 0);
}

}  // namespace style_control_tests
