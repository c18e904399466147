// Overlay views: class checks, style posts, geometry conversions, stroke
// textures on a real GLES 1.1 context (including two contexts with the same
// texture names), the GL drawing of lines, parts and polygons at several
// levels, batches past 65,535 vertices, and the raster views on cairo.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/log.h"
#include "platform/gl/gl.h"
#include "platform/settings/settings.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/image.h"
#include "testing/mapview/bundle_images.h"

namespace overlay_views_test {
namespace {

using namespace _zenmo_framework;
using plat::ui::Color;

// The tests give literal pixel positions that rest on this side: with the origin in the middle, GL
// x = -80 is pixel column 20, 0 is 100 and 80 is 180. A change here moves all of those numbers.
constexpr int kSize = 200;

// A map view stand-in: a fixed status, and conversions that scale
// coordinates by 10 (into a view: shifted by (5, 5)).
class FakeMap : public ZMKBaseView {
 public:
  // Latitude is negated because view y grows downwards while latitude grows northwards. {30, 120}
  // becomes (1200, -300) with a null view and (1195, -305) with a view, whichever view it is.
  plat::ui::Point convertCoordinate(CLLocationCoordinate2D c, const plat::ui::View* to) override {
    const double shift = to ? 5 : 0;
    return {c.longitude * 10 - shift, -c.latitude * 10 - shift};
  }
  // Exact inverse of convertCoordinate, which the round trip in the conversion test depends on:
  // (1195, -305) from a view gives latitude -(-305 + 5) / 10 = 30 and longitude (1195 + 5) / 10 =
  // 120.
  CLLocationCoordinate2D convertPoint(plat::ui::Point p, const plat::ui::View* from) override {
    const double shift = from ? 5 : 0;
    return {-(p.y + shift) / 10, (p.x + shift) / 10};
  }
  ZMKCoordinateRegion convertRectToRegionFromView(const plat::ui::Rect&, const plat::ui::View*) override {
    return {};
  }
  // The shift moves the origin but leaves the size alone, so a map width of 300 is 3 in either
  // space. The factor of 100 differs from the 10 used for coordinates, so a result shows which
  // conversion a view went through.
  plat::ui::Rect convertMapRect(const ZMKMapRect& r, const plat::ui::View* to) override {
    const double shift = to ? 5 : 0;
    return {{r.origin.x / 100 - shift, r.origin.y / 100 - shift}, {r.size.width / 100, r.size.height / 100}};
  }
  ZMKMapRect convertRectToMapRectFromView(const plat::ui::Rect& r, const plat::ui::View* from) override {
    const double shift = from ? 5 : 0;
    return {{(r.origin.x + shift) * 100, (r.origin.y + shift) * 100}, {r.size.width * 100, r.size.height * 100}};
  }
  // Hands out a copy of the public field, so a test changes the level, rotation or centre by
  // writing to status before it renders.
  ZMMapStatus getIntenalMapStatus() override { return status; }
  ZMMapStatus status{};
};

// Records the user info of each overlay update notification for as long as the object lives.
// Declare it after the view under test, so that the list starts empty at the first setter call.
class Posts {
 public:
  Posts() {
    token_ = Kit().AddObserver(kZMKNotificationUptateOverlays, nullptr,
                               [this](const plat::foundation::Notification& n) { list.push_back(n.user_info); });
  }
  // The observer's lambda holds this object's address, so it must be removed before the list goes
  // away; the destructor body runs before the members are destroyed.
  ~Posts() { Kit().RemoveObserver(token_); }
  std::vector<nlohmann::json> list;

