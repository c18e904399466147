// The map view's per-touch and per-status costs on the real map control,
// each pair alternating in one benchmark so that the "ratio" counter shares
// the machine's load: a drag sent as a move message through the controller
// and its gesture handler beside a bare DragMap of the same pixels; and the
// controller's getMapStatus (copy and conversion) beside a bare CMapStatus
// copy; and the surface's frame body at 750 x 1334 pixels (buffers, Draw,
// compass and scale bar, present with read-back) beside a bare Draw and a
// read-back of the same size; and a coordinate to a point and back through
// the public map view beside bare GeoToScreen and ScreenToGeo calls; and
// the per-frame annotation pass over 1,000 and 10,000 point annotations
// beside bare convertCoordinate calls for the same coordinates; a
// whole-view snapshot beside a bare read-back and row flip; the overlay
// pass over 2,000 polylines half out of sight beside bare intersection tests
// of them; and the sync tile callback (drawing the application's 256 x 256
// tile) beside a bare copy of 262,144 bytes. The public map views are shown
// in a window and draw a frame first, as on a phone: a control converts no
// point before its first frame.
#include <benchmark/benchmark.h>

#include "bench/mapkit_map_view/ratio_counters.h"
#include "bench/support/timed.h"

#include <GLES/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/view/Compass.h"
#include "mapkit/view/EAGLView.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ScaleBar.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMKAnnotationView.h"
#include "mapkit/view/ZMKPointAnnotation.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gl/gl.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/mapframe/mapframe.h"
#include "testing/mapview/bundle_images.h"
#include "testing/mapview/kit_bundle.h"
#include "testing/mapview/recording_map_control.h"

namespace {

using namespace _zenmo_framework;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

class Surface : public MapView {
 public:
  std::shared_ptr<MapController> controller() override { return ctrl; }
  CGRect frame() override { return CGRect{{0, 0}, {375, 667}}; }
  std::shared_ptr<MapController> ctrl;
};

// The manager's first control (the real one) behind a controller, on a GL
// context, with a frame drawn.
struct ViewSetup {
  ViewSetup() {
    // The kit's resource bundle where an installed application has it: the
    // map view manager installs its files at start.
    if (!mapview_testing::InstallKitBundle(&error)) return;
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    mapframe::RecordingFacade::Register();
    CVString documents;
    _zenmo_vi::CVDeviceAPI::GetDocumentsPath(documents);
    const std::string styles = ZMUtf8(documents) + "cfg/a/";
    std::filesystem::create_directories(styles);
    mapview_testing::WriteFramePack(styles);
    gl = plat::gl::Context::Create(750, 1334, &error);
    surface = std::make_shared<Surface>();
    surface->ctrl = std::make_shared<MapController>();
    surface->ctrl->initMapControl(surface);
    control = surface->ctrl->getCMapControl();
    if (!control || !gl) return;
    surface->ctrl->initMapControlWithSize(CGSize{375, 667});
    plat::dispatch::RunUntilIdle();
    surface->ctrl->draw();
  }
  ~ViewSetup() {
    ZMMapViewManager::sharedInstance()->removeMapViewInManager(surface);
    surface->ctrl.reset();
    plat::dispatch::RunUntilIdle();
    _zenmo_vi::CVMsg::GlobalUnInit();
  }
  std::string error;
  std::unique_ptr<plat::gl::Context> gl;
  std::shared_ptr<Surface> surface;
  IVMapbaseInterface* control = nullptr;
};

ViewSetup& Setup() {
  static ViewSetup setup;
  return setup;
}

int Pack(int x, int y) { return x | (y << 16); }

// A public 375 x 667 map view (a control derived from the first) in a window,
// appeared, with one frame drawn: its control sets its camera at a frame, so
// before the first one no screen point converts to the ground or back.
struct ShownMapView {
  ShownMapView() {
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 375, 667});
    view = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 375, 667});
    if (!view || !view->surface()->controller()->getCMapControl()) return;
    window->AddSubview(view);
    view->viewWillAppear();
    plat::dispatch::RunUntilIdle();
    view->surface()->controller()->setDrawFlag(1);
    view->surface()->drawFrameBody();
  }
  ~ShownMapView() {
    if (view) {
      view->viewWillDisappear();
      view->RemoveFromSuperview();
    }
    view.reset();
    window.reset();
    plat::dispatch::RunUntilIdle();
  }
  // The view's centre converts to its centre coordinate and back.
  bool Converts() const {
    if (!view || !view->surface()->controller()->getCMapControl()) return false;
    const plat::ui::Point middle{375 / 2.0, 667 / 2.0};
    const CLLocationCoordinate2D c = view->centerCoordinate();
    const plat::ui::Point p = view->convertCoordinate(c, nullptr);
    return std::fabs(p.x - middle.x) < 1 && std::fabs(p.y - middle.y) < 1;
  }
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> view;
};

