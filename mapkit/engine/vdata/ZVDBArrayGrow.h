// Arrays filled from tile or file bytes a piece at a time.
#pragma once

#include <climits>
#include <cstdint>

#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

// Sets the size to newSize (new elements constructed, for the caller to fill)
// and keeps the array's own grow step. Past the room held, the array takes
// half its size more besides (so a list filled piece by piece is copied a
// bounded number of times in all), but never more than `most` elements past
// newSize: the most the input can still give. 0 when memory runs out; the
// array is then unchanged.
template <class T, class A>
int ZVDBGrowTo(_zenmo_vi::CVArray<T, A>& a, int newSize, int64_t most) {
  const int n = a.GetSize();
  if (newSize <= a.m_iMaxSize || n == 0) return a.SetSize(newSize);
  int64_t room = n / 2 < 4 ? 4 : n / 2;
  if (room > most) room = most;
  if (room < 0) room = 0;
  if (room > static_cast<int64_t>(INT_MAX) - newSize) room = INT_MAX - newSize;
  const int keep = a.m_iGrowBy;
  // A step of 1 grows to exactly the size asked; shrinking back keeps the room.
  if (!a.SetSize(newSize + static_cast<int>(room), 1)) {
    a.m_iGrowBy = keep;
    return 0;
  }
  return a.SetSize(newSize, keep);
}

// Appends a copy of one element with ZVDBGrowTo's growth; 0 when memory runs
// out (nothing appended).
template <class T, class A>
int ZVDBAddGrowing(_zenmo_vi::CVArray<T, A>& a, T element, int64_t most) {
  const int n = a.GetSize();
  if (n == INT_MAX || !ZVDBGrowTo(a, n + 1, most)) return 0;
  a[n] = element;
  return 1;
}

}  // namespace _zenmo_framework
