/*
 * Converts geometries between the stored list of parts and three outside forms: a compact text, a
 * flat array of doubles and a keyed bundle. Every reader starts with Clean, then sets type and
 * bound, then adds parts, so a read that fails late can leave a partly filled geometry. The text
 * routines rest on small digit helpers, whose reading and writing halves must agree on widths and
 * on the sign rule. Doubles pass through VScaleToStored on the way in and are divided by 100 on
 * the way out.
 */
#include "mapkit/vi/com/util/spatial/ComplexPt.h"

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace _zenmo_vi {

namespace {

// The reader advances by this much from each "=", and WriteGeoField sizes its buffer on the rule
// that no point takes more.
const int kAbsLen = 13;   // "=" and 6 + 6 digits
const int kDiffLen = 8;   // 4 + 4 digits
// Also the first magnitude a difference cannot carry: from 8388608 up, WriteGeoField falls back to
// an absolute point.
const int64_t kSignBit = 0x800000;

// Six digits, least significant first, into 32 bits taken as signed.
bool ReadAbsCoord(const char* s, int32_t* v) {
  // Six digits hold 36 bits, so the sum needs more than 32; the cast at the end drops the top
  // four. A character that is no digit fails the read before *v is written.
  uint64_t sum = 0;
  for (int i = 0; i < 6; ++i) {
    int d = Base64DigitValue(s[i]);
    if (d < 0) return false;
    sum += static_cast<uint64_t>(d) << (6 * i);
  }
  *v = static_cast<int32_t>(static_cast<uint32_t>(sum));
  return true;
}

// s points just past the "=". x is stored before y is read, so the callers use p only after both
// have succeeded.
bool ReadAbsPoint(const char* s, _VPoint* p) { return ReadAbsCoord(s, &p->x) && ReadAbsCoord(s + 6, &p->y); }

// Four digits; bit 23 is the sign.
bool ReadDiff(const char* s, int32_t* v) {
  // Sign and magnitude, not two's complement: -5 travels as 0x800005 and comes back as 0x800000 -
  // 0x800005.
  int64_t sum = 0;
  for (int i = 0; i < 4; ++i) {
    int d = Base64DigitValue(s[i]);
    if (d < 0) return false;
    sum += static_cast<int64_t>(d) << (6 * i);
  }
  *v = static_cast<int32_t>(sum <= kSignBit ? sum : kSignBit - sum);
  return true;
}

// The unsigned copy keeps the shifts well defined for negative values. The sixth digit carries
// just bits 30 and 31. No terminator is written; the caller goes on at the returned end.
char* WriteAbsCoord(char* out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 6; ++i) *out++ = kBase64Digits[(u >> (6 * i)) & 63u];
  return out;
}

char* WriteAbsPoint(char* out, const _VPoint& p) {
  *out++ = '=';
  out = WriteAbsCoord(out, p.x);
  return WriteAbsCoord(out, p.y);
}

// The magnitude of d must be below kSignBit, which WriteGeoField tests first; a larger one would
// run into the sign bit.
char* WriteDiff(char* out, int64_t d) {
  uint32_t u = static_cast<uint32_t>(d >= 0 ? d : kSignBit - d);
  for (int i = 0; i < 4; ++i) *out++ = kBase64Digits[(u >> (6 * i)) & 63u];
  return out;
}

// Must stay the inverse of TypeOfPrefix. The 0 for other types matches no first character of a
// non-empty field, so ReadGeoField rejects them.
char TypePrefix(int type) {
  switch (type) {
    case 1: return '.';
    case 2: return '-';
    case 3: return '*';
    default: return 0;
  }
}

int TypeOfPrefix(char c) {
  switch (c) {
    case '.': return 1;
    case '-': return 2;
    case '*': return 3;
    default: return 0;
  }
}

// Drops the fraction toward zero: 12345 gives 123 and -150 gives -1.
int32_t Div100(int32_t v) { return v / 100; }

}  // namespace

int32_t VScaleToStored(double value) {
  double v = value * 100.0;
  if (std::isnan(v)) return 0;
  // The limits are tested before any cast, because converting a double outside the 32-bit range is
  // undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  double r = std::nearbyint(v);
  // 123.9 lies 0.1 from its nearest integer, so it is truncated to 123 and not rounded to 124.
  if (std::fabs(v - r) <= 1e-4) return static_cast<int32_t>(r);
  return static_cast<int32_t>(std::trunc(v));
}