void BM_DragMessageRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  MapController& c = *s.surface->ctrl;
  // The message drags across and the bare call down, each back and forth by
  // 10 points (20 pixels at scale 2), so the map stays and each one's move
  // shows on its own axis of the centre.
  double left[2] = {0, 0}, right[2] = {0, 0};
  s.control->ScreenToGeo(CVPoint(200, 600), left);
  s.control->ScreenToGeo(CVPoint(220, 600), right);
  const double twenty = std::fabs(right[0] - left[0]);
  double viewTime = 0, bareTime = 0;
  int step = 0, across = 0, down = 0;
  c.handleMessage(MapGestureDown, 0, Pack(100, 300));
  CMapStatus::Point last = s.control->GetMapStatus().ptCenter;
  for (auto _ : state) {
    const int x = 100 + (step % 2 == 0 ? 10 : 0);
    const int py = (300 + (step % 2 == 0 ? 0 : 10)) * 2;
    const auto a = Clock::now();
    HJ_TIMED(c.handleMessage(MapGestureMove, 0, Pack(x, 300)));
    const auto b = Clock::now();
    HJ_TIMED(s.control->DragMap(CVPoint(200, py), CVPoint(200, py == 600 ? 620 : 600), 0, 300, 0));
    const auto d = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
    const CMapStatus::Point now = s.control->GetMapStatus().ptCenter;
    across += std::fabs(now.x - last.x) > twenty / 2 ? 1 : 0;
    down += std::fabs(now.y - last.y) > twenty / 2 ? 1 : 0;
    last = now;
    if (++step % 64 == 0) {
      state.PauseTiming();
      plat::dispatch::RunUntilIdle();  // the status messages the drags posted
      state.ResumeTiming();
    }
  }
  c.handleMessage(MapGestureUp, 0, Pack(100, 300));
  const CMapStatus after = s.control->GetMapStatus();
  if (!std::isfinite(after.ptCenter.x) || !std::isfinite(after.ptCenter.y)) state.SkipWithError("the drags lost the map");
  const int drags = static_cast<int>(state.iterations());
  if (!(twenty > 0) || across != drags) state.SkipWithError("a drag message did not move the map");
  if (down != drags) state.SkipWithError("a bare drag did not move the map");
  map_view_bench::SetRatioCounters(state, "view", viewTime, bareTime, "us");
}
BENCHMARK(BM_DragMessageRatio);

void BM_GetMapStatusRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  MapController& c = *s.surface->ctrl;
  const CMapStatus source = s.control->GetMapStatus();
  double viewTime = 0, bareTime = 0;
  double level = -1, copiedLevel = -1;
  for (auto _ : state) {
    const auto a = Clock::now();
    ZMMapStatus z = HJ_TIMED(c.getMapStatus());
    benchmark::DoNotOptimize(z);
    level = z.fLevel;
    const auto b = Clock::now();
    CMapStatus copy = HJ_TIMED(CMapStatus(source));
    benchmark::DoNotOptimize(copy);
    copiedLevel = copy.fLevel;
    const auto d = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
  }
  if (std::fabs(level - source.fLevel) > 1e-3) state.SkipWithError("the status differs from the control's");
  if (copiedLevel != source.fLevel) state.SkipWithError("the bare copy differs");
  map_view_bench::SetRatioCounters(state, "view", viewTime, bareTime, "ns");
}
BENCHMARK(BM_GetMapStatusRatio);

