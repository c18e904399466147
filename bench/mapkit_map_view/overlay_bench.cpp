// Overlay views drawn every frame: glRender of a 10,000-point polyline (in a
// colour, with a custom tiled texture, and in five coloured parts), a concave
// 2,000-point polygon, a 360-point circle and an arc, each beside the same
// arrays built once and drawn by bare GL calls, alternating in one benchmark
// so that the "ratio" counter (view over bare) is the per-frame building.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include "bench/mapkit_map_view/ratio_counters.h"
#include "bench/support/painted_frame.h"
#include "bench/support/timed.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "mapkit/view/overlay/OverlayBuilders.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/gl/gl.h"
#include "platform/settings/settings.h"
#include "platform/ui/image.h"
#include "testing/mapview/bundle_images.h"

namespace overlay_bench {

using namespace _zenmo_framework;
using BenchClock = std::chrono::steady_clock;

// Measures what overlay views cost per frame by running a view's glRender beside bare GL draws of
// prepared arrays. A shared Scene holds one GL context and a motionless map. Benchmarks place
// points in pixels with At, hand them to an overlay view, convert the same geometry with Engine
// and fill a Bare from it. TimedOverlayPair then alternates the two halves and reports their times
// and ratio. TheScene has to come before other GL work, because it makes the right context
// current, and the prepared arrays must stay alive and unchanged while the pair runs.
constexpr int kW = 750, kH = 1334;

// Stands in for a map that is never panned or zoomed by a benchmark. Its conversions return empty
// values, so the status is the one real answer a view gets from it; a view that drew by a
// conversion would need that method filled in.
class StillMap : public ZMKBaseView {
 public:
  plat::ui::Point convertCoordinate(CLLocationCoordinate2D, const plat::ui::View*) override { return {}; }
  CLLocationCoordinate2D convertPoint(plat::ui::Point, const plat::ui::View*) override { return {}; }
  ZMKCoordinateRegion convertRectToRegionFromView(const plat::ui::Rect&, const plat::ui::View*) override {
    return {};
  }
  plat::ui::Rect convertMapRect(const ZMKMapRect&, const plat::ui::View*) override { return {}; }
  ZMKMapRect convertRectToMapRectFromView(const plat::ui::Rect&, const plat::ui::View*) override { return {}; }
  // Handed out by value: a view works on a copy, and a change to status shows up only at its next
  // call.
  ZMMapStatus getIntenalMapStatus() override { return status; }
  ZMMapStatus status{};
};

struct Scene {
  Scene() {
    plat::settings::Set("device.screen_scale", 2);
    mapview_testing::WriteOverlayImages();
    gl = plat::gl::Context::Create(kW, kH, &error);
    // The matrix calls below need a current context, so set-up stops here and centre and status
    // stay at their defaults. Benchmarks test gl before using either.
    if (!gl) return;
    glMatrixMode(GL_PROJECTION);
    // One unit is one pixel with the origin in the middle and y upwards: x runs from -375 to 375
    // and y from -667 to 667. Bare::Draw relies on this when it turns engine units into pixels.
    glOrthof(-kW / 2.0f, kW / 2.0f, -kH / 2.0f, kH / 2.0f, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    centre = ZMKMapPointFromCoordinate({39.9, 116.4});
    // The centre takes the same route as a point in Engine, from map point to coordinate to engine
    // units, so the two can be subtracted. CoordLLToMC is given the longitude first.
    const CLLocationCoordinate2D c = ZMKCoordinateFromMapPoint(centre);
    const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
    map->status.fLevel = 16;
    map->status.ptCenter = ZMPoint{mc.x, mc.y};
  }
  // The map point (dx, dy) pixels from the centre at level 16.
  ZMKMapPoint At(double dx, double dy) const { return ZMKMapPoint{centre.x + dx * 4, centre.y - dy * 4}; }
  // The casts cut the fraction off towards zero, so a point can shift by less than one engine
  // unit, which at 4 units per pixel is under a quarter of a pixel.
  _VPoint3 Engine(ZMKMapPoint p) const {
    const CLLocationCoordinate2D c = ZMKCoordinateFromMapPoint(p);
    const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
    return _VPoint3{static_cast<int32_t>(mc.x), static_cast<int32_t>(mc.y), 0};
  }
  // Returns the pointer it was given, so a view can be created and attached in one expression. The
  // views share the one map, and with it the level and centre set in Scene.
  template <class V>
  std::shared_ptr<V> Attach(std::shared_ptr<V> v) {
    v->setOverlayGeometryDelegate(std::static_pointer_cast<ZMKBaseView>(map));
    return v;
  }

  std::string error;
  std::unique_ptr<plat::gl::Context> gl;
  std::shared_ptr<StillMap> map = std::make_shared<StillMap>();
  ZMKMapPoint centre{};
};

// The scene's context current again: the other map view benchmarks keep their own.
Scene& TheScene() {
  // Built on the first call and kept for the rest of the run. A context that could not be created
  // is not tried again; later callers find gl null and error still filled.
  static Scene scene;
  if (scene.gl) scene.gl->MakeCurrent();
  return scene;
}

// Arrays built once, drawn the way the renderer draws them.
struct Bare {
  BGLVertexArray vertices;
  BGLFloatArray tex;
  BGLIndexArray indices;
  // The engine point that the vertices are measured from. The lines use their first point and the
  // area fills use the map centre.
  _VPoint3 origin{};
  bool fan = false;
  void Draw(const Scene& s, unsigned texture) const {
    const float scale = 4;  // engine units per pixel at level 16
    glEnableClientState(GL_VERTEX_ARRAY);
    // Texture 0 means a plain colour fill. The tex array is then not read, which is why the
    // polygon and circle fills can leave it empty.
    if (texture) {
      glEnable(GL_TEXTURE_2D);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexCoordPointer(2, GL_FLOAT, 0, tex.GetData());
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushMatrix();
    // GL applies the scale to a vertex first and this shift second. With an origin 800 units right
    // of the centre, a vertex 40 units further right lands at 40 / 4 + 800 / 4 = 210 pixels.
    glTranslatef(static_cast<float>((origin.x - s.map->status.ptCenter.x) / scale),
                 static_cast<float>((origin.y - s.map->status.ptCenter.y) / scale), 0);
    glScalef(1 / scale, 1 / scale, 1 / scale);
    glColor4f(1, 0, 0, 1);
    glVertexPointer(3, GL_FLOAT, 0, vertices.GetData());
    // Arrays with indices are drawn as indexed triangles, and fan is then ignored. The indices are
    // 16 bits wide, so one Bare can address vertices 0 to 65,535.
    if (indices.GetSize() > 0)
      glDrawElements(GL_TRIANGLES, indices.GetSize(), GL_UNSIGNED_SHORT, indices.GetData());
    else
      glDrawArrays(fan ? GL_TRIANGLE_FAN : GL_TRIANGLES, 0, vertices.GetSize());
    glPopMatrix();
    // The state is put back because the view's glRender follows in the same context; blending,
    // texturing or a red colour left on would change what that half draws.
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glColor4f(1, 1, 1, 1);
  }
};

// The closed outline the area views draw after their fill.
std::unique_ptr<Bare> Outline(const Scene& s, const ZMKMapPoint* points, uint64_t count) {
  std::vector<_VPoint3> q;
  for (uint64_t i = 0; i < count; ++i) q.push_back(s.Engine(points[i]));
  // Repeating the first point adds the closing edge, so 2,000 corners become 2,001 line points.
  // The count must be at least 1, since front() needs an element.
  q.push_back(q.front());
  auto b = std::make_unique<Bare>();
  b->origin = q[0];
  // Both callers set a line width of 2 on their view, while the line benchmarks pair a width of 4
  // with 32. The 16 has to follow setLineWidth if the halves are to draw alike.
  _zenmo_vi::BGLBuildTexturedLine(b->vertices, b->tex, b->indices, q.data(), static_cast<unsigned>(q.size()), 0, 0,
                                  16);
  return b;
}

// Times the two halves in turn; each overlay benchmark's loop.
void TimedOverlayPair(benchmark::State& state, const std::function<void()>& view, const std::function<void()>& bare) {
  Scene& s = TheScene();
  // This test comes before either function is called, which lets benchmarks without a context pass
  // empty ones and still have the reason reported.
  if (!s.gl) {
    state.SkipWithError(("no GL context: " + s.error).c_str());
    return;
  }
  // Each half draws on a cleared frame; what it painted is looked at after
  // its time is taken.
  bench_gl::PaintedThenCleared(kW, kH);
  double viewTime = 0, bareTime = 0;
  int viewFrames = 0, bareFrames = 0;
  for (auto _ : state) {
    const auto a = BenchClock::now();
    HJ_TIMED(view());
    // GL may queue the draws and return at once. Waiting here puts their execution into this
    // half's time instead of letting it run into the other half.
    glFinish();
    const auto b = BenchClock::now();
    // Reading the frame back lies between b and c, outside both intervals, so it does not affect
    // the ratio. It also clears the frame, so that the bare half cannot pass on the view's pixels.
    viewFrames += bench_gl::PaintedThenCleared(kW, kH) ? 1 : 0;
    const auto c = BenchClock::now();
    HJ_TIMED(bare());
    glFinish();
    const auto d = BenchClock::now();
    bareFrames += bench_gl::PaintedThenCleared(kW, kH) ? 1 : 0;
    viewTime += std::chrono::duration<double>(b - a).count();
    bareTime += std::chrono::duration<double>(d - c).count();
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("a draw failed");
  // One blank frame is enough to fail: 50 iterations need a count of 50 on both sides, since a
  // half that drew nothing would give a meaningless ratio.
  if (viewFrames != static_cast<int>(state.iterations())) state.SkipWithError("a view drew nothing");
  if (bareFrames != static_cast<int>(state.iterations())) state.SkipWithError("a bare draw drew nothing");
  map_view_bench::SetRatioCounters(state, "view", viewTime, bareTime, "us");
}

std::vector<ZMKMapPoint> Wave(const Scene& s, int n) {
  std::vector<ZMKMapPoint> pts;
  for (int i = 0; i < n; ++i) pts.push_back(s.At(-300 + 600.0 * i / (n - 1), 200 * std::sin(i * 0.05)));
  return pts;
}

void BM_OverlayPolylineColourRatio(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) return TimedOverlayPair(state, {}, {});
  const std::vector<ZMKMapPoint> pts = Wave(s, 10000);
  auto view = s.Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts.data(), 10000)));
  view->setStrokeColor(plat::ui::Color::Red());
  view->setLineWidth(4);
  // Rendering once up front also keeps first-use work out of the timed frames.
  view->glRender();  // loads the built-in texture
  std::vector<_VPoint3> q;
  for (const ZMKMapPoint& p : pts) q.push_back(s.Engine(p));
  Bare bare;
  bare.origin = q[0];
  _zenmo_vi::BGLBuildTexturedLine(bare.vertices, bare.tex, bare.indices, q.data(), 10000, 0, 0, 32);
  // The texture is asked for at each bare draw, so both halves use the view's own. The lambdas
  // hold references to locals, which is fine because the pair finishes before this function
  // returns.
  TimedOverlayPair(state, [&] { view->glRender(); }, [&] { bare.Draw(s, view->strokeTextureID()); });
}
// The fixed count replaces the library's own search for one, so the function's costly set-up is
// not repeated for trial runs.
BENCHMARK(BM_OverlayPolylineColourRatio)->Iterations(50);

