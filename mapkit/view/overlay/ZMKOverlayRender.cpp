// The drawing methods of ZMKOverlayView: vertex arrays built from the shape's
// points on every call, drawn in the map's GL context over the map.
#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/overlay/OverlayBuilders.h"
#include "mapkit/view/overlay/ZMKOverlayView.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/log.h"
#include "platform/ui/image.h"

namespace _zenmo_framework {

namespace {

const char* const kNeedTextureOrColour = "绘制时，必须加载纹理图片或者设置strokeColor";
const char* const kNeedTexturesOrColours = "分段纹理/分段颜色绘制时，必须加载纹理图片或者设置colors数组";
const char* const kBadTextureId = "textureID无效";
const char* const kOverlayLineTexture = "images/line_texture.png";
const char* const kOverlayDashTexture = "images/lineDashTexture.png";
const char* const kOverlayNoFocusTexture = "images/icon_line_nofocus.png";

// The mitred band takes at most four vertices a point and eight at its caps.
constexpr unsigned kMaxMitredLinePoints = 16000;

// Values of the map at the start of a call.
struct RenderFrame {
  // Engine units per GL unit, 2^(18 - level): 1 at level 18, 4 at level 16. Line widths are
  // multiplied by it and RenderBegin scales the model by its inverse.
  float s = 1;
  // Map centre in engine units, kept in double so that a point's offset from it is taken at full
  // precision before being narrowed to float.
  double cx = 0, cy = 0;
  float rotation = 0, overlook = 0;
  int k = 1;
};

// Longitude goes in first. A result that is infinite or not a number becomes an empty answer, on
// which the callers give up the whole point list.
std::optional<_zenmo_vi::_VDPoint> RenderEngine(CLLocationCoordinate2D c) {
  const _zenmo_vi::_VDPoint p = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

// Both bounds are open because the later cast truncates toward zero: 2147483647.9 still becomes
// 2147483647 and -2147483648.5 becomes -2147483648. A NaN compares false and is refused.
bool RenderInInt32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

// Integer engine points; none when one falls outside the 32-bit range.
std::optional<std::vector<_VPoint3>> RenderIntegerPoints(const std::vector<CLLocationCoordinate2D>& coords, bool looped) {
  std::vector<_VPoint3> out;
  out.reserve(coords.size() + 1);
  for (const CLLocationCoordinate2D& c : coords) {
    const std::optional<_zenmo_vi::_VDPoint> p = RenderEngine(c);
    // One bad point refuses the whole line; leaving it out would join its neighbours by a segment
    // that is not in the data.
    if (!p || !RenderInInt32(p->x) || !RenderInInt32(p->y)) return std::nullopt;
    out.push_back(_VPoint3{static_cast<int32_t>(p->x), static_cast<int32_t>(p->y), 0});
  }
  // Closing repeats the first point, so A, B, C becomes A, B, C, A.
  if (looped && !out.empty()) out.push_back(out.front());
  return out;
}

std::vector<CLLocationCoordinate2D> RenderCoordinates(const ZMKMapPoint* points, uint64_t count) {
  std::vector<CLLocationCoordinate2D> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) out.push_back(ZMKCoordinateFromMapPoint(points[i]));
  return out;
}

// Float points relative to the centre; none outside the float range.
std::optional<std::vector<_VPointF3>> RenderCentredPoints(const ZMKMapPoint* points, uint64_t count, const RenderFrame& f,
                                                    bool looped) {
  std::vector<_VPointF3> out;
  out.reserve(count + 1);
  for (uint64_t i = 0; i < count; ++i) {
    const std::optional<_zenmo_vi::_VDPoint> p = RenderEngine(ZMKCoordinateFromMapPoint(points[i]));
    // The range test is on the offset from the centre, not on the position itself. The subtraction
    // is done in double because a float has 24 significant bits and would lose whole units above
    // 16777216, which shows as jitter when zoomed in.
    if (!p || !RenderInInt32(p->x - f.cx) || !RenderInInt32(p->y - f.cy)) return std::nullopt;
    out.push_back(_VPointF3{static_cast<float>(p->x - f.cx), static_cast<float>(p->y - f.cy), 0});
  }
  if (looped && !out.empty()) out.push_back(out.front());
  return out;
}

// The integer index of part i (the last entry for parts past the list); 0
// for an entry that is no number in range.
int64_t RenderPartIndex(const nlohmann::json& indexes, size_t i) {
  // The fallback needs a non-empty list, which both callers check before their loops. With indexes
  // [2, 5], part 0 gets 2 and all later parts get 5.
  const nlohmann::json& entry = i < indexes.size() ? indexes[i] : indexes.back();
  const double raw = entry.is_number() ? entry.get<double>() : 0;
  // 9e18 lies just under 2^63, so the cast cannot overflow. Fractions are cut toward zero: 2.7
  // gives 2 and -0.5 gives 0.
  return std::isfinite(raw) && std::abs(raw) < 9e18 ? static_cast<int64_t>(raw) : 0;
}

void RenderApplyColour(const plat::ui::Color& c) {
  glColor4f(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), static_cast<float>(c.a));
}

// Steps 1 to 3 of every draw; (tx, ty) the translation in GL units.
void RenderBegin(const RenderFrame& f, std::optional<unsigned> texture, float tx, float ty) {
  glEnableClientState(GL_VERTEX_ARRAY);
  if (texture) {
    glEnable(GL_TEXTURE_2D);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (texture) {
    glBindTexture(GL_TEXTURE_2D, *texture);
    // LoadInto creates textures with clamped edges, so repeat wrapping is set at each textured
    // draw; without it, coordinates above 1 would smear the last texel along the line instead of
    // tiling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  }
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // GL applies these to a vertex in reverse order: scale to GL units, move into place, rotate the
  // map, then tilt it. Since the move comes after the scaling, tx and ty must already be divided
  // by s.
  glRotatef(f.overlook, 1, 0, 0);
  glRotatef(f.rotation, 0, 0, 1);
  glTranslatef(tx, ty, 0);
  glScalef(1 / f.s, 1 / f.s, 1 / f.s);
}

// Must follow each RenderBegin, or the matrix stack grows by one entry a draw. The pop relies on
// the model-view matrix still being the current mode. The colour goes back to white because GL
// keeps it between draws and it would tint the next texture.
void RenderEnd() {
  glDisable(GL_BLEND);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_TEXTURE_2D);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glPopMatrix();
  glColor4f(1, 1, 1, 1);
}

}  // namespace

// What the drawing methods share: the frame and the textured line.
struct OverlayRenderer {
  static RenderFrame ReadFrame(ZMKOverlayView& v) {
    RenderFrame f;
    ZMMapStatus st{};
    if (auto m = v.MapView()) st = m->getIntenalMapStatus();
    // At level 16 this is 4. A line of width 5 on a screen of scale 2 is then built 2 * 5 * 4 = 40
    // engine units wide, and RenderBegin's scale of 1/4 brings it to 10 GL units at whatever
    // level.
    f.s = static_cast<float>(std::pow(2.0, 18.0 - st.fLevel));
    // An extreme level can underflow to 0 or overflow to infinity, and a NaN level stays NaN; the
    // negated comparison catches NaN too. The fallback keeps the later divisions by s defined.
    if (!(f.s > 0) || !std::isfinite(f.s)) f.s = 1;
    f.cx = st.ptCenter.x;
    f.cy = st.ptCenter.y;
    f.rotation = static_cast<float>(st.fRotation);
    f.overlook = static_cast<float>(st.fOverlooking);
    f.k = ZMKOverlayView::screenScale();
    return f;
  }