CComplexPt::CComplexPt(const _VPoint& p) {
  m_nType = 1;
  m_rcBound.SetRect(p.x, p.y, p.x, p.y);
  PartArray part;
  part.Add(p);
  AddPart(&part);
}

int CComplexPt::AddPartDPt(int part, double x, double y) {
  _VPoint p{VScaleToStored(x), VScaleToStored(y)};
  return AddPartPt(part, &p);
}

_VDPoint CComplexPt::GetPartDPt(int part, int index) const {
  PartArray* p = GetPart(part);
  if (!p || index < 0 || index >= p->GetSize()) return {0.0, 0.0};
  return {(*p)[index].x / 100.0, (*p)[index].y / 100.0};
}

int CComplexPt::ReadGeoField(const char* field) {
  size_t len = std::strlen(field);
  if (len < 2) return -1;
  // FromGeoString takes the type from this same first character, so what is turned away here is a
  // prefix that TypeOfPrefix does not know.
  if (m_nType == 0 || field[0] != TypePrefix(m_nType)) return 0;
  // Each list grows by what the text can hold, counted first (one Add at a
  // time would copy a long part or a list of many parts over and over).
  int parts = 0;
  for (size_t k = 1; k < len; ++k) parts += field[k] == ';' ? 1 : 0;
  const int step = BeginBulkParts(parts);
  const int result = ReadGeoParts(field, len);
  // The old step is put back after a failed read too, so later single adds grow the list as
  // before.
  EndBulkParts(step);
  return result;
}

int CComplexPt::ReadGeoParts(const char* field, size_t len) {
  // The points up to the next ";" from i, stepping as the reader does.
  auto pointsFrom = [field, len](size_t i) {
    int n = 0;
    while (i < len && field[i] != ';') {
      // A cut-off last code can carry i past len, which simply ends the loop. The count is a
      // growth hint; the checks that protect the reads are in the main loop.
      i += field[i] == '=' ? kAbsLen : kDiffLen;
      ++n;
    }
    return n;
  };
  PartArray points;
  points.SetSize(0, pointsFrom(1));
  // The running point. It is not reset at ";", so a difference that opens a later part counts from
  // the last point before it, and one that opens the field counts from (0, 0).
  _VPoint cur{0, 0};
  size_t i = 1;
  while (i < len) {
    char c = field[i];
    if (c == ';') {
      if (!AddPart(&points)) return 0;
      points.SetSize(0, pointsFrom(i + 1));
      ++i;
    } else if (c == '=') {
      // Every step is checked against the characters left, so i never passes len and the unsigned
      // len - i cannot wrap.
      if (len - i < static_cast<size_t>(kAbsLen) || !ReadAbsPoint(field + i + 1, &cur)) return 0;
      points.Add(cur);
      i += kAbsLen;
    } else {
      int32_t dx, dy;
      if (len - i < static_cast<size_t>(kDiffLen) || !ReadDiff(field + i, &dx) || !ReadDiff(field + i + 4, &dy)) {
        return 0;
      }
      // After an absolute (1000, 2000), the difference (5, -3) gives (1005, 1997), which is the
      // base for the next one.
      cur.x = VAdd32(cur.x, dx);
      cur.y = VAdd32(cur.y, dy);
      points.Add(cur);
      i += kDiffLen;
    }
  }
  return 1;  // points after the last ";" are dropped
}

int CComplexPt::FromGeoString(const char* text) {
  Clean();
  if (!text) return 0;
  const char* bars[3];
  int nbars = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '|') {
      // Failing on a third bar keeps the index inside bars; a single bar is refused further down.
      if (nbars == 2) return 0;
      bars[nbars++] = p;
    }
  }
  if (nbars == 0) {
    // A lone point: the two leading characters are not examined.
    _VPoint p;
    // 14 is the two leading characters and twelve digits; anything after them is ignored.
    if (std::strlen(text) < 14 || !ReadAbsPoint(text + 2, &p)) return 0;
    m_nType = 1;
    m_rcBound.SetRect(p.x, p.y, p.x, p.y);
    PartArray part;
    part.Add(p);
    return AddPart(&part);
  }
  if (nbars != 2) return 0;
  // Both corner fields are 15 characters, each closed by its "|".
  if (bars[0] - text != 15 || bars[1] - bars[0] != 16) return 0;
  _VPoint first, second;
  // The + 2 skips the two characters ahead of the digits; the + 1 steps over the first bar.
  if (!ReadAbsPoint(text + 2, &first) || !ReadAbsPoint(bars[0] + 1 + 2, &second)) return 0;
  SetBound(first, second);
  const char* field = bars[1] + 1;
  m_nType = TypeOfPrefix(field[0]);
  return ReadGeoField(field);
}