// Counts the frames the surface drew.
class FrameCounter : public MapViewDelegate {
 public:
  void onDrawFrame() override { ++frames; }
  int frames = 0;
};

void BM_FrameBodyRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  plat::settings::Set("device.screen_scale", 2);
  mapview_testing::WriteCompassImages();
  // A surface of its own (a control derived from the first) with a turned
  // compass and a scale bar.
  auto surface = MapView::Create(plat::ui::Rect{0, 0, 375, 667});
  if (!surface->controller()->getCMapControl() || surface->eaglmapview()->framebufferWidth() != 750) {
    state.SkipWithError("no surface of 750 x 1334 pixels");
    return;
  }
  ZMMapStatus st = surface->getMapStatus();
  st.fRotation = 30;
  surface->setMapStatus(st);
  auto compass = CompassOverlay::Create(surface);
  compass->show(true);
  surface->addOverLay(compass);
  auto bar = BaseMapScaleView::Create(plat::ui::Rect{10, 600, 20, 20}, surface);
  plat::dispatch::RunUntilIdle();
  IVMapbaseInterface* control = surface->controller()->getCMapControl();
  auto counter = std::make_shared<FrameCounter>();
  surface->setDelegate(counter);
  const uint64_t presentedBefore = surface->eaglmapview()->presentCount();
  double viewTime = 0, bareTime = 0;
  size_t read = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    surface->controller()->setDrawFlag(1);
    HJ_TIMED(surface->drawFrameBody());
    const auto b = Clock::now();
    s.gl->MakeCurrent();
    control->Draw();
    plat::gl::Bitmap frame = HJ_TIMED(s.gl->ReadPixels());
    read = frame.rgba.size();
    benchmark::DoNotOptimize(frame);
    const auto d = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
  }
  const int frames = static_cast<int>(state.iterations());
  if (counter->frames != frames || surface->eaglmapview()->presentCount() - presentedBefore != uint64_t(frames))
    state.SkipWithError("a frame body did not draw and present");
  if (read == 0 || glGetError() != GL_NO_ERROR) state.SkipWithError("the bare frame was not drawn");
  map_view_bench::SetRatioCounters(state, "view", viewTime, bareTime, "ms");
  bar.reset();
  surface->deleteMapView();
}
BENCHMARK(BM_FrameBodyRatio)->Iterations(30);

void BM_CoordinateRoundTripRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  plat::settings::Set("device.screen_scale", 2);
  ShownMapView shown;
  const std::shared_ptr<ZMKMapView>& view = shown.view;
  if (!shown.Converts()) {
    state.SkipWithError("no drawn map view whose points convert");
    return;
  }
  IVMapbaseInterface* control = view->surface()->controller()->getCMapControl();
  const CLLocationCoordinate2D start = view->centerCoordinate();
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(start.longitude, start.latitude);
  double viewTime = 0, bareTime = 0;
  int step = 0;
  double worst = 0;
  int bareConverted = 0, viewConverted = 0;
  for (auto _ : state) {
    const double d = (step++ % 16) * 0.001;
    const auto a = Clock::now();
    const plat::ui::Point p = HJ_TIMED(
        view->convertCoordinate(CLLocationCoordinate2D{start.latitude + d, start.longitude + d}, nullptr));
    const CLLocationCoordinate2D back = HJ_TIMED(view->convertPoint(p, nullptr));
    benchmark::DoNotOptimize(back);
    worst = std::max({worst, std::fabs(back.latitude - start.latitude - d), std::fabs(back.longitude - start.longitude - d)});
    ++viewConverted;
    const auto b = Clock::now();
    double screen[2] = {0, 0}, ground[2] = {0, 0};
    const int projected = HJ_TIMED(control->GeoToScreen(screen, mc.x + d * 1e5, mc.y + d * 1e5));
    const int unprojected =
        HJ_TIMED(control->ScreenToGeo(CVPoint(static_cast<int>(screen[0]), static_cast<int>(screen[1])), ground));
    benchmark::DoNotOptimize(ground);
    bareConverted += projected == 1 && unprojected == 1 ? 1 : 0;
    const auto c = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, c);
  }
  // Back within two points of the screen.
  const CLLocationCoordinate2D a = view->convertPoint(plat::ui::Point{0, 0}, nullptr);
  const CLLocationCoordinate2D b = view->convertPoint(plat::ui::Point{2, 2}, nullptr);
  const double tolerance = std::max(std::fabs(a.latitude - b.latitude), std::fabs(a.longitude - b.longitude));
  const int passes = static_cast<int>(state.iterations());
  if (!(tolerance > 0) || !(worst <= tolerance) || viewConverted != passes)
    state.SkipWithError("a coordinate did not come back");
  if (bareConverted != passes) state.SkipWithError("the control did not convert a point");
  map_view_bench::SetRatioCounters(state, "view", viewTime, bareTime, "ns");
}
BENCHMARK(BM_CoordinateRoundTripRatio);

