/*
 * Checks the static conversions of ZMAppTools: points to geometry text and back, coordinates by
 * source type, the backup exclusion of files, and a text built from Base64 and MD5. Expected
 * geometry is built with CComplexPt, and expected coordinates come from the _zenmo_vi functions
 * run in the same order, so results can be compared for exact equality. Stored points are in
 * hundredths, while the results are in whole units. Failing input is checked through the return
 * value and, in places, through an output that must stay as it was.
 */
#include "mapkit/engine/services/coord/ZMAppTools.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/services/coord/CoordNationalOffset.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include <nlohmann/json.hpp>

#include "platform/foundation/backup.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace app_tools_test {

using namespace _zenmo_framework;
using _zenmo_vi::CComplexPt;
using _zenmo_vi::CVString;
using _zenmo_vi::_VPoint;

// Narrows each unit to one char, so it fits only text that is plain ASCII, such as the digests and
// Base64 below.
std::string Ascii(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));
  return out;
}

// The text of a geometry whose parts hold these stored (x 100) points.
CVString GeoText(int type, const std::vector<std::vector<_VPoint>>& parts) {
  CComplexPt g;
  g.SetType(type);
  // The first point serves as both corners of the bound, so the first part must hold at least one
  // point.
  g.SetBound(parts[0][0], parts[0][0]);
  for (const auto& part : parts) {
    CComplexPt::PartArray a;
    for (const _VPoint& p : part) a.Add(p);
    g.AddPart(&a);
  }
  CVString text;
  // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_GT(g.ToGeoString(&text), 0);
  return text;
}

TEST(AppTools, PointTextsToPointsAndBack) {
  CVString text;
  // Both values are whole hundredths (1295816075 and -482592350), so truncation loses nothing and
  // the round trip is exact.
  ASSERT_TRUE(ZMAppTools::TransPointToGeo(ZMPoint{12958160.75, -4825923.5}, &text));
  ZMPoint p{0, 0};
  ASSERT_TRUE(ZMAppTools::TransGeoToPoint(&text, &p));
  EXPECT_EQ(p.x, 12958160.75);
  EXPECT_EQ(p.y, -4825923.5);
  // Hundredths are truncated: 0.129 x 100 keeps 12.
  ASSERT_TRUE(ZMAppTools::TransPointToGeo(ZMPoint{0.129, 5.0}, &text));
  ASSERT_TRUE(ZMAppTools::TransGeoToPoint(&text, &p));
  EXPECT_DOUBLE_EQ(p.x, 0.12);
  EXPECT_FALSE(ZMAppTools::TransPointToGeo(ZMPoint{1, 2}, nullptr));

  // Only the single point away from the origin converts. A point at 0, 0 is refused like a text
  // that cannot be read, and so is a geometry with more than one point, whether in one part or
  // two.
  struct Case {
    const char* name;
    CVString text;
    bool ok;
  } cases[] = {
      {"one point", GeoText(1, {{{-500, 250}}}), true},
      {"origin", GeoText(1, {{{0, 0}}}), false},
      {"two-point polyline", GeoText(2, {{{100, 200}, {300, 400}}}), false},
      {"two parts", GeoText(2, {{{100, 200}}, {{300, 400}}}), false},
      {"not a geometry", CVString("hello"), false},
      {"empty", CVString(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from 7, 7 exposes a conversion that returns true without writing: the good case
    // stores -500, 250 and must give -5, 2.5.
    ZMPoint q{7, 7};
    EXPECT_EQ(ZMAppTools::TransGeoToPoint(&c.text, &q), c.ok);
    if (c.ok) {
      EXPECT_EQ(q.x, -5);
      EXPECT_EQ(q.y, 2.5);
    }
  }
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(nullptr, &p));
  EXPECT_FALSE(ZMAppTools::TransGeoToPoint(&text, nullptr));
}

TEST(AppTools, GeometryTextsToPointArrays) {
  const CVString text = GeoText(2, {{{100, 200}, {300, 400}, {-100, 50}}, {{700, 800}}});
  std::vector<ZMPoint> points{{9, 9}};  // appended to
  ASSERT_TRUE(ZMAppTools::TransGeoToPoints(&text, &points));
  // The point already there, three from the first part and one from the second: 1 + 3 + 1.
  ASSERT_EQ(points.size(), 5u);
  const double want[][2] = {{9, 9}, {1, 2}, {3, 4}, {-1, 0.5}, {7, 8}};
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, want[i][0]) << i;
    EXPECT_EQ(points[i].y, want[i][1]) << i;
  }

  // The same text, now with the part boundaries kept, as 3 points and 1 point.
  std::vector<std::vector<ZMPoint>> parts;
  ASSERT_TRUE(ZMAppTools::TransGeoToPointsArray(&text, &parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 3u);
  ASSERT_EQ(parts[1].size(), 1u);
  EXPECT_EQ(parts[1][0].x, 7);

  // Failed calls must add nothing to either array; the sizes 5 and 2 are checked again at the end.
  const CVString bad("x=not;");
  EXPECT_FALSE(ZMAppTools::TransGeoToPoints(&bad, &points));
  EXPECT_FALSE(ZMAppTools::TransGeoToPointsArray(&bad, &parts));
  EXPECT_FALSE(ZMAppTools::TransGeoToPoints(&text, nullptr));
  EXPECT_FALSE(ZMAppTools::TransGeoToPointsArray(nullptr, &parts));
  EXPECT_EQ(points.size(), 5u);
  EXPECT_EQ(parts.size(), 2u);
}

