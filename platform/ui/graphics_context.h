// A drawing context over cairo, in points with y growing down: graphics
// state, transforms, colours, lines, paths, clipping, images (cap insets
// honoured), shadows and transparency layers. Text is drawn through text.h.
// A context is used by one thread at a time; any thread may make one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

typedef struct _cairo cairo_t;

namespace plat::ui {

class Bitmap;
class Image;

enum class LineCap { kButt = 0, kRound = 1, kSquare = 2 };
enum class LineJoin { kMiter = 0, kRound = 1, kBevel = 2 };
enum class PathDrawingMode { kFill = 0, kEOFill = 1, kStroke = 2, kFillStroke = 3, kEOFillStroke = 4 };

// Which corners a rounded rectangle rounds.
enum RectCorner : unsigned {
  kCornerTopLeft = 1,
  kCornerTopRight = 2,
  kCornerBottomLeft = 4,
  kCornerBottomRight = 8,
  kAllCorners = 15,
};

// A path kept as a list of elements, drawn by any context.
class Path {
 public:
  void MoveTo(Point p);
  void AddLineTo(Point p);
  void AddCurveTo(Point c1, Point c2, Point end);
  void AddQuadCurveTo(Point c, Point end);
  // An arc about the centre from startAngle to endAngle (radians, measured
  // from +x towards +y, that is clockwise on screen when clockwise is true).
  void AddArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  // An arc of the radius tangent to the lines current point -> p1 -> p2.
  void AddArcToPoint(Point p1, Point p2, double radius);
  void AddRect(const Rect& r);
  void AddEllipseInRect(const Rect& r);
  // Corners rounded at the radius (clamped to half the shorter side).
  void AddRoundedRect(const Rect& r, double radius, unsigned corners = kAllCorners);
  void CloseSubpath();
  bool IsEmpty() const { return elements_.empty(); }
  // The last point added; (0, 0) for an empty path.
  Point CurrentPoint() const { return current_; }
  // The smallest rectangle holding every point and control point.
  Rect BoundingBox() const;

  static Path Rounded(const Rect& r, double radius, unsigned corners = kAllCorners);
  static Path Ellipse(const Rect& r);

  struct Element {
    enum Kind { kMove, kLine, kCurve, kClose } kind;
    Point p[3];
  };
  const std::vector<Element>& elements() const { return elements_; }

 private:
  std::vector<Element> elements_;
  Point current_{};
  Point start_{};
};

struct Shadow {
  Size offset;
  double blur = 0;
  Color color = Color::Black().WithAlpha(1.0 / 3);
};

class GraphicsContext {
 public:
  // Draws into the bitmap; user space is in points (the bitmap's scale is the
  // base transform, not part of CTM()).
  explicit GraphicsContext(Bitmap& bitmap);
  // Wraps a cairo context whose current transform is the point space; the
  // caller keeps it alive.
  GraphicsContext(cairo_t* cr, double scale);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  double scale() const { return scale_; }
  cairo_t* cairo() const { return cr_; }

  // Graphics state: transform, clip, colours, line settings, alpha, shadow.
  void SaveGState();
  void RestoreGState();

  void TranslateCTM(double tx, double ty);
  void ScaleCTM(double sx, double sy);
  void RotateCTM(double radians);
  void ConcatCTM(const AffineTransform& t);
  // The transform from user space to the point space of the surface.
  AffineTransform CTM() const;
  // Flips user space upside down within a height: y' = height - y.
  void FlipVertical(double height) {
    TranslateCTM(0, height);
    ScaleCTM(1, -1);
  }

  void SetFillColor(const Color& c);
  void SetStrokeColor(const Color& c);
  const Color& fillColor() const;
  const Color& strokeColor() const;
  // 0 draws the thinnest line the surface shows (one pixel).
  void SetLineWidth(double width);
  void SetLineCap(LineCap cap);
  void SetLineJoin(LineJoin join);
  void SetMiterLimit(double limit);
  // Dash lengths; an empty list draws solid lines.
  void SetLineDash(double phase, const std::vector<double>& lengths);
  // Multiplies the alpha of everything drawn afterwards.
  void SetAlpha(double alpha);
  void SetShouldAntialias(bool on);
  // Everything drawn while a shadow is set casts it; nullopt removes it.
  void SetShadow(std::optional<Shadow> shadow);

  // The current path.
  void BeginPath();
  void MoveTo(Point p);
  void AddLineTo(Point p);
  void AddCurveTo(Point c1, Point c2, Point end);
  void AddQuadCurveTo(Point c, Point end);
  void AddArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  void AddArcToPoint(Point p1, Point p2, double radius);
  void AddRect(const Rect& r);
  void AddEllipseInRect(const Rect& r);
  void AddRoundedRect(const Rect& r, double radius, unsigned corners = kAllCorners);
  void AddPath(const Path& path);
  void ClosePath();
  // Draws and empties the current path.
  void FillPath(bool evenOdd = false);
  void StrokePath();
  void DrawPath(PathDrawingMode mode);
  // Intersects the clip with the current path and empties it.
  void Clip(bool evenOdd = false);

  void FillRect(const Rect& r);
  void StrokeRect(const Rect& r);
  // Makes the rectangle transparent.
  void ClearRect(const Rect& r);
  void FillEllipseInRect(const Rect& r);
  void StrokeEllipseInRect(const Rect& r);
  void StrokeLineSegments(const std::vector<Point>& pairs);
  void ClipToRect(const Rect& r);
  // The clip's bounding box in user space.
  Rect ClipBoundingBox() const;

  // Draws the image into the rectangle, y down, honouring its cap insets
  // (stretched or tiled middle).
  void DrawImage(const Image& image, const Rect& r);
  // Draws a bitmap stretched into the rectangle, upright (no cap insets).
  void DrawBitmap(const graphics::Image& bitmap, const Rect& r);
  // The lower-level image drawing of the platform, whose space has y up: the
  // bitmap's top row lands on the rectangle's max-y edge, so in this y-down
  // space it shows upside down unless the space was flipped first.
  void DrawBitmapYUp(const graphics::Image& bitmap, const Rect& r);
  // Draws the image repeated from the rectangle's origin over the clip.
  void DrawTiledImage(const Image& image, const Rect& tile);

  // Draws what follows into a layer that is composited with the alpha (and
  // the shadow set at Begin) at the matching End.
  void BeginTransparencyLayer(double alpha = 1);
  void EndTransparencyLayer();

  // Runs a drawing step of raw cairo calls so that it casts the shadow and
  // takes the alpha set in the state (text drawing uses it).
  void Draw(const std::function<void()>& step);

 private:
  struct State;
  void ApplyLineWidth();
  cairo_t* cr_ = nullptr;
  bool owns_ = false;
  double scale_ = 1;
  std::vector<State> states_;
  std::vector<std::pair<double, std::optional<Shadow>>> layers_;
};

}  // namespace plat::ui
