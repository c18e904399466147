// Both indoor layers over the real data facade and indoor engine on a local
// set of the synthetic city (the map data peer behind, virtual clock, GL ES
// on Mesa): a building comes into focus, its floors' tiles come in a pass
// at a time and are drawn, and a floor switch brings the other floor.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <set>

#include "mapkit/engine/indoor/ZVDEDataIDR.h"
#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "mapkit/engine/indoor/tests/indoor_set_fixtures.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/indoor_service.h"
#include "testing/peers/mapdata/mapdata_peer.h"

namespace indoor_layers_e2e_tests {

using namespace idrsettest;
using indoor_layer_support::BusLog;
using indoor_layer_support::Scripted;
using indoor_layer_support::TableStyle;

constexpr int kSide = 256;

class IndoorLayersE2ETest : public SetFolders {
 public:
  void SetUp() override {
    SetFolders::SetUp();
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    fs::create_directories(root + "import/");
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.vector", nlohmann::json(peer.Root()));
    plat::settings::Set("mapkit.host.vector_cdn", nlohmann::json("http://127.0.0.1:1"));
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance), VI_S_OK);
    peer_mapdata::WriteIndoorSet(folder, "42", CitySet(42));
    peer_mapdata::WriteTextFile(root + "cfg/DVVersion.cfg", peer_mapdata::IndoorVersionConfig(7));
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
    q = dynamic_cast<CZVDEQuery*>(out);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->Init(V(root + "cfg/"), V(root + "style/"), V(root + "indoor/"), V(root + "vmp/"), V(root + "tmp/"),
                      V(root + "old/"), V(root + "import/"), _zenmo_vi::CVSize(kSide, kSide), 2, 0, 0, 0, 0),
              1);
    ASSERT_EQ(q->EnsureEngine(4112), 1);
    // The generated floors: rooms 700, 3-D rooms 800, shops 300.
    style.Surface(700)->uFillColor = 0xFF0000FF;
    auto* rooms = style.Building(800);
    rooms->uWallColor = rooms->uFillColor = 0xFF00FF00;
    rooms->fHeightFactor = 1;
    auto* icon = style.Add<tagStyleImage>(300, kStylePointIcon);
    icon->strName = "shop";
    style.Image("shop", 16, 16);
    style.Add<tagVectorTextStyle>(300, kStyleText)->uStyle = 10;
    _zenmo_vi::BGLSetDpiScale(1.0f);
    ctx.InitGL();
    ctx.SetViewport(kSide, kSide);
    const float offset[2] = {0, 0};
    ctx.SetCamera(offset, kSide, kSide, 0, 0, 0, 0, 1.0f);
    control = new mapframe::RecordingMapControl;
    indoor = new Scripted<CGridIndoorLayer>;
    indoor->AddRef();
    IVInterface* p = nullptr;
    ASSERT_EQ(CPoiIndoorMarkLayer::CreateInstance(CVString(kIndoorPoiLayerInterface), &p), VI_S_OK);
    labels = static_cast<CPoiIndoorMarkLayer*>(p);
    for (CBaseLayer* l : {static_cast<CBaseLayer*>(indoor), static_cast<CBaseLayer*>(labels)}) {
      l->SetDataEngine(q);
      l->SetStyleEngine(&style);
      l->SetGLContext(&ctx);
      l->SetMapControl(control);
    }
    labels->SetPickable(1);
    bus.Take();
  }
  void TearDown() override {
    if (labels) labels->Release();
    if (indoor) indoor->Release();
    delete control;
    if (q) q->Release();
    peer.Stop();
    SetFolders::TearDown();
  }
  CMapStatus At(const IndoorCityBuilding& b, float level) {
    CMapStatus s;
    s.fLevel = level;
    s.ptCenter = {static_cast<double>(b.x), static_cast<double>(b.y)};
    const int r = b.halfWidth > b.halfHeight ? b.halfWidth : b.halfHeight;
    s.mapRound = tagMapQuadrangle::FromRect(CVRect(b.x - r, b.y + r, b.x + r, b.y - r));
    s.winRound = CVRect(0, 0, kSide, kSide);
    return s;
  }
  // Update passes until the view's tiles are in (at most n).
  // A full reload, then a frame and a continuing pass each time until the
  // front holds every tile of the view (at most n).
  void LoadAll(const CMapStatus& s, int n = 40) {
    indoor->reason = kLayerUpdateForced;
    indoor->Update(s);
    indoor->reason = 0;
    for (int i = 0; i < n; ++i) {
      CMapStatus d = s;
      int wait = 0;
      indoor->m_dataControl.GetFrontData(&d, &wait);
      auto* front = static_cast<CGridIndoorData*>(indoor->m_dataControl.GetBuffer(0));
      if (!indoor->HasBuildingIds(front->m_arrIds)) return;
      indoor->Update(s);
    }
  }
  // The floors drawn at the status into a frame two thousand map units
  // across, as a set of lit pixels.
  std::set<int> Lit(const CMapStatus& s) {
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(-2048, 2048, -2048, 2048, -4096, 4096);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    CMapStatus d = s;
    indoor->Draw(d, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    plat::gl::Bitmap f = gl_->ReadPixels();
    std::set<int> lit;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        if (f.Pixel(x, y) != 0xFF000000u) lit.insert(y * kSide + x);
    return lit;
  }

  std::unique_ptr<plat::gl::Context> gl_;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::IndoorService service;
  testsupport::VirtualTime vt;
  CZVDEQuery* q = nullptr;
  TableStyle style;
  _zenmo_vi::CBGLContext ctx;
  BusLog bus;
  mapframe::RecordingMapControl* control = nullptr;
  Scripted<CGridIndoorLayer>* indoor = nullptr;
  CPoiIndoorMarkLayer* labels = nullptr;
};