 private:
  static plat::foundation::NotificationCenter& Kit() {
    return _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  }
  uint64_t token_ = 0;
};

// The colour is packed with red in the lowest byte, the same order the frame checks use:
// 0xFFFF0000 is opaque blue and 0xFF0000FF opaque red. The width and height are pixels; the size
// in points is that divided by the scale, so 1 pixel at scale 2 is half a point.
std::shared_ptr<plat::ui::Image> Solid(int w, int h, uint32_t abgr, double scale = 1) {
  plat::graphics::Image b{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4), scale};
  // Byte k of the colour goes to channel k of the pixel, which gives R, G, B, A in memory whatever
  // the machine's byte order.
  for (size_t i = 0; i < b.rgba.size(); i += 4)
    for (int k = 0; k < 4; ++k) b.rgba[i + k] = (abgr >> (8 * k)) & 0xFF;
  return plat::ui::Image::FromBitmap(b, scale);
}

// Stands in wherever a test needs a valid shape but does not look at where it is drawn.
const ZMKMapPoint kSquare[] = {{1000, 1000}, {2000, 1000}, {2000, 2000}, {1000, 2000}};

TEST(OverlayViewTest, InitialisersCheckTheShapeClass) {
  auto polyline = ZMKPolyline::polylineWithPoints(kSquare, 4);
  auto polygon = ZMKPolygon::polygonWithPoints(kSquare, 4);
  auto circle = ZMKCircle::circleWithCenterCoordinate({30, 120}, 100);
  const ZMKMapPoint arcPts[] = {{100, 100}, {200, 300}, {400, 100}};
  auto arc = ZMKArcline::arclineWithPoints(arcPts);
  ZMKCoordinateBounds b{{40, 120}, {39, 119}};
  auto ground = ZMKGroundOverlay::groundOverlayWithBounds(b, nullptr);
  const std::vector<std::shared_ptr<ZMKOverlay>> shapes = {polyline, polygon, circle, arc, ground};
  // Tries each shape against each of the five view classes. Only the pair whose position matches
  // the index may give a view; the other four must return null.
  for (size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ZMKPolylineView::initWithOverlay(shapes[i]) != nullptr, i == 0);
    EXPECT_EQ(ZMKPolygonView::initWithOverlay(shapes[i]) != nullptr, i == 1);
    EXPECT_EQ(ZMKCircleView::initWithOverlay(shapes[i]) != nullptr, i == 2);
    EXPECT_EQ(ZMKArclineView::initWithOverlay(shapes[i]) != nullptr, i == 3);
    EXPECT_EQ(ZMKGroundOverlayView::initWithOverlay(shapes[i]) != nullptr, i == 4);
  }
  auto loose = ZMKCircleView::initWithCircle(polygon);  // no class test
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->circle(), nullptr);
  loose->glRender();  // nothing to draw, and no GL needed for it
  auto line = ZMKPolylineView::initWithPolyline(polyline);
  EXPECT_TRUE(line->isFocus());
  EXPECT_EQ(line->strokeTextureID(), 0u);
  // Four entries exist before a list is loaded; loading a list makes the size that of the list, as
  // the texture list test shows with 2 and 3 images.
  EXPECT_EQ(line->listTextures().size(), 4u);
  EXPECT_EQ(line->delegate(), nullptr);
}

TEST(OverlayViewTest, StyleSettersPostOncePerChange) {
  auto view = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(kSquare, 4));
  // The expected payload is the view's own address as an unsigned 64-bit number, so a listener can
  // tell which view changed.
  const nlohmann::json self{{"overlayview", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(view.get()))}};
  Posts posts;
  view->setStrokeColor(Color::Red());
  view->setStrokeColor(Color::Red());
  // An empty colour is ignored: it neither clears the red nor posts.
  view->setStrokeColor(std::nullopt);
  EXPECT_EQ(view->strokeColor(), Color::Red());
  view->setFillColor(std::nullopt);
  view->setFillColor(Color::Blue());
  view->setLineWidth(3);
  view->setLineWidth(3);
  view->setLineDash(true);
  view->setKeepScale(true);  // tileTexture off: stored silently
  EXPECT_TRUE(view->keepScale());
  view->setTileTexture(true);
  // With tiling on, the same setter does post, unlike the silent call above.
  view->setKeepScale(false);
  view->setIsFocus(true);
  view->setIsFocus(false);
  // The seven are: red stroke, blue fill, width 3, dash, tile texture, keep scale off and focus
  // off. Repeated values, the two empty colours, keep scale without tiling and setting focus to
  // its default of true add nothing.
  ASSERT_EQ(posts.list.size(), 7u);
  for (const nlohmann::json& p : posts.list) EXPECT_EQ(p, self);
}