// Single precision through memory (GCC 12 at -O2 may drop a float round
// trip of two values computed side by side).
double Single(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

// Takes and gives degrees, longitude in x and latitude in y; callers that need metres pass the
// result on to CoordLLToMC.
_zenmo_vi::_VDPoint Shift(double lon, double lat) {
  _zenmo_vi::_VDPoint out{0, 0};
  _zenmo_vi::CoordOffsetEncrypt(_zenmo_vi::_VDPoint{lon, lat}, &out);
  return out;
}

TEST(AppTools, CoordinateEncryptByType) {
  // These types return the input as it is, with neither shift nor projection.
  for (int type : {1, 4, -1}) {
    const ZMPoint p = ZMAppTools::CoordinateEncrypt(12958160.5, 4825923.25, type);
    EXPECT_EQ(p.x, 12958160.5) << type;
    EXPECT_EQ(p.y, 4825923.25) << type;
  }
  // Type 0 is projected without a shift, which also gives the baseline for measuring the shift of
  // type 3.
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(116.4, 39.9);
  ZMPoint p = ZMAppTools::CoordinateEncrypt(116.4, 39.9, 0);
  EXPECT_EQ(p.x, mc.x);
  EXPECT_EQ(p.y, mc.y);

  // Type 3 is shifted in degrees first and projected afterwards.
  const _zenmo_vi::_VDPoint shifted = _zenmo_vi::CoordLLToMC(Shift(116.4, 39.9));
  p = ZMAppTools::CoordinateEncrypt(116.4, 39.9, 3);
  EXPECT_EQ(p.x, shifted.x);
  EXPECT_EQ(p.y, shifted.y);
  // The kit's shift moves the point by some hundreds of metres.
  EXPECT_GT(std::hypot(shifted.x - mc.x, shifted.y - mc.y), 300);

  // Outside the national box (Paris, the Pacific): the kit's shift of the
  // single-precision input only.
  for (auto ll : {std::pair<double, double>{2.3522, 48.8566}, {-150.1, 20.3}, {116.4, 60.0}}) {
    // The order matters: narrow to float, shift, then project. Both halves of each pair are
    // narrowed, and the longitudes used have no exact float form, which is what lets the last
    // check tell the two inputs apart.
    const _zenmo_vi::_VDPoint want = _zenmo_vi::CoordLLToMC(Shift(Single(ll.first), Single(ll.second)));
    p = ZMAppTools::CoordinateEncrypt(ll.first, ll.second, 2);
    EXPECT_EQ(p.x, want.x) << ll.first;
    EXPECT_EQ(p.y, want.y) << ll.first;
    // Not the shift of the double input.
    EXPECT_NE(p.x, _zenmo_vi::CoordLLToMC(Shift(ll.first, ll.second)).x) << ll.first;
  }
}

TEST(AppTools, CoordinateEncryptOfALocationFixAddsTheNationalOffset) {
  // From the zero state, 116.4 and 39.9 in single precision reach the offset
  // as 429096960 and 147087360, which it moves to 429119994 and 147092559.
  const ZMPoint p = ZMAppTools::CoordinateEncrypt(116.4, 39.9, 2);
  // Dividing by 3686400 gives degrees: 116.4 x 3686400 = 429096960, and the offset adds 23034,
  // about 0.00625 degrees. The result is narrowed to float again before the kit's shift. This is
  // the file's only type 2 conversion inside the national box, and its numbers assume the zero
  // state.
  const _zenmo_vi::_VDPoint want =
      _zenmo_vi::CoordLLToMC(Shift(Single(429119994 / 3686400.0), Single(147092559 / 3686400.0)));
  EXPECT_EQ(p.x, want.x);
  EXPECT_EQ(p.y, want.y);
}

TEST(AppTools, Zenmo09LLEncryptGivesKitCoordinates) {
  // The result is in degrees here, so type 1 input in metres is projected back, with x ending up
  // as longitude and y as latitude.
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(12958160, 4825923);
  CLLocationCoordinate2D c = ZMAppTools::Zenmo09LLEncrypt(12958160, 4825923, 1);
  EXPECT_EQ(c.latitude, ll.y);
  EXPECT_EQ(c.longitude, ll.x);

  // Type 3 is the shift alone, with no projection after it.
  const _zenmo_vi::_VDPoint shifted = Shift(116.4, 39.9);
  c = ZMAppTools::Zenmo09LLEncrypt(116.4, 39.9, 3);
  EXPECT_EQ(c.latitude, shifted.y);
  EXPECT_EQ(c.longitude, shifted.x);
  // Type 2 outside the national box: the shift of the single-precision input.
  const _zenmo_vi::_VDPoint paris = Shift(Single(2.3522), Single(48.8566));
  c = ZMAppTools::Zenmo09LLEncrypt(2.3522, 48.8566, 2);
  EXPECT_EQ(c.latitude, paris.y);
  EXPECT_EQ(c.longitude, paris.x);
  // Type 0 comes back unchanged, whereas CoordinateEncrypt projects it to metres.
  c = ZMAppTools::Zenmo09LLEncrypt(116.4, 39.9, 0);
  EXPECT_EQ(c.latitude, 39.9);
  EXPECT_EQ(c.longitude, 116.4);
}

bool HasMobileBackupByte(const std::string& path) {
  unsigned char v = 0;
  // getxattr returns the number of bytes read, or -1 when the attribute is absent or longer than
  // the buffer, so only a one-byte value of 1 passes.
  return getxattr(path.c_str(), "user.com.apple.MobileBackup", &v, 1) == 1 && v == 1;
}

TEST(AppTools, SkipBackupFlagByTheSystemVersion) {
  // The space in the folder name is deliberate: the URL tests need a character that can be
  // escaped.
  const std::string dir = testsupport::FreshDir("skip backup");
  const std::string file = dir + "/data.plist";
  std::ofstream(file) << "x";

  plat::settings::Set("device.system_version", "9.3");
  EXPECT_TRUE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://" + dir));
  EXPECT_TRUE(plat::foundation::IsExcludedFromBackup(dir));
  // Escapes in the URL's path are decoded.
  std::string escaped = "file://" + dir + "/data.plist";
  // 11 is the length of "skip backup". The check after the call uses the unescaped path, so it
  // passes only if the flag reached the real file.
  escaped.replace(escaped.find("skip backup"), 11, "skip%20backup");
  EXPECT_TRUE(ZMAppTools::addSkipBackupAttributeToItemAtURL(escaped));
  EXPECT_TRUE(plat::foundation::IsExcludedFromBackup(file));
  // A missing file, an empty URL and a URL with a host but no path all fail.
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://" + dir + "/missing"));
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL(""));
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL("file://localhost"));

  // "5.1" reads as a float below the double 5.1: the older attribute.
  const std::string older = dir + "/older";
  std::ofstream(older) << "x";
  plat::settings::Set("device.system_version", "5.1");
  // A plain path without a scheme is accepted too. Only the older attribute may be set here, so
  // the newer exclusion must read false.
  EXPECT_TRUE(ZMAppTools::addSkipBackupAttributeToItemAtURL(older));
  EXPECT_TRUE(HasMobileBackupByte(older));
  EXPECT_FALSE(plat::foundation::IsExcludedFromBackup(older));
  EXPECT_FALSE(ZMAppTools::addSkipBackupAttributeToItemAtURL(dir + "/missing"));
}