  // One textured band in batches: the repeated-texture line carries v on
  // across its cuts; the mitred band is cut at shared points.
  static void DrawTexturedLine(const RenderFrame& f, const std::vector<_VPoint3>& pts, unsigned texture,
                               const std::optional<plat::ui::Color>& colour, bool repeated, float lambda,
                               bool keepScale, float width, bool caps) {
    if (pts.size() < 2) return;
    const unsigned limit = repeated ? kOverlayMaxRepeatedLinePoints : kMaxMitredLinePoints;
    double length = 0;
    // The step is one less than the limit, so neighbouring batches share a point and leave no gap.
    // With 20000 points and a limit of 16384, the batches start at 0 and 16383 and the second has
    // 3617 points. The condition stops before a batch of a single point.
    for (size_t start = 0; start + 1 < pts.size(); start += limit - 1) {
      const unsigned n = static_cast<unsigned>(std::min<size_t>(limit, pts.size() - start));
      BGLVertexArray vertices;
      BGLFloatArray tex;
      BGLIndexArray indices;
      if (repeated)
        length = OverlayBuildRepeatedTextureLine(vertices, tex, indices, &pts[start], n, lambda, keepScale, width,
                                                 length);
      else
        _zenmo_vi::BGLBuildTexturedLine(vertices, tex, indices, &pts[start], n, 0, caps ? 1 : 0, width);
      // The running length was already updated above, so skipping an empty batch does not shift
      // the texture of the next one.
      if (indices.GetSize() == 0) continue;
      const _VPoint3& o = pts[start];
      // The batch is placed by its own first point. The difference from the centre is taken in
      // double, so large integer coordinates lose nothing before the cast.
      RenderBegin(f, texture, static_cast<float>((o.x - f.cx) / f.s), static_cast<float>((o.y - f.cy) / f.s));
      // Without a colour the texture is drawn under the white that RenderEnd leaves behind, which
      // keeps its own colours.
      if (colour) RenderApplyColour(*colour);
      // GL keeps just the pointers and reads the arrays during the draw call, so they must stay
      // alive and unchanged until then.
      glVertexPointer(3, GL_FLOAT, 0, vertices.GetData());
      glTexCoordPointer(2, GL_FLOAT, 0, tex.GetData());
      glDrawElements(GL_TRIANGLES, indices.GetSize(), GL_UNSIGNED_SHORT, indices.GetData());
      RenderEnd();
    }
  }

