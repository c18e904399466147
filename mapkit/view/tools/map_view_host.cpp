// A public map view in a window against a map data service, on the real
// clock and display link:
//   map_view_host --peer URL --center X,Y --level L --size WxH --out PATH
//                 [--limit-ms N] [--heat-map N]
// (the size in pixels at screen scale 2, the centre in engine map units).
// Appears, sets the status, runs the main loop until the frame that
// misses nothing, with --heat-map adds a heat map of N generated points
// around the centre and waits until its tiles are drawn, adds the peer's URL
// tiles over a band of the view, a ground image, a polyline, a polygon, a
// circle and an arc as overlays (drawn by the frame pass), pans by a
// 100-point drag to the left through the window, waits for the complete
// frame (and heat-map tiles) again, puts red, green and purple pins on the
// city with the green one's callout open, writes the window's PNG and
// prints the frames, the delegate's calls (the annotation calls on a line
// of their own) and the time to the first complete frame. Then the user
// location in follow mode: a location service fed three fixes and a
// heading round the centre (each fix printed raw and shifted), the marker
// and its accuracy circle drawn, the delegate's calls meanwhile on a line of
// their own. Past the
// limit (default 30000 ms) it writes the PNG anyway, prints what the base
// map still waited on and exits 3; bad arguments exit 2.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/view/ZMKPinAnnotationView.h"
#include "mapkit/view/ZMKPointAnnotation.h"
#include "mapkit/view/heatmap/ZMHeatMapOverlay.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/view/location/ZMKLocationService.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/mapview/kit_bundle.h"

namespace {

using namespace _zenmo_framework;
using Clock = std::chrono::steady_clock;

int Usage() {
  std::fprintf(stderr,
               "usage: map_view_host --peer URL --center X,Y --level L --size WxH --out PATH [--limit-ms N] "
               "[--heat-map N]\n");
  return 2;
}

long long Ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Runs the main loop until the base map drew complete data for the map's
// current level and centre, or the deadline passes; then what it waits on
// goes to *waiting.
bool UntilCompleteFrame(const std::shared_ptr<ZMKMapView>& view, Clock::time_point deadline, std::string* waiting) {
  const long long left = std::max<long long>(0, -Ms(deadline));
  if (plat::dispatch::RunUntil([&] { return mapviewrun::BaseMapComplete(view); }, left)) return true;
  *waiting = mapviewrun::DescribeBaseMap(view) + "\nmap_view_host: shared " + maprun::DescribeShared();
  return false;
}

// N weighted points in two clusters around a place, from a fixed sequence.
std::shared_ptr<ZMKHeatMap> GeneratedHeatMap(CLLocationCoordinate2D c, int n) {
  auto map = std::make_shared<ZMKHeatMap>();
  map->mRadius = 30;
  map->mData = std::make_shared<ZMKHeatMapNodeArray>();
  uint32_t seed = 1;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xFFFF) / 65535.0 - 0.5;
  };
  for (int i = 0; i < n; ++i) {
    const double spread = i % 3 == 0 ? 0.006 : 0.002;
    const double east = i % 3 == 0 ? 0.002 : -0.001;
    auto node = std::make_shared<ZMKHeatMapNode>();
    node->pt = CLLocationCoordinate2D{c.latitude + (next() + next()) * spread, c.longitude + east + (next() + next()) * spread};
    node->intensity = 1 + (i % 5);
    map->mData->push_back(node);
  }
  return map;
}

// The heat map's tree is complete and every tile asked for was made and
// taken by the layer.
bool HeatMapDrawn(const std::shared_ptr<ZMKMapView>& view) {
  const ZMHeatMapRecordPtr r = view->heatMapOverlay()->heatMapService()->record();
  return r && r->built && r->tilesQueued > 0 && r->tilesFinished == r->tilesQueued && r->tileCache.count() == 0;
}

