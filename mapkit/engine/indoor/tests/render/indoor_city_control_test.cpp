// A real map control with "map", "mappoi", "indoor" and
// "poiindoormarklayer" over the map data peer and a local set of the
// synthetic indoor city, styled by the indoor style engine's row 16 (virtual
// clock, GL on Mesa): floors and 3-D rooms are drawn, a building comes into
// focus, a floor switch brings the other floor, and the shops' labels are
// placed, drawn and found by the control's hit test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/engine/indoor/IndoorLayerData.h"
#include "mapkit/engine/indoor/PoiIndoorMarkLayer.h"
#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "platform/clock/clock.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/indoor_service.h"
#include "testing/peers/mapdata/indoor_writer.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/test_support.h"

namespace indoor_city_control_tests {

using namespace _zenmo_framework;
using peer_mapdata::IndoorCity;
using peer_mapdata::IndoorCityBuilding;

constexpr int kSide = 512;
using indoor_layer_support::Utf8;

// Pixels near a colour word (0xAABBGGRR), as indexes.
std::set<int> Near(const plat::gl::Bitmap& f, uint32_t colour, int tolerance) {
  std::set<int> out;
  for (size_t i = 0; i + 3 < f.rgba.size(); i += 4)
    if (peer_mapdata::NearColour(&f.rgba[i], colour, tolerance)) out.insert(static_cast<int>(i / 4));
  return out;
}

// Pixels of the map's ground under the veil (line style 62, black at half
// opacity): the loaded tile colour and the two cells of the pattern under
// missing tiles, halved.
int Veiled(const plat::gl::Bitmap& f) {
  int n = 0;
  for (size_t i = 0; i + 3 < f.rgba.size(); i += 4)
    for (uint32_t v : {0xFF6C767Au, 0xFF7F007Fu, 0xFF500050u}) n += peer_mapdata::NearColour(&f.rgba[i], v, 6);
  return n;
}

class IndoorCityControl : public ::testing::Test {
 protected:
  void SetUp() override {
    vunit.Install(peer);
    indoor.Install(peer);
    ASSERT_TRUE(peer.Start());
    city = peer_mapdata::SyntheticIndoorCity(1, 2);
    maprun::RunConfig config;
    config.peerRoot = peer.Root();
    config.home = testsupport::FreshDir("indoor_city_control");
    config.width = kSide;
    config.height = kSide;
    config.poiLabels = true;
    config.indoorCity = &city;
    run = std::make_unique<maprun::GridRun>(config);
    ASSERT_TRUE(run->Ready()) << run->Error();
    run->ShowIndoor(1);
    // Showing indoor maps widens the limit at once: back to the plain map's,
    // so that what follows comes from the indoor layer's focus.
    tagMapLimit limit = run->Control()->GetMapLimit();
    limit.fMaxLevel = 21;
    run->Control()->SetMapLimit(limit);
    run->Control()->SetMapScene(1);
  }
  void TearDown() override {
    // A view change's pass sleeps 100 ms on the clock after its commit,
    // inside the control's data pass, which the control's release waits
    // for: move the clock past any such sleep first.
    plat::Clock::Advance(200);
    run.reset();
    CTextureLoader::StopQueue();
    peer.Stop();
  }
  // Frames 2 ms apart until pred holds; the driver's messages collected.
  bool Until(const std::function<bool()>& pred) {
    return testsupport::Eventually(
        [&] {
          plat::Clock::Advance(2);
          run->Tick();
          for (const auto& m : run->Driver().Take()) messages.push_back(m);
          return pred();
        },
        90000);
  }
  int Focus(int code) {
    int n = 0;
    for (const auto& m : messages) n += m.id == kIndoorFocusMessage && m.wParam == code;
    return n;
  }
  CGridIndoorLayer* Floors() { return dynamic_cast<CGridIndoorLayer*>(run->IndoorLayer()); }
  CPoiIndoorMarkLayer* Labels() { return dynamic_cast<CPoiIndoorMarkLayer*>(run->IndoorPoiLayer()); }
  // What the last frame drew (read between frames, on the frame thread).
  CGridIndoorData* FloorFront() {
    auto* d = static_cast<CGridIndoorData*>(Floors()->m_dataControl.GetBuffer(0));
    return d && d->GetState() == kLayerDataInFront ? d : nullptr;
  }
  CPOIIndoorData* LabelFront() {
    auto* d = static_cast<CPOIIndoorData*>(Labels()->m_dataControl.GetBuffer(0));
    return d && d->GetState() == kLayerDataInFront ? d : nullptr;
  }
  // The floors of building b among the front's tiles.
  std::set<std::string> FrontFloors(const IndoorCityBuilding& b) {
    std::set<std::string> floors;
    CGridIndoorData* f = FloorFront();
    for (int t = 0; f && t < f->m_arrTiles.GetSize(); ++t)
      if (Utf8(f->m_arrTiles[t]->m_id.m_strUnitID) == b.id) floors.insert(Utf8(f->m_arrTiles[t]->m_id.m_strFloor));
    return floors;
  }
  bool FrontComplete() {
    CGridIndoorData* f = FloorFront();
    return f && f->m_arrTiles.GetSize() > 0 && !Floors()->HasBuildingIds(f->m_arrIds);
  }
  std::string CurrentFloor() {
    CVBundle info;
    if (run->Control()->GetFocusedIndoorInfo(&info) != 1) return "";
    const CVString* f = info.GetString(CVString("curfloor"));
    return f ? Utf8(*f) : "";
  }
  std::vector<tagPoiIndoorLabel*> FrontLabels() {
    std::vector<tagPoiIndoorLabel*> out;
    CPOIIndoorData* f = LabelFront();
    if (!f) return out;
    _zenmo_vi::POSITION pos = f->m_mapLabels.GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      f->m_mapLabels.GetNextAssoc(pos, k, v);
      out.push_back(static_cast<tagPoiIndoorLabel*>(v));
    }
    return out;
  }
  bool Textured(const CVString& key) {
    if (key.IsEmpty()) return false;
    tagTextureEntry* e = Labels()->FindTexture(key);
    return e && e->nTextureName != 0;
  }