TEST(OverlayViewTest, ConversionsWithAndWithoutAGeometryDelegate) {
  const ZMKMapPoint base = ZMKMapPointFromCoordinate({39.9, 116.4});
  // The other two points lie at larger x and y, so the bounding rectangle's origin is exactly
  // base. The GL view expectations below subtract that point.
  const ZMKMapPoint square[] = {base, {base.x + 1000, base.y}, {base.x + 1000, base.y + 1000}};
  auto polygon = ZMKPolygon::polygonWithPoints(square, 3);
  auto gl = ZMKPolygonView::initWithOverlay(polygon);
  auto path = ZMKOverlayPathView::initWithOverlay(polygon);
  const ZMKMapPoint p{base.x + 500, base.y + 800};
  // Without a delegate the input comes back.
  EXPECT_EQ(gl->pointForMapPoint(p).x, p.x);
  EXPECT_EQ(gl->mapPointForPoint({3, 4}).y, 4);
  // A zero side is widened to 1 even when there is no delegate to convert with.
  const plat::ui::Rect widened = gl->rectForMapRect(ZMKMapRect{{10, 20}, {0, 0}});
  EXPECT_EQ(widened.size.width, 1);
  EXPECT_EQ(widened.size.height, 1);

  auto map = std::make_shared<FakeMap>();
  gl->setOverlayGeometryDelegate(std::static_pointer_cast<ZMKBaseView>(map));
  path->setOverlayGeometryDelegate(std::static_pointer_cast<ZMKBaseView>(map));
  ASSERT_NE(gl->delegate(), nullptr);
  const CLLocationCoordinate2D c = ZMKCoordinateFromMapPoint(p), o = ZMKCoordinateFromMapPoint(base);
  // GL views: relative to the shape's rectangle origin in the map view.
  const plat::ui::Point at = gl->pointForMapPoint(p);
  // The expected value is a difference of two converted coordinates, so a constant shift such as
  // the fake's 5 cancels out and does not appear.
  EXPECT_NEAR(at.x, (c.longitude - o.longitude) * 10, 1e-9);
  EXPECT_NEAR(at.y, -(c.latitude - o.latitude) * 10, 1e-9);
  // Path views: into themselves.
  const plat::ui::Point own = path->pointForMapPoint(p);
  // Here the 5 does appear, because a path view passes itself as the target of the conversion.
  EXPECT_NEAR(own.x, c.longitude * 10 - 5, 1e-9);
  const ZMKMapPoint back = gl->mapPointForPoint(at);
  // The way back goes through latitude and longitude, so the result may be off by rounding; one
  // map point is allowed.
  EXPECT_NEAR(back.x, p.x, 1);
  EXPECT_NEAR(back.y, p.y, 1);
  const plat::ui::Rect r = path->rectForMapRect(ZMKMapRect{{1000, 3000}, {0, 500}});
  EXPECT_EQ(r.size.width, 0.01);  // the zero width became 1 before converting
  // 1000 / 100 = 10, less the shift of 5 for a conversion into the view.
  EXPECT_EQ(r.origin.x, 10 - 5);
  const ZMKMapRect mr = path->mapRectForRect(plat::ui::Rect{{0, 0}, {2, 2}});
  // Going the other way the shift is added before scaling: (0 + 5) * 100 = 500.
  EXPECT_EQ(mr.origin.x, 500);
  // Marking a map rectangle: its size in the view, grown by the line width
  // for a path view.
  gl->setNeedsDisplayInMapRect(ZMKMapRect{{0, 0}, {300, 200}});
  EXPECT_EQ(gl->needsDisplayRect().size.width, 3);
  EXPECT_TRUE(gl->NeedsDisplay());
  path->lineWidth = 2;
  // Gives the view a path so that the last check of this group can show that marking a map
  // rectangle drops it.
  path->setPath(plat::ui::Path::Ellipse(plat::ui::Rect{{0, 0}, {1, 1}}));
  path->setNeedsDisplayInMapRect(ZMKMapRect{{0, 0}, {300, 200}});
  // The line width of 2 is added on every side: the origin goes from 0 to -2, and the height from
  // 200 / 100 = 2 to 2 + 2 * 2 = 6. The origin starts at 0, not at the converted -5, since the
  // size alone is taken from the conversion.
  EXPECT_EQ(path->needsDisplayRect().origin.x, -2);
  EXPECT_EQ(path->needsDisplayRect().size.height, 6);
  EXPECT_FALSE(path->path().has_value());
  // A second delegate call only replaces the map view.
  auto first = gl->delegate();
  auto other = std::make_shared<FakeMap>();
  gl->setOverlayGeometryDelegate(std::static_pointer_cast<ZMKBaseView>(other));
  EXPECT_EQ(gl->delegate(), first);
  // The delegate refers to the map view weakly, so whoever makes the map must keep it alive while
  // views draw with it.
  EXPECT_EQ(first->mapView.lock(), other);
}

// ---- GL