void BM_OverlayPolylineTiledTextureRatio(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) return TimedOverlayPair(state, {}, {});
  const std::vector<ZMKMapPoint> pts = Wave(s, 10000);
  auto view = s.Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts.data(), 10000)));
  view->setLineWidth(4);
  view->setTileTexture(true);
  // 16 x 16 pixels of four bytes make 1,024 bytes. All of them are 200, so the pixels are alike
  // and partly transparent.
  plat::graphics::Image texture{16, 16, std::vector<uint8_t>(16 * 16 * 4, 200), 1};
  view->loadStrokeTextureImage(plat::ui::Image::FromBitmap(texture));
  std::vector<_VPoint3> q;
  for (const ZMKMapPoint& p : pts) q.push_back(s.Engine(p));
  Bare bare;
  bare.origin = q[0];
  OverlayBuildRepeatedTextureLine(bare.vertices, bare.tex, bare.indices, q.data(), 10000, 64, false, 32);
  TimedOverlayPair(state, [&] { view->glRender(); }, [&] { bare.Draw(s, view->strokeTextureID()); });
}
BENCHMARK(BM_OverlayPolylineTiledTextureRatio)->Iterations(50);

void BM_OverlayPolylineFivePartsRatio(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) return TimedOverlayPair(state, {}, {});
  const std::vector<ZMKMapPoint> pts = Wave(s, 10000);
  nlohmann::json indexes = nlohmann::json::array();
  // Integer division gives five runs of 2,000 points: 0 to 1999 get index 0, and 8000 to 9999 get
  // index 4, matching the five colours below.
  for (int i = 0; i < 10000; ++i) indexes.push_back(i / 2000);
  auto line = ZMKPolyline::polylineWithPoints(pts.data(), 10000, indexes);
  auto view = s.Attach(ZMKPolylineView::initWithOverlay(line));
  view->setLineWidth(4);
  view->setColors({plat::ui::Color::Red(), plat::ui::Color::Green(), plat::ui::Color::Blue(),
                   plat::ui::Color::Yellow(), plat::ui::Color::Cyan()});
  view->glRender();
  std::vector<std::unique_ptr<Bare>> parts;
  // The parts are taken from the polyline itself, so the bare side follows the view's own split.
  // They hold coordinates, which go back to map points because Engine expects those.
  for (const ZMKPolyline::Part& part : line->part_points()) {
    std::vector<_VPoint3> q;
    for (const CLLocationCoordinate2D& c : part) q.push_back(s.Engine(ZMKMapPointFromCoordinate(c)));
    auto b = std::make_unique<Bare>();
    b->origin = q[0];
    _zenmo_vi::BGLBuildTexturedLine(b->vertices, b->tex, b->indices, q.data(), static_cast<unsigned>(q.size()), 0,
                                    1, 32);
    parts.push_back(std::move(b));
  }
  TimedOverlayPair(state, [&] { view->glRender(); },
       [&] {
         for (const auto& b : parts) b->Draw(s, view->strokeTextureID());
       });
}
BENCHMARK(BM_OverlayPolylineFivePartsRatio)->Iterations(50);

