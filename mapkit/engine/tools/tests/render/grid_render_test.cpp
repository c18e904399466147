// The base-map grid layer drawing on real GL ES 1.1: against the map data
// peer's synthetic city (virtual clock) the pattern under missing tiles,
// tiles filling in, substitutes after a zoom and the style colours; with
// scripted tiles the satellite mode without vector objects and an empty
// tile's background colour.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/engine/tools/tests/render/grid_run_fixture.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/grid_city.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/test_support.h"

namespace grid_render_tests {

using namespace _zenmo_framework;
using mapframe::FacadeScript;
using mapframe::RecordingFacade;
using peer_mapdata::CityColours;

bool Near(const plat::gl::Bitmap& f, size_t i, uint32_t colour, int tolerance = 10) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(f.rgba[i + k] - static_cast<int>((colour >> (8 * k)) & 0xFF)) > tolerance) return false;
  return true;
}

// The pattern's two magentas and what filtering makes between them.
bool IsPattern(const plat::gl::Bitmap& f, size_t i) {
  const int r = f.rgba[i], g = f.rgba[i + 1], b = f.rgba[i + 2];
  return g < 24 && r > 120 && b > 120 && std::abs(r - b) < 24;
}

struct Counts {
  int pattern = 0, area = 0, tile = 0, white = 0, total = 0;
};

Counts Count(const plat::gl::Bitmap& f) {
  const auto c = CityColours();
  Counts n;
  for (size_t i = 0; i + 3 < f.rgba.size(); i += 4) {
    ++n.total;
    n.pattern += IsPattern(f, i);
    n.area += Near(f, i, c.area);
    n.tile += Near(f, i, c.background);
    n.white += Near(f, i, c.roadFill, 6);
  }
  return n;
}

class GridCityRender : public maprun_test::GridRunTest {
 protected:
  static constexpr int kSide = 1000;

  void SetUp() override {
    vunit.Install(peer);
    peer_http::Answer shape;
    shape.delayMs = 300;  // on the virtual clock: frames come before tiles
    vunit.SetAnswerShape(shape);
    // Half of each answer, then the rest 300 ms later (virtual): the front
    // grows in steps however fast or slow the machine reads the bytes.
    vunit.SetHalfwayPause(300);
    ASSERT_TRUE(peer.Start());
    maprun::RunConfig config;
    config.home = testsupport::FreshDir("grid_city_render");
    config.width = kSide;
    config.height = kSide;
    StartRun(config);
  }

  peer_mapdata::VUnitService vunit;
};

TEST_F(GridCityRender, PatternThenTilesThenSubstitutesAfterAZoom) {
  const double x = 100000, y = 100000;
  run->Show(15, x, y);
  ASSERT_TRUE(Until([&] { return run->FrontMissing() > 0; }));
  // The first frame after the first commit: the pattern everywhere.
  ASSERT_EQ(run->FrontTiles(), 0);
  Counts first = Count(run->Pixels());
  EXPECT_GT(first.pattern, first.total * 95 / 100);
  EXPECT_EQ(first.area, 0);

  // Tile by tile: the front's count only grows, in several steps.
  std::set<int> seen;
  int last = 0;
  bool monotonic = true;
  ASSERT_TRUE(Until([&] {
    const int n = run->FrontTiles();
    monotonic = monotonic && n >= last;
    last = n;
    seen.insert(n);
    return run->FrontComplete();
  }));
  EXPECT_TRUE(monotonic);
  EXPECT_GE(seen.size(), 3u);
  const Counts full = Count(run->Pixels());
  EXPECT_EQ(full.pattern, 0);
  EXPECT_GT(full.area, 1000);
  EXPECT_GT(full.tile, 1000);
  // Posted once; a few more passes post nothing more.
  EXPECT_EQ(maprun::CountingGridLayer::Posts().load(), 1);
  for (int i = 0; i < 300; ++i) {
    plat::Clock::Advance(2);
    run->Tick();
  }
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(maprun::CountingGridLayer::Posts().load(), 1);

  // Zoom in: the level-15 tiles stand in until the level-16 ones come.
  run->Show(16, x, y);
  bool sawSubstitutes = false;
  int pattern = -1;
  ASSERT_TRUE(Until([&] {
    if (run->FrontLevel() != 16) return false;
    if (!sawSubstitutes && run->FrontSubstitutes() > 0 && run->FrontMissing() > 0) {
      sawSubstitutes = true;
      pattern = Count(run->Pixels()).pattern;
    }
    return run->FrontComplete() && run->FrontSubstitutes() == 0;
  }));
  EXPECT_TRUE(sawSubstitutes);
  EXPECT_LT(pattern, kSide * kSide / 100);
  const Counts zoomed = Count(run->Pixels());
  EXPECT_EQ(zoomed.pattern, 0);
  EXPECT_GT(zoomed.area, 1000);
  // Roads over the areas and the tile colour.
  EXPECT_GT(zoomed.white, 1000);
  // The zoomed view posts its completion once; more passes post nothing more.
  const int posts = maprun::CountingGridLayer::Posts().load();
  EXPECT_EQ(posts, 2);
  for (int i = 0; i < 300; ++i) {
    plat::Clock::Advance(2);
    run->Tick();
  }
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(maprun::CountingGridLayer::Posts().load(), posts);
}

// A grid layer whose update reason the test sets.
class ScriptedGrid : public CGridLayer {
 public:
  int GetUpdateReason(const CMapStatus&) override { return reason; }
  int reason = kLayerUpdateDataWaiting;
};

class GridScriptedRender : public ::testing::Test {
 protected:
  static constexpr int kSide = 256;