class GLViewTest : public ::testing::Test {
 protected:
  // Order matters here: the context has to exist before Clear makes its GL calls. The screen scale
  // of 2 is why a line width of 4 is expected to cover 8 pixels throughout these tests.
  void SetUp() override {
    plat::settings::Set("device.screen_scale", 2);
    std::string error;
    ASSERT_TRUE(mapview_testing::WriteOverlayImages(&error)) << error;
    gl = plat::gl::Context::Create(kSize, kSize, &error);
    ASSERT_NE(gl, nullptr) << error;
    centre = ZMKMapPointFromCoordinate({39.9, 116.4});
    const CLLocationCoordinate2D c = ZMKCoordinateFromMapPoint(centre);
    // The same place is kept in two systems: centre in map points for building shapes, and the
    // status centre in the engine's coordinates. Both must come from one coordinate, or At(0, 0)
    // would not land in the middle of the frame. The conversion takes longitude first.
    const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
    map = std::make_shared<FakeMap>();
    map->status.fLevel = 18;
    map->status.ptCenter = ZMPoint{mc.x, mc.y};
    Clear();
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  // The capture lambda refers to the fixture, so it has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { plat::foundation::SetLogCaptureForTesting({}); }

  // One GL unit a pixel, centred.
  void Clear() {
    // Sets viewport and both matrices again, not just the colour, so each drawing starts from the
    // same state whatever the previous one left. The deep near and far range leaves room for
    // tilted shapes.
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(-kSize / 2.0f, kSize / 2.0f, -kSize / 2.0f, kSize / 2.0f, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The map point at (dx, dy) GL units from the centre (dy up).
  ZMKMapPoint At(double dx, double dy) const {
    // A GL unit is 2^(18 - level) map points: 1 at level 18, 0.5 at level 19 and 8192 at level 5.
    // Set the level before calling this, or the shape comes out at the wrong size. Map y grows
    // southwards, hence the minus sign.
    const double s = std::pow(2.0, 18 - map->status.fLevel);
    return ZMKMapPoint{centre.x + dx * s, centre.y - dy * s};
  }
  // Returns its argument so that a view can be made and attached in one expression. The fixture's
  // map member keeps the map alive for the view.
  template <class V>
  std::shared_ptr<V> Attach(std::shared_ptr<V> v) {
    v->setOverlayGeometryDelegate(std::static_pointer_cast<ZMKBaseView>(map));
    return v;
  }
  plat::gl::Bitmap Frame() { return gl->ReadPixels(); }
  // The margins accept edge pixels that are slightly blended, while black, grey, green and blue
  // all fail.
  static bool Red(uint32_t p) { return (p & 0xFF) > 200 && ((p >> 8) & 0xFF) < 60 && ((p >> 16) & 0xFF) < 60; }
  // Counts red pixels over the full height, so a horizontal band gives its thickness and a
  // vertical one its length.
  int RedRowsInColumn(const plat::gl::Bitmap& f, int x) {
    int n = 0;
    for (int y = 0; y < f.height; ++y) n += Red(f.Pixel(x, y));
    return n;
  }

  // Views are locals of the test bodies and go away before this member does, so the context still
  // exists when they release their textures.
  std::unique_ptr<plat::gl::Context> gl;
  std::shared_ptr<FakeMap> map;
  ZMKMapPoint centre{};
  std::vector<std::string> lines;
};

TEST_F(GLViewTest, AnImageBecomesAPowerOfTwoTextureWithItsPixelsTopLeft) {
  auto view = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(kSquare, 4));
  const unsigned id = view->loadStrokeTextureImage(Solid(30, 20, 0xFFFF0000));  // opaque blue
  ASSERT_NE(id, 0u);
  // Each side is rounded up to a power of two: both 30 and 20 become 32, and the rest of the
  // texture is padding.
  EXPECT_EQ(view->strokeTextureWidth(), 32);
  EXPECT_EQ(view->strokeTextureHeight(), 32);
  EXPECT_TRUE(view->customTexture());
  EXPECT_TRUE(view->keepScaleFlag());
  // The texture on a 32 x 32 pixel quad, texel for pixel, t = 0 at GL's row 0.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrthof(0, kSize, 0, kSize, -1, 1);
  // An opaque green background tells an undrawn quad from padding: with blending off, a
  // transparent texel overwrites the alpha of 1 with 0, whereas a pixel left undrawn would keep
  // alpha 1.
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const float quad[] = {0, 0, 32, 0, 0, 32, 32, 32};
  const float tex[] = {0, 0, 1, 0, 0, 1, 1, 1};
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, id);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, quad);
  glTexCoordPointer(2, GL_FLOAT, 0, tex);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  const plat::gl::Bitmap f = Frame();
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      // Bitmap rows run from the top and GL rows from the bottom, so texture row 0 is read at
      // bitmap row 199. Finding the image's top row there proves that it was uploaded first.
      const uint32_t p = f.Pixel(col, kSize - 1 - row);
      if (col < 30 && row < 20)
        ASSERT_EQ(p, 0xFFFF0000u) << col << "," << row;
      else
        ASSERT_EQ(p >> 24, 0u) << col << "," << row;  // transparent padding
    }
}

TEST_F(GLViewTest, ListTexturesLeaveNoGapsAndRefuseNonImages) {
  auto view = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(kSquare, 4));
  const auto image = Solid(4, 4, 0xFF0000FF);
  EXPECT_TRUE(view->loadStrokeTextureImages(std::vector<std::any>{image, image}));
  EXPECT_EQ(view->listTextureCount(), 2);
  ASSERT_EQ(view->listTextures().size(), 2u);
  EXPECT_NE(view->listTextures()[0].id, 0u);
  EXPECT_NE(view->listTextures()[1].id, view->listTextures()[0].id);
  const unsigned old = view->listTextures()[0].id;

  // One entry that is not an image refuses the whole list, and the valid image before it is not
  // kept.
  EXPECT_FALSE(view->loadStrokeTextureImages(std::vector<std::any>{image, std::string("x")}));
  EXPECT_EQ(view->listTextureCount(), 0);
  EXPECT_FALSE(glIsTexture(old));  // the earlier list's textures went with it
  EXPECT_FALSE(view->loadStrokeTextureImages(std::vector<std::any>{}));

  // Half a point wide: a side of 0, no texture, and the next image takes its slot.
  const auto tiny = Solid(1, 1, 0xFF0000FF, 2);
  // The call still succeeds although one image gives no texture. The list has three entries, the
  // two textures fill 0 and 1, and entry 2 keeps id 0.
  EXPECT_TRUE(view->loadStrokeTextureImages(std::vector<std::any>{image, tiny, image}));
  EXPECT_EQ(view->listTextureCount(), 2);
  EXPECT_NE(view->listTextures()[1].id, 0u);
  EXPECT_EQ(view->listTextures()[2].id, 0u);

  // Outside the lists: 0 and nothing changed.
  const unsigned kept = view->listTextures()[0].id;
  // The list has three entries at this point, so 3 is the first index past the end.
  EXPECT_EQ(view->loadStrokeTextureImages(image, 3), 0u);
  EXPECT_EQ(view->loadStrokeTextureImages(image, -1), 0u);
  EXPECT_EQ(view->listTextures()[0].id, kept);
  EXPECT_TRUE(glIsTexture(kept));
  // Beyond the GL limit or empty: id 0.
  EXPECT_EQ(view->loadStrokeTextureImage(Solid(1, 1, 0xFF0000FF, 1e-6)), 0u);
  EXPECT_EQ(view->loadStrokeTextureImage(tiny), 0u);
}

