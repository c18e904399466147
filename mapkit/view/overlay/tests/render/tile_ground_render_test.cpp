// Tile layers and ground images drawn by the engine under a real map view
// (map data peer, screen scale 2, virtual clock), handed over by the map
// view's overlay pass: URL tiles from a loopback HTTP peer (asked again
// after their cache is emptied), tiles of a sync layer, a polyline drawn
// over them, a ground image over its box and one placed by a point at two
// levels, a scene of checker tiles, a ground image and a line against its
// reference, and a dragged polygon leaving the sight and coming back.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/settings.h"
#include "platform/ui/image.h"
#include "platform/ui/window.h"
#include "testing/mapview/bundle_images.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace tile_ground_render_test {
namespace {

using namespace _zenmo_framework;
using plat::ui::Point;

// Sizes in points. At screen scale 2 a rendered frame is 400 x 300 pixels, so the view's centre
// (100, 75) is pixel (200, 150), the one most checks below read.
constexpr double kW = 200, kH = 150;
constexpr double kCityX = 100000, kCityY = 100000;
using Rgb = std::array<uint8_t, 3>;
// Any two of these differ by at least 220 in some channel, far beyond the tolerance of 40 in Near,
// so a pixel can't match two of them.
constexpr Rgb kGreen{0, 200, 0}, kRed{230, 0, 0}, kYellow{250, 230, 0}, kMagenta{220, 0, 220}, kBlue{0, 0, 255};

// Fills the picture with one opaque colour, four bytes a pixel in RGBA order.
plat::graphics::Image Bitmap(int w, int h, Rgb c) {
  plat::graphics::Image b;
  b.width = w;
  b.height = h;
  for (int i = 0; i < w * h; ++i) b.rgba.insert(b.rgba.end(), {c[0], c[1], c[2], 255});
  return b;
}
// At image scale 1 a pixel of the bitmap is a point: a 20 x 10 picture measures 20 x 10 points,
// and so 40 x 20 pixels on the screen.
std::shared_ptr<plat::ui::Image> Picture(int w, int h, Rgb c) { return plat::ui::Image::FromBitmap(Bitmap(w, h, c), 1); }

class SolidTiles : public ZMKSyncTileLayer {
 public:
  // The same picture for every cell and level, so a check holds wherever the tile borders fall.
  std::shared_ptr<plat::ui::Image> tileForX(int64_t, int64_t, int64_t) override { return tile; }
  std::shared_ptr<plat::ui::Image> tile = Picture(256, 256, kRed);
};

// Tiles in a checker of red and grey by cell.
class CheckerTiles : public ZMKSyncTileLayer {
 public:
  std::shared_ptr<plat::ui::Image> tileForX(int64_t x, int64_t y, int64_t) override {
    // Cells that share an edge differ in parity: (4, 4) sums to 8 and is red, its neighbour (3, 4)
    // sums to 7 and is grey. A negative odd sum leaves -1, not 0, and is still grey.
    return (x + y) % 2 == 0 ? red : grey;
  }
  std::shared_ptr<plat::ui::Image> red = Picture(256, 256, kRed);
  std::shared_ptr<plat::ui::Image> grey = Picture(256, 256, {128, 128, 128});
};

// Answers the view the test made for each overlay.
class Views : public ZMKMapViewDelegate {
 public:
  bool respondsToMapViewViewForOverlay() const override { return true; }
  // Tries the kinds in turn and relies on initWithOverlay giving null for an overlay of another
  // kind. A new view is made at every call, none is kept here, so being asked twice for one
  // overlay shows up in the counts.
  OverlayViewPtr mapViewViewForOverlay(View*, const std::shared_ptr<ZMKOverlay>& o) override {
    if (auto t = std::dynamic_pointer_cast<ZMKTileLayer>(o)) return ZMKTileLayerView::initWithTileLayer(t);
    if (std::dynamic_pointer_cast<ZMKGroundOverlay>(o)) return ZMKGroundOverlayView::initWithGroundOverlay(o);
    if (auto v = ZMKPolygonView::initWithOverlay(o)) {
      ++polygonViews;
      // Drawn as (255, 0, 255), 35 away from kMagenta in red and blue and so within the tolerance
      // of 40.
      v->setFillColor(plat::ui::Color::RGBA(1, 0, 1, 1));
      return v;
    }
    if (auto v = ZMKPolylineView::initWithOverlay(o)) {
      v->setStrokeColor(plat::ui::Color::Blue());
      v->setLineWidth(4);
      return v;
    }
    return nullptr;
  }
  bool respondsToMapViewOnDrawMapFrame() const override { return true; }
  void mapViewOnDrawMapFrame(View*, const StatusPtr&) override { ++frames; }
  bool respondsToMapViewDidAddOverlayViews() const override { return true; }
  void mapViewDidAddOverlayViews(View*, const std::vector<OverlayViewPtr>& views) override {
    // Sums the views reported, not the calls: a batch of three adds 3.
    added += static_cast<int>(views.size());
  }
  int frames = 0, polygonViews = 0, added = 0;
};

// Compares channel by channel and ignores alpha. x and y are pixels, not points, and must lie
// inside the picture, as the offset is used unchecked.
bool Near(const plat::graphics::Image& img, int x, int y, Rgb c, int tol = 40) {
  const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
  return std::abs(p[0] - c[0]) <= tol && std::abs(p[1] - c[1]) <= tol && std::abs(p[2] - c[2]) <= tol;
}
// Counts the matching pixels of the whole row. That is a width only while the colour stands in one
// piece on the row.
int RunOnRow(const plat::graphics::Image& img, int y, Rgb c) {
  int n = 0;
  for (int x = 0; x < img.width; ++x) n += Near(img, x, y, c) ? 1 : 0;
  return n;
}

class TileGroundRenderTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this method at once, so view may still be null when TearDown runs. The
  // map data peer starts before PrepareKit, which is given its root.
  void SetUp() override {
    plat::settings::Set("device.screen_scale", 2);
    plat::settings::Set("device.screen_width", kW);
    plat::settings::Set("device.screen_height", kH);
    plat::settings::Set("device.machine", "iPhone10,1");
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    std::string error;
    ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
    ASSERT_TRUE(mapview_testing::WriteOverlayImages(&error)) << error;
    // Every "/t/z/x/y.png" is a green tile.
    std::vector<uint8_t> png;
    ASSERT_TRUE(plat::graphics::EncodePng(Bitmap(256, 256, kGreen), &png));
    tilePng.assign(png.begin(), png.end());
    // tilePng is filled before the peer starts, as the hook copies it into each answer. A path
    // that doesn't begin with "/t/" leaves the answer as it was handed in.
    tiles.SetHook([this](const peer_http::Request& r, peer_http::Answer& a) {
      if (r.path.rfind("/t/", 0) != 0) return;
      a = peer_http::Answer{};
      a.headers.push_back({"Content-Type", "image/png"});
      a.body = tilePng;
    });
    ASSERT_TRUE(tiles.Start());
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, kW, kH});
    view = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, kW, kH});
    ASSERT_NE(view, nullptr);
    view->setDelegate(views);
    window->AddSubview(view);
    view->viewWillAppear();
    // The base map hidden: frames hold only what is drawn here.
    IVMapbaseInterface* control = view->surface()->controller()->getCMapControl();
    ASSERT_NE(control, nullptr);
    CBaseLayer* grid = control->FindLayerByName(CVString("map"));
    ASSERT_NE(grid, nullptr);
    grid->SetShow(0);
  }
  // Overlays go while the view still lives, then the view, then the window. Work they queued is
  // run before the peers it may call are stopped.
  void TearDown() override {
    if (view) {
      view->removeOverlays(view->overlays());
      view->viewWillDisappear();
      view->RemoveFromSuperview();
      view.reset();
    }
    window.reset();
    plat::dispatch::RunUntilIdle();
    tiles.Stop();
    peer.Stop();
  }

  // Frames (asked for) until pred holds on the window's picture.
  bool FramesUntil(const std::function<bool(const plat::graphics::Image&)>& pred) {
    // One round lets waiting threads catch up, asks for a frame, moves the clock by 16 ms, runs
    // the queued work and only then takes the picture, so pred sees the result of that round.
    // Returns false if the limit passes first.
    return testsupport::Eventually(
        [&] {
          // Sleepers whose virtual time has come must wake before the clock moves on, or time
          // would run ahead of their work.
          testsupport::Eventually([] { return plat::CountClockSleepers().due == 0; }, 2000);
          // Asked for again in each round: with the base map hidden, no tiles of its own keep the
          // engine drawing.
          view->surface()->setDrawFlag(true);
          time.Advance(16);
          plat::dispatch::RunUntilIdle();
          return pred(Frame());
        },
        60000);
  }
  // The ASSERTs here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test too.
  void Show(float level) {
    auto st = std::make_shared<ZMKMapStatus>();
    st->fLevel = level;
    const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(kCityX, kCityY);
    st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
    view->setMapStatus(st);
    ASSERT_TRUE(FramesUntil([&](const plat::graphics::Image&) { return std::abs(view->zoomLevel() - level) < 0.01; }));
    // Points convert once a frame was drawn at the status.
    ASSERT_TRUE(FramesUntil([&](const plat::graphics::Image&) {
      const CLLocationCoordinate2D c = view->convertPoint(Point{kW / 2, kH / 2}, nullptr);
      // A longitude within 0.1 of zero counts as not converted yet. This works because the city
      // shown lies farther than that from the zero meridian.
      return std::abs(c.longitude) > 0.1;
    }));
  }
  plat::graphics::Image Frame() {
    // Made at the first frame and kept for the test; each later frame overwrites the same file.
    if (dir.empty()) dir = testsupport::FreshDir("tile_ground_render");
    std::string error;
    EXPECT_TRUE(window->RenderToPng(dir + "/window.png", &error)) << error;
    plat::graphics::Image image;
    EXPECT_TRUE(plat::graphics::DecodeImageFile(dir + "/window.png", &image, &error)) << error;
    return image;
  }
  size_t TileRequests(const std::string& prefix) {
    size_t n = 0;
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    for (const auto& r : tiles.Requests()) n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Converts with the map status of the moment. The result is a place on the map, so it has to be
  // taken after Show and doesn't follow the screen when the map moves.
  ZMKMapPoint At(double x, double y) { return ZMKMapPointFromCoordinate(view->convertPoint(Point{x, y}, nullptr)); }

  // Declared first, so it is built before the peers and the view and destroyed after them; they
  // run on its clock.
  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  peer_http::HttpPeer tiles;
  std::string tilePng, dir;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> view;
  std::shared_ptr<Views> views = std::make_shared<Views>();
};