  // Both points are relative to the map centre, as RenderCentredPoints gives them. The fan is
  // built around e, so the translation is e in GL units; towards tells which side the line lies
  // on.
  static void DrawCap(const RenderFrame& f, const _VPointF3& e, const _VPointF3& towards, const plat::ui::Color& c,
                      float width) {
    BGLVertexArray cap;
    OverlayBuildRoundCap(cap, e, towards, width);
    if (cap.GetSize() < 3) return;
    RenderBegin(f, std::nullopt, e.x / f.s, e.y / f.s);
    RenderApplyColour(c);
    glVertexPointer(3, GL_FLOAT, 0, cap.GetData());
    glDrawArrays(GL_TRIANGLE_FAN, 0, cap.GetSize());
    RenderEnd();
  }
};

void ZMKOverlayView::LoadBuiltIn(const char* name) {
  ImagePtr image;
  if (std::optional<std::string> path = ZMKBundleResourcePath(name))
    image = plat::ui::Image::WithContentsOfFile(*path);
  loadStrokeTextureImage(image);
  // Must come after the load, which marks an image as custom. A built-in texture is tinted with
  // the stroke colour, whereas a custom one keeps its own. If the image is not found, the load
  // just empties the stroke slot.
  custom_ = false;
}

void ZMKOverlayView::renderTexturedLinesWithPoints(const ZMKMapPoint* points, uint64_t count, double lineWidth,
                                                   unsigned, const std::optional<Color>& strokeColor, bool looped,
                                                   bool tileTexture, bool keepScale) {
  if (points == nullptr || count == 0) return;
  if (!strokeColor && stroke_.id == 0) {
    plat::foundation::Log(kNeedTextureOrColour);
    return;
  }
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  // The texture stays in stroke_, so later calls skip the load for as long as the slot holds an
  // id.
  if (stroke_.id == 0) LoadBuiltIn(lineDashStyle() ? kOverlayDashTexture : kOverlayLineTexture);
  const std::optional<std::vector<_VPoint3>> pts = RenderIntegerPoints(RenderCoordinates(points, count), looped);
  if (!pts) return;
  const float w = static_cast<float>(f.k * lineWidth * f.s);
  // A custom texture follows the caller's tileTexture; a built-in one repeats just for the dashed
  // style.
  const bool repeated = custom_ ? tileTexture : lineDashStyle();
  // The repeat length is the texture's width brought to engine units: 64 texels at level 16 give
  // 256 units, which are 64 GL units on screen again.
  OverlayRenderer::DrawTexturedLine(f, *pts, stroke_.id, custom_ ? std::nullopt : strokeColor, repeated,
                                    static_cast<float>(stroke_.width) * f.s, keepScale, w, false);
}

void ZMKOverlayView::renderTexturedLinesWithPartPoints(const std::vector<ZMKPolyline::Part>& parts,
                                                       double lineWidth, const nlohmann::json& textureIndexs,
                                                       bool isFocus, bool tileTexture, bool keepScale) {
  // An empty index list is refused here because RenderPartIndex falls back on its last entry.
  if (parts.empty() || !textureIndexs.is_array() || textureIndexs.empty()) return;
  const int n = listCount_;
  if (n == 0 && colors_.empty()) {
    plat::foundation::Log(kNeedTexturesOrColours);
    return;
  }
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  float k = 0;
  // Three sources set the texture and its repeat length: the stroke texture's width when no list
  // is loaded, the stroke texture's height when the line is out of focus, and the first list
  // texture's height, shared by all parts, when it is in focus.
  if (n == 0) {
    if (stroke_.id == 0) LoadBuiltIn(lineDashStyle() ? kOverlayDashTexture : kOverlayLineTexture);
    k = static_cast<float>(stroke_.width);
  } else if (!isFocus) {
    if (stroke_.id == 0) LoadBuiltIn(kOverlayNoFocusTexture);
    k = static_cast<float>(stroke_.height);
  } else {
    k = static_cast<float>(list_[0].height);
  }
  const float w = static_cast<float>(f.k * lineWidth * f.s);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<std::vector<_VPoint3>> pts = RenderIntegerPoints(parts[i], false);
    // A part with a point out of range is skipped by itself; the others keep their own index,
    // since i counts parts and not drawn lines.
    if (!pts) continue;
    int64_t index = RenderPartIndex(textureIndexs, i);
    unsigned texture = stroke_.id;
    if (isFocus && n > 0) {
      // With three textures, index 7 takes the last one and -1 the first. The clamped index also
      // picks the colour below.
      index = std::clamp<int64_t>(index, 0, n - 1);
      texture = list_[index].id;
    }
    // An index outside the colours takes the last colour, a negative one included. With no colours
    // set, the texture is drawn untinted.
    std::optional<Color> colour;
    if (!colors_.empty())
      colour = index >= 0 && index < static_cast<int64_t>(colors_.size()) ? colors_[index] : colors_.back();
    // Without a texture list the dash style alone decides and tileTexture has no effect.
    const bool repeated = n == 0 ? lineDashStyle() : tileTexture;
    OverlayRenderer::DrawTexturedLine(f, *pts, texture, colour, repeated, k * f.s, keepScale, w, true);
  }
}