TEST_F(GLViewTest, StrokeTextureIdsAreReplacedAndDeletedInTheirOwnContext) {
  auto view = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(kSquare, 4));
  const unsigned a = view->loadStrokeTextureImage(Solid(4, 4, 0xFF0000FF));
  // An id of 0 is ignored and the present texture stays.
  view->setStrokeTextureID(0);
  EXPECT_EQ(view->strokeTextureID(), a);
  GLuint b = 0;
  glGenTextures(1, &b);
  // A generated name becomes a texture when it is first bound; without this, glIsTexture(b) below
  // would be false.
  glBindTexture(GL_TEXTURE_2D, b);
  // The view takes the new id over as its own: the old texture is deleted now, and b goes when the
  // view is destroyed.
  view->setStrokeTextureID(b);
  EXPECT_EQ(view->strokeTextureID(), b);
  EXPECT_FALSE(glIsTexture(a));
  EXPECT_TRUE(glIsTexture(b));

  // A second map's context makes a texture of the same name.
  std::string error;
  auto other = plat::gl::Context::Create(kSize, kSize, &error);
  ASSERT_NE(other, nullptr) << error;
  auto second = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(kSquare, 4));
  const unsigned mine = second->loadStrokeTextureImage(Solid(4, 4, 0xFF0000FF));
  ASSERT_NE(mine, 0u);
  view.reset();  // its context is not current: its texture goes there, not here
  EXPECT_TRUE(glIsTexture(mine));
  ASSERT_TRUE(gl->MakeCurrent());
  EXPECT_FALSE(glIsTexture(b));
  ASSERT_TRUE(other->MakeCurrent());
  // Once the context that made a texture is gone, nothing is deleted.
  auto third = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(kSquare, 4));
  // The view was made while the other context was current but loads its texture in this one. The
  // context at loading time is the one that counts for deletion.
  ASSERT_TRUE(gl->MakeCurrent());
  third->loadStrokeTextureImage(Solid(4, 4, 0xFF0000FF));
  gl.reset();
  ASSERT_TRUE(other->MakeCurrent());
  third.reset();
  EXPECT_TRUE(glIsTexture(mine));
  second.reset();
  EXPECT_FALSE(glIsTexture(mine));
}

TEST_F(GLViewTest, ALineOfFourPointsKeepsEightPixelsAtEveryLevel) {
  for (double level : {5.0, 12.0, 18.0, 19.0}) {
    SCOPED_TRACE(level);
    map->status.fLevel = level;
    Clear();
    // The points are rebuilt for every level, so the line stays 180 pixels long and any change in
    // thickness comes from the view.
    const ZMKMapPoint pts[] = {At(-90, 0), At(-30, 0), At(30, 0), At(90, 0)};
    auto view = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 4)));
    view->setStrokeColor(Color::Red());
    view->setLineWidth(4);
    view->glRender();
    const plat::gl::Bitmap f = Frame();
    for (int x : {20, 100, 180}) EXPECT_EQ(RedRowsInColumn(f, x), 8) << x;
    // Column 5 is GL x = -95, five pixels before the line's start at -90.
    EXPECT_FALSE(Red(f.Pixel(5, 100)));  // no caps past the ends
  }
}

