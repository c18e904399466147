// Iterative quicksort over raw arrays (not stable), and the comparisons the
// data engines and the entity reader sort with.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

// compare(a, b, context): negative, 0 or positive.
class CZVMTQSorter {
 public:
  using Compare = int (*)(const void* a, const void* b, void* context);
  virtual ~CZVMTQSorter() = default;
  static void QSort(void* base, unsigned count, unsigned width, void* context, Compare compare);
};

class CZVBTQSorter {
 public:
  using Compare = int (*)(const void* a, const void* b);
  virtual ~CZVBTQSorter() = default;
  static void QSort(void* base, unsigned count, unsigned width, Compare compare);
};

// Two CZVDBID by the Manhattan distance of their bound's centre from point
// (a _VPoint): -1 when a is nearer, 1 when b is, 0 when equal or missing.
int CompareTileDistance(const void* a, const void* b, void* point);

// Over arrays of label pointers, larger first: point labels by their 16-bit
// m_nPriority, joined road labels by their 32-bit m_nLabelValue. 0 when a
// slot or an object is missing.
template <class Label>
int ComparePointLabelRank(const void* a, const void* b) {
  if (!a || !b) return 0;
  const Label* la = *static_cast<Label* const*>(a);
  const Label* lb = *static_cast<Label* const*>(b);
  if (!la || !lb) return 0;
  const uint16_t ra = static_cast<uint16_t>(la->m_nPriority), rb = static_cast<uint16_t>(lb->m_nPriority);
  return ra > rb ? -1 : (ra < rb ? 1 : 0);
}

template <class Label>
int CompareArcLabelValue(const void* a, const void* b) {
  if (!a || !b) return 0;
  const Label* la = *static_cast<Label* const*>(a);
  const Label* lb = *static_cast<Label* const*>(b);
  if (!la || !lb) return 0;
  const int32_t va = static_cast<int32_t>(la->m_nLabelValue), vb = static_cast<int32_t>(lb->m_nLabelValue);
  return va > vb ? -1 : (va < vb ? 1 : 0);
}

}  // namespace _zenmo_framework