// One finger moved in steps of one display refresh, slowly enough not to
// fling.
void Drag(plat::ui::Window& window, plat::ui::Point from, plat::ui::Point to, int steps) {
  using plat::ui::TouchPhase;
  window.SendTouches({{0, TouchPhase::kBegan, from, 0}});
  for (int i = 1; i <= steps; ++i) {
    plat::dispatch::RunUntil([] { return false; }, 20);
    const double t = static_cast<double>(i) / steps;
    window.SendTouches({{0, TouchPhase::kMoved, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, 0}});
  }
  plat::dispatch::RunUntil([] { return false; }, 20);
  window.SendTouches({{0, TouchPhase::kEnded, to, 0}});
}

// The call log with the annotation calls: pins coloured by their
// annotation's title, reused under "pin".
class PinLog : public mapviewrun::CallLog {
 public:
  bool respondsToMapViewViewForAnnotation() const override { return true; }
  AnnotationViewPtr mapViewViewForAnnotation(View* map, const std::shared_ptr<ZMKAnnotation>& a) override {
    auto pin = std::dynamic_pointer_cast<ZMKPinAnnotationView>(map->dequeueReusableAnnotationViewWithIdentifier("pin"));
    if (!pin) pin = ZMKPinAnnotationView::initWithAnnotation(a, std::string("pin"));
    const std::string t = Title(a);
    pin->setPinColor(t == "green" ? 1 : t == "purple" ? 2 : 0);
    annotationCalls.push_back("viewFor " + t);
    return pin;
  }
  bool respondsToMapViewDidAddAnnotationViews() const override { return true; }
  void mapViewDidAddAnnotationViews(View*, const std::vector<AnnotationViewPtr>& views) override {
    std::string names;
    for (const auto& v : views) names += " " + Title(v->annotation());
    annotationCalls.push_back("added" + names);
  }
  bool respondsToMapViewDidSelectAnnotationView() const override { return true; }
  void mapViewDidSelectAnnotationView(View*, const AnnotationViewPtr& v) override {
    annotationCalls.push_back("select " + Title(v->annotation()));
  }
  bool respondsToMapViewDidDeselectAnnotationView() const override { return true; }
  void mapViewDidDeselectAnnotationView(View*, const AnnotationViewPtr& v) override {
    annotationCalls.push_back("deselect " + Title(v->annotation()));
  }
  std::string AnnotationCalls() const {
    std::string out;
    for (const std::string& c : annotationCalls) out += (out.empty() ? "" : ", ") + c;
    return out;
  }
  std::vector<std::string> annotationCalls;

 private:
  static std::string Title(const std::shared_ptr<ZMKAnnotation>& a) { return a ? a->title().value_or("") : ""; }
};

// Red, green and purple pins round the middle, the green one selected.
void ShowPins(ZMKMapView& view, double w, double h) {
  const char* const names[] = {"red", "green", "purple"};
  const plat::ui::Point at[] = {{w / 2 - 80, h / 2 - 60}, {w / 2, h / 2 + 40}, {w / 2 + 80, h / 2 - 20}};
  std::vector<std::shared_ptr<ZMKAnnotation>> pins;
  for (int i = 0; i < 3; ++i) {
    auto a = std::make_shared<ZMKPointAnnotation>(view.convertPoint(at[i], nullptr));
    a->setTitle(std::string(names[i]));
    if (i == 1) a->setSubtitle(std::string("绿色的点"));
    pins.push_back(a);
  }
  view.addAnnotations(pins);
  view.selectAnnotation(pins[1], false);
}

// The call log that answers the map view's overlay pass with the views
// made for the overlays.
class OverlayLog : public PinLog {
 public:
  bool respondsToMapViewViewForOverlay() const override { return true; }
  OverlayViewPtr mapViewViewForOverlay(View*, const std::shared_ptr<ZMKOverlay>& overlay) override {
    auto it = views.find(overlay.get());
    return it == views.end() ? nullptr : it->second;
  }
  bool respondsToMapViewDidAddOverlayViews() const override { return true; }
  void mapViewDidAddOverlayViews(View*, const std::vector<OverlayViewPtr>& added) override {
    overlayViewsAdded += added.size();
  }
  std::map<const ZMKOverlay*, OverlayViewPtr> views;
  size_t overlayViewsAdded = 0;
};