void BM_OverlayConcavePolygonRatio(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) return TimedOverlayPair(state, {}, {});
  std::vector<ZMKMapPoint> pts;
  for (int i = 0; i < 2000; ++i) {
    // Even points lie at 300 pixels and odd ones at 250, giving a star with 1,000 tips. The inward
    // corners rule out a simple triangle fan.
    const double a = 2 * 3.14159265358979 * i / 2000, r = i % 2 == 0 ? 300 : 250;
    pts.push_back(s.At(r * std::cos(a), r * std::sin(a)));
  }
  auto view = s.Attach(ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(pts.data(), 2000)));
  view->setFillColor(plat::ui::Color::Red());
  view->setStrokeColor(plat::ui::Color::Blue());
  view->setLineWidth(2);
  view->glRender();
  const std::unique_ptr<Bare> outline = Outline(s, pts.data(), pts.size());
  std::vector<_VPointF3> f;
  for (const ZMKMapPoint& p : pts) {
    const _VPoint3 e = s.Engine(p);
    // Subtracting the centre before narrowing to float keeps the numbers small, so the float's
    // limited digits go to the shape and not to its distance from the engine's zero.
    f.push_back(_VPointF3{static_cast<float>(e.x - s.map->status.ptCenter.x),
                          static_cast<float>(e.y - s.map->status.ptCenter.y), 0});
  }
  Bare bare;
  // The corners are already relative to the centre, so Draw's shift comes out near zero; only the
  // fraction lost in the cast remains.
  bare.origin = _VPoint3{static_cast<int32_t>(s.map->status.ptCenter.x),
                         static_cast<int32_t>(s.map->status.ptCenter.y), 0};
  OverlayTriangulatePolygon(bare.vertices, bare.indices, f.data(), 2000);
  TimedOverlayPair(state, [&] { view->glRender(); },
       [&] {
         // The fill goes first so that the outline lies on top of it.
         bare.Draw(s, 0);
         outline->Draw(s, view->strokeTextureID());
       });
}
BENCHMARK(BM_OverlayConcavePolygonRatio)->Iterations(50);

