/*
 * Checks that a geometry survives its text form, its array of doubles, its bundle form and the
 * step to three dimensions, and which codes refused input gives. Helpers build a CComplexPt from
 * plain vectors and turn it back, so cases compare by value. In text, types 2 and 3 have three
 * fields split by "|": two corners of the bound, then the parts, each closed by ";". Stored
 * coordinates are integers in hundredths of the units used by the double forms.
 */
#include "mapkit/vi/com/util/spatial/ComplexPt.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace {

using namespace _zenmo_vi;
using Part = std::vector<_VPoint>;

std::string Utf8(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s.GetAt(i));  // geometry text is ASCII
  return out;
}

// Copies the points out by value. An empty part becomes an empty vector, so comparisons also cover
// the number of parts.
std::vector<Part> Parts(const CComplexPt& g) {
  std::vector<Part> parts;
  for (int i = 0; i < g.GetPartSize(); ++i) {
    const auto* p = g.GetPart(i);
    parts.emplace_back(p->GetData(), p->GetData() + p->GetSize());
  }
  return parts;
}

void AddPart(CComplexPt& g, const Part& pts) {
  CComplexPt::PartArray a;
  for (const auto& p : pts) a.Add(p);
  ASSERT_EQ(g.AddPart(&a), 1);
}

// Takes any type, even one the writers refuse. Adding parts does not recompute the bound, so it
// need not match the points.
CComplexPt Polyline(int type, CVRect bound, const std::vector<Part>& parts) {
  CComplexPt g;
  g.SetType(type);
  g.SetBound({bound.left, bound.top}, {bound.right, bound.bottom});
  for (const auto& p : parts) AddPart(g, p);
  return g;
}