int CComplexPt::FromGeoString(const CVString& text) {
  Clean();
  if (text.IsEmpty()) return 0;
  // The first call has no buffer and yields the byte count; the second fills a block of that size,
  // with one byte more for the terminator.
  int n = CVCMMap::WideCharToMultiByte(VCP_ACP, text.GetString(), text.GetLength(), nullptr, 0);
  if (n <= 0) return 0;
  char* bytes = static_cast<char*>(CVMem::Allocate(n + 1, __FILE__, __LINE__));
  if (!bytes) return 0;
  n = CVCMMap::WideCharToMultiByte(VCP_ACP, text.GetString(), text.GetLength(), bytes, n);
  bytes[n > 0 ? n : 0] = 0;
  int result = n > 0 ? FromGeoString(bytes) : 0;
  CVMem::Deallocate(bytes);
  return result;
}

int CComplexPt::ToGeoString(CVString* out) const {
  if (!out) return -1;
  if (m_nType < 1 || m_nType > 3) return -5;
  if (m_nType == 1) {
    if (GetPartSize() != 1 || GetPartPtSize(0) != 1) return -2;
    // Filled exactly: ".", 13 characters of point, ";" and the terminator make 16.
    char text[16];
    char* end = WriteAbsPoint(text + 1, (*GetPart(0))[0]);
    text[0] = '.';
    end[0] = ';';
    end[1] = 0;
    *out = text;
    return out->GetLength();
  }
  if (GetPartSize() == 0) return -3;
  char* field = nullptr;
  int len = WriteGeoField(&field);
  if (len < 0) return -4;
  // Two corner fields of 16 characters each before the geometry field.
  char* text = static_cast<char*>(CVMem::Allocate(len + 33, __FILE__, __LINE__));
  // The field block belongs to this method once WriteGeoField succeeds, so both ways out from here
  // must free it.
  if (!text) {
    CVMem::Deallocate(field);
    return -4;
  }
  char* p = text;
  *p++ = '.';
  p = WriteAbsPoint(p, {m_rcBound.left, m_rcBound.top});
  *p++ = ';';
  *p++ = '|';
  *p++ = '.';
  p = WriteAbsPoint(p, {m_rcBound.right, m_rcBound.bottom});
  *p++ = ';';
  *p++ = '|';
  // The + 1 takes the field's terminator along; the 33 in the allocation is 32 characters of
  // corners and that byte.
  std::memcpy(p, field, static_cast<size_t>(len) + 1);
  CVMem::Deallocate(field);
  *out = text;
  CVMem::Deallocate(text);
  return out->GetLength();
}

int CComplexPt::FromBundle(const CVBundle& bundle) {
  Clean();
  const CVString kType("type"), kBound("bound"), kElements("elements"), kPoints("points");
  // Both required keys are tested before the type is set, so a bundle lacking either leaves the
  // geometry empty. The bound is optional.
  if (bundle.GetType(kType) != CVBundleValue::kNumber) return 0;
  const CVArray<CVBundle>* elements = bundle.GetBundleArray(kElements);
  if (!elements) return 0;
  m_nType = bundle.GetInt(kType);
  const CVArray<double>* bound = bundle.GetDoubleArray(kBound);
  if (bound && bound->GetSize() >= 4) {
    const double* b = bound->GetData();
    m_rcBound.SetRect(VScaleToStored(b[0]), VScaleToStored(b[1]), VScaleToStored(b[2]), VScaleToStored(b[3]));
  }
  const int step = BeginBulkParts(elements->GetSize());
  for (int i = 0; i < elements->GetSize(); ++i) {
    const CVArray<double>* values = (*elements)[i].GetDoubleArray(kPoints);
    if (!values) continue;
    PartArray part;
    // Room for every pair and the point that closes a ring.
    part.SetSize(0, values->GetSize() / 2 + 1);
    double x = 0.0, y = 0.0;
    // Offsets are summed as doubles and each sum is scaled, so truncation does not build up: three
    // steps of 0.004 reach 0.012 and store 1, while scaling each step alone would give 0 every
    // time. An odd last number is ignored.
    for (int k = 0; k + 1 < values->GetSize(); k += 2) {
      x += (*values)[k];
      y += (*values)[k + 1];
      part.Add({VScaleToStored(x), VScaleToStored(y)});
    }
    // A ring is stored closed, its first point repeated at the end.
    if (m_nType == 3 && part.GetSize() > 1 && part[0] != part[part.GetSize() - 1]) part.Add(part[0]);
    if (!AddPart(&part)) {
      EndBulkParts(step);
      return 0;
    }
  }
  EndBulkParts(step);
  return 1;
}