void ZMKOverlayView::renderTexturedLinesWithPartPoints(const std::vector<ZMKPolyline::Part>& parts,
                                                       double lineWidth, const nlohmann::json& textureIndexs,
                                                       bool isFocus) {
  if (parts.empty() || !textureIndexs.is_array() || textureIndexs.empty()) return;
  const int n = listCount_;
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  // The stroke texture is needed unless a focused line can draw from the list.
  if (stroke_.id == 0 && (!isFocus || n == 0)) LoadBuiltIn(kOverlayNoFocusTexture);
  const float w = static_cast<float>(f.k * lineWidth * f.s);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<std::vector<_VPoint3>> pts = RenderIntegerPoints(parts[i], false);
    if (!pts) continue;
    const int64_t index = RenderPartIndex(textureIndexs, i);
    // Same clamping as in the longer overload, but no colour is applied here, so parts differ by
    // texture alone.
    const unsigned texture = isFocus && n > 0 ? list_[std::clamp<int64_t>(index, 0, n - 1)].id : stroke_.id;
    OverlayRenderer::DrawTexturedLine(f, *pts, texture, std::nullopt, true, static_cast<float>(stroke_.width) * f.s,
                                      keepScaleFlag_, w, true);
  }
}

// A solid line is drawn in two steps: the flat strip, then a half disc at each end. The points are
// already relative to the centre, so the strip needs no translation.
void ZMKOverlayView::renderLinesWithPoints(const ZMKMapPoint* points, uint64_t count,
                                           const std::optional<Color>& strokeColor, double lineWidth, bool looped) {
  if (points == nullptr || count == 0 || !strokeColor) return;
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  const std::optional<std::vector<_VPointF3>> pts = RenderCentredPoints(points, count, f, looped);
  if (!pts) return;
  const float w = static_cast<float>(f.k * lineWidth * f.s);
  BGLVertexArray strip;
  OverlayBuildLineStrip(strip, pts->data(), static_cast<unsigned>(std::min<size_t>(pts->size(), UINT32_MAX)), w);
  if (strip.GetSize() > 0) {
    RenderBegin(f, std::nullopt, 0, 0);
    RenderApplyColour(*strokeColor);
    glVertexPointer(3, GL_FLOAT, 0, strip.GetData());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, strip.GetSize());
    RenderEnd();
  }
  if (pts->size() > 1) {
    // Each cap is given the neighbour of its end point, so that it bulges away from the line. For
    // a looped line both ends are the same point, and the two caps round off the joint there.
    OverlayRenderer::DrawCap(f, pts->front(), (*pts)[1], *strokeColor, w);
    OverlayRenderer::DrawCap(f, pts->back(), (*pts)[pts->size() - 2], *strokeColor, w);
  }
}