  testsupport::VirtualTime vt;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  peer_mapdata::IndoorService indoor;
  IndoorCity city;
  std::unique_ptr<maprun::GridRun> run;
  std::vector<mapframe::FrameDriver::Message> messages;
};

TEST_F(IndoorCityControl, FloorsFocusFloorSwitchAndLabels) {
  ASSERT_NE(Floors(), nullptr);
  ASSERT_NE(Labels(), nullptr);
  const IndoorCityBuilding& a = city.buildings[0];
  const peer_mapdata::IndoorStyleColours c = peer_mapdata::IndoorColours();

  // 18 over building A: its default floor's tiles, without a focus.
  run->Show(18, a.x, a.y);
  ASSERT_TRUE(Until([&] { return FrontComplete() && FrontFloors(a) == std::set<std::string>{"F1"}; }));
  // F1's shops in view: placed, one at least with its icon and name as
  // textures, drawn.
  std::vector<tagPoiIndoorLabel*> shops;
  ASSERT_TRUE(Until([&] {
    shops = FrontLabels();
    for (tagPoiIndoorLabel* l : shops)
      if (Textured(l->strIconKey) && Textured(l->strTextKey)) return true;
    return false;
  }));
  run->Tick();
  EXPECT_FALSE(Near(run->Pixels(), c.shopIcon, 6).empty());
  // A tap on a shop's icon through the control: its name, type 17, its
  // encoded id and its position.
  shops = FrontLabels();
  ASSERT_FALSE(shops.empty());
  _zenmo_vi::CBGLContext* ctx = Labels()->GetGLContext();
  ASSERT_NE(ctx, nullptr);
  const CMapStatus status = run->Control()->GetMapStatus();
  bool tapped = false;
  for (tagPoiIndoorLabel* l : shops) {
    float sx = 0, sy = 0;
    if (l->strText.IsEmpty() ||
        !ctx->WorldToScreenFF(static_cast<float>(l->nX - status.ptCenter.x),
                              static_cast<float>(l->nY - status.ptCenter.y), 0, &sx, &sy))
      continue;
    if (sx < 20 || sy < 20 || sx > kSide - 20 || sy > kSide - 20) continue;
    const CVPoint at(static_cast<int>(std::lround(sx)), static_cast<int>(std::lround(sy)));
    CVBundle result;
    ASSERT_EQ(run->Control()->HitTest(nullptr, &at, &result, 10), 1);
    const auto* items = result.GetBundleArray(CVString("dataset"));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->GetSize(), 1);
    const CVBundle& item = (*items)[0];
    EXPECT_EQ(item.GetInt(CVString("ty")), 17);
    const CVString* text = item.GetString(CVString("tx"));
    ASSERT_NE(text, nullptr);
    // Shops may stand close: the one found is one of the floor's shops.
    const tagPoiIndoorLabel* found = nullptr;
    for (tagPoiIndoorLabel* q : shops)
      if (text->Compare(q->strText) == 0) found = q;
    ASSERT_NE(found, nullptr) << Utf8(*text);
    char uid[32] = {};
    ASSERT_GE(_zenmo_vi::fcrypt_encode(uid, 31, found->nUidLow, static_cast<int32_t>(found->nUidHigh)), 0);
    const CVString* ud = item.GetString(CVString("ud"));
    ASSERT_NE(ud, nullptr);
    EXPECT_EQ(Utf8(*ud), uid);
    EXPECT_NE(item.GetString(CVString("geo")), nullptr);
    tapped = true;
    break;
  }
  EXPECT_TRUE(tapped);

  // A view, tilted, centred on the first room of the tile that holds A's
  // centre (polygon points are sixteenths of a map unit at data level 18):
  // the room's fill is drawn, the 3-D rooms are built.
  CVRect cell;
  for (int t = 0; t < FloorFront()->m_arrTiles.GetSize(); ++t) {
    const CVRect& r = FloorFront()->m_arrTiles[t]->m_id.m_rectBound;
    if (r.left <= a.x && a.x < r.right && r.bottom <= a.y && a.y < r.top) cell = r;
  }
  ASSERT_LT(cell.left, cell.right);
  const auto& room = a.floorTiles.at("F1").layers[0].sets[0].objects[0].points;
  const double rx = cell.left + (room[0].x + room[2].x) / 32.0, ry = cell.bottom + (room[0].y + room[2].y) / 32.0;
  run->Show(18, rx, ry, -30);
  ASSERT_TRUE(Until([&] { return FrontComplete() && FrontFloors(a) == std::set<std::string>{"F1"}; }));
  ASSERT_TRUE(Until([&] { return Near(run->Pixels(), c.room, 6).size() > 100; }));
  const std::set<int> f1 = Near(run->Pixels(), c.room, 6);
  EXPECT_EQ(Veiled(run->Pixels()), 0);
  int wallVertices = 0;
  for (int t = 0; t < FloorFront()->m_arrTiles.GetSize(); ++t)
    for (int j = 0; j < FloorFront()->m_arrTiles[t]->m_arrDrawObjs.GetSize(); ++j)
      wallVertices += FloorFront()->m_arrTiles[t]->m_arrDrawObjs[j]->m_arrWallVertices.GetSize();
  EXPECT_GT(wallVertices, 0);
  EXPECT_EQ(run->Control()->HasFocusIndoorBuilding(), 0);
  EXPECT_EQ(Focus(1), 0);
  EXPECT_EQ(run->Control()->GetMapLimit().fMaxLevel, 21);
  EXPECT_EQ(run->Control()->GetMapScene(), 1);

  // 19 over A's centre: A in focus (message 50 code 1), the zoom limit
  // widened, the veil over the map.
  run->Show(19, a.x, a.y);
  ASSERT_TRUE(Until([&] { return Focus(1) > 0; }));
  EXPECT_EQ(Utf8(Floors()->GetFocusBuilding()), a.id);
  EXPECT_TRUE(Until([&] { return run->Control()->GetMapLimit().fMaxLevel == 22; }));
  EXPECT_EQ(run->Control()->GetMapScene(), 5);
  EXPECT_EQ(CurrentFloor(), "F1");
  EXPECT_TRUE(Until([&] { return Veiled(run->Pixels()) > 1000; }));

  // A floor switch through the control: the engine's focus floor, then the
  // other floor's tiles.
  ASSERT_EQ(run->Control()->SwitchIndoorFloor(CVString("F2"), CVString("")), 1);
  ASSERT_TRUE(Until([&] { return CurrentFloor() == "F2"; }));
  ASSERT_TRUE(Until([&] { return FrontComplete() && FrontFloors(a) == std::set<std::string>{"F2"}; }));
  EXPECT_EQ(Focus(1), 1);

  // Back to the room's view at 18: the focus goes (message 50 code 0), the
  // limit and scene come back, the veil goes, and F2's rooms are drawn
  // where F1's were.
  run->Show(18, rx, ry, -30);
  ASSERT_TRUE(Until([&] { return Focus(0) > 0; }));
  EXPECT_TRUE(Until([&] { return run->Control()->GetMapLimit().fMaxLevel == 21; }));
  EXPECT_EQ(run->Control()->GetMapScene(), 1);
  EXPECT_EQ(run->Control()->HasFocusIndoorBuilding(), 0);
  ASSERT_TRUE(Until([&] {
    const std::set<int> f2 = Near(run->Pixels(), c.room, 6);
    return FrontComplete() && FrontFloors(a) == std::set<std::string>{"F2"} && f2 != f1 && Veiled(run->Pixels()) == 0;
  }));
  EXPECT_EQ(Focus(0), 1);
  EXPECT_EQ(Focus(1), 1);
}

}  // namespace indoor_city_control_tests
