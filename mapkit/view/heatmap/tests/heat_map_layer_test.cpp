// The heat-map bridge on the recording map control and the map view's
// heat-map input: the engine layer, its callback, the update and clean
// messages, and the checks and filtering of a caller's heat map.
#include <cmath>

#include "mapkit/view/heatmap/ZMHeatMapOverlay.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/VMem.h"

namespace view_test {
namespace {

using _zenmo_vi::CVBundle;

std::shared_ptr<ZMKHeatMapNode> LLNode(double lat, double lon, double intensity) {
  auto n = std::make_shared<ZMKHeatMapNode>();
  n->pt = CLLocationCoordinate2D{lat, lon};
  n->intensity = intensity;
  return n;
}

// A heat map of a small cluster around a place in degrees.
std::shared_ptr<ZMKHeatMap> Cluster(double lat, double lon, int count = 30) {
  auto map = std::make_shared<ZMKHeatMap>();
  map->mData = std::make_shared<ZMKHeatMapNodeArray>();
  for (int i = 0; i < count; ++i) map->mData->push_back(LLNode(lat + (i % 6) * 1e-4, lon + (i / 6) * 1e-4, 1 + i % 3));
  return map;
}

// The zoom-18 tile (x, y) holding a place.
std::pair<int, int> TileOf(double lat, double lon) {
  const auto mc = _zenmo_vi::CoordLLToMC(lon, lat);
  return {static_cast<int>(mc.x / 256), static_cast<int>(mc.y / 256)};
}

class HeatMapLayerTest : public MapViewTest {
 protected:
  void TearDown() override {
    for (void* p : pixels) _zenmo_vi::CVMem::Deallocate(p);
    MapViewTest::TearDown();
  }
  // Asks a view's layer for a tile as the engine does while drawing.
  int Ask(const std::shared_ptr<ZMKMapView>& v, int x, int y, int zoom, CVBundle* answer = nullptr) {
    RecordingMapControl* c = Control(v);
    CBaseLayer* layer = c->LayerNamed("tile");
    LayerDataCallback cb = c->LayerCallback(layer);
    if (!cb) return -1;
    CVBundle request;
    request.SetInt(CVString("x"), x);
    request.SetInt(CVString("y"), y);
    request.SetInt(CVString("zoom"), zoom);
    request.SetInt(CVString("layer_type"), 89076);
    int type = 89076;
    const int r = cb(&request, layer, &type);
    if (void* p = request.GetHandle(CVString("image_data"))) pixels.push_back(p);
    if (answer) *answer = request;
    return r;
  }
  static ZMHeatMapServicePtr Service(const std::shared_ptr<ZMKMapView>& v) {
    return v->heatMapOverlay()->heatMapService();
  }
  bool Built(const std::shared_ptr<ZMKMapView>& v) {
    return testsupport::Eventually([&] { return Service(v)->isDataBuildSuccess(); });
  }
  bool TilesDone(const std::shared_ptr<ZMKMapView>& v) {
    const ZMHeatMapRecordPtr r = Service(v)->record();
    return testsupport::Eventually([&] { return r->tilesFinished == r->tilesQueued; });
  }
  void PostEngine(const std::shared_ptr<ZMKMapView>& v, uint32_t id) {
    _MsgParam_t p{v->surface()->controller()->getCMapControl(), id, 0, 0};
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKBasemapEngineMessage, &p);
  }
  std::vector<void*> pixels;
};

TEST_F(HeatMapLayerTest, LayerAddedHiddenAndShown) {
  auto v = Make();
  RecordingMapControl* c = Control(v);
  const auto& overlay = v->heatMapOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(c->CallsStartingWith("AddLayer tile"), std::vector<std::string>{"AddLayer tile 6 500 callback"});
  EXPECT_EQ(c->CallsStartingWith("ShowLayer tile"), std::vector<std::string>{"ShowLayer tile 0"});
  EXPECT_EQ(overlay->uHeatMaplayerID(), reinterpret_cast<uintptr_t>(c->LayerNamed("tile")));
  EXPECT_EQ(ZMHeatMapOverlay::ObserverLayers(), std::vector<ZMHeatMapOverlayPtr>{overlay});
  Take(c);
  struct Row {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> calls;
    bool shown;
  } rows[] = {
      {"show YES", [&] { overlay->show(true); }, {"ShowLayer tile 1", "UpdateLayer tile"}, true},
      {"show NO", [&] { overlay->show(false); }, {"ShowLayer tile 0", "UpdateLayer tile"}, false},
      {"update", [&] { overlay->updateHeatMapLayer(); }, {"ShowLayer tile 1", "UpdateLayer tile"}, true},
      {"remove", [&] { overlay->removeHeatMapLayer(); }, {"ShowLayer tile 0", "ClearHeatMapTiles"}, true},
      {"clean", [&] { overlay->heatMapNeedClean(); }, {"ClearHeatMapTiles"}, true},
  };
  for (const Row& r : rows) {
    r.act();
    EXPECT_EQ(Take(c), r.calls) << r.name;
    EXPECT_EQ(overlay->isShow(), r.shown) << r.name;
  }
  // Torn down with its view: unlisted, the engine layer left alone.
  v->RemoveFromSuperview();
  views.clear();
  v.reset();
  EXPECT_TRUE(ZMHeatMapOverlay::ObserverLayers().empty());
}

TEST_F(HeatMapLayerTest, LayerThatCouldNotBeAdded) {
  RecordingMapControl::NextScript().nullLayers = {"tile"};
  auto v = Make();
  RecordingMapControl* c = Control(v);
  EXPECT_EQ(v->heatMapOverlay()->uHeatMaplayerID(), 0u);
  v->addHeatMap(Cluster(39.9, 116.4));
  ASSERT_TRUE(Built(v));
  v->heatMapOverlay()->show(true);
  EXPECT_TRUE(c->CallsStartingWith("ShowLayer tile").empty());
  EXPECT_TRUE(c->CallsStartingWith("UpdateLayer tile").empty());
  // A callback for handle 0 reaches no overlay.
  CVBundle request;
  int type = 0;
  EXPECT_EQ(ZMHeatMapOverlay::LayerDataCallback(&request, nullptr, &type), 0);
  EXPECT_EQ(Service(v)->record()->tilesQueued, 0);
}

TEST_F(HeatMapLayerTest, TileCycleThroughTheCallback) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  const auto [tx, ty] = TileOf(39.9, 116.4);
  v->addHeatMap(Cluster(39.9, 116.4));
  // Before the tree is built: 0 and nothing queued.
  EXPECT_EQ(Ask(v, tx, ty, 18), 0);
  EXPECT_EQ(Service(v)->record()->tilesQueued, 0);
  Take(c);
  ASSERT_TRUE(Built(v));
  // The build's notification showed the layer and made it reload.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ShowLayer tile 1", "UpdateLayer tile"}));