TEST(GeoString, ExamplesReadAndWriteByteForByte) {
  // Digits are base 64, lowest first: in the third case "kB" is 36 + 1 * 64 = 100 and "ID" is 8 +
  // 3 * 64 = 200. Differences of four digits follow the absolute point (100, 200): "IDAA" is +200
  // and "yAAg" is 50 with bit 23 set, so -50, giving (300, 150). Then "AAAA" and "6DAA" add 0 and
  // 250, giving (300, 400). "/////D" has all 32 bits set, which is -1.
  struct Case { std::string text; int type; CVRect bound; std::vector<Part> parts; } cases[] = {
      {".=BAAAAACAAAAA;", 1, {1, 2, 1, 2}, {{{1, 2}}}},
      {".=/////DAAAAAA;", 1, {-1, 0, -1, 0}, {{{-1, 0}}}},
      {".=kBAAAAIDAAAA;|.=sEAAAAQGAAAA;|-=kBAAAAIDAAAAIDAAyAAgAAAA6DAA;", 2, {100, 200, 300, 400},
       {{{100, 200}, {300, 150}, {300, 400}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CComplexPt read;
    ASSERT_EQ(read.FromGeoString(c.text.c_str()), 1);
    EXPECT_EQ(read.GetType(), c.type);
    EXPECT_EQ(read.GetBound(), c.bound);
    EXPECT_EQ(Parts(read), c.parts);

    CComplexPt built = c.type == 1 ? CComplexPt(c.parts[0][0]) : Polyline(c.type, c.bound, c.parts);
    CVString out;
    EXPECT_EQ(built.ToGeoString(&out), static_cast<int>(c.text.size()));
    EXPECT_EQ(Utf8(out), c.text);
  }
}

TEST(GeoString, ReaderCases) {
  // Two zero corners. Rows append the third field, whose first character picks the type: "-" for
  // 2, "*" for 3.
  const std::string bound = ".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA;|";
  // Results are 1 for read, 0 for malformed and -1 when the third field has no closed part. A
  // failing row can still show type 2 and the parts closed before the fault. A difference that
  // opens a part counts on from the last point of the part before: "BAAABAAA" adds (1, 1) to (0,
  // 0).
  struct Case { std::string text; int result; int type; std::vector<Part> parts; } cases[] = {
      {".=BAAAAACAAAA", 0, 0, {}},                      // 13 characters
      {".=BAAAAACAAAAA", 1, 1, {{{1, 2}}}},             // the closing ";" is not needed
      {"xx/////DAAAAAA;", 1, 1, {{{-1, 0}}}},           // leading characters not examined
      {".=BAAAAACAA!AA;", 0, 0, {}},                    // not a digit
      {bound + "-", -1, 2, {}},
      {bound, -1, 0, {}},
      {bound + "-;", 1, 2, {{}}},
      {bound + "-=AAAAAAAAAAAA;BAAABAAA;", 1, 2, {{{0, 0}}, {{1, 1}}}},  // difference continues
      {bound + "*=BAAAAABAAAAA;;", 1, 3, {{{1, 1}}, {}}},
      {bound + "-=BAAAAABAAAAA;BAAABAAA", 1, 2, {{{1, 1}}}},  // points after the last ";" dropped
      {bound + "x=BAAAAABAAAAA;", 0, 0, {}},                  // unknown prefix
      {bound + "-=BAAAAABAAAA;", 0, 2, {}},                   // absolute point cut short
      {bound + "-=BAAAAABAAAAA;BAAABAA", 0, 2, {{{1, 1}}}},   // difference cut short; first part kept
      {bound + "-=BAAAAABAAAAA;BAAAB!AA;", 0, 2, {{{1, 1}}}},
      {".=AAAAAAAAAAAA|.=AAAAAAAAAAAA;|-;", 0, 0, {}},        // first field a character short
      {".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA|-;", 0, 0, {}},
      {".=AAAAAAAAAAAA;|-;", 0, 0, {}},                       // two fields
      {bound + "-;|", 0, 0, {}},                              // four fields
      {"", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CComplexPt g(_VPoint{9, 9});  // cleaned by the read
    EXPECT_EQ(g.FromGeoString(c.text.c_str()), c.result);
    EXPECT_EQ(g.GetType(), c.type);
    EXPECT_EQ(Parts(g), c.parts);
  }
  CComplexPt g;
  EXPECT_EQ(g.FromGeoString(static_cast<const char*>(nullptr)), 0);
  // The bound of a failing read stays.
  EXPECT_EQ(g.FromGeoString(".=BAAAAACAAAAA;|.=DAAAAAEAAAAA;|-=BAAA;"), 0);
  EXPECT_EQ(g.GetBound(), CVRect(1, 2, 3, 4));
}

TEST(GeoString, WriterSwitchesToAbsoluteAtTheSignBit) {
  // A difference has 23 bits for its size, so 0x7FFFFF is the largest step: three "/" fill 18 bits
  // and "f", 31, the other five. The sign bit turns that last digit into 63, "/". A step of
  // 0x800000 does not fit, so the writer falls back to "=" and the whole coordinate, where "g" in
  // the fourth digit is 32 << 18 = 0x800000.
  struct Case { int dx; std::string field; } cases[] = {
      {0x7FFFFF, "-=AAAAAAAAAAAA///fAAAA;"},
      {-0x7FFFFF, "-=AAAAAAAAAAAA////AAAA;"},  // sign bit plus magnitude
      {0x800000, "-=AAAAAAAAAAAA=AAAgAAAAAAAA;"},
      {-0x800000, "-=AAAAAAAAAAAA=AAAg/DAAAAAA;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dx);
    CComplexPt g = Polyline(2, {}, {{{0, 0}, {c.dx, 0}}});
    CVString out;
    ASSERT_GT(g.ToGeoString(&out), 0);
    std::string text = Utf8(out);
    EXPECT_EQ(text.substr(32), c.field);
    CComplexPt back;
    ASSERT_EQ(back.FromGeoString(text.c_str()), 1);
    EXPECT_EQ(Parts(back), Parts(g));
  }
}

TEST(GeoString, WriterErrorsLeaveTheOutput) {
  CVString out("keep");
  // Types 2 and 3 need at least one part (-3), type 1 needs exactly one point in all (-2), and the
  // other types tried give -5. A null output gives -1.
  struct Case { int type; std::vector<Part> parts; int code; } cases[] = {
      {2, {}, -3},
      {3, {}, -3},
      {1, {{{1, 1}, {2, 2}}}, -2},
      {1, {{{1, 1}}, {{2, 2}}}, -2},
      {1, {}, -2},
      {0, {{{1, 1}}}, -5},
      {4, {{{1, 1}}}, -5},
  };
  for (const auto& c : cases) {
    CComplexPt g = Polyline(c.type, {}, c.parts);
    EXPECT_EQ(g.ToGeoString(&out), c.code) << c.type;
    EXPECT_EQ(Utf8(out), "keep");
  }
  EXPECT_EQ(CComplexPt(_VPoint{1, 1}).ToGeoString(nullptr), -1);
}

TEST(GeoString, FromCVString) {
  CComplexPt g;
  EXPECT_EQ(g.FromGeoString(CVString(".=BAAAAACAAAAA;")), 1);
  EXPECT_EQ(Parts(g), (std::vector<Part>{{{1, 2}}}));
  // The empty string fails, and the point read above is gone too: the old content is cleared even
  // when the read fails.
  EXPECT_EQ(g.FromGeoString(CVString()), 0);
  EXPECT_EQ(g.GetPartSize(), 0);
}

// Random geometries with wide coordinates and runs of small steps.
CComplexPt RandomGeometry(std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  // At least one part, because the writer refuses types 2 and 3 without any; a part may have no
  // points.
  std::uniform_int_distribution<int> type(1, 3), parts(1, 4), points(0, 30), pick(0, 3);
  // Steps reach past 0x7FFFFF, so runs mix four-digit differences with points written absolute.
  std::uniform_int_distribution<int32_t> step(-0x900000, 0x900000);
  int t = type(rng);
  if (t == 1) return CComplexPt(_VPoint{any(rng), any(rng)});
  CComplexPt g;
  g.SetType(t);
  g.SetBound({any(rng), any(rng)}, {any(rng), any(rng)});
  int np = parts(rng);
  for (int i = 0; i < np; ++i) {
    Part p;
    int n = points(rng);
    _VPoint cur{any(rng), any(rng)};
    for (int k = 0; k < n; ++k) {
      if (pick(rng) == 0) {
        cur = {any(rng), any(rng)};
      } else {
        // The current point can lie near either end of the 32-bit range, where a plain signed
        // addition could overflow, which is undefined.
        cur = {VAdd32(cur.x, step(rng)), VAdd32(cur.y, step(rng))};
      }
      p.push_back(cur);
    }
    AddPart(g, p);
  }
  return g;
}

TEST(GeoString, RandomGeometriesRoundTrip) {
  std::mt19937 rng(20261213);
  for (int i = 0; i < 500; ++i) {
    CComplexPt g = RandomGeometry(rng);
    CVString text;
    ASSERT_GT(g.ToGeoString(&text), 0);
    CComplexPt back;
    ASSERT_EQ(back.FromGeoString(text), 1) << Utf8(text);
    EXPECT_EQ(back.GetType(), g.GetType());
    EXPECT_EQ(back.GetBound(), g.GetBound());
    EXPECT_EQ(Parts(back), Parts(g));
  }
}

TEST(GeoString, GarbledTextIsRejectedOrReadWithinBounds) {
  // Texts from the map service are outside input: cut and garbled forms of
  // real strings must fail cleanly or read, never touch memory beyond them.
  const std::string good = ".=kBAAAAIDAAAA;|.=sEAAAAQGAAAA;|-=kBAAAAIDAAAAIDAAyAAgAAAA6DAA;";
  const std::string noise = "=;|.-*AZaz09+/!";
  std::mt19937 rng(99);
  // Replacements are marks of the format, digits and "!", which is neither, so damage hits the
  // field structure as well as the values.
  std::uniform_int_distribution<size_t> pos(0, good.size() - 1), ch(0, noise.size() - 1);
  for (int i = 0; i < 3000; ++i) {
    std::string t = good;
    if (i % 3 == 0) t.resize(pos(rng));
    for (int k = i % 4; k > 0; --k) t[pos(rng) % std::max<size_t>(t.size(), 1)] = noise[ch(rng)];
    if (t.empty()) continue;
    CComplexPt g;
    int r = g.FromGeoString(t.c_str());
    EXPECT_TRUE(r == 1 || r == 0 || r == -1) << t;
  }
}

TEST(NumberArray, RandomGeometriesRoundTripTheirFirstPart) {
  std::mt19937 rng(7);
  // Each value fits in 32 bits, but two of them can lie 4,007,501,668 apart, which does not, so
  // offsets between points must survive beyond the int32 range.
  std::uniform_int_distribution<int32_t> coord(-2003750834, 2003750834);  // map units x 100
  std::uniform_int_distribution<int> type(1, 3), points(1, 200);
  for (int i = 0; i < 300; ++i) {
    CComplexPt g;
    int t = type(rng);
    if (t == 1) {
      g = CComplexPt(_VPoint{coord(rng), coord(rng)});
    } else {
      g.SetType(t);
      g.SetBound({coord(rng), coord(rng)}, {coord(rng), coord(rng)});
      Part p;
      for (int k = points(rng); k > 0; --k) p.push_back({coord(rng), coord(rng)});
      AddPart(g, p);
      AddPart(g, {{1, 1}});  // only the first part is written
    }
    CVArray<double> values;
    int n = g.ToDoubleArray(&values);
    // A single point is x and y alone. Otherwise four values for the bound and one for the type
    // come first: 200 points give 405.
    ASSERT_EQ(n, t == 1 ? 2 : 5 + 2 * g.GetPartPtSize(0));
    CComplexPt back;
    ASSERT_EQ(back.FromDoubleArray(&values), 1);
    EXPECT_EQ(back.GetType(), t);
    EXPECT_EQ(back.GetBound(), g.GetBound());
    ASSERT_EQ(back.GetPartSize(), 1);
    EXPECT_EQ(Parts(back)[0], Parts(g)[0]);
  }
}

TEST(NumberArray, ReaderCountsAndWriterCodes) {
  // Two values are a point; otherwise five leading values need at least one whole pair after them,
  // so 5, 6 and 8 values fail. Later pairs are offsets: 0.1, 0.2 then 0.1, 0.1 gives (10, 20) and
  // (20, 30). In doubles 0.29 * 100 is 28.999999999999996, which plain truncation would make 28;
  // the reader must give 29 and still cut 1.239 to 123.
  struct Case { std::vector<double> values; int result; int type; std::vector<Part> parts; } cases[] = {
      {{1.5, -2.25}, 1, 1, {{{150, -225}}}},
      {{0.29, 0.57}, 1, 1, {{{29, 57}}}},  // products just below an integer
      {{1.239, -1.239}, 1, 1, {{{123, -123}}}},  // truncated toward zero
      {{0, 0, 1, 1, 2, 0.1, 0.2, 0.1, 0.1}, 1, 2, {{{10, 20}, {20, 30}}}},
      {{0, 0, 1, 1, 2, 0.1, 0.2}, 1, 2, {{{10, 20}}}},
      {{0, 0, 1, 1, 2}, 0, 0, {}},
      {{0, 0, 1, 1, 2, 3}, 0, 0, {}},
      {{0, 0, 1, 1, 2, 3, 4, 5}, 0, 0, {}},
      {{1}, 0, 0, {}},
      {{}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    CVArray<double> v;
    for (double d : c.values) v.Add(d);
    CComplexPt g(_VPoint{5, 5});
    EXPECT_EQ(g.FromDoubleArray(&v), c.result);
    EXPECT_EQ(g.GetType(), c.type);
    EXPECT_EQ(Parts(g), c.parts);
  }
  CVArray<double> out;
  out.Add(42.0);
  EXPECT_EQ(Polyline(2, {}, {}).ToDoubleArray(&out), -3);
  EXPECT_EQ(Polyline(1, {}, {{{1, 1}, {2, 2}}}).ToDoubleArray(&out), -2);
  EXPECT_EQ(Polyline(0, {}, {{{1, 1}}}).ToDoubleArray(&out), 0);
  EXPECT_EQ(out.GetSize(), 0);
  EXPECT_EQ(CComplexPt(_VPoint{1, 1}).ToDoubleArray(nullptr), -1);
  CComplexPt g;
  EXPECT_EQ(g.FromDoubleArray(nullptr), 0);
}

TEST(ComplexPt, PartsAreDeepCopies) {
  CComplexPt a = Polyline(2, {1, 2, 3, 4}, {{{1, 1}, {2, 2}}, {}});
  CComplexPt b(a);
  CComplexPt c;
  c = a;
  c = c;  // self-assignment keeps the parts
  _VPoint extra{9, 9};
  ASSERT_EQ(b.AddPartPt(0, &extra), 1);
  EXPECT_EQ(a.GetPartPtSize(0), 2);
  EXPECT_EQ(b.GetPartPtSize(0), 3);
  EXPECT_EQ(Parts(c), Parts(a));
  EXPECT_EQ(c.GetBound(), CVRect(1, 2, 3, 4));
  EXPECT_NE(a.GetPart(0), c.GetPart(0));
  EXPECT_EQ(c.GetPartPtSize(1), 0);

  c.Clean();
  EXPECT_EQ(c.GetType(), 0);
  EXPECT_TRUE(c.GetBound().IsRectNull());
  EXPECT_EQ(c.GetPartSize(), 0);
  EXPECT_EQ(c.AddPart(nullptr), 0);
}

TEST(ComplexPt, IndexChecksAndScaledPoints) {
  CComplexPt g;
  EXPECT_EQ(g.GetPartDPt(0, 0).x, 0.0);
  EXPECT_EQ(g.GetPartDPt(0, 0).y, 0.0);
  EXPECT_EQ(g.AddPartDPt(0, 1, 1), 0);
  EXPECT_EQ(g.GetPart(0), nullptr);
  EXPECT_EQ(g.GetPartPtSize(-1), 0);
  AddPart(g, {});
  // Stored values are hundredths cut toward zero: -12.349 becomes -1234. In doubles 1.13 * 100
  // falls just below 113 and must still give 113. Values beyond the int32 range stop at its ends.
  struct Case { double x, y; _VPoint stored; } cases[] = {
      {1.5, -2.5, {150, -250}}, {0.29, 1.13, {29, 113}}, {-0.29, 0.001, {-29, 0}}, {12.349, -12.349, {1234, -1234}},
      {1e12, -1e12, {INT32_MAX, INT32_MIN}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(g.AddPartDPt(0, c.x, c.y), 1);
    int last = g.GetPartPtSize(0) - 1;
    EXPECT_EQ(g.GetPartPt(0, last), c.stored) << c.x;
    EXPECT_DOUBLE_EQ(g.GetPartDPt(0, last).x, c.stored.x / 100.0);
  }
  EXPECT_EQ(g.GetPartPt(0, 99), (_VPoint{0, 0}));
  EXPECT_EQ(g.GetPartPt(1, 0), (_VPoint{0, 0}));
}

TEST(ComplexPt, SubPolyline) {
  CComplexPt g = Polyline(3, {}, {{{5, 5}, {10, 20}, {30, 40}}, {{-1, 7}, {4, -3}, {2, 2}}});
  // Both first and last are included; a reversed range or one that leaves the part gives an empty
  // geometry of type 0. The bound comes from the chosen points: (-1, 7), (4, -3), (2, 2) span -1
  // to 4 and -3 to 7. The result is type 2 though the source is 3.
  struct Case { int part, first, last; std::vector<Part> parts; CVRect bound; } cases[] = {
      {0, 1, 2, {{{10, 20}, {30, 40}}}, {10, 20, 30, 40}},
      {1, 0, 2, {{{-1, 7}, {4, -3}, {2, 2}}}, {-1, -3, 4, 7}},
      {0, 2, 2, {{{30, 40}}}, {30, 40, 30, 40}},
      {0, 2, 1, {}, {}},
      {0, 1, 3, {}, {}},
      {2, 0, 0, {}, {}},
      {0, -1, 1, {}, {}},
  };
  for (const auto& c : cases) {
    CComplexPt sub = g.SubPolyline(c.part, c.first, c.last);
    EXPECT_EQ(Parts(sub), c.parts);
    EXPECT_EQ(sub.GetBound(), c.bound);
    EXPECT_EQ(sub.GetType(), c.parts.empty() ? 0 : 2);
  }
}

TEST(ComplexPt, BundleForm) {
  CVBundle b;
  // The first pair is absolute and later ones are offsets, all times 100: 1, 1 is (100, 100), then
  // 0.5, 0 gives (150, 100) and 0, 0.5 gives (150, 150). The element without points adds no part.
  ASSERT_EQ(b.InitWithString(CVString(
                R"({"type":3,"bound":[1,2,3.5,4],"elements":[{"points":[1,1,0.5,0,0,0.5]},{"x":1},{"points":[2,2,1,0,-1,0]}]})")),
            1);
  CComplexPt g;
  ASSERT_EQ(g.FromBundle(b), 1);
  EXPECT_EQ(g.GetType(), 3);
  EXPECT_EQ(g.GetBound(), CVRect(100, 200, 350, 400));
  // Offsets summed; an open ring is closed, a closed one left as it is.
  EXPECT_EQ(Parts(g), (std::vector<Part>{{{100, 100}, {150, 100}, {150, 150}, {100, 100}},
                                        {{200, 200}, {300, 200}, {200, 200}}}));

  CVBundle missing;
  ASSERT_EQ(missing.InitWithString(CVString(R"({"elements":[{"points":[1,1]}]})")), 1);
  EXPECT_EQ(g.FromBundle(missing), 0);
  ASSERT_EQ(missing.InitWithString(CVString(R"({"type":2})")), 1);
  EXPECT_EQ(g.FromBundle(missing), 0);
}

// Geometry text written by hand from a point list: absolute points as "="
// and six digits per coordinate, differences as four digits with bit 23 for
// the sign, least significant digit first.
std::string Digits(uint32_t v, int n) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // n must not exceed 6, since a shift by 36 is undefined for a 32-bit value. For 100 the digits
  // are 100 & 63 = 36, "k", then 100 >> 6 = 1, "B", then "A" throughout.
  for (int i = 0; i < n; ++i) out += kDigits[(v >> (6 * i)) & 63u];
  return out;
}

TEST(GeoString, LongPartsAndManyPartsReadWhole) {
  // Seeded shapes past the array's 8,192-element mark: one long part, many
  // small parts, and mixes; the points after the last ";" are not read.
  std::mt19937 rng(1216);
  for (int round = 0; round < 12; ++round) {
    // Rounds alternate between one part of at least 20,000 points, at least 9,000 parts of up to
    // two points, and fewer than 30 parts of mixed length.
    const int parts = round % 3 == 0 ? 1 : round % 3 == 1 ? 9000 + static_cast<int>(rng() % 200) : static_cast<int>(rng() % 30);
    std::string field = "-";
    std::vector<Part> expected;
    for (int p = 0; p < parts; ++p) {
      const int points = parts == 1 ? 20000 + static_cast<int>(rng() % 500) : parts > 100 ? static_cast<int>(rng() % 3) : static_cast<int>(rng() % 900);
      Part part;
      _VPoint cur{0, 0};
      for (int k = 0; k < points; ++k) {
        if (k == 0 || rng() % 5 == 0) {
          cur = {static_cast<int32_t>(rng()), static_cast<int32_t>(rng())};
          field += "=" + Digits(static_cast<uint32_t>(cur.x), 6) + Digits(static_cast<uint32_t>(cur.y), 6);
        } else {
          const int32_t dx = static_cast<int32_t>(rng() % 20001) - 10000, dy = static_cast<int32_t>(rng() % 20001) - 10000;
          // Negative steps are sign and magnitude, not two's complement: -50 becomes 0x800000 +
          // 50, "yAAg".
          field += Digits(dx >= 0 ? dx : 0x800000 - dx, 4) + Digits(dy >= 0 ? dy : 0x800000 - dy, 4);
          // Unsigned sums wrap at 32 bits, so a step past the end of the range has a defined
          // result that the reader must match.
          cur = {static_cast<int32_t>(static_cast<uint32_t>(cur.x) + static_cast<uint32_t>(dx)),
                 static_cast<int32_t>(static_cast<uint32_t>(cur.y) + static_cast<uint32_t>(dy))};
        }
        part.push_back(cur);
      }
      field += ";";
      expected.push_back(part);
    }
    // An absolute point and a difference with no closing ";": the read must still succeed.
    if (round % 2 == 1) field += "=" + Digits(1, 6) + Digits(2, 6) + Digits(3, 4) + Digits(4, 4);  // dropped
    SCOPED_TRACE("round " + std::to_string(round));
    CComplexPt g;
    ASSERT_EQ(g.FromGeoString((".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA;|" + field).c_str()), 1);
    EXPECT_EQ(Parts(g), expected);
    CComplexPt copy(g);
    EXPECT_EQ(Parts(copy), expected);
    CComplexPt3D three;
    three.SetFromComplexPt(g);
    EXPECT_EQ(three.GetPartSize(), static_cast<int>(expected.size()));
    // Cut inside the last point: the read fails, the parts before it stay.
    if (!expected.empty() && !expected.back().empty()) {
      CComplexPt cut;
      // Takes away the last digit before the final ";" and all that follows, including the extra
      // points of odd rounds.
      EXPECT_EQ(cut.FromGeoString((".=AAAAAAAAAAAA;|.=AAAAAAAAAAAA;|" + field.substr(0, field.rfind(';') - 1)).c_str()), 0);
      EXPECT_EQ(Parts(cut), std::vector<Part>(expected.begin(), expected.end() - 1));
    }
  }
}

TEST(ComplexPt, BundleFormOfManyElementsAndLongParts) {
  std::mt19937 rng(6);
  for (int round = 0; round < 6; ++round) {
    const int elements = round % 2 == 0 ? 9000 : 3;
    CVArray<CVBundle> list;
    ASSERT_TRUE(list.SetSize(elements));
    std::vector<Part> expected;
    for (int e = 0; e < elements; ++e) {
      const int pairs = elements > 100 ? static_cast<int>(rng() % 3) : 10000 + static_cast<int>(rng() % 100);
      CVArray<double> values;
      ASSERT_TRUE(values.SetSize(pairs * 2));
      Part part;
      // Sums start at zero, so the first pair is the absolute start. They stay whole and below
      // 1,010,000, so times 100 fits an int32.
      int32_t x = 0, y = 0;
      for (int k = 0; k < pairs; ++k) {
        const int dx = static_cast<int>(rng() % 201) - 100, dy = static_cast<int>(rng() % 201) - 100;
        values[2 * k] = dx;
        values[2 * k + 1] = dy;
        x += dx;
        y += dy;
        part.push_back({x * 100, y * 100});
      }
      if (part.size() > 1 && part.front() != part.back()) part.push_back(part.front());  // a ring is closed
      if (pairs > 0) list[e].SetDoubleArray("points", values);
      if (pairs == 0) part.clear();
      if (pairs > 0) expected.push_back(part);
    }
    CVBundle b;
    b.SetInt("type", 3);
    b.SetBundleArray("elements", list);
    CComplexPt g;
    ASSERT_EQ(g.FromBundle(b), 1);
    EXPECT_EQ(Parts(g), expected);
  }
}

TEST(ComplexPt3D, FromTwoDimensions) {
  // Points go from hundredths to whole units, cut toward zero: -150 becomes -1 and 399 becomes 3.
  // The bound is carried over unscaled, and the empty part stays.
  CComplexPt g = Polyline(2, {-150, 250, 399, -399}, {{{-150, 250}, {399, -399}}, {}});
  CComplexPt3D d;
  d.SetFromComplexPt(g);
  EXPECT_EQ(d.GetType(), 2);
  EXPECT_EQ(d.GetBound(), CVRect(-150, 250, 399, -399));
  ASSERT_EQ(d.GetPartSize(), 2);
  ASSERT_EQ(d.GetPartPtSize(0), 2);
  _VPoint3 p0 = d.GetPartPt(0, 0), p1 = d.GetPartPt(0, 1);
  EXPECT_EQ(p0.x, -1);
  EXPECT_EQ(p0.y, 2);
  EXPECT_EQ(p1.x, 3);
  EXPECT_EQ(p1.y, -3);
  EXPECT_EQ(p1.z, 0);
  EXPECT_EQ(d.GetPartPtSize(1), 0);

  CComplexPt3D copy(d);
  ASSERT_EQ(copy.AddPartDPt(1, 0.29, -1.5, 2.0), 1);
  EXPECT_EQ(d.GetPartPtSize(1), 0);
  _VDPoint3 back = copy.GetPartDPt(1, 0);
  EXPECT_DOUBLE_EQ(back.x, 0.29);
  EXPECT_DOUBLE_EQ(back.y, -1.5);
  EXPECT_DOUBLE_EQ(back.z, 2.0);
  EXPECT_EQ(copy.GetPartDPt(5, 0).z, 0.0);

  CComplexPt3D single(_VPoint3{1, 2, 3});
  EXPECT_EQ(single.GetType(), 1);
  EXPECT_EQ(single.GetBound(), CVRect(1, 2, 1, 2));
  EXPECT_EQ(single.GetPartPt(0, 0).z, 3);
}

}  // namespace