// A 64 x 32 picture made in code: a blue-to-white ramp with a dark border.
std::shared_ptr<plat::ui::Image> GroundPicture() {
  plat::graphics::Image b;
  b.width = 64;
  b.height = 32;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      const bool edge = x < 2 || y < 2 || x >= b.width - 2 || y >= b.height - 2;
      const uint8_t v = static_cast<uint8_t>(x * 4);
      const std::array<uint8_t, 4> px = edge ? std::array<uint8_t, 4>{20, 20, 60, 255}
                                             : std::array<uint8_t, 4>{v, v, 255, 220};
      b.rgba.insert(b.rgba.end(), px.begin(), px.end());
    }
  }
  return plat::ui::Image::FromBitmap(std::move(b), 1);
}

// The peer's URL tiles over a band of the view, a ground image, then a
// polyline, a concave polygon, a circle and an arc at points of the view
// 100 points to the right, where the pan brings them; all through the
// overlay list, drawn by the map view's frame pass.
void AddOverlays(const std::shared_ptr<ZMKMapView>& view, double w, double h, const std::string& peer,
                 OverlayLog* log) {
  auto at = [&](double x, double y) {
    return ZMKMapPointFromCoordinate(view->convertPoint(plat::ui::Point{w * x + 100, h * y}, nullptr));
  };
  auto tiles = ZMKURLTileLayer::initWithURLTemplate(peer + "/tile/{z}/{x}/{y}.png");
  const ZMKMapPoint band0 = at(0.0, 0.4), band1 = at(1.0, 0.55);
  tiles->setVisibleMapRect(ZMKMapRect{band0, {band1.x - band0.x, band1.y - band0.y}});
  const CLLocationCoordinate2D sw = ZMKCoordinateFromMapPoint(at(0.55, 0.35));
  const CLLocationCoordinate2D ne = ZMKCoordinateFromMapPoint(at(0.9, 0.2));
  auto ground = ZMKGroundOverlay::groundOverlayWithBounds(ZMKCoordinateBounds{ne, sw}, GroundPicture());
  const ZMKMapPoint line[] = {at(0.1, 0.8), at(0.35, 0.7), at(0.6, 0.85), at(0.9, 0.75)};
  auto polyline = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(line, 4));
  polyline->setStrokeColor(plat::ui::Color::Blue());
  polyline->setLineWidth(4);
  const ZMKMapPoint area[] = {at(0.1, 0.1), at(0.4, 0.1), at(0.4, 0.2), at(0.2, 0.2), at(0.2, 0.35), at(0.1, 0.35)};
  auto polygon = ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(area, 6));
  polygon->setFillColor(plat::ui::Color::RGBA(1, 0.5, 0, 0.7));
  polygon->setStrokeColor(plat::ui::Color::Black());
  polygon->setLineWidth(1);
  const ZMKMapPoint c0 = at(0.6, 0.1), c1 = at(0.85, 0.1 + 0.25 * w / h);
  auto circle = ZMKCircleView::initWithOverlay(
      ZMKCircle::circleWithMapRect(ZMKMapRect{c0, {c1.x - c0.x, c1.y - c0.y}}));
  circle->setFillColor(plat::ui::Color::RGBA(1, 0, 0, 0.3));
  circle->setStrokeColor(plat::ui::Color::Red());
  circle->setLineWidth(2);
  const ZMKMapPoint arcPoints[] = {at(0.15, 0.6), at(0.5, 0.45), at(0.85, 0.6)};
  auto arc = ZMKArclineView::initWithOverlay(ZMKArcline::arclineWithPoints(arcPoints));
  arc->setStrokeColor(plat::ui::Color::Green());
  arc->setLineWidth(3);
  log->views[tiles.get()] = ZMKTileLayerView::initWithTileLayer(tiles);
  log->views[ground.get()] = ZMKGroundOverlayView::initWithGroundOverlay(ground);
  view->addOverlay(tiles);
  view->addOverlay(ground);
  for (const std::shared_ptr<ZMKOverlayView>& v :
       std::vector<std::shared_ptr<ZMKOverlayView>>{polyline, polygon, circle, arc}) {
    log->views[v->overlay().get()] = v;
    view->addOverlay(v->overlay());
  }
}