TEST_F(GLViewTest, TheFrameRotatesTiltsAndMovesTheBand) {
  struct Case {
    const char* name;
    double rotation, overlook, moveX, moveY;
    int column, minRows, maxRows;  // red rows in the column
    int row, minColumns, maxColumns;  // red columns in the row
  };
  // The tilted band is 8 * cos 30° = 6.9 pixels high, hence 6 to 7 rows. For the last case the
  // centre goes 25 units north at level 18, a pixel per unit, so the band drops from row 100 to
  // 125. The length limits of 150 to 182 leave slack around the nominal 180.
  const Case cases[] = {
      {"flat", 0, 0, 0, 0, 100, 8, 8, 100, 150, 182},
      {"rotated a quarter turn", 90, 0, 0, 0, 100, 150, 182, 100, 8, 8},
      {"tilted: the band's height seen at 30 degrees", 0, -30, 0, 0, 100, 6, 7, 100, 150, 182},
      {"centre moved: the band 25 pixels lower", 0, 0, 0, 25, 100, 8, 8, 125, 150, 182},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZMPoint keep = map->status.ptCenter;
    map->status.fRotation = c.rotation;
    map->status.fOverlooking = c.overlook;
    map->status.ptCenter = ZMPoint{keep.x + c.moveX, keep.y + c.moveY};
    Clear();
    const ZMKMapPoint pts[] = {At(-90, 0), At(90, 0)};
    auto view = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 2)));
    view->setStrokeColor(Color::Red());
    view->setLineWidth(4);
    view->glRender();
    // Puts the centre back so that the shifts do not add up over the cases. The points come from
    // the fixture's centre, which does not move with the status.
    map->status.ptCenter = keep;
    const plat::gl::Bitmap f = Frame();
    const int rows = RedRowsInColumn(f, c.column);
    EXPECT_GE(rows, c.minRows);
    EXPECT_LE(rows, c.maxRows);
    int columns = 0;
    for (int x = 0; x < kSize; ++x) columns += Red(f.Pixel(x, c.row));
    EXPECT_GE(columns, c.minColumns);
    EXPECT_LE(columns, c.maxColumns);
  }
}

// Changes of the dominant colour along the band's middle row.
int Changes(const plat::gl::Bitmap& f, int row, int from, int to, int channel) {
  int changes = 0;
  bool last = false;
  for (int x = from; x < to; ++x) {
    const uint32_t p = f.Pixel(x, row);
    const bool on = ((p >> (8 * channel)) & 0xFF) > 127;
    // The first pixel has no predecessor, so it just sets the starting state; otherwise a stretch
    // that begins lit would count one change too many.
    if (x > from && on != last) ++changes;
    last = on;
  }
  return changes;
}

TEST_F(GLViewTest, TexturesRepeatAlongTheLine) {
  // Green in the first half of v, blue in the second.
  plat::graphics::Image halves{8, 8, std::vector<uint8_t>(8 * 8 * 4), 1};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* px = &halves.rgba[(y * 8 + x) * 4];
      px[1] = y < 4 ? 255 : 0;
      px[2] = y < 4 ? 0 : 255;
      px[3] = 255;
    }
  struct Case {
    const char* name;
    bool custom, tile, keepScale, dash;
    double lineWidth;
    int period;  // pixels per repeat; 0: one colour
    int channel;
  };
  // The texture is 8 pixels wide, which gives the first period. With keep scale the period follows
  // the line instead: width 2 at screen scale 2 is 4 pixels. The dash repeats after 8, the pixel
  // width of a line of 4.
  const Case cases[] = {
      {"custom, tiled: one texture width per repeat", true, true, false, false, 2, 8, 1},
      {"custom, tiled, keep scale: one line width per repeat", true, true, true, false, 2, 4, 1},
      {"built-in dash in the stroke colour", false, false, false, true, 4, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    const ZMKMapPoint pts[] = {At(-90, 0), At(90, 0)};
    auto view = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 2)));
    view->setStrokeColor(Color::Red());
    view->setLineWidth(c.lineWidth);
    view->setTileTexture(c.tile);
    view->setKeepScale(c.keepScale);
    view->setLineDash(c.dash);
    if (c.custom) {
      ASSERT_NE(view->loadStrokeTextureImage(plat::ui::Image::FromBitmap(halves)), 0u);
    }
    view->glRender();
    const plat::gl::Bitmap f = Frame();
    // 140 pixels are sampled and each repeat switches the channel twice: a period of 8 gives 35
    // changes and one of 4 gives 70. The margin of 4 covers cut-off repeats at the ends and
    // filtered edges.
    const int expected = 2 * 140 / c.period;
    const int changes = Changes(f, 100, 30, 170, c.channel);
    EXPECT_GE(changes, expected - 4);
    EXPECT_LE(changes, expected + 4);
    if (c.custom) {
      EXPECT_FALSE(Red(f.Pixel(100, 100)));  // an application's texture is not tinted
    }
  }
  // Untiled, a custom texture shows its own colours along the whole band.
  Clear();
  const ZMKMapPoint pts[] = {At(-90, 0), At(90, 0)};
  auto view = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 2)));
  view->setStrokeColor(Color::Red());
  view->setLineWidth(4);
  view->loadStrokeTextureImage(Solid(8, 8, 0xFF00FF00));
  view->glRender();
  const plat::gl::Bitmap f = Frame();
  for (int x : {20, 100, 180}) EXPECT_EQ(f.Pixel(x, 100), 0xFF00FF00u) << x;
}

TEST_F(GLViewTest, NeitherColourNorTextureDrawsNothingAndSaysWhy) {
  const ZMKMapPoint pts[] = {At(-50, 0), At(50, 0)};
  auto view = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 2)));
  view->setLineWidth(4);
  view->glRender();
  ASSERT_EQ(lines.size(), 1u);
  // The message says that a texture image must be loaded or strokeColor set before drawing.
  EXPECT_EQ(lines[0], "绘制时，必须加载纹理图片或者设置strokeColor");
  EXPECT_EQ(Frame().Pixel(100, 100), 0xFF000000u);
  EXPECT_EQ(view->strokeTextureID(), 0u);
}

