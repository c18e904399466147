/*
 * Draws the map's scale bar and, in a separate view, the map image. Registering the bar with a map
 * creates a MapScaleOverlay whose draw() calls back into updateScale. That method takes a round
 * distance for the current level from a table, measures how many metres one screen point covers,
 * and sizes the view from the two. The bar length is kept in _scaleFrame apart from the view's own
 * frame, because a long label can make the view wider than the bar. Drawing then uses the stored
 * length and text without asking the map again.
 */
#include "mapkit/view/ScaleBar.h"

#include <algorithm>
#include <cmath>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/ui/font.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/text.h"

namespace _zenmo_framework {

namespace {
struct Step {
  int metres;
  const char* label;
};
// Indexed by whole map level minus 1: level 1 is 10000 km, level 18 is 50 m and level 22 is 2 m.
// kImageWidths follows the same order, so the two tables must change together.
constexpr Step kSteps[22] = {
    {10000000, "10000公里"}, {5000000, "5000公里"}, {2000000, "2000公里"}, {1000000, "1000公里"},
    {500000, "500公里"},     {200000, "200公里"},   {100000, "100公里"},   {50000, "50公里"},
    {25000, "25公里"},       {20000, "20公里"},     {10000, "10公里"},     {5000, "5公里"},
    {2000, "2公里"},         {1000, "1公里"},       {500, "500米"},        {200, "200米"},
    {100, "100米"},          {50, "50米"},          {20, "20米"},          {10, "10米"},
    {5, "5米"},              {2, "2米"},
};
constexpr int kImageWidths[22] = {107, 107, 85, 83, 83, 66, 65, 65, 65, 104, 104,
                                  104, 83, 83, 83, 67, 67, 67, 67, 67, 67, 67};
constexpr double kLabelFont = 9;
constexpr double kLabelMinFont = 7;
// Levels count from 1, so 0 is out of range. The getters then return 0 or empty text instead of
// reading outside the tables.
bool InRange(int i) { return i >= 1 && i <= 22; }
}  // namespace

void MapScaleOverlay::draw() {
  if (auto d = delegate(); d && d->respondsTo("updateScale")) d->perform("updateScale", nullptr);
}

BaseMapScaleView::BaseMapScaleView(const plat::ui::Rect& frame) : View(frame) { _scaleFrame = frame; }

BaseMapScaleView::~BaseMapScaleView() {
  _scaleText.clear();
  if (_scaleLay) {
    // Takes the overlay off the map, so that the map does not go on drawing an overlay whose view
    // is gone.
    if (auto map = _scaleLay->mapView()) map->removeOverLay(_scaleLay.get());
    _scaleLay.reset();
  }
}

void BaseMapScaleView::initWithMapView(const std::shared_ptr<MapView>& map) {
  SetBackgroundColor(std::nullopt);
  SetOpaque(false);
  _matchInternalMap = map;
  _scaleLay = std::make_shared<MapScaleOverlay>(map);
  // shared_from_this needs a shared pointer that already owns the view, so this set-up cannot move
  // into the constructor.
  _scaleLay->setDelegate(std::static_pointer_cast<BaseMapScaleView>(shared_from_this()));
  if (map) map->addOverLay(_scaleLay);
  _scaleLay->show(true);
  _scaleLay->draw();
}

void BaseMapScaleView::setMapScaleShow(bool show) {
  if (_scaleLay) _scaleLay->show(show);
}

void BaseMapScaleView::SetFrame(const plat::ui::Rect& frame) {
  View::SetFrame(frame);
  // A frame set from outside also becomes the bar length, until updateScale next works out a new
  // one.
  _scaleFrame = frame;
}

int BaseMapScaleView::getScaleDistance(int i) { return InRange(i) ? kSteps[i - 1].metres : 0; }
std::string BaseMapScaleView::getScaleText(int i) { return InRange(i) ? kSteps[i - 1].label : ""; }
int BaseMapScaleView::getScaleImageWidth(int i) { return InRange(i) ? kImageWidths[i - 1] : 0; }

bool BaseMapScaleView::GetScaleData(double* out) {
  auto map = matchInternalMap();
  // Leaves *out untouched when there is no map, yet still returns true. The caller has to preset
  // the value and test it, as updateScale does with 0.
  if (!map || !out) return true;
  const CGRect f = map->frame();
  const double w = f.size.width, h = f.size.height;
  const ZMPoint a = map->scrPtToGeoPoint(CGPoint{w / 2, h / 2});
  // Measures from the centre to a point 50 to its right, and the division gives metres per point:
  // 250 m across them would be 5.
  const ZMPoint b = map->scrPtToGeoPoint(CGPoint{w / 2 + 50, h / 2});
  *out = _zenmo_vi::GetDistanceByMC(a.x, a.y, b.x, b.y) / 50;
  return true;
}

void BaseMapScaleView::updateScale() {
  auto map = matchInternalMap();
  IVMapbaseInterface* control = map ? ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(map) : nullptr;
  if (!control) return;
  const double level = control->GetMapStatus().fLevel;
  // Skips the work when the level has not moved, unless the view is still 50 wide or narrower and
  // may not have been sized yet.
  if (std::fabs(level - _fMapLevel) < 1e-6 && frame().width() > 50) return;
  _fMapLevel = level;
  const plat::ui::Rect f = frame();
  double m = 0;
  GetScaleData(&m);
  int i = static_cast<int>(std::floor(_fMapLevel));
  const double d = getScaleDistance(i);
  // Written as a negated test so that NaN is caught along with the 0 left by a missing map. The
  // old frame and text then stay.
  if (!(m > 0)) return;
  double length = d / m;
  // A bar over 160 points moves one step finer. At level 17 with 0.5 m per point, 100 m would take
  // 200 points, so the 50 m step is used and takes 100.
  if (length > 160) {
    ++i;
    length = getScaleDistance(i) / m;
  }
  // Any length that is not finite, not only NaN, would size the view
  // without bound.
  if (!std::isfinite(length)) length = 30;
  _scaleFrame = plat::ui::Rect{f.origin.x, f.origin.y, length, f.height()};
  SetHidden(false);
  _scaleText = getScaleText(i);
  const double t = plat::ui::SizeWithFont(_scaleText, plat::ui::Font::SystemFont(kLabelFont)).width;
  // Calls the base method because this class's own SetFrame would overwrite the bar length with
  // the widened frame. With a label 40 wide and a bar of 30, the view is 40 wide and _scaleFrame
  // stays at 30.
  View::SetFrame(plat::ui::Rect{f.origin.x, f.origin.y, std::max(t, length), f.height()});
  SetNeedsDisplay();
}

void BaseMapScaleView::DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect&) { drawInContext(ctx); }