void BM_AnnotationPassRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  plat::settings::Set("device.screen_scale", 2);
  mapview_testing::WritePinImages();
  ShownMapView shown;
  const std::shared_ptr<ZMKMapView>& view = shown.view;
  if (!shown.Converts()) {
    state.SkipWithError("no drawn map view whose points convert");
    return;
  }
  // Spread over and beyond the screen: the pass places every view.
  const CLLocationCoordinate2D c = view->centerCoordinate();
  const int n = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<ZMKAnnotation>> list;
  std::vector<CLLocationCoordinate2D> coordinates;
  for (int i = 0; i < n; ++i) {
    const CLLocationCoordinate2D at{c.latitude + (i % 100 - 50) * 0.002, c.longitude + (i / 100 - 50) * 0.002};
    list.push_back(std::make_shared<ZMKPointAnnotation>(at));
    coordinates.push_back(at);
  }
  view->addAnnotations(list);
  plat::dispatch::RunUntilIdle();
  // Every view made and placed; the last one is moved away before each
  // pass, and only the pass puts it back.
  view->checkAnnotationViews();
  const std::shared_ptr<ZMKAnnotationView> lastView = view->viewForAnnotation(list.back());
  if (!lastView) {
    state.SkipWithError("the pass made no view for an annotation");
    return;
  }
  const plat::ui::Rect placed = lastView->frame();
  // Where each coordinate lies on the unmoving view: every bare conversion
  // must land there.
  std::vector<plat::ui::Point> expected;
  for (const CLLocationCoordinate2D& at : coordinates) expected.push_back(view->convertCoordinate(at, nullptr));
  double viewTime = 0, bareTime = 0;
  int projected = 0, putBack = 0;
  for (auto _ : state) {
    lastView->SetFrame(plat::ui::Rect{placed.x() + 100, placed.y() + 100, placed.width(), placed.height()});
    const auto a = Clock::now();
    HJ_TIMED(view->checkAnnotationViews());
    const auto b = Clock::now();
    projected = 0;
    for (size_t i = 0; i < coordinates.size(); ++i) {
      plat::ui::Point p = HJ_TIMED(view->convertCoordinate(coordinates[i], nullptr));
      benchmark::DoNotOptimize(p);
      // A point that cannot be projected comes back as 16777215.
      projected += std::fabs(p.x) < 1e6 && std::fabs(p.y) < 1e6 && std::fabs(p.x - expected[i].x) < 1e-6 &&
                           std::fabs(p.y - expected[i].y) < 1e-6
                       ? 1
                       : 0;
    }
    const auto d = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
    const plat::ui::Rect f = lastView->frame();
    putBack += f.x() == placed.x() && f.y() == placed.y() ? 1 : 0;
  }
  if (view->annotations().size() != static_cast<size_t>(n)) state.SkipWithError("not every annotation was kept");
  if (putBack != static_cast<int>(state.iterations())) state.SkipWithError("a pass did not place the views");
  if (projected != n) state.SkipWithError("a coordinate was not projected");
  map_view_bench::SetRatioCounters(state, "pass", viewTime, bareTime, "ms");
  view->removeAnnotations(view->annotations());
  plat::dispatch::RunUntilIdle();
}
BENCHMARK(BM_AnnotationPassRatio)->Arg(1000)->Arg(10000)->Iterations(10);