  EXPECT_EQ(Ask(v, tx, ty, 18), 0);
  ASSERT_TRUE(TilesDone(v));
  EXPECT_EQ(c->CallsStartingWith("UpdateLayer tile").size(), 1u);
  CVBundle answer;
  EXPECT_EQ(Ask(v, tx, ty, 18, &answer), 1);
  EXPECT_EQ(answer.GetInt(CVString("image_width")), 256);
  EXPECT_EQ(answer.GetInt(CVString("image_height")), 256);
  ASSERT_NE(answer.GetHandle(CVString("image_data")), nullptr);
  // The buffer holds 256 x 256 four-byte pixels (ASan checks the bounds).
  const auto* px = static_cast<const uint8_t*>(answer.GetHandle(CVString("image_data")));
  int painted = 0;
  for (int i = 0; i < 256 * 256; ++i) painted += px[i * 4 + 3] != 0;
  EXPECT_GT(painted, 0);
  // Taken: the third request does no work.
  EXPECT_EQ(Ask(v, tx, ty, 18), 0);
  EXPECT_EQ(Service(v)->record()->tilesQueued, 1);
  // Engine message 999 of another view changes nothing; of its own it
  // clears the engine's tiles and lets the tile be made again.
  auto other = Shown();
  Take(c);
  PostEngine(other, 999);
  EXPECT_TRUE(c->CallsStartingWith("ClearHeatMapTiles").empty());
  PostEngine(v, 999);
  EXPECT_EQ(Take(c), std::vector<std::string>{"ClearHeatMapTiles"});
  EXPECT_EQ(Ask(v, tx, ty, 18), 0);
  EXPECT_EQ(Service(v)->record()->tilesQueued, 2);
  ASSERT_TRUE(TilesDone(v));
  EXPECT_EQ(Ask(v, tx, ty, 18), 1);

  // Removed: hidden, data gone, engine tiles cleared; a new heat map shows
  // the layer once its tree is complete.
  Take(c);
  v->removeHeatMap();
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ShowLayer tile 0", "ClearHeatMapTiles"}));
  EXPECT_EQ(Service(v)->record(), nullptr);
  EXPECT_EQ(Ask(v, tx, ty, 18), 0);
  v->addHeatMap(Cluster(39.9, 116.4));
  EXPECT_TRUE(Take(c).empty());
  ASSERT_TRUE(Built(v));
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ShowLayer tile 1", "UpdateLayer tile"}));
}