// Hands every report of the service to the map view and prints the fixes.
class FollowUser : public ZMKLocationServiceDelegate {
 public:
  explicit FollowUser(std::shared_ptr<ZMKMapView> view) : view_(std::move(view)) {}
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& u) override {
    if (const CLLocation l = u->location()) {
      std::printf("map_view_host: fix %.6f,%.6f accuracy %.0f m\n", l->latitude, l->longitude, l->horizontal_accuracy);
    }
    view_->updateLocationData(u);
  }
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& u) override {
    if (const CLHeading h = u->heading()) std::printf("map_view_host: heading %.0f\n", h->true_heading);
    view_->updateLocationData(u);
  }

 private:
  std::shared_ptr<ZMKMapView> view_;
};

// Three fixes a little apart round the view's centre, fed as raw positions
// that the service's shift brings back near the centre, and a heading.
void FollowThreeFixes(ZMKMapView& view, double w, double h) {
  const plat::ui::Point at[] = {{w / 2 - 30, h / 2 - 20}, {w / 2 - 10, h / 2 - 10}, {w / 2, h / 2}};
  for (const plat::ui::Point& p : at) {
    const CLLocationCoordinate2D c = view.convertPoint(p, nullptr);
    const ZMPoint mc = ZMAppTools::CoordinateEncrypt(c.longitude, c.latitude, ZMAppTools::kCoorTypeWGS84);
    const _zenmo_vi::_VDPoint shifted = _zenmo_vi::CoordMCToLL(mc.x, mc.y);
    plat::location::Location fix;
    fix.latitude = 2 * c.latitude - shifted.y;
    fix.longitude = 2 * c.longitude - shifted.x;
    fix.horizontal_accuracy = 150;
    std::printf("map_view_host: raw fix %.6f,%.6f\n", fix.latitude, fix.longitude);
    plat::location::DeliverLocation(fix);
    plat::dispatch::RunUntil([] { return false; }, 200);  // the recentring ends
  }
  plat::location::DeliverHeading(plat::location::Heading{30, 32, 5, 0});
  plat::dispatch::RunUntil([] { return false; }, 400);
}

}  // namespace

