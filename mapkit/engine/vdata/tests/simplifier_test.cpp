/*
 * Runs the line simplifier over packed buffers of shorts, ints and floats and checks which points
 * remain. A table case is packed into bytes and handed to the method for its kind, which shortens
 * the buffer in place and updates its length and count. The result is then compared byte for byte
 * with a copy taken before the call. Separate tests cover refused arguments and the squared
 * distance from a point to a segment.
 */
#include "mapkit/engine/vdata/ZVDBLineSimplifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace _zenmo_framework {
namespace {

using S = CZVDBLineSimplifier;
using _zenmo_vi::_VPoint;
using _zenmo_vi::CVBuffer;

enum class Kind { kShort, kInt, kFloat };

// A point buffer of one kind and dimension; values per point (x, y[, z]).
struct Case {
  const char* what;
  Kind kind;
  int dims;
  std::vector<std::vector<double>> points;
  // For shorts and ints this is compared with the squared distance: (5, 5) is 25 from the segment
  // (0, 0) to (10, 0), so a tolerance of 10 keeps it.
  int tolerance;
  // Indexes of input points that must stay even on a straight line. Ones outside the input, such
  // as 99 and -1 among five points, have no effect.
  std::vector<int> kept;  // SimplifyInt only
  // 1 when points were removed, 0 when the buffer is left as it was.
  int result;
  std::vector<int> survivors;  // indexes of the input points left
};

// Lays the values out without padding, so a point takes 4 or 6 bytes as shorts and 8 or 12 as ints
// or floats.
std::vector<unsigned char> Pack(const Case& c) {
  std::vector<unsigned char> out;
  for (const auto& p : c.points) {
    for (int d = 0; d < c.dims; ++d) {
      unsigned char b[4];
      size_t n = 0;
      if (c.kind == Kind::kShort) {
        const int16_t v = static_cast<int16_t>(p[d]);
        // n is set inside the call, so the bytes copied here and those appended below are the same
        // number.
        std::memcpy(b, &v, n = 2);
      } else if (c.kind == Kind::kInt) {
        const int32_t v = static_cast<int32_t>(p[d]);
        std::memcpy(b, &v, n = 4);
      } else {
        const float v = static_cast<float>(p[d]);
        std::memcpy(b, &v, n = 4);
      }
      out.insert(out.end(), b, b + n);
    }
  }
  return out;
}

// length and count are read and written by the simplifier. The vector keeps its size, so bytes
// past the new length are left over.
int Simplify(const Case& c, std::vector<unsigned char>& bytes, int& length, int& count, CVBuffer* work) {
  switch (c.kind) {
    case Kind::kShort: return S::SimplifyShort(bytes.data(), &length, &count, c.tolerance, work);
    case Kind::kInt:
      return S::SimplifyInt(bytes.data(), &length, &count, c.tolerance, work, c.kept.data(),
                            static_cast<int>(c.kept.size()));
    case Kind::kFloat: return S::SimplifyFloat(bytes.data(), &length, &count, c.tolerance, work);
  }
  // No case expects -1, so an unhandled kind fails the test.
  return -1;
}

TEST(LineSimplifier, Table) {
  // The last float rows turn on how the tolerance is used. (300, 10) is 9 units off the line, 81
  // squared: with two dimensions a tolerance of 5 keeps it, but with three the limit is (2 * 5)
  // squared, 100, and it goes.
  const std::vector<Case> cases = {
      {"three collinear shorts lose the middle", Kind::kShort, 2, {{0, 0}, {5, 0}, {10, 0}}, 1, {}, 1, {0, 2}},
      {"a middle point beyond the tolerance keeps all", Kind::kShort, 2, {{0, 0}, {5, 5}, {10, 0}}, 10, {}, 0,
       {0, 1, 2}},
      {"two points change nothing", Kind::kShort, 2, {{0, 0}, {10, 0}}, 5, {}, 0, {0, 1}},
      {"tolerance 0 changes nothing", Kind::kShort, 2, {{0, 0}, {5, 0}, {10, 0}}, 0, {}, 0, {0, 1, 2}},
      {"6-byte shorts carry z along", Kind::kShort, 3, {{0, 0, 7}, {5, 0, 8}, {10, 0, 9}, {10, 30, 4}}, 2, {}, 1,
       {0, 2, 3}},
      {"8-byte ints", Kind::kInt, 2, {{0, 0}, {3, 1}, {6, 0}, {9, 40}, {12, 80}}, 4, {}, 1, {0, 2, 4}},
      {"12-byte ints", Kind::kInt, 3, {{0, 0, 1}, {3, 1, 2}, {6, 0, 3}}, 4, {}, 1, {0, 2}},
      {"int tolerance 0 changes nothing", Kind::kInt, 2, {{0, 0}, {3, 0}, {6, 0}}, 0, {}, 0, {0, 1, 2}},
      {"kept indexes survive", Kind::kInt, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, 2, {2, 99, -1}, 1,
       {0, 2, 4}},
      {"a zero-length segment measures from its end", Kind::kInt, 2, {{0, 0}, {3, 4}, {0, 0}}, 30, {}, 1, {0, 2}},
      {"a zero-length segment keeps a far point", Kind::kInt, 2, {{0, 0}, {3, 4}, {0, 0}}, 20, {}, 0, {0, 1, 2}},
      {"map units past the 32-bit bound", Kind::kInt, 2,
       {{12900000, 4800000}, {12950000, 4800001}, {13000000, 4800000}, {13100000, 4900000}}, 4, {}, 1,
       {0, 2, 3}},
      {"map units keep a far point", Kind::kInt, 2, {{12900000, 4800000}, {12950000, 4830000}, {13000000, 4800000}},
       899999999, {}, 0, {0, 1, 2}},
      {"map units drop it under a larger tolerance", Kind::kInt, 2,
       {{12900000, 4800000}, {12950000, 4830000}, {13000000, 4800000}}, 900000001, {}, 1, {0, 2}},
      {"floats keep x = 512 on a straight line", Kind::kFloat, 2, {{1, 1}, {300, 1}, {512, 1}, {1001, 1}}, 4, {},
       1, {0, 2, 3}},
      {"floats on multiples of 256 only report nothing", Kind::kFloat, 2, {{1, 1}, {256, 1}, {1001, 1}}, 4, {}, 0,
       {0, 1, 2}},
      {"8-byte floats use the tolerance as it is", Kind::kFloat, 2, {{1, 1}, {300, 10}, {1001, 1}}, 5, {}, 0,
       {0, 1, 2}},
      {"12-byte floats square twice the tolerance", Kind::kFloat, 3, {{1, 1, 0}, {300, 10, 0}, {1001, 1, 0}}, 5,
       {}, 1, {0, 2}},
      {"float tolerance 3 changes nothing", Kind::kFloat, 2, {{1, 1}, {300, 1}, {1001, 1}}, 3, {}, 0, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = Pack(c);
    const std::vector<unsigned char> before = bytes;
    int length = static_cast<int>(bytes.size());
    int count = static_cast<int>(c.points.size());
    CVBuffer work;
    EXPECT_EQ(c.result, Simplify(c, bytes, length, count, &work));
    // Taken from the untouched copy, since bytes and count may have changed by now.
    const int stride = static_cast<int>(before.size() / c.points.size());
    // Must hold before the loop, which uses count to index survivors.
    ASSERT_EQ(static_cast<int>(c.survivors.size()), count);
    EXPECT_EQ(count * stride, length);
    for (int i = 0; i < count; ++i) {
      // Survivors are moved to the front in their old order, and whole points are compared, so a z
      // left behind would show.
      EXPECT_EQ(0, std::memcmp(before.data() + c.survivors[i] * stride, bytes.data() + i * stride, stride))
          << "point " << i;
    }
    if (c.result == 0) { EXPECT_EQ(before, bytes); }
  }
}

TEST(LineSimplifier, BadArgumentsChangeNothing) {
  int16_t pts[6] = {0, 0, 5, 0, 10, 0};
  int length = sizeof pts, count = 3;
  CVBuffer work;
  EXPECT_EQ(0, S::SimplifyShort(pts, &length, &count, 1, nullptr));
  EXPECT_EQ(0, S::SimplifyShort(nullptr, &length, &count, 1, &work));
  int zero = 0;
  EXPECT_EQ(0, S::SimplifyShort(pts, &zero, &count, 1, &work));
  // A count the bytes cannot hold is refused instead of read past the end.
  int tooMany = 9;
  // Nine points of 4 bytes would need 36 bytes, and the buffer has 12.
  EXPECT_EQ(0, S::SimplifyShort(pts, &length, &tooMany, 1, &work));
  EXPECT_EQ(3, count);
  EXPECT_EQ(12, length);
  int32_t ints[6] = {0, 0, 1, 0, 2, 0};
  int intLength = sizeof ints, intCount = 3;
  EXPECT_EQ(0, S::SimplifyInt(ints, &intLength, &intCount, 2, &work, nullptr, -1));  // negative kept count
  EXPECT_EQ(3, intCount);
  // The same buffer with valid arguments loses its middle point, so the refusals above came from
  // the arguments and not from the points.
  EXPECT_EQ(1, S::SimplifyShort(pts, &length, &count, 1, &work));
  EXPECT_EQ(2, count);
}

TEST(LineSimplifier, SegmentDistance2) {
  struct Row {
    _VPoint p, a, b;
    // A double, because the last row is about 3.7e19, more than a 64-bit integer holds.
    double expected;
  } rows[] = {
      {{5, 3}, {0, 0}, {10, 0}, 9},                 // perpendicular
      {{-3, 4}, {0, 0}, {10, 0}, 25},               // before the start
      {{13, 4}, {0, 0}, {10, 0}, 25},               // past the end
      {{3, 4}, {2, 2}, {2, 2}, 5},                  // zero-length segment
      {{12950000, 4830000}, {12900000, 4800000}, {13000000, 4800000}, 9e8},  // would overflow in 32 bits
      {{0, 60000}, {-100000, 0}, {100000, 0}, 3.6e9},
      {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MIN}, 2.0 * 4294967295.0 * 4294967295.0},
  };
  for (const Row& r : rows) {
    // The distance runs to the nearest point of the segment, not of the endless line: (-3, 4)
    // measures from the start (0, 0), 9 + 16 = 25. When both ends coincide it is the distance to
    // that point, as for (3, 4) and (2, 2), 1 + 4 = 5.
    EXPECT_DOUBLE_EQ(r.expected, S::SegmentDistance2(r.p, r.a, r.b)) << r.p.x << "," << r.p.y;
  }
}

}  // namespace
}  // namespace _zenmo_framework