TEST_F(TileGroundRenderTest, URLAndSyncTilesUnderALine) {
  ASSERT_NO_FATAL_FAILURE(Show(12));
  auto url = ZMKURLTileLayer::initWithURLTemplate("http://127.0.0.1:" + std::to_string(tiles.Port()) +
                                                  "/t/{z}/{x}/{y}.png");
  view->addOverlay(url);
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& f) { return Near(f, 200, 150, kGreen); }));
  EXPECT_NE(url->tileLayerID(), 0u);
  // Emptied, the engine asks the peer again.
  ASSERT_TRUE(FramesUntil([&](const plat::graphics::Image&) { return TileRequests("/t/12/") > 0; }));
  // Counted just before the cache is emptied; the wait below needs a strictly greater number.
  const size_t asked = TileRequests("/t/12/");
  EXPECT_TRUE(url->cleanTileDataCache());
  EXPECT_TRUE(FramesUntil([&](const plat::graphics::Image&) { return TileRequests("/t/12/") > asked; }));

  view->removeOverlay(url);
  // The id is back to 0 as soon as the overlay is removed, with no frame in between.
  EXPECT_EQ(url->tileLayerID(), 0u);
  auto sync = std::make_shared<SolidTiles>();
  view->addOverlay(sync);
  // Red, where the URL tiles were green, so a leftover of the removed layer can't pass.
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& f) { return Near(f, 200, 150, kRed); }));

  // A polyline added after the tiles lies over them.
  const std::vector<ZMKMapPoint> line{At(20, 75), At(180, 75)};
  view->addOverlay(ZMKPolyline::polylineWithPoints(line.data(), 2));
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& f) { return Near(f, 200, 150, kBlue); }));
  const plat::graphics::Image f = Frame();
  // The line lies along pixel row 150 and is 4 points wide, so row 100 is well clear of it.
  EXPECT_TRUE(Near(f, 200, 100, kRed));  // tiles beside the line
}