  void SetUp() override {
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(RecordingFacade::Register(), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(RecordingFacade::CreateFunc(CVString(kVMapDataInterface), &out), VI_S_OK);
    facade = RecordingFacade::Instance();
    script = std::make_shared<FacadeScript>();
    RecordingFacade::SetScript(script);
    std::string error;
    gl = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl) << error;
    const std::string folder = testsupport::FreshDir("grid_scripted_styles") + "/";
    ASSERT_TRUE(peer_mapdata::WriteCityStyles(folder));
    ASSERT_EQ(CVStyle::CreateInstance(CVString(kStyleInterface), &out), VI_S_OK);
    style = static_cast<CVStyle*>(static_cast<IVStyleInterface*>(out));
    style->SetInstanceType(kStyleInstanceBase);
    style->SetStylePath(CVString(folder.c_str()), 160, 0, 1.0f);
    control = new mapframe::RecordingMapControl;
    layer = new ScriptedGrid;
    layer->AddRef();
    layer->SetDataEngine(facade);
    layer->SetStyleEngine(style);
    layer->SetMapControl(control);
    layer->SetGLContext(control->GetGLContext());
    tile.m_cLevel = tile.m_cDataLevel = tile.m_cDrawLevel = tile.m_cAskedLevel = 18;
    tile.m_nDataType = 1;
    tile.m_rectBound = CVRect(0, 1024, 1024, 0);
    status.fLevel = 18;
    status.ptCenter = {0, 0};
    status.winRound = CVRect(0, 0, kSide, kSide);
    status.mapRound = tagMapQuadrangle::FromRect(CVRect(-10, 1034, 1034, -10));
  }
  void TearDown() override {
    if (layer) layer->Release();
    delete control;
    if (style) style->Release();
    RecordingFacade::SetScript(nullptr);
    if (facade) facade->Release();
  }
  void Offer(const std::string& bytes) {
    script->tiles[FacadeScript::TileKey(tile)] = bytes;
    script->listed = {tile};
  }
  // Builds the offered tile and draws the front data over black.
  plat::gl::Bitmap Frame() {
    layer->Update(status);
    // Buildings rise over time.
    plat::Clock::Advance(5000);
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(0, 1024, 0, 1024, -4000, 4000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    layer->Draw(status, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl->ReadPixels();
  }
  int CountColour(const plat::gl::Bitmap& f, uint32_t colour) {
    int n = 0;
    for (size_t i = 0; i + 3 < f.rgba.size(); i += 4) n += Near(f, i, colour);
    return n;
  }

  testsupport::VirtualTime vt;
  std::unique_ptr<plat::gl::Context> gl;
  std::shared_ptr<FacadeScript> script;
  RecordingFacade* facade = nullptr;
  CVStyle* style = nullptr;
  mapframe::RecordingMapControl* control = nullptr;
  ScriptedGrid* layer = nullptr;
  CZVDBID tile;
  CMapStatus status;
};

TEST_F(GridScriptedRender, MapTileThenSatelliteWithoutVectorObjects) {
  const peer_mapdata::GridCity city = peer_mapdata::GridCityTile(3);
  const std::string bytes = peer_mapdata::WriteBinaryTile(city.tile);
  const auto c = CityColours();
  Offer(bytes);
  const plat::gl::Bitmap map = Frame();
  const int areaMap = CountColour(map, c.area), imageMap = CountColour(map, city.quadrants[0]);
  EXPECT_GT(areaMap, 50);
  EXPECT_GT(CountColour(map, c.background), 50);
  EXPECT_GT(CountColour(map, c.roadFill), 10);
  EXPECT_GT(imageMap, 4);
  const int roofMap = CountColour(map, c.roof);
  EXPECT_GT(roofMap, 4);
  EXPECT_EQ(layer->DrewSomething(), 1);

  // The road network over satellite images, vector objects off.
  layer->SetSatelliteMode(1, 0);
  layer->reason = kLayerUpdateForced;  // as ClearData leaves it
  Offer(bytes);
  const plat::gl::Bitmap sat = Frame();
  EXPECT_EQ(CountColour(sat, c.area), 0);
  EXPECT_EQ(CountColour(sat, c.roadFill), 0);
  EXPECT_EQ(CountColour(sat, c.background), 0);
  EXPECT_GT(CountColour(sat, city.quadrants[0]), 4);
  EXPECT_GT(CountColour(sat, c.roof), 4);
  int sent = 0;
  for (int command : facade->commands) sent += command == 111;
  EXPECT_EQ(sent, 1);
}

TEST_F(GridScriptedRender, AnEmptyTileDrawsOnlyItsBackgroundColour) {
  // Only a POI layer: nothing drawable, status 1.
  peer_mapdata::TileDesc empty;
  peer_mapdata::TileLayer pois{3, {}, 0, 0, {}};
  peer_mapdata::TileSet shops;
  shops.style = 500;
  peer_mapdata::TileObject p;
  p.x = 10;
  p.y = 10;
  p.text = u"POI";
  shops.objects.push_back(p);
  pois.sets.push_back(shops);
  empty.layers = {pois};
  Offer(peer_mapdata::WriteBinaryTile(empty));
  const plat::gl::Bitmap f = Frame();
  CGridData* front = static_cast<CGridData*>(layer->m_dataControl.GetBuffer(0));
  ASSERT_EQ(front->m_arrMain.GetSize(), 1);
  EXPECT_EQ(front->m_arrMain[0]->m_nStatus, 1);
  EXPECT_EQ(CountColour(f, CityColours().background), kSide * kSide);
  EXPECT_EQ(layer->DrewSomething(), 0);
}

}  // namespace grid_render_tests