TEST_F(IndoorLayersE2ETest, FocusTilesAndFloorSwitch) {
  const IndoorCityBuilding& b = city.buildings[0];
  // At 19 over the building: it comes into focus, the limit widens.
  const CMapStatus s19 = At(b, 19);
  LoadAll(s19);
  EXPECT_EQ(Text(indoor->GetFocusBuilding()), b.id);
  int focusSet = 0, completions = 0;
  for (const auto& m : bus.Take()) {
    focusSet += m.id == kIndoorFocusMessage && m.code == 1;
    completions += m.id == kEngineDataMessage && m.code == kEngineIndoorData;
  }
  EXPECT_EQ(focusSet, 1);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 22);
  // Every building tile came in: 65289/51/0 once it did.
  auto* back = static_cast<CGridIndoorData*>(indoor->m_dataControl.GetBuffer(0));
  EXPECT_FALSE(indoor->HasBuildingIds(back->m_arrIds));
  ASSERT_GT(back->m_arrTiles.GetSize(), 0);
  int regionVertices = 0, wallVertices = 0;
  std::set<std::string> floors;
  for (int t = 0; t < back->m_arrTiles.GetSize(); ++t) {
    GridDrawLayerMan* tile = back->m_arrTiles[t];
    if (Text(tile->m_id.m_strUnitID) == b.id) floors.insert(Text(tile->m_id.m_strFloor));
    for (int j = 0; j < tile->m_arrDrawObjs.GetSize(); ++j) {
      regionVertices += tile->m_arrDrawObjs[j]->m_arrRegionVerticesF.GetSize();
      wallVertices += tile->m_arrDrawObjs[j]->m_arrWallVertices.GetSize();
    }
  }
  EXPECT_EQ(floors, std::set<std::string>{"F1"});
  EXPECT_GT(regionVertices, 0);
  EXPECT_GT(wallVertices, 0);
  EXPECT_EQ(back->m_arrTiles.GetSize(), 9);  // one, then two a pass
  EXPECT_EQ(completions, 1);
  // The focus building's floors.
  CVBundle info;
  ASSERT_EQ(indoor->GetFocusedInfo(&info), 1);
  EXPECT_EQ(Text(*info.GetString(CVString("curfloor"))), "F1");
  ASSERT_NE(info.GetStringArray(CVString("floorlist")), nullptr);
  EXPECT_EQ(info.GetStringArray(CVString("floorlist"))->GetSize(), static_cast<int>(b.floors.size()));
  // The floor plan is drawn at 18.
  const CMapStatus s18 = At(b, 18);
  LoadAll(s18);
  const std::set<int> f1 = Lit(s18);
  EXPECT_FALSE(f1.empty());
  // Switching to the other floor (focus kept at 19) brings its tiles.
  LoadAll(s19);
  ASSERT_EQ(indoor->SwitchFloor(CVString("F2"), CVString("")), 1);
  LoadAll(s19);
  info = CVBundle();
  ASSERT_EQ(indoor->GetFocusedInfo(&info), 1);
  EXPECT_EQ(Text(*info.GetString(CVString("curfloor"))), "F2");
  back = static_cast<CGridIndoorData*>(indoor->m_dataControl.GetBuffer(0));
  floors.clear();
  for (int t = 0; t < back->m_arrTiles.GetSize(); ++t)
    if (Text(back->m_arrTiles[t]->m_id.m_strUnitID) == b.id) floors.insert(Text(back->m_arrTiles[t]->m_id.m_strFloor));
  EXPECT_EQ(floors, std::set<std::string>{"F2"});
}

}  // namespace indoor_layers_e2e_tests