TEST(AppTools, Md5AndBase64Encode) {
  const CVString abc("abc");
  CVString out;
  ASSERT_TRUE(ZMAppTools::Md5AndBase64Encode(&abc, &out));
  // Base64 "YWJj", then characters 5..14 of 900150983cd24fb0d6963f7d28e17f72.
  EXPECT_EQ(Ascii(out), "YWJj0983cd24fb");

  const CVString two("ab");
  // Two bytes encode with padding, and the "=" stays in the result ahead of the ten digest
  // characters.
  ASSERT_TRUE(ZMAppTools::Md5AndBase64Encode(&two, &out));
  // 187ef4436122d1cc2f40dc2b92f0eba0
  EXPECT_EQ(Ascii(out), "YWI=4436122d1c");

  const CVString empty("");
  // A known value in the output shows that a refused empty input leaves it alone.
  out = CVString("kept");
  EXPECT_FALSE(ZMAppTools::Md5AndBase64Encode(&empty, &out));
  EXPECT_EQ(Ascii(out), "kept");
  EXPECT_FALSE(ZMAppTools::Md5AndBase64Encode(nullptr, &out));
  EXPECT_FALSE(ZMAppTools::Md5AndBase64Encode(&abc, nullptr));
}

}  // namespace app_tools_test