// A heat map added over one already shown replaces its tiles, as removing
// it first does: the engine's tiles are cleared (the engine asks only for
// tiles it has no texture of), and the new heat map's tiles are made.
TEST_F(HeatMapLayerTest, AHeatMapAddedOverAnotherReplacesItsTiles) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  const auto [ax, ay] = TileOf(39.9, 116.4);
  const auto [bx, by] = TileOf(31.2, 121.5);
  v->addHeatMap(Cluster(39.9, 116.4));
  ASSERT_TRUE(Built(v));
  EXPECT_EQ(Ask(v, ax, ay, 18), 0);
  ASSERT_TRUE(TilesDone(v));
  EXPECT_EQ(Ask(v, ax, ay, 18), 1);  // the engine holds the first heat map's tile now
  Take(c);

  // A rejected heat map changes nothing.
  auto bad = Cluster(31.2, 121.5);
  bad->mRadius = 5;
  v->addHeatMap(bad);
  EXPECT_TRUE(Take(c).empty());

  v->addHeatMap(Cluster(31.2, 121.5));
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ShowLayer tile 0", "ClearHeatMapTiles"}));
  ASSERT_TRUE(Built(v));
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ShowLayer tile 1", "UpdateLayer tile"}));
  // Where the first one drew there is nothing now; the second one's tile is
  // made and handed over.
  EXPECT_EQ(Ask(v, ax, ay, 18), 0);
  EXPECT_EQ(Ask(v, bx, by, 18), 0);
  ASSERT_TRUE(TilesDone(v));
  EXPECT_EQ(Ask(v, ax, ay, 18), 0);
  EXPECT_EQ(Ask(v, bx, by, 18), 1);
}

TEST_F(HeatMapLayerTest, EachLayerAnsweredByItsOwnOverlay) {
  auto a = Shown();
  auto b = Shown();
  ASSERT_NE(Control(a), Control(b));
  a->addHeatMap(Cluster(39.9, 116.4));
  b->addHeatMap(Cluster(31.2, 121.5));
  ASSERT_TRUE(Built(a));
  ASSERT_TRUE(Built(b));
  const auto [ax, ay] = TileOf(39.9, 116.4);
  EXPECT_EQ(Ask(a, ax, ay, 18), 0);
  EXPECT_EQ(Service(a)->record()->tilesQueued, 1);
  EXPECT_EQ(Service(b)->record()->tilesQueued, 0);
  ASSERT_TRUE(TilesDone(a));
  EXPECT_EQ(Ask(b, ax, ay, 18), 0);
  EXPECT_EQ(Ask(a, ax, ay, 18), 1);
  ASSERT_TRUE(TilesDone(b));
  EXPECT_EQ(Service(b)->record()->tileCache.count(), 0u);  // nothing of b's there
  // A handle no listed overlay holds.
  CVBundle request;
  int type = 0;
  int unknown = 0;
  EXPECT_EQ(ZMHeatMapOverlay::LayerDataCallback(&request, &unknown, &type), 0);
}

TEST_F(HeatMapLayerTest, InputChecks) {
  auto v = Make();
  const ZMHeatMapServicePtr service = Service(v);
  ASSERT_TRUE(v->checkInputValid(Cluster(39.9, 116.4, 3)));
  const ZMKHeatMapPtr before = service->heatMapDataInfo();
  ASSERT_NE(before, nullptr);
  struct Row {
    const char* name;
    std::function<void(ZMKHeatMap&)> change;
    const char* message;  // null when accepted
  } rows[] = {
      {"radius 9", [](ZMKHeatMap& m) { m.mRadius = 9; }, "mRadius should be in[10,50]"},
      {"radius 10", [](ZMKHeatMap& m) { m.mRadius = 10; }, nullptr},
      {"radius 50", [](ZMKHeatMap& m) { m.mRadius = 50; }, nullptr},
      {"radius 51", [](ZMKHeatMap& m) { m.mRadius = 51; }, "mRadius should be in[10,50]"},
      {"no gradient", [](ZMKHeatMap& m) { m.mGradient = nullptr; }, "mGradient should not be nil"},
      {"opacity 0", [](ZMKHeatMap& m) { m.mOpacity = 0; }, nullptr},
      {"opacity 1", [](ZMKHeatMap& m) { m.mOpacity = 1; }, nullptr},
      {"opacity 1.01", [](ZMKHeatMap& m) { m.mOpacity = 1.01; }, "mOpacity should be in[0,1]"},
      {"opacity NaN", [](ZMKHeatMap& m) { m.mOpacity = std::nan(""); }, "mOpacity should be in[0,1]"},
      {"empty data", [](ZMKHeatMap& m) { m.mData->clear(); }, "mData should not be nil"},
      {"absent data", [](ZMKHeatMap& m) { m.mData = nullptr; }, "mData should not be nil"},
      // The first failed check only.
      {"radius and opacity", [](ZMKHeatMap& m) { m.mRadius = 5, m.mOpacity = 2; }, "mRadius should be in[10,50]"},
  };
  for (const Row& r : rows) {
    auto map = Cluster(39.9, 116.4, 4);
    r.change(*map);
    const size_t count = map->mData ? map->mData->size() : 0;
    lines.clear();
    const ZMKHeatMapPtr held = service->heatMapDataInfo();
    EXPECT_EQ(v->checkInputValid(map), r.message == nullptr) << r.name;
    if (r.message) {
      EXPECT_EQ(lines, std::vector<std::string>{r.message}) << r.name;
      EXPECT_EQ(service->heatMapDataInfo(), held) << r.name;
      EXPECT_EQ(map->mData ? map->mData->size() : 0, count) << r.name;
    } else {
      EXPECT_TRUE(lines.empty()) << r.name;
      ASSERT_NE(service->heatMapDataInfo(), held) << r.name;
      EXPECT_EQ(service->heatMapDataInfo()->mRadius, map->mRadius) << r.name;
      EXPECT_EQ(service->heatMapDataInfo()->mOpacity, map->mOpacity) << r.name;
      EXPECT_EQ(service->heatMapDataInfo()->mGradient, map->mGradient) << r.name;
    }
  }
  // A rejected heat map added changes nothing on the map either.
  auto bad = Cluster(39.9, 116.4);
  bad->mRadius = 60;
  // Whatever earlier steps left to the main queue (a layout pass) runs first.
  plat::dispatch::RunUntilIdle();
  Take(Control(v));
  v->addHeatMap(bad);
  EXPECT_EQ(Service(v)->record(), nullptr);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(Take(Control(v)).empty());
}

