/*
 * Copies and compares map status records. Plain fields are copied without a lock, while the text
 * leaves the source through ReadText under the source's lock and enters the target under the
 * target's own. Each object has its own mutex, which a copy does not take over.
 */
#include "mapkit/engine/control/MapStatus.h"

#include <cmath>

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::CVString;

namespace {

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-7; }

bool SamePoint(const _zenmo_vi::CVPoint& a, const _zenmo_vi::CVPoint& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

CMapStatus::CMapStatus() { mutexExtra.Create(nullptr, 1); }

CMapStatus::CMapStatus(const CMapStatus& other) {
  // The assignment below locks this object's own mutex, so the mutex has to be created first.
  mutexExtra.Create(nullptr, 1);
  *this = other;
}

CVString CMapStatus::ReadText() const {
  CVMutexGuard g(mutexExtra);
  // The return value is built before g is destroyed, so the text is copied while the lock is still
  // held.
  return strExtra;
}

void CMapStatus::CopyPlain(const CMapStatus& o) {
  centerXoffset = o.centerXoffset;
  centerYoffset = o.centerYoffset;
  iExtra = o.iExtra;
  fLevel = o.fLevel;
  fRotation = o.fRotation;
  fOverlooking = o.fOverlooking;
  ptCenter = o.ptCenter;
  llExtra = o.llExtra;
  mapRound = o.mapRound;
  winRound = o.winRound;
  iExtra2 = o.iExtra2;
}

CMapStatus& CMapStatus::operator=(const CMapStatus& other) {
  if (this == &other) return *this;
  CopyPlain(other);
  // Never both locks at once: two threads copying in opposite directions
  // would otherwise wait for each other.
  CVString text = other.ReadText();
  {
    CVMutexGuard g(mutexExtra);
    strExtra = text;
  }
  fExtra = other.fExtra;
  iExtraA = other.iExtraA;
  iExtraB = other.iExtraB;
  iExtraC = other.iExtraC;
  iExtraD = other.iExtraD;
  iExtraE = other.iExtraE;
  return *this;
}

bool CMapStatus::operator==(const CMapStatus& o) const {
  if (!Near(ptCenter.x, o.ptCenter.x) || !Near(ptCenter.y, o.ptCenter.y)) return false;
  if (fLevel != o.fLevel || fOverlooking != o.fOverlooking || fRotation != o.fRotation) return false;
  if (!(winRound == o.winRound)) return false;
  if (iExtra != o.iExtra) return false;
  if (!SamePoint(mapRound.lb, o.mapRound.lb) || !SamePoint(mapRound.lt, o.mapRound.lt) ||
      !SamePoint(mapRound.rt, o.mapRound.rt) || !SamePoint(mapRound.rb, o.mapRound.rb))
    return false;
  if (!Near(centerXoffset, o.centerXoffset) || !Near(centerYoffset, o.centerYoffset)) return false;
  // This costs two locks, taken one after the other and not together; an object compared with
  // itself skips both.
  if (this != &o && ReadText() != o.ReadText()) return false;
  return fExtra == o.fExtra && iExtraA == o.iExtraA && iExtraB == o.iExtraB;
}

}  // namespace _zenmo_framework