void BaseMapScaleView::drawInContext(plat::ui::GraphicsContext& ctx) {
  const double L = _scaleFrame.width(), H = _scaleFrame.height();
  ctx.SetStrokeColor(plat::ui::Color{0, 0, 0, 1});
  ctx.SetLineWidth(2);
  // A baseline and two end ticks, given as pairs of points. The ticks sit 1 point in from the ends
  // so that the 2 point line is not cut off at the view's edge.
  ctx.StrokeLineSegments({{0, H - 2}, {L, H - 2}, {1, 10}, {1, H - 1}, {L - 1, 10}, {L - 1, H - 1}});
  const plat::ui::Font font = plat::ui::Font::SystemFont(kLabelFont);
  const double t = plat::ui::SizeWithFont(_scaleText, font).width;
  plat::ui::DrawTextAtPointForWidth(ctx, _scaleText, plat::ui::Point{(bounds().width() - t) / 2, 0}, t, font,
                                    kLabelMinFont, nullptr, plat::ui::LineBreakMode::kWordWrap,
                                    plat::ui::BaselineAdjustment::kAlignCenters, plat::ui::Color{0, 0, 0, 1});
}

void ZenmoMapView::setMapImage(std::shared_ptr<const plat::ui::Image> image) {
  if (image != m_mapImageRef) m_mapImageRef = std::move(image);
  SetNeedsDisplay();
}

void ZenmoMapView::DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect&) {
  if (!m_mapImageRef) return;
  const plat::ui::Rect b = bounds();
  ctx.SaveGState();
  // Moving down by the height and then negating y maps y to height - y. The saved state is
  // restored afterwards so that the flip does not reach later drawing.
  ctx.TranslateCTM(0, b.height());
  ctx.ScaleCTM(1, -1);
  // The y-up image drawing of the platform: upright in the flipped space.
  ctx.DrawBitmapYUp(m_mapImageRef->bitmap(), plat::ui::Rect{0, 0, b.width(), b.height()});
  ctx.RestoreGState();
}

}  // namespace _zenmo_framework