TEST_F(GLViewTest, PartsTakeTheirColourAndAnUnknownIndexTheLast) {
  const ZMKMapPoint pts[] = {At(-90, 0), At(-30, 0), At(30, 0), At(90, 0)};
  // Four points make three parts, with one index for each part.
  auto line = ZMKPolyline::polylineWithPoints(pts, 4, nlohmann::json{0, 1, -1});
  ASSERT_NE(line, nullptr);
  auto view = Attach(ZMKPolylineView::initWithOverlay(line));
  view->setLineWidth(4);
  view->glRender();
  ASSERT_EQ(lines.size(), 1u);
  // The message asks for texture images or the colors array when parts are drawn.
  EXPECT_EQ(lines[0], "分段纹理/分段颜色绘制时，必须加载纹理图片或者设置colors数组");
  view->setColors({Color::Red(), Color::Green(), Color::Blue()});
  view->glRender();
  const plat::gl::Bitmap f = Frame();
  EXPECT_EQ(f.Pixel(40, 100), 0xFF0000FFu);
  EXPECT_EQ(f.Pixel(100, 100), 0xFF00FF00u);
  // Index -1 matches no colour, so the part takes the last of the three, blue. Columns 40, 100 and
  // 160 are the middles of the parts.
  EXPECT_EQ(f.Pixel(160, 100), 0xFFFF0000u);
}

TEST_F(GLViewTest, FocusedPartsUseTheirListTexturesUnfocusedTheNoFocusImage) {
  const ZMKMapPoint pts[] = {At(-90, 0), At(0, 0), At(90, 0)};
  auto line = ZMKPolyline::polylineWithPoints(pts, 3, nlohmann::json{-1, 1});
  auto view = Attach(ZMKPolylineView::initWithOverlay(line));
  view->setLineWidth(4);
  ASSERT_TRUE(view->loadStrokeTextureImages(std::vector<std::any>{Solid(8, 8, 0xFF0000FF), Solid(8, 8, 0xFFFF0000)}));
  view->glRender();
  plat::gl::Bitmap f = Frame();
  // Textures treat -1 differently from colours: it falls back to the first entry, not the last.
  EXPECT_EQ(f.Pixel(50, 100), 0xFF0000FFu);   // index -1: list texture 0 (red)
  EXPECT_EQ(f.Pixel(150, 100), 0xFFFF0000u);  // index 1: blue
  Clear();
  view->setIsFocus(false);
  view->glRender();
  f = Frame();
  // Both parts now show the same grey, so neither the indices nor the list textures matter without
  // focus.
  EXPECT_EQ(f.Pixel(50, 100), 0xFF808080u);
  EXPECT_EQ(f.Pixel(150, 100), 0xFF808080u);
}

TEST_F(GLViewTest, ACircleOutlineCloses) {
  // At level 18 a map point is a pixel, so this rectangle gives a circle of radius 60 around the
  // middle of the frame.
  auto circle = ZMKCircle::circleWithMapRect(ZMKMapRect{At(-60, 60), {120, 120}});
  auto view = Attach(ZMKCircleView::initWithOverlay(circle));
  view->setStrokeColor(Color::Red());
  view->setLineWidth(2);
  view->glRender();
  const plat::gl::Bitmap f = Frame();
  // Around the whole ring, the start (east) included.
  for (double a = 0; a < 6.28; a += 0.1) {
    const int x = static_cast<int>(std::lround(100 + 60 * std::cos(a)));
    const int y = static_cast<int>(std::lround(100 - 60 * std::sin(a)));
    bool red = false;
    // The outline is 4 pixels wide, and the probe position is rounded; looking two pixels either
    // way along the row and the column keeps that rounding from failing the check.
    for (int d = -2; d <= 2 && !red; ++d) red = Red(f.Pixel(x + d, y)) || Red(f.Pixel(x, y + d));
    EXPECT_TRUE(red) << a;
  }
  EXPECT_FALSE(Red(f.Pixel(100, 100)));  // no fill colour
}

TEST_F(GLViewTest, AConcavePolygonIsFilledThenOutlined) {
  // An L: the notch at the top right stays empty.
  const ZMKMapPoint pts[] = {At(-60, -60), At(60, -60), At(60, 0), At(0, 0), At(0, 60), At(-60, 60)};
  auto view = Attach(ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(pts, 6)));
  view->setFillColor(Color::Red());
  view->setStrokeColor(Color::Blue());
  view->setLineWidth(2);
  view->glRender();
  const plat::gl::Bitmap f = Frame();
  EXPECT_TRUE(Red(f.Pixel(70, 130)));    // lower left (GL y down on the bitmap)
  EXPECT_TRUE(Red(f.Pixel(130, 130)));   // lower right
  EXPECT_TRUE(Red(f.Pixel(70, 70)));     // upper left
  // Pixel (130, 70) is GL (30, 30), inside the bounding box but outside the L. A fill that treated
  // the shape as convex would cover it.
  EXPECT_EQ(f.Pixel(130, 70), 0xFF000000u);  // the notch
  // Pixel (100, 160) is GL (0, -60), right on the edge, where fill and outline overlap; blue shows
  // that the outline is drawn later.
  EXPECT_EQ(f.Pixel(100, 160), 0xFFFF0000u);  // the bottom edge: the outline over the fill
}