TEST_F(TileGroundRenderTest, GroundImagesOverTheirBoxAndAtTheirPoint) {
  ASSERT_NO_FATAL_FAILURE(Show(12));
  // A box from (50, 40) to (150, 110) points: pixels 100..300 x 80..220.
  const CLLocationCoordinate2D sw = view->convertPoint(Point{50, 110}, nullptr);
  // y grows downwards in the view, so the north-east corner has the smaller y. The bounds below
  // take the north-east corner first.
  const CLLocationCoordinate2D ne = view->convertPoint(Point{150, 40}, nullptr);
  auto boxed = ZMKGroundOverlay::groundOverlayWithBounds(ZMKCoordinateBounds{ne, sw}, Picture(16, 16, kYellow));
  view->addOverlay(boxed);
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& f) { return Near(f, 200, 150, kYellow); }));
  plat::graphics::Image f = Frame();
  // The probes lie 10 pixels inside or outside the edges, which leaves room for rounding in the
  // conversions.
  EXPECT_TRUE(Near(f, 110, 90, kYellow));
  EXPECT_TRUE(Near(f, 290, 210, kYellow));
  EXPECT_FALSE(Near(f, 90, 150, kYellow));
  EXPECT_FALSE(Near(f, 310, 150, kYellow));
  EXPECT_FALSE(Near(f, 200, 70, kYellow));
  EXPECT_FALSE(Near(f, 200, 230, kYellow));
  view->removeOverlay(boxed);
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& g) { return !Near(g, 200, 150, kYellow); }));

  // 20 x 10 points placed at the centre for level 12: twice as wide at 13.
  const CLLocationCoordinate2D centre = view->convertPoint(Point{100, 75}, nullptr);
  // The anchor (0.5, 0.5) puts the picture's middle on the position. Show keeps the same centre at
  // level 13, so row 150 crosses the picture at both levels.
  auto placed = ZMKGroundOverlay::groundOverlayWithPosition(centre, 12, Point{0.5, 0.5}, Picture(20, 10, kMagenta));
  view->addOverlay(placed);
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& g) { return Near(g, 200, 150, kMagenta); }));
  const int at12 = RunOnRow(Frame(), 150, kMagenta);
  ASSERT_NO_FATAL_FAILURE(Show(13));
  // With 40 pixels at level 12 this waits for more than 60, halfway to the 80 expected, so a frame
  // still at the old size isn't measured.
  ASSERT_TRUE(FramesUntil([&](const plat::graphics::Image& g) { return RunOnRow(g, 150, kMagenta) > at12 * 3 / 2; }));
  const int at13 = RunOnRow(Frame(), 150, kMagenta);
  EXPECT_NEAR(at12, 40, 4);  // 20 points at scale 2
  EXPECT_NEAR(at13, 2 * at12, 4);
}

