// Overlay shapes from an application's values: points, coordinates, radii,
// rectangles and index arrays taken from the input as raw doubles (NaN,
// infinities and huge values included) and JSON-like index entries, then the
// renderer's four builders on the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/view/overlay/OverlayBuilders.h"
#include "mapkit/view/overlay/ZMKShapes.h"
#include "platform/foundation/log.h"

using namespace _zenmo_framework;

namespace {

// A short tail is fine: only the bytes taken are copied, and the rest of d keeps the zero bits it
// started with.
double Double(fuzzin::Cursor& in) {
  const std::string b = in.Take(8);
  double d = 0;
  std::memcpy(&d, b.data(), b.size());
  return d;
}

// Mostly small ordinary values, sometimes raw bit patterns.
double Value(fuzzin::Cursor& in) {
  // Kinds 0 to 199 scale a centred 16-bit number, 200 to 255 take raw bits. Kind 0 with 32769
  // gives 10, and the widest scaled value is -32768 * 200 * 10 = -65536000. The integer product
  // stays near 6.5 million, so it can't overflow before the 10.0 makes it a double.
  const uint8_t kind = in.Byte();
  if (kind < 200) return (static_cast<int>(in.U16()) - 32768) * (kind + 1) * 10.0;
  return Double(in);
}

// Builds an array of 0 to 7 entries of mixed JSON types, so the readers of texture indexes meet
// strings, booleans and reals where they might expect integers.
nlohmann::json Indexes(fuzzin::Cursor& in) {
  nlohmann::json a = nlohmann::json::array();
  const int n = in.Byte() % 8;
  for (int i = 0; i < n; ++i) {
    switch (in.Byte() % 6) {
      case 0: a.push_back("a"); break;
      case 1: a.push_back(true); break;
      case 2: a.push_back(Double(in)); break;
      // Gives 0 or 2^63, one more than a signed 64-bit integer can hold. NaN compares unequal to
      // 0, so it gives 2^63 too.
      case 3: a.push_back(static_cast<uint64_t>(Double(in) != 0) << 63); break;
      // Remainders 4 and 5 both land here: small integers from -128 to 127, negative ones
      // included.
      default: a.push_back(static_cast<int>(in.Byte()) - 128); break;
    }
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::foundation::SetLogCaptureForTesting([](const std::string&) {});
  fuzzin::Cursor in(data, size);
  // 0 to 39 points, so the empty shape and those too short for a line or polygon come up as well.
  const int count = in.Byte() % 40;
  std::vector<ZMKMapPoint> points;
  std::vector<CLLocationCoordinate2D> coords;
  for (int i = 0; i < count; ++i) {
    points.push_back(ZMKMapPoint{Value(in), Value(in)});
    coords.push_back(CLLocationCoordinate2D{Value(in) / 1000, Value(in) / 1000});
  }
  // An empty vector's data() may or may not be null; passing null explicitly makes the empty case
  // the same on every run.
  const ZMKMapPoint* p = points.empty() ? nullptr : points.data();
  const CLLocationCoordinate2D* c = coords.empty() ? nullptr : coords.data();

  auto line = ZMKPolyline::polylineWithPoints(p, count);
  line->setPolylineWithCoordinates(c, count);
  (void)line->intersectsMapRect(ZMKMapRect{{Value(in), Value(in)}, {Value(in), Value(in)}});
  (void)line->coordinate();
  const nlohmann::json indexes = Indexes(in);
  // This form can return null, hence the test before the parts are read.
  if (auto parts = ZMKPolyline::polylineWithPoints(p, count, indexes)) (void)parts->part_points().size();
  line->settextureIndex(indexes);
  line->resetPoints(p, count);

  auto polygon = ZMKPolygon::polygonWithCoordinates(c, count);
  (void)polygon->boundingMapRect();

  auto circle = ZMKCircle::circleWithCenterCoordinate({Value(in) / 1000, Value(in) / 1000}, Value(in));
  circle->setRadius(Value(in));
  circle->setCircleWithMapRect(ZMKMapRect{{Value(in), Value(in)}, {Value(in), Value(in)}});
  circle->updateCircle();

  // These arc calls take a bare pointer without a count, so three elements must exist behind it.
  // The second call passes the last three: with count 5 it starts at index 2.
  if (count >= 3) {
    ZMKArcline::arclineWithPoints(p);
    if (auto arc = ZMKArcline::arclineWithCoordinates(c)) arc->setArclineWithPoints(p + count - 3);
  }
  // The init forms do take the count, so they get every length, including 0 with a null pointer.
  ZMKArcline short_arc;
  short_arc.initWithPoints(p, count);
  short_arc.initWithCoordinates(c, count);

  ZMKCoordinateBounds bounds{{Value(in), Value(in)}, {Value(in), Value(in)}};
  auto ground = ZMKGroundOverlay::groundOverlayWithBounds(bounds, nullptr);
  ground->setAlpha(static_cast<float>(Value(in)));

  // The builders on float and integer forms of the same values.
  std::vector<_VPointF3> f;
  std::vector<_VPoint3> q;
  for (const ZMKMapPoint& m : points) {
    f.push_back(_VPointF3{static_cast<float>(m.x), static_cast<float>(m.y), 0});
    // Converting a double outside the int32 range is undefined. The 2e9 limit lies below
    // 2147483647, and NaN fails the comparison, so such a point becomes 0, 0 as a whole.
    const bool fits = std::abs(m.x) < 2e9 && std::abs(m.y) < 2e9;
    q.push_back(_VPoint3{fits ? static_cast<int32_t>(m.x) : 0, fits ? static_cast<int32_t>(m.y) : 0, 0});
  }
  const float width = static_cast<float>(Value(in));
  // The cap reads f[0] and f[1], so two points are the minimum. The width must be finite because
  // fmod of an infinity is NaN.
  if (f.size() >= 2 && std::isfinite(width)) {
    BGLVertexArray strip, cap;
    OverlayBuildLineStrip(strip, f.data(), static_cast<unsigned>(f.size()), width);
    // fmod keeps the sign and brings the width under a million: 2500000 becomes 500000.
    OverlayBuildRoundCap(cap, f[0], f[1], std::fmod(width, 1e6f));
    BGLVertexArray v;
    BGLFloatArray t;
    BGLIndexArray idx;
    OverlayBuildRepeatedTextureLine(v, t, idx, q.data(), static_cast<unsigned>(q.size()),
                                    static_cast<float>(Value(in)), in.Byte() & 1, width);
  }
  if (f.size() >= 3) {
    bool finite = true;
    // Tested on the floats, the values the triangulation really gets; one NaN or infinity skips it
    // for the whole polygon.
    for (const _VPointF3& v : f) finite = finite && std::isfinite(v.x) && std::isfinite(v.y);
    if (finite) {
      BGLVertexArray v;
      BGLIndexArray idx;
      OverlayTriangulatePolygon(v, idx, f.data(), static_cast<unsigned>(f.size()), [&] {});
    }
  }
  // The capture is global to the process, so it is cleared before returning.
  plat::foundation::SetLogCaptureForTesting({});
  return 0;
}