// A snapshot of the whole 375 x 667 view at scale 2 (read-back, row flip,
// the view layers drawn over it, no crop) beside a bare glReadPixels and row
// flip of the same frame buffer.
void BM_SnapshotRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  plat::settings::Set("device.screen_scale", 2);
  ShownMapView shown;
  const std::shared_ptr<ZMKMapView>& view = shown.view;
  if (!shown.Converts() || !view->surface()->eaglmapview()) {
    state.SkipWithError("no drawn map view with a surface");
    return;
  }
  const int w = 750, h = 1334;
  // Unlike bytes, so that a flip that was not made shows.
  std::vector<uint8_t> read(static_cast<size_t>(w) * h * 4, 0), flipped(read.size(), 1);
  const size_t row = static_cast<size_t>(w) * 4;
  double viewTime = 0, bareTime = 0;
  int snapshots = 0, readBack = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    std::shared_ptr<plat::ui::Image> image = HJ_TIMED(view->takeSnapshot());
    if (!image || image->bitmap().width != w || image->bitmap().height != h) {
      state.SkipWithError("no snapshot of the whole view");
      break;
    }
    benchmark::DoNotOptimize(image);
    ++snapshots;
    const auto b = Clock::now();
    view->surface()->eaglmapview()->setFramebuffer();
    HJ_TIMED(glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, read.data()));
    for (int y = 0; y < h; ++y) HJ_TIMED(std::memcpy(flipped.data() + row * y, read.data() + row * (h - 1 - y), row));
    benchmark::DoNotOptimize(flipped.data());
    const auto d = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
    // The drawn map is opaque: a pixel the read left clear was not read.
    readBack += read[3] != 0 ? 1 : 0;
    read[3] = 0;
  }
  if (snapshots != static_cast<int>(state.iterations())) state.SkipWithError("a snapshot was not taken");
  if (readBack != static_cast<int>(state.iterations())) state.SkipWithError("the bare read-back read nothing");
  if (std::memcmp(flipped.data(), read.data() + row * (h - 1), row) != 0)
    state.SkipWithError("the bare read-back was not flipped");
  map_view_bench::SetRatioCounters(state, "snapshot", viewTime, bareTime, "ms");
}
BENCHMARK(BM_SnapshotRatio)->Iterations(5);

// Overlays and tiles.

// A GL view that only counts its renders: the pass's own cost is measured.
class CountingGLView : public ZMKOverlayGLBasicView {
 public:
  using ZMKOverlayGLBasicView::ZMKOverlayGLBasicView;
  void glRender() override { ++*renders; }
  int64_t* renders = nullptr;
};

class OverlayViews : public ZMKMapViewDelegate {
 public:
  bool respondsToMapViewViewForOverlay() const override { return true; }
  OverlayViewPtr mapViewViewForOverlay(View*, const std::shared_ptr<ZMKOverlay>& overlay) override {
    auto view = plat::ui::View::Make<CountingGLView>(overlay);
    view->renders = &renders;
    return view;
  }
  int64_t renders = 0;
};