TEST_F(TileGroundRenderTest, ASceneOfSyncTilesAGroundImageAndALine) {
  ASSERT_NO_FATAL_FAILURE(Show(12));
  view->addOverlay(std::make_shared<CheckerTiles>());
  const CLLocationCoordinate2D sw = view->convertPoint(Point{60, 100}, nullptr);
  const CLLocationCoordinate2D ne = view->convertPoint(Point{140, 50}, nullptr);
  view->addOverlay(ZMKGroundOverlay::groundOverlayWithBounds(ZMKCoordinateBounds{ne, sw}, Picture(8, 8, kYellow)));
  const std::vector<ZMKMapPoint> line{At(20, 120), At(100, 20), At(180, 120)};
  view->addOverlay(ZMKPolyline::polylineWithPoints(line.data(), 3));
  // Tiles needn't all arrive in one frame, so the scene counts as complete when the four corners,
  // the ground image and the line are there. A corner may be red or grey, depending on its cell.
  // Pixel (80, 190) is point (40, 95): a quarter of the way from (20, 120) to (100, 20), on the
  // line and left of the ground image.
  auto tiled = [](const plat::graphics::Image& f) {
    for (int y : {4, 296}) {
      for (int x : {4, 396}) {
        if (!Near(f, x, y, kRed) && !Near(f, x, y, {128, 128, 128})) return false;
      }
    }
    return Near(f, 200, 150, kYellow) && Near(f, 80, 190, kBlue);
  };
  ASSERT_TRUE(FramesUntil(tiled));
  // The second limit is 1200, one hundredth of the frame's 120000 pixels.
  EXPECT_TRUE(testsupport::MatchesRenderReference(Frame(), "tile_ground_scene", {8, 400 * 300 / 100},
                                                  plat::build_tree::SourcePath("testing/data/mapview")));
}