void BM_OverlayCircleRatio(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) return TimedOverlayPair(state, {}, {});
  // Map y grows downwards, so At(-200, 200) is the top left corner. A side of 1600 map points is
  // 400 pixels, which centres the circle on the map with a radius of 200 pixels.
  auto circle = ZMKCircle::circleWithMapRect(ZMKMapRect{s.At(-200, 200), {1600, 1600}});
  auto view = s.Attach(ZMKCircleView::initWithOverlay(circle));
  view->setFillColor(plat::ui::Color::Red());
  view->setStrokeColor(plat::ui::Color::Blue());
  view->setLineWidth(2);
  view->glRender();
  const std::unique_ptr<Bare> outline = Outline(s, circle->points(), circle->pointCount());
  std::vector<_VPointF3> f;
  for (uint64_t i = 0; i < circle->pointCount(); ++i) {
    const _VPoint3 e = s.Engine(circle->points()[i]);
    f.push_back(_VPointF3{static_cast<float>(e.x - s.map->status.ptCenter.x),
                          static_cast<float>(e.y - s.map->status.ptCenter.y), 0});
  }
  Bare bare;
  bare.origin = _VPoint3{static_cast<int32_t>(s.map->status.ptCenter.x),
                         static_cast<int32_t>(s.map->status.ptCenter.y), 0};
  // A circle is convex, so a fan from its first point covers it without triangulation. No indices
  // are filled, which sends Draw to glDrawArrays.
  bare.fan = true;
  bare.vertices.Append(f.data(), static_cast<int>(f.size()));
  TimedOverlayPair(state, [&] { view->glRender(); },
       [&] {
         bare.Draw(s, 0);
         outline->Draw(s, view->strokeTextureID());
       });
}
BENCHMARK(BM_OverlayCircleRatio)->Iterations(200);

void BM_OverlayArcRatio(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) return TimedOverlayPair(state, {}, {});
  const ZMKMapPoint p[] = {s.At(-250, 0), s.At(0, 200), s.At(250, 0)};
  auto arc = ZMKArcline::arclineWithPoints(p);
  auto view = s.Attach(ZMKArclineView::initWithOverlay(arc));
  view->setStrokeColor(plat::ui::Color::Red());
  view->setLineWidth(4);
  view->glRender();
  std::vector<_VPoint3> q;
  // The bare line uses the points the arc computed, not the three given ones, so both halves
  // follow the same curve.
  for (uint64_t i = 0; i < arc->pointCount(); ++i) q.push_back(s.Engine(arc->points()[i]));
  Bare bare;
  bare.origin = q[0];
  _zenmo_vi::BGLBuildTexturedLine(bare.vertices, bare.tex, bare.indices, q.data(), static_cast<unsigned>(q.size()), 0,
                                  0, 32);
  TimedOverlayPair(state, [&] { view->glRender(); }, [&] { bare.Draw(s, view->strokeTextureID()); });
}
BENCHMARK(BM_OverlayArcRatio)->Iterations(200);

}  // namespace overlay_bench