TEST_F(HeatMapLayerTest, NodesFilteredAndConverted) {
  auto v = Make();
  auto map = std::make_shared<ZMKHeatMap>();
  map->mData = std::make_shared<ZMKHeatMapNodeArray>(ZMKHeatMapNodeArray{
      LLNode(39.9, 116.4, 2),            // kept
      LLNode(30, 100, 0.5),              // intensity
      LLNode(30, 100, 0.5),              // intensity
      LLNode(0.37532, 100, 1),           // on the south edge: kept
      LLNode(30, 136, 1),                // east of the box: silent
      LLNode(54.562495, 135.942198, 1),  // north-east corner: kept
      LLNode(std::nan(""), 100, 1),      // silent
      LLNode(30, 100, std::nan("")),     // intensity
      LLNode(30, 100, INFINITY),         // intensity
      LLNode(30, 72.5, 1),               // west of the box: silent
      nullptr,                           // silent
  });
  lines.clear();
  ASSERT_TRUE(v->checkInputValid(map));
  EXPECT_EQ(lines, std::vector<std::string>(4, "intensity should >= 1"));
  ASSERT_EQ(map->mData->size(), 3u);
  const double kept[3][2] = {{39.9, 116.4}, {0.37532, 100}, {54.562495, 135.942198}};
  const ZMKHeatMapPtr handed = Service(v)->heatMapDataInfo();
  ASSERT_EQ(handed->mData->size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*map->mData)[i]->pt.latitude, kept[i][0]) << i;
    const auto mc = _zenmo_vi::CoordLLToMC(kept[i][1], kept[i][0]);
    EXPECT_EQ((*handed->mData)[i]->pt.latitude, mc.y) << i;
    EXPECT_EQ((*handed->mData)[i]->pt.longitude, mc.x) << i;
    EXPECT_EQ((*handed->mData)[i]->intensity, (*map->mData)[i]->intensity) << i;
  }
  // Every node filtered out: still handed over, and nothing is ever served.
  auto none = std::make_shared<ZMKHeatMap>();
  none->mData = std::make_shared<ZMKHeatMapNodeArray>(ZMKHeatMapNodeArray{LLNode(10, 10, 1)});
  lines.clear();
  v->addHeatMap(none);
  EXPECT_TRUE(none->mData->empty());
  EXPECT_EQ(lines, std::vector<std::string>{"_quadtreeBounds==nil"});
  EXPECT_TRUE(Service(v)->heatMapDataInfo()->mData->empty());
}

TEST_F(HeatMapLayerTest, RemoveWithoutHeatMapIsHarmless) {
  auto v = Make();
  Take(Control(v));
  v->removeHeatMap();
  v->removeHeatMap();
  EXPECT_EQ(Take(Control(v)), (std::vector<std::string>{"ShowLayer tile 0", "ClearHeatMapTiles", "ShowLayer tile 0",
                                                         "ClearHeatMapTiles"}));
  EXPECT_EQ(Service(v)->record(), nullptr);
  EXPECT_FALSE(Service(v)->isDataBuildSuccess());
}

}  // namespace
}  // namespace view_test