void ZMKOverlayView::renderLinesWithPoints(const ZMKMapPoint* points, uint64_t count,
                                           const std::optional<Color>& strokeColor, double lineWidth, bool looped,
                                           bool lineDash) {
  if (points == nullptr || count == 0 || !strokeColor) return;
  if (!lineDash) {
    renderLinesWithPoints(points, count, strokeColor, lineWidth, looped);
    return;
  }
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  const std::optional<std::vector<_VPoint3>> pts = RenderIntegerPoints(RenderCoordinates(points, count), looped);
  if (!pts) return;
  // A texture already in the stroke slot is used as it is, tinted with strokeColor; the dash image
  // is just the default.
  if (stroke_.id == 0) {
    LoadBuiltIn(kOverlayDashTexture);
  }
  const float w = static_cast<float>(f.k * lineWidth * f.s);
  OverlayRenderer::DrawTexturedLine(f, *pts, stroke_.id, strokeColor, true, static_cast<float>(stroke_.width) * f.s,
                                    keepScaleFlag_, w, false);
}

void ZMKOverlayView::renderTexturedLinesWithPoints(const ZMKMapPoint* points, uint64_t count, double lineWidth,
                                                   unsigned textureID, bool looped) {
  // The id serves as a check and is not bound itself: it must be the non-zero id now held in
  // stroke_, which the dashed drawing then uses.
  if (textureID == 0 || textureID != stroke_.id) {
    plat::foundation::Log(kBadTextureId);
    return;
  }
  // The dashed line in the view's own stroke colour.
  renderLinesWithPoints(points, count, strokeColorStyle(), lineWidth, looped, true);
}

void ZMKOverlayView::renderRoundHatWithPoints(const ZMKMapPoint* points, uint64_t count,
                                              const std::optional<Color>& strokeColor, double lineWidth) {
  // A cap needs a second point to know its direction, so a single point draws nothing.
  if (points == nullptr || count <= 1 || !strokeColor) return;
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  const std::optional<std::vector<_VPointF3>> pts = RenderCentredPoints(points, count, f, false);
  if (!pts) return;
  const float w = static_cast<float>(f.k * lineWidth * f.s);
  OverlayRenderer::DrawCap(f, pts->front(), (*pts)[1], *strokeColor, w);
  OverlayRenderer::DrawCap(f, pts->back(), (*pts)[pts->size() - 2], *strokeColor, w);
}

void ZMKOverlayView::renderRegionWithPoints(const ZMKMapPoint* points, uint64_t count,
                                            const std::optional<Color>& fillColor, bool usingTriangleFan) {
  if (points == nullptr || count == 0 || !fillColor) return;
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  const std::optional<std::vector<_VPointF3>> pts = RenderCentredPoints(points, count, f, false);
  if (!pts) return;
  glLineWidth(static_cast<float>(f.k * 3));
  RenderBegin(f, std::nullopt, 0, 0);
  RenderApplyColour(*fillColor);
  glVertexPointer(3, GL_FLOAT, 0, pts->data());
  const GLsizei n = static_cast<GLsizei>(std::min<size_t>(pts->size(), INT32_MAX));
  // As a fan, the shape fills correctly when its whole outline is visible from the first point, as
  // in a convex one. Otherwise each three points are a triangle and a remainder is left out: 8
  // points draw 6.
  glDrawArrays(usingTriangleFan ? GL_TRIANGLE_FAN : GL_TRIANGLES, 0, usingTriangleFan ? n : n - n % 3);
  RenderEnd();
  glLineWidth(1);
}

void ZMKOverlayView::renderATRegionWithPoint(const ZMKMapPoint* points, uint64_t count,
                                             const std::optional<Color>& fillColor, bool) {
  if (points == nullptr || count == 0 || !fillColor) return;
  const RenderFrame f = OverlayRenderer::ReadFrame(*this);
  const std::optional<std::vector<_VPointF3>> pts = RenderCentredPoints(points, count, f, false);
  // The bound keeps the later cast of the size to unsigned exact.
  if (!pts || pts->size() > static_cast<size_t>(INT32_MAX)) return;
  BGLVertexArray vertices;
  BGLIndexArray indices;
  // Captures the arrays by reference, so each call draws what they hold at that moment. The
  // triangulator calls it when a batch is full; empty arrays are skipped.
  auto draw = [&] {
    if (indices.GetSize() == 0) return;
    glLineWidth(static_cast<float>(f.k * 3));
    RenderBegin(f, std::nullopt, 0, 0);
    RenderApplyColour(*fillColor);
    glVertexPointer(3, GL_FLOAT, 0, vertices.GetData());
    glDrawElements(GL_TRIANGLES, indices.GetSize(), GL_UNSIGNED_SHORT, indices.GetData());
    RenderEnd();
    glLineWidth(1);
  };
  OverlayTriangulatePolygon(vertices, indices, pts->data(), static_cast<unsigned>(pts->size()), draw);
  // Draws what remains after the last flush; a polygon that fits into one batch is drawn here
  // alone.
  draw();
}

}  // namespace _zenmo_framework