void BM_OverlayPassRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  ShownMapView mapView;
  const std::shared_ptr<ZMKMapView>& view = mapView.view;
  if (!mapView.Converts()) {
    state.SkipWithError("no drawn map view whose points convert");
    return;
  }
  auto views = std::make_shared<OverlayViews>();
  view->setDelegate(views);
  const ZMKMapRect shown = view->visibleMapRect();
  if (!(shown.size.width > 0) || !(shown.size.height > 0)) {
    state.SkipWithError("the map view shows no map rectangle");
    return;
  }
  std::vector<std::shared_ptr<ZMKOverlay>> lines;
  for (int i = 0; i < 2000; ++i) {
    // Even ones inside what the map shows, odd ones a screen to the right.
    const double x = shown.origin.x + shown.size.width * ((i % 2) ? 1.5 : 0.1 + 0.8 * (i % 97) / 97.0);
    const double y = shown.origin.y + shown.size.height * (0.1 + 0.8 * (i % 89) / 89.0);
    const ZMKMapPoint points[2] = {{x, y}, {x + shown.size.width / 50, y + shown.size.height / 50}};
    lines.push_back(ZMKPolyline::polylineWithPoints(points, 2));
  }
  view->addOverlays(lines);
  view->checkOverlayViews();
  views->renders = 0;
  double viewTime = 0, bareTime = 0;
  int seen = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    HJ_TIMED(view->checkOverlayViews());
    const auto b = Clock::now();
    const ZMKMapRect visible = HJ_TIMED(view->visibleMapRect());
    int inSight = 0;
    for (const auto& o : lines) inSight += HJ_TIMED(ZMKMapRectsIntersect(o->boundingMapRect(), visible)) ? 1 : 0;
    benchmark::DoNotOptimize(inSight);
    seen = inSight;
    const auto d = Clock::now();
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
  }
  // The even half lies in sight.
  if (seen != static_cast<int>(lines.size() / 2) || view->overlays().size() != lines.size())
    state.SkipWithError("the overlays were not all kept or not half in sight");
  // Each pass renders the views in sight.
  if (views->renders != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size() / 2))
    state.SkipWithError("a pass did not render the overlays in sight");
  map_view_bench::SetRatioCounters(state, "pass", viewTime, bareTime, "us");
  view->removeOverlays(lines);
}
BENCHMARK(BM_OverlayPassRatio);

class RedTiles : public ZMKSyncTileLayer {
 public:
  RedTiles() {
    plat::graphics::Image b;
    b.width = b.height = 256;
    b.rgba.assign(size_t{256} * 256 * 4, 255);
    for (size_t i = 1; i < b.rgba.size(); i += 4) b.rgba[i] = b.rgba[i + 1] = 0;
    tile = plat::ui::Image::FromBitmap(std::move(b), 1);
  }
  std::shared_ptr<plat::ui::Image> tileForX(int64_t, int64_t, int64_t) override { return tile; }
  std::shared_ptr<plat::ui::Image> tile;
};

void BM_SyncTileCallbackRatio(benchmark::State& state) {
  ViewSetup& s = Setup();
  if (!s.control) {
    state.SkipWithError(("no map control: " + s.error).c_str());
    return;
  }
  auto layer = std::make_shared<RedTiles>();
  if (!s.surface->addTileLayer(layer)) {
    state.SkipWithError("the tile layer was not added");
    return;
  }
  void* handle = reinterpret_cast<void*>(layer->tileLayerID());
  std::vector<uint8_t> source(262144, 7), target(262144);
  double viewTime = 0, bareTime = 0;
  int x = 0, answers = 0;
  size_t copied = 0;
  for (auto _ : state) {
    // Made in the timed part, let go of after it.
    std::optional<CVBundle> request;
    int answered = 0, status = 0;
    void* pixels = nullptr;
    const auto a = Clock::now();
    request.emplace();
    request->SetInt(CVString("x"), ++x);
    request->SetInt(CVString("y"), 3);
    request->SetInt(CVString("zoom"), 12);
    answered = HJ_TIMED(MapView::TileLayerDataCallback(&*request, handle, &status));
    pixels = request->GetHandle(CVString("imagedata"));
    const auto b = Clock::now();
    HJ_TIMED(std::memcpy(target.data(), source.data(), source.size()));
    benchmark::DoNotOptimize(target.data());
    const auto d = Clock::now();
    // Cleared again after each look, so only this pass's copy shows.
    copied += target.front() == 7 && target.back() == 7 ? target.size() : 0;
    target.front() = target.back() = 0;
    if (!answered || !pixels) {
      state.SkipWithError("no tile answered");
      break;
    }
    ++answers;
    std::free(pixels);
    viewTime += Seconds(a, b);
    bareTime += Seconds(b, d);
  }
  if (answers != static_cast<int>(state.iterations())) state.SkipWithError("a tile was not answered");
  if (copied != state.iterations() * source.size()) state.SkipWithError("a bare copy was not made");
  map_view_bench::SetRatioCounters(state, "tile", viewTime, bareTime, "us");
  s.surface->removeTileLayer(layer);
}
BENCHMARK(BM_SyncTileCallbackRatio);

}  // namespace

BENCHMARK_MAIN();