// On success the caller owns *text and frees it with CVMem::Deallocate; on a negative code *text
// is left unset.
int CComplexPt::WriteGeoField(char** text) const {
  // Upper bound: every point in the absolute code, one ";" per part.
  int64_t cap = 2;
  // The initial 2 covers the prefix and the terminator, so one part of two points reserves 2 + 26
  // + 1 = 29 bytes. The sum is 64-bit so that the size test below sees the true value.
  for (int i = 0; i < GetPartSize(); ++i) cap += static_cast<int64_t>(GetPartPtSize(i)) * kAbsLen + 1;
  if (cap > 0x7fffffff) return -4;
  char* buf = static_cast<char*>(CVMem::Allocate(static_cast<int>(cap), __FILE__, __LINE__));
  if (!buf) return -4;
  char* out = buf;
  *out++ = TypePrefix(m_nType);
  for (int i = 0; i < GetPartSize(); ++i) {
    const PartArray* part = GetPart(i);
    for (int j = 0; j < part->GetSize(); ++j) {
      const _VPoint& p = (*part)[j];
      // The first point of a part is written in full, because the reader would otherwise count it
      // from the previous part's last point.
      if (j > 0) {
        const _VPoint& prev = (*part)[j - 1];
        int64_t dx = static_cast<int64_t>(p.x) - prev.x;
        int64_t dy = static_cast<int64_t>(p.y) - prev.y;
        // Both offsets must fit, since a point is written either as two differences or in full.
        // They are 64-bit because two 32-bit coordinates can lie further apart than 32 bits hold.
        if (std::llabs(dx) < kSignBit && std::llabs(dy) < kSignBit) {
          out = WriteDiff(out, dx);
          out = WriteDiff(out, dy);
          continue;
        }
      }
      out = WriteAbsPoint(out, p);
    }
    *out++ = ';';
  }
  *out = 0;
  *text = buf;
  return static_cast<int>(out - buf);
}

int CComplexPt::FromDoubleArray(const CVArray<double>* values) {
  Clean();
  if (!values) return 0;
  int n = values->GetSize();
  const double* v = values->GetData();
  if (n == 2) {
    _VPoint p{VScaleToStored(v[0]), VScaleToStored(v[1])};
    m_nType = 1;
    m_rcBound.SetRect(p.x, p.y, p.x, p.y);
    PartArray part;
    part.Add(p);
    return AddPart(&part);
  }
  // Five leading numbers and then pairs make the count odd: nine values give two points.
  if (n <= 5 || n % 2 == 0) return 0;
  m_rcBound.SetRect(VScaleToStored(v[0]), VScaleToStored(v[1]), VScaleToStored(v[2]), VScaleToStored(v[3]));
  // The range test guards the cast; not-a-number fails it and gives type 0.
  m_nType = (v[4] > -2147483648.0 && v[4] < 2147483648.0) ? static_cast<int>(v[4]) : 0;
  PartArray part;
  if (!part.SetSize((n - 5) / 2)) return 0;
  double x = 0.0, y = 0.0;
  for (int i = 5, k = 0; i < n; i += 2, ++k) {
    x += v[i];
    y += v[i + 1];
    part[k] = {VScaleToStored(x), VScaleToStored(y)};
  }
  return AddPart(&part);
}