int main(int argc, char** argv) {
  // --heat-map N is this host's own; the rest are the render hosts' arguments.
  int heatPoints = 0;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--heat-map") {
      char* end = nullptr;
      const long n = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (!end || *end != '\0' || n < 1 || n > 1000000) return Usage();
      heatPoints = static_cast<int>(n);
      ++i;
    } else {
      rest.push_back(argv[i]);
    }
  }
  maprun::RunArgs args;
  if (!maprun::ParseRunArgs(static_cast<int>(rest.size()), rest.data(), &args) || args.traffic) return Usage();

  std::string home;
  if (const char* env = std::getenv("HEJUDAO_HOME"); env && *env) home = env;
  else home = plat::sandbox::Root();
  plat::sandbox::SetRoot(home);
  const double w = args.width / 2.0, h = args.height / 2.0;
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_width", w);
  plat::settings::Set("device.screen_height", h);

  std::string error;
  // The kit's pictures come from its resource bundle: the sandbox's own
  // (a run copies it in), else the one the build made.
  if (!mapview_testing::InstallKitBundle(&error) || !mapviewrun::PrepareKit(args.peer, &error)) {
    std::fprintf(stderr, "map_view_host: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  {
    auto window = plat::ui::Window::Create(plat::ui::Rect{0, 0, w, h});
    auto view = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, w, h});
    if (!view) {
      std::fprintf(stderr, "map_view_host: the map view cannot be made\n");
      return 1;
    }
    auto log = std::make_shared<OverlayLog>();
    view->setDelegate(log);
    window->AddSubview(view);
    window->MakeKeyAndVisible();

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(static_cast<long long>(args.limitMs));
    view->viewWillAppear();
    auto st = std::make_shared<ZMKMapStatus>();
    st->fLevel = static_cast<float>(args.level);
    const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(args.x, args.y);
    st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
    view->setMapStatus(st);
    std::string waiting;
    bool complete = UntilCompleteFrame(view, deadline, &waiting);
    const long long firstMs = Ms(start);
    auto untilHeatMap = [&] {
      const long long left = std::max<long long>(0, -Ms(deadline));
      return heatPoints == 0 || plat::dispatch::RunUntil([&] { return HeatMapDrawn(view); }, left);
    };
    if (complete && heatPoints > 0) {
      auto heat = GeneratedHeatMap(st->targetGeoPt, heatPoints);
      view->addHeatMap(heat);
      complete = untilHeatMap();
      std::printf("map_view_host: heat map of %zu points\n", heat->mData->size());
    }
    if (complete) {
      AddOverlays(view, w, h, args.peer, log.get());
      std::printf("map_view_host: overlays URL tile layer, ground image, polyline, polygon, circle, arc\n");
      Drag(*window, plat::ui::Point{w / 2 + 50, h / 2}, plat::ui::Point{w / 2 - 50, h / 2}, 10);
      complete = UntilCompleteFrame(view, deadline, &waiting) && untilHeatMap();
    }
    if (heatPoints > 0) {
      const ZMHeatMapRecordPtr r = view->heatMapOverlay()->heatMapService()->record();
      std::printf("map_view_host: heat-map tiles made %d\n", r ? r->tilesQueued : 0);
    }
    ShowPins(*view, w, h);
    plat::dispatch::RunUntil([] { return false; }, 50);  // a few frame passes
    const std::string regionCalls = log->Joined();
    log->calls.clear();
    auto service = ZMKLocationService::init();
    auto follow = std::make_shared<FollowUser>(view);  // the service holds it weakly
    if (service) {
      service->setDelegate(follow);
      view->setShowsUserLocation(true);
      view->setUserTrackingMode(1);
      service->startUserLocationService();
      FollowThreeFixes(*view, w, h);
    }
    if (!window->RenderToPng(args.out, &error)) {
      std::fprintf(stderr, "map_view_host: cannot write %s: %s\n", args.out.c_str(), error.c_str());
      return 1;
    }
    std::printf("map_view_host: frames %d\n", log->frames);
    std::printf("map_view_host: delegate %s\n", regionCalls.c_str());
    std::printf("map_view_host: annotations %s\n", log->AnnotationCalls().c_str());
    std::printf("map_view_host: overlay views added %zu\n", log->overlayViewsAdded);
    std::printf("map_view_host: delegate while following %s\n", log->Joined().c_str());
    if (service) {
      const CLLocation l = service->userLocation()->location();
      std::printf("map_view_host: user location %s, mode %d, marker %s\n", l ? "shown" : "none", view->userTrackingMode(),
                  view->locationView() && view->locationView()->superview() ? "placed" : "missing");
      service->stopUserLocationService();
    }
    if (complete) {
      std::printf("map_view_host: complete frame after %lld ms\n", firstMs);
    } else {
      std::printf("map_view_host: time limit passed\n");
      if (!waiting.empty()) std::printf("map_view_host: waiting %s\n", waiting.c_str());
      status = 3;
    }
    std::printf("map_view_host: PNG %s %dx%d\n", args.out.c_str(), args.width, args.height);
    view->viewWillDisappear();
    view->RemoveFromSuperview();
  }
  plat::dispatch::RunUntilIdle();
  return status;
}