TEST_F(GLViewTest, SeventyThousandPointsDrawWhole) {
  // Level 5: the points lie about 20 engine units apart.
  map->status.fLevel = 5;
  Clear();
  // More vertices than a 16-bit index can address, so the drawing has to be split into batches.
  const int n = 70000;
  std::vector<ZMKMapPoint> line;
  // Neighbours are 170 / 69999 of a GL unit apart, which at 8192 map points per unit is about 19.9
  // map points.
  for (int i = 0; i < n; ++i) line.push_back(At(-85 + 170.0 * i / (n - 1), 0));
  auto lineView = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(line.data(), n)));
  lineView->setStrokeColor(Color::Red());
  lineView->setLineWidth(4);
  lineView->glRender();
  plat::gl::Bitmap f = Frame();
  EXPECT_EQ(RedRowsInColumn(f, 17), 8);   // near the start
  EXPECT_EQ(RedRowsInColumn(f, 183), 8);  // near the end

  map->status.fLevel = 10;
  Clear();
  std::vector<ZMKMapPoint> ring;
  for (int i = 0; i < n; ++i) {
    // Alternating the radius between 80 and 79.9 makes every second corner point inwards, so the
    // ring is not convex and cannot be filled as a simple fan by right.
    const double a = 2 * 3.14159265358979 * i / n, r = i % 2 == 0 ? 80 : 79.9;
    ring.push_back(At(r * std::cos(a), r * std::sin(a)));
  }
  auto polygonView = Attach(ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(ring.data(), n)));
  polygonView->setFillColor(Color::Red());
  polygonView->glRender();
  f = Frame();
  // Four probes 75 pixels from the centre, one on each side, plus the centre itself: a lost batch
  // would leave part of the disc black.
  for (const auto& [x, y] : {std::pair{25, 100}, {175, 100}, {100, 25}, {100, 175}, {100, 100}})
    EXPECT_TRUE(Red(f.Pixel(x, y))) << x << "," << y;
  EXPECT_FALSE(Red(f.Pixel(5, 5)));
}

TEST_F(GLViewTest, TheTextureIdFormDrawsTheDashedLineInTheStrokeColour) {
  const ZMKMapPoint pts[] = {At(-90, 0), At(90, 0)};
  auto view = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 2)));
  view->setStrokeColor(Color::Red());
  view->setLineDash(true);
  view->setLineWidth(4);
  view->glRender();  // loads the built-in dash
  const unsigned id = view->strokeTextureID();
  ASSERT_NE(id, 0u);
  Clear();
  // Neither id + 1 nor 0 names a texture here, so both calls log that the textureID is invalid and
  // leave the frame black.
  view->renderTexturedLinesWithPoints(pts, 2, 4, id + 1, false);
  view->renderTexturedLinesWithPoints(pts, 2, 4, 0, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "textureID无效");
  EXPECT_EQ(Frame().Pixel(100, 100), 0xFF000000u);
  view->renderTexturedLinesWithPoints(pts, 2, 4, id, false);
  const int changes = Changes(Frame(), 100, 30, 170, 0);
  EXPECT_GE(changes, 2 * 140 / 8 - 4);  // red dashes every 8 pixels
  EXPECT_LE(changes, 2 * 140 / 8 + 4);
}

TEST_F(GLViewTest, MapPointsPastTheEngineRangeDrawNothing) {
  // These are finite doubles, but far too large for any integer type, so the views have to reject
  // them before converting.
  const ZMKMapPoint pts[] = {{1e300, 1e300}, {1.5e300, 1e300}, {1e300, 1.2e300}};
  auto line = Attach(ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts, 3)));
  line->setStrokeColor(Color::Red());
  line->setLineWidth(4);
  line->glRender();
  auto area = Attach(ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(pts, 3)));
  area->setFillColor(Color::Red());
  area->glRender();
  // The drawing methods are also called directly, because they can be reached with such points
  // without passing through glRender.
  line->renderLinesWithPoints(pts, 3, Color::Red(), 4, true);
  line->renderRoundHatWithPoints(pts, 3, Color::Red(), 4);
  line->renderRegionWithPoints(pts, 3, Color::Red(), true);
  const plat::gl::Bitmap f = Frame();
  int red = 0;
  // Every fourth pixel in both directions is enough, since a line of this width would cover 8
  // pixels and could not slip between the samples.
  for (int y = 0; y < kSize; y += 4)
    for (int x = 0; x < kSize; x += 4) red += Red(f.Pixel(x, y));
  EXPECT_EQ(red, 0);
}

}  // namespace
}  // namespace overlay_views_test