int CComplexPt::ToDoubleArray(CVArray<double>* out) const {
  if (!out) return -1;
  out->RemoveAll();
  if (m_nType == 1) {
    if (GetPartSize() != 1 || GetPartPtSize(0) != 1) return -2;
    const _VPoint& p = (*GetPart(0))[0];
    double vals[2] = {p.x / 100.0, p.y / 100.0};
    out->Append(vals, 2);
    return out->GetSize();
  }
  if (m_nType != 2 && m_nType != 3) return 0;
  if (GetPartSize() == 0) return -3;
  const PartArray* part = GetPart(0);
  if (!out->SetSize(5 + 2 * part->GetSize())) return 0;
  double* v = out->GetData();
  v[0] = m_rcBound.left / 100.0;
  v[1] = m_rcBound.top / 100.0;
  v[2] = m_rcBound.right / 100.0;
  v[3] = m_rcBound.bottom / 100.0;
  v[4] = m_nType;
  for (int j = 0; j < part->GetSize(); ++j) {
    const _VPoint& p = (*part)[j];
    if (j == 0) {
      v[5] = p.x / 100.0;
      v[6] = p.y / 100.0;
    } else {
      const _VPoint& prev = (*part)[j - 1];
      // FromDoubleArray adds these offsets up again; the small rounding errors in its sums are
      // absorbed by the 1e-4 tolerance of VScaleToStored.
      v[5 + 2 * j] = (static_cast<int64_t>(p.x) - prev.x) / 100.0;
      v[6 + 2 * j] = (static_cast<int64_t>(p.y) - prev.y) / 100.0;
    }
  }
  return out->GetSize();
}

CComplexPt CComplexPt::SubPolyline(int part, int first, int last) const {
  CComplexPt sub;
  const PartArray* p = GetPart(part);
  if (!p || first < 0 || first > last || last >= p->GetSize()) return sub;
  PartArray points;
  points.Append(p->GetData() + first, last - first + 1);
  // The type is set after this test, so a caller can tell a failure by type 0.
  if (points.GetSize() != last - first + 1 || !sub.AddPart(&points)) return sub;
  sub.m_nType = 2;
  // Starts at the first point and widens, so left and top end up with the smallest x and y.
  CVRect b(points[0].x, points[0].y, points[0].x, points[0].y);
  for (int i = 1; i < points.GetSize(); ++i) {
    if (points[i].x < b.left) b.left = points[i].x;
    if (points[i].x > b.right) b.right = points[i].x;
    if (points[i].y < b.top) b.top = points[i].y;
    if (points[i].y > b.bottom) b.bottom = points[i].y;
  }
  sub.m_rcBound = b;
  return sub;
}

// z takes no part in the bound, which is flat.
CComplexPt3D::CComplexPt3D(const _VPoint3& p) {
  m_nType = 1;
  m_rcBound.SetRect(p.x, p.y, p.x, p.y);
  PartArray part;
  part.Add(p);
  AddPart(&part);
}

int CComplexPt3D::AddPartDPt(int part, double x, double y, double z) {
  _VPoint3 p{VScaleToStored(x), VScaleToStored(y), VScaleToStored(z)};
  return AddPartPt(part, &p);
}

_VDPoint3 CComplexPt3D::GetPartDPt(int part, int index) const {
  PartArray* p = GetPart(part);
  if (!p || index < 0 || index >= p->GetSize()) return {0.0, 0.0, 0.0};
  const _VPoint3& q = (*p)[index];
  return {q.x / 100.0, q.y / 100.0, q.z / 100.0};
}

void CComplexPt3D::SetFromComplexPt(const CComplexPt& src) {
  Clean();
  m_nType = src.m_nType;
  // The bound keeps the source's scale while the points below are divided by 100, so the two
  // cannot be compared directly.
  m_rcBound = src.m_rcBound;
  const int step = BeginBulkParts(src.GetPartSize());
  for (int i = 0; i < src.GetPartSize(); ++i) {
    const CComplexPt::PartArray* part = src.GetPart(i);
    PartArray points;
    // A part whose memory cannot be had is passed over, and the parts after it then move up one
    // index.
    if (part->GetSize() > 0 && !points.SetSize(part->GetSize())) continue;
    for (int j = 0; j < part->GetSize(); ++j) {
      points[j] = {Div100((*part)[j].x), Div100((*part)[j].y), 0};
    }
    AddPart(&points);
  }
  EndBulkParts(step);
}

}  // namespace _zenmo_vi
