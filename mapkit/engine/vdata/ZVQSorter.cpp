/*
 * Sorts arrays of fixed-width elements in place, with a quick sort that keeps its own stack and
 * finishes short runs by selection. Both QSort front ends share it; one of them also hands a
 * context pointer to each comparison. CompareTileDistance fits that form and orders tiles by their
 * distance from a point. Equal elements may change their order.
 */
#include "mapkit/engine/vdata/ZVQSorter.h"

#include <cstddef>

namespace _zenmo_framework {

namespace {

// Elements move as raw bytes and no constructor runs, so their type must allow that.
void SwapBytes(char* a, char* b, size_t width) {
  if (a == b) return;
  for (size_t i = 0; i < width; ++i) {
    const char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

template <class Cmp>
void QSortImpl(void* base, unsigned count, unsigned width, Cmp cmp) {
  if (count < 2 || width == 0 || !base) return;
  // The larger part is pushed, so the depth stays below log2(count).
  constexpr int kStack = 64;
  char* loStack[kStack];
  char* hiStack[kStack];
  int sp = 0;
  const size_t w = width;
  char* lo = static_cast<char*>(base);
  // hi is the last element itself, not one past it.
  char* hi = lo + static_cast<size_t>(count - 1) * w;

  for (;;) {
    const size_t size = static_cast<size_t>(hi - lo) / w + 1;
    if (size <= 8) {
      // Selection from the top; among equal largest the first stays.
      while (hi > lo) {
        char* max = lo;
        for (char* p = lo + w; p <= hi; p += w) {
          if (cmp(p, max) > 0) max = p;
        }
        SwapBytes(max, hi, w);
        hi -= w;
      }
    } else {
      // Taking the middle element as pivot splits sorted input evenly.
      SwapBytes(lo + (size / 2) * w, lo, w);
      char* loguy = lo;
      // Starts one past the end because the scan steps before it compares.
      char* higuy = hi + w;
      for (;;) {
        do {
          loguy += w;
        } while (loguy <= hi && cmp(loguy, lo) <= 0);
        do {
          higuy -= w;
        } while (higuy > lo && cmp(higuy, lo) >= 0);
        if (higuy < loguy) break;
        SwapBytes(loguy, higuy, w);
      }
      // The pivot lands in its final place. Whatever lies between the two parts equals it and
      // needs no more sorting.
      SwapBytes(lo, higuy, w);

      if (higuy - 1 - lo >= hi - loguy) {
        // A part of one element is already sorted and is not pushed.
        if (lo + w < higuy) {
          loStack[sp] = lo;
          hiStack[sp] = higuy - w;
          ++sp;
        }
        if (loguy < hi) {
          lo = loguy;
          continue;
        }
      } else {
        if (loguy < hi) {
          loStack[sp] = loguy;
          hiStack[sp] = hi;
          ++sp;
        }
        if (lo + w < higuy) {
          hi = higuy - w;
          continue;
        }
      }
    }
    if (--sp < 0) return;
    lo = loStack[sp];
    hi = hiStack[sp];
  }
}

}  // namespace

void CZVMTQSorter::QSort(void* base, unsigned count, unsigned width, void* context, Compare compare) {
  if (!compare) return;
  QSortImpl(base, count, width, [&](const void* a, const void* b) { return compare(a, b, context); });
}

void CZVBTQSorter::QSort(void* base, unsigned count, unsigned width, Compare compare) {
  if (!compare) return;
  QSortImpl(base, count, width, compare);
}

int CompareTileDistance(const void* a, const void* b, void* point) {
  if (!a || !b || !point) return 0;
  const auto* p = static_cast<const _zenmo_vi::_VPoint*>(point);
  auto distance = [p](const CZVDBID* id) {
    const CVRect& r = id->m_rectBound;
    // Half the width is added to the left edge, in 64 bits, so the sum cannot overflow.
    const int64_t cx = static_cast<int64_t>(r.left) + (_zenmo_vi::VSub32(r.right, r.left) >> 1);
    const int64_t cy = static_cast<int64_t>(r.bottom) + (_zenmo_vi::VSub32(r.top, r.bottom) >> 1);
    const int64_t dx = p->x - cx, dy = p->y - cy;
    // Sum of both offsets, not the straight line: centre (5, 10) and point (8, 6) give 3 + 4 = 7.
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  };
  const int64_t da = distance(static_cast<const CZVDBID*>(a));
  const int64_t db = distance(static_cast<const CZVDBID*>(b));
  // Compared, not subtracted, as a 64-bit difference might not fit the int result.
  return da < db ? -1 : (da > db ? 1 : 0);
}

}  // namespace _zenmo_framework
