// One geometry of the map kit: a point, polyline or polygon of one or more
// parts, with a bound and a type code, and its compact text and number-array
// forms. Coordinates are stored as 100 times the caller's value; the
// operations named with a D scale, the others pass the stored integers.
// No lock: the owner serialises access.
#pragma once

#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_vi {

class CVString;
class CVBundle;

// Shared body of the 2-D and 3-D geometries; PT is the point record.
template <class PT>
class CComplexParts {
 public:
  using PartArray = CVArray<PT, PT>;

  CComplexParts() = default;
  CComplexParts(const CComplexParts& o) { CopyFrom(o); }
  CComplexParts& operator=(const CComplexParts& o) {
    if (this != &o) {
      Clean();
      CopyFrom(o);
    }
    return *this;
  }
  virtual ~CComplexParts() { FreeParts(); }

  // Frees every part; type and bound become 0.
  void Clean() {
    FreeParts();
    m_nType = 0;
    m_rcBound.SetRectEmpty();
  }

  // Appends a deep copy of the points as a new last part; 0 for null or when
  // memory runs out.
  int AddPart(const PartArray* points) {
    if (!points) return 0;
    PartArray* part = VNew<PartArray>(1, __FILE__, __LINE__);
    if (!part) return 0;
    if (!part->Copy(*points)) {
      VDelete(part);
      return 0;
    }
    int before = m_arrPart.GetSize();
    m_arrPart.Add(part);
    if (m_arrPart.GetSize() != before + 1) {
      VDelete(part);
      return 0;
    }
    return 1;
  }

  // Before adding about count parts one by one: the part list grows by that
  // many at a time (past 8,192 parts it would grow by 1,024, copying the
  // list each time). Gives the step to hand back to EndBulkParts.
  int BeginBulkParts(int count) {
    const int step = m_arrPart.m_iGrowBy;
    if (count > 0) m_arrPart.SetSize(m_arrPart.GetSize(), count);
    return step;
  }
  void EndBulkParts(int step) { m_arrPart.SetSize(m_arrPart.GetSize(), step); }

  int AddPartPt(int part, const PT* pt) {
    PartArray* p = GetPart(part);
    if (!p || !pt) return 0;
    int before = p->GetSize();
    p->Add(*pt);
    return p->GetSize() == before + 1 ? 1 : 0;
  }

  PartArray* GetPart(int part) const {
    if (part < 0 || part >= m_arrPart.GetSize()) return nullptr;
    return m_arrPart[part];
  }
  int GetPartSize() const { return m_arrPart.GetSize(); }
  int GetPartPtSize(int part) const {
    PartArray* p = GetPart(part);
    return p ? p->GetSize() : 0;
  }
  PT GetPartPt(int part, int index) const {
    PartArray* p = GetPart(part);
    if (!p || index < 0 || index >= p->GetSize()) return PT{};
    return (*p)[index];
  }

  int GetType() const { return m_nType; }
  void SetType(int type) { m_nType = type; }
  // First corner in left/top, second in right/bottom.
  void GetBound(_VPoint& first, _VPoint& second) const {
    first = {m_rcBound.left, m_rcBound.top};
    second = {m_rcBound.right, m_rcBound.bottom};
  }
  const CVRect& GetBound() const { return m_rcBound; }
  void SetBound(const _VPoint& first, const _VPoint& second) {
    m_rcBound.SetRect(first.x, first.y, second.x, second.y);
  }

  int m_nType = 0;
  CVRect m_rcBound;
  CVArray<PartArray*, PartArray*> m_arrPart;

 protected:
  void CopyFrom(const CComplexParts& o) {
    m_nType = o.m_nType;
    m_rcBound = o.m_rcBound;
    const int step = BeginBulkParts(o.m_arrPart.GetSize());
    for (int i = 0; i < o.m_arrPart.GetSize(); ++i) AddPart(o.m_arrPart[i]);
    EndBulkParts(step);
  }

 private:
  void FreeParts() {
    for (int i = 0; i < m_arrPart.GetSize(); ++i) VDelete(m_arrPart[i]);
    m_arrPart.RemoveAll();
  }
};

// Stored integer for a value in the caller's units: value x 100, truncated
// toward zero, except that a product within 1e-4 of an integer is taken as
// that integer (0.29 x 100 is 28.999999999999996 in doubles). Saturates at
// the 32-bit limits; not-a-number gives 0.
int32_t VScaleToStored(double value);

class CComplexPt : public CComplexParts<_VPoint> {
 public:
  CComplexPt() = default;
  explicit CComplexPt(const _VPoint& p);
  CComplexPt(const CComplexPt& o) = default;
  CComplexPt& operator=(const CComplexPt& o) = default;
  ~CComplexPt() override = default;

  // Appends (x x 100, y x 100).
  int AddPartDPt(int part, double x, double y);
  // The stored point / 100; (0, 0) out of range.
  _VDPoint GetPartDPt(int part, int index) const;

  // 1 on success, 0 on a format error, -1 for a geometry field of fewer than
  // 2 characters. What was read before a failure stays. A lone point text
  // sets the bound to the point, as the point constructor does.
  int FromGeoString(const char* text);
  int FromGeoString(const CVString& text);
  // The text's length, or -1 null output, -5 bad type, -2 a point geometry
  // that is not one part of one point, -3 no parts, -4 out of memory.
  int ToGeoString(CVString* out) const;

  // Two values: a point; else an odd count above 5: bound, type, first point
  // and offsets (first part only on writing).
  int FromDoubleArray(const CVArray<double>* values);
  int ToDoubleArray(CVArray<double>* out) const;

  // Keys "bound" (four numbers), "type" and "elements" (bundles whose
  // "points" hold a first absolute pair and then offsets). Each element with
  // points becomes one part; a polygon ring is closed when it is not.
  int FromBundle(const CVBundle& bundle);

  // Polyline of the points first..last of one part, bound around them.
  CComplexPt SubPolyline(int part, int first, int last) const;

 private:
  // The geometry field written into a CVMem block; its length, or a code.
  int WriteGeoField(char** text) const;
  int ReadGeoField(const char* field);
  int ReadGeoParts(const char* field, size_t len);
};

class CComplexPt3D : public CComplexParts<_VPoint3> {
 public:
  CComplexPt3D() = default;
  explicit CComplexPt3D(const _VPoint3& p);
  CComplexPt3D(const CComplexPt3D& o) = default;
  CComplexPt3D& operator=(const CComplexPt3D& o) = default;
  ~CComplexPt3D() override = default;

  int AddPartDPt(int part, double x, double y, double z);
  // The stored point / 100; zeros out of range.
  _VDPoint3 GetPartDPt(int part, int index) const;
  // Every point of the 2-D geometry as (x / 100, y / 100, 0), integer
  // division; type and bound copied unchanged.
  void SetFromComplexPt(const CComplexPt& src);
};

}  // namespace _zenmo_vi