TEST_F(TileGroundRenderTest, ADraggedPolygonLeavesTheSightAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(Show(12));
  // In pixels 320..380 x 120..180, so the probe (350, 150) is its middle.
  const ZMKMapPoint area[] = {At(160, 60), At(190, 60), At(190, 90), At(160, 90)};
  auto polygon = ZMKPolygon::polygonWithPoints(area, 4);
  view->addOverlay(polygon);
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& f) { return Near(f, 350, 150, kMagenta); }));
  EXPECT_EQ(views->polygonViews, 1);
  EXPECT_EQ(views->added, 1);

  // Slow drags (no fling), held before the lift.
  using plat::ui::TouchPhase;
  // 170 points in 40 steps are 4.25 points per 16 ms. The ten moves that stay at toX add 160 ms
  // without motion before the lift. The last step lands exactly on toX, so a drag there and back
  // cancels out.
  auto drag = [&](double fromX, double toX) {
    auto touch = [&](TouchPhase phase, double x) {
      window->SendTouches({{0, phase, Point{x, 75}, 0}});
      // Time passes and queued work runs after every touch, so the moves arrive one by one and not
      // as a single jump.
      time.Advance(16);
      plat::dispatch::RunUntilIdle();
    };
    touch(TouchPhase::kBegan, fromX);
    const int steps = 40;
    for (int i = 1; i <= steps; ++i) touch(TouchPhase::kMoved, fromX + (toX - fromX) * i / steps);
    for (int i = 0; i < 10; ++i) touch(TouchPhase::kMoved, toX);
    touch(TouchPhase::kEnded, toX);
  };
  // 170 points to the right: the polygon lies beyond the view.
  drag(15, 185);
  // The polygon's left edge goes from 160 to 330, past the view's width of 200. The overlay stays
  // in the map and only its view is dropped.
  ASSERT_TRUE(FramesUntil([&](const plat::graphics::Image&) { return view->viewForOverlay(polygon) == nullptr; }));
  // Leaving the sight doesn't ask the delegate for a view.
  EXPECT_EQ(views->polygonViews, 1);
  // And back: the delegate is asked again and the new view reported.
  drag(185, 15);
  ASSERT_TRUE(FramesUntil([](const plat::graphics::Image& f) { return Near(f, 350, 150, kMagenta); }));
  EXPECT_EQ(views->polygonViews, 2);
  EXPECT_EQ(views->added, 2);
  EXPECT_NE(view->viewForOverlay(polygon), nullptr);
}

}  // namespace
}  // namespace tile_ground_render_test
