// Patch producer: suffix sorting of the old data (Larsson and Sadakane's
// qsufsort), then a greedy scan of the new data for approximate matches.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mapkit/vi/com/util/bspatch/bspatch.h"

namespace _zenmo_vi {
namespace {

// Sorts the suffixes I[start, start+len) of one group by their group number
// at offset h and gives each new subgroup its number. Left part, middle
// group, right part are handled in that order, as the numbering relies on it,
// with an explicit stack so that degenerate data cannot exhaust the stack.
void Split(int32_t* I, int32_t* V, int32_t start0, int32_t len0, int32_t h) {
  // A pending range: either still to be split, or an equal group waiting for its number.
  struct Task {
    int32_t start, len;
    bool middle;  // assign the middle group [start, start+len)
  };
  std::vector<Task> stack;
  stack.push_back({start0, len0, false});
  while (!stack.empty()) {
    const Task t = stack.back();
    stack.pop_back();
    const int32_t start = t.start, len = t.len;
    if (t.middle) {
      // A group's number is the index of its last slot, so slots 4 to 6 get 6. A group of one is
      // finally placed and is marked with -1, a sorted run of length one.
      for (int32_t i = 0; i < len; ++i) V[I[start + i]] = start + len - 1;
      if (len == 1) I[start] = -1;
      continue;
    }
    // Short ranges are sorted by selection. Each pass moves all entries with the smallest key to
    // the front, numbers them as a group and goes on behind them. Keys 5, 3, 3 first give a group
    // of two, then the 5 alone.
    if (len < 16) {
      int32_t j;
      for (int32_t k = start; k < start + len; k += j) {
        j = 1;
        int32_t x = V[I[k] + h];
        for (int32_t i = 1; k + i < start + len; ++i) {
          if (V[I[k + i] + h] < x) {
            x = V[I[k + i] + h];
            // The count restarts at 0 because the test just below counts this same entry as equal
            // to the new x.
            j = 0;
          }
          if (V[I[k + i] + h] == x) {
            std::swap(I[k + j], I[k + i]);
            ++j;
          }
        }
        for (int32_t i = 0; i < j; ++i) V[I[k + i]] = k + j - 1;
        if (j == 1) I[k] = -1;
      }
      continue;
    }

    const int32_t x = V[I[start + len / 2] + h];
    int32_t jj = 0, kk = 0;
    for (int32_t i = start; i < start + len; ++i) {
      if (V[I[i] + h] < x) ++jj;
      if (V[I[i] + h] == x) ++kk;
    }
    // The counts become borders: with start 10, four smaller and three equal keys, the equal group
    // begins at jj = 14 and the larger keys at kk = 17.
    jj += start;
    kk += jj;

    int32_t i = start, j = 0, k = 0;
    while (i < jj) {
      if (V[I[i] + h] < x) {
        ++i;
      } else if (V[I[i] + h] == x) {
        // i stays where it is after a swap, because the entry brought in has not been looked at
        // yet.
        std::swap(I[i], I[jj + j]);
        ++j;
      } else {
        std::swap(I[i], I[kk + k]);
        ++k;
      }
    }
    // All smaller keys now lie before jj, so the middle can hold only equal or larger ones.
    while (jj + j < kk) {
      if (V[I[jj + j] + h] == x) {
        ++j;
      } else {
        std::swap(I[jj + j], I[kk + k]);
        ++k;
      }
    }

    // Pushed in reverse, since the last task pushed runs first: left, middle, right. The middle is
    // never empty, as it holds the pivot.
    if (start + len > kk) stack.push_back({kk, start + len - kk, false});
    stack.push_back({jj, kk - jj, true});
    if (jj > start) stack.push_back({start, jj - start, false});
  }
}

void SuffixSort(int32_t* I, int32_t* V, const unsigned char* old, int32_t oldSize) {
  int32_t buckets[256] = {0};
  for (int32_t i = 0; i < oldSize; ++i) ++buckets[old[i]];
  for (int i = 1; i < 256; ++i) buckets[i] += buckets[i - 1];
  // Shifting the running totals by one makes each bucket hold the number of smaller bytes. For
  // "aba", a gets 0 and b gets 2.
  for (int i = 255; i > 0; --i) buckets[i] = buckets[i - 1];
  buckets[0] = 0;

  // The increment comes first because slot 0 is kept for the empty suffix. Afterwards each bucket
  // holds the last slot of its group, which is the group number stored in V: for "aba", 2 for a
  // and 3 for b.
  for (int32_t i = 0; i < oldSize; ++i) I[++buckets[old[i]]] = i;
  I[0] = oldSize;
  for (int32_t i = 0; i < oldSize; ++i) V[i] = buckets[old[i]];
  V[oldSize] = 0;
  for (int i = 1; i < 256; ++i) {
    if (buckets[i] == buckets[i - 1] + 1) I[buckets[i]] = -1;
  }
  I[0] = -1;

  // Groups agree on their first h bytes, so sorting by the group number h further on orders them
  // by 2h bytes. The loop ends when a single sorted run covers the whole array.
  for (int32_t h = 1; I[0] != -(oldSize + 1); h += h) {
    int32_t len = 0;
    int32_t i = 0;
    while (i < oldSize + 1) {
      if (I[i] < 0) {
        len -= I[i];
        i -= I[i];
      } else {
        // Neighbouring sorted runs are merged, so runs of 1 and 3 become one entry of -4 that
        // later rounds skip in one step.
        if (len) I[i - len] = -len;
        // The group number is its last slot, so a group numbered 6 that starts at 4 has 6 + 1 - 4
        // = 3 entries.
        len = V[I[i]] + 1 - i;
        Split(I, V, i, len, h);
        i += len;
        len = 0;
      }
    }
    if (len) I[i - len] = -len;
  }
  for (int32_t i = 0; i < oldSize + 1; ++i) I[V[i]] = i;
}

int32_t MatchLen(const unsigned char* a, int32_t aLen, const unsigned char* b, int32_t bLen) {
  int32_t i = 0;
  while (i < aLen && i < bLen && a[i] == b[i]) ++i;
  return i;
}

// Longest match of nw in the old data, by binary search over the sorted
// suffixes.
int32_t Search(const int32_t* I, const unsigned char* old, int32_t oldSize, const unsigned char* nw, int32_t newSize,
               int32_t st, int32_t en, int32_t* pos) {
  while (en - st >= 2) {
    const int32_t x = st + (en - st) / 2;
    const int32_t n = oldSize - I[x] < newSize ? oldSize - I[x] : newSize;
    if (std::memcmp(old + I[x], nw, static_cast<size_t>(n)) < 0) {
      st = x;
    } else {
      en = x;
    }
  }
  // st and en are now neighbours around the place where nw would sort, so either may match better.
  // A tie takes en, and pos is set even for a length of 0.
  const int32_t x = MatchLen(old + I[st], oldSize - I[st], nw, newSize);
  const int32_t y = MatchLen(old + I[en], oldSize - I[en], nw, newSize);
  if (x > y) {
    *pos = I[st];
    return x;
  }
  *pos = I[en];
  return y;
}

// Sign and magnitude, low byte first, with the sign in the top bit of the last byte: -300 is
// stored as 2C 01 00 80. ReadControl with width 4 reads this form.
void PutControl(unsigned char* p, int32_t v) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v);
  p[0] = static_cast<unsigned char>(m);
  p[1] = static_cast<unsigned char>(m >> 8);
  p[2] = static_cast<unsigned char>(m >> 16);
  p[3] = static_cast<unsigned char>(((m >> 24) & 0x7f) | (v < 0 ? 0x80 : 0));
}

}  // namespace

int bin_patch_diff(bin_patch* patch, const unsigned char* old, int oldLen, const unsigned char* nw, int newLen) {
  // The upper limit on oldLen keeps oldSize + 1 within int32_t. Arguments refused here leave the
  // patch untouched.
  if (!patch || !old || oldLen <= 0 || !nw || newLen <= 0 || oldLen >= 0x7fffffff) return -1;
  if (bin_patch_init(patch) != 0) return -1;

  const int32_t oldSize = oldLen, newSize = newLen;
  auto* I = static_cast<int32_t*>(std::malloc((static_cast<size_t>(oldSize) + 1) * sizeof(int32_t)));
  auto* V = static_cast<int32_t*>(std::malloc((static_cast<size_t>(oldSize) + 1) * sizeof(int32_t)));
  auto* db = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(newSize) + 1));
  auto* eb = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(newSize) + 1));
  auto release = [&] {
    std::free(I);
    std::free(V);
    std::free(db);
    std::free(eb);
  };
  if (!I || !V || !db || !eb) {
    release();
    bin_patch_free(patch);
    return -1;
  }
  SuffixSort(I, V, old, oldSize);
  std::free(V);
  // Cleared because release() frees V again at the end, which does nothing for null.
  V = nullptr;

  int32_t dbLen = 0, ebLen = 0;
  int32_t scan = 0, len = 0, pos = 0;
  int32_t lastScan = 0, lastPos = 0, lastOffset = 0;
  bool ok = true;
  while (scan < newSize && ok) {
    // oldScore counts how many bytes of the current match would also agree if the previous
    // alignment simply went on.
    int32_t oldScore = 0;
    int32_t scsc = scan += len;
    for (; scan < newSize; ++scan) {
      len = Search(I, old, oldSize, nw + scan, newSize - scan, 0, oldSize, &pos);
      for (; scsc < scan + len; ++scsc) {
        if (scsc + lastOffset < oldSize && old[scsc + lastOffset] == nw[scsc]) ++oldScore;
      }
      // Stop when the old alignment explains the whole match, or when the match beats it by more
      // than 8 bytes: a length of 20 wins against a score of 11, but not 12.
      if ((len == oldScore && len != 0) || len > oldScore + 8) break;
      if (scan + lastOffset < oldSize && old[scan + lastOffset] == nw[scan]) --oldScore;
    }
    // The previous alignment already covers this match, so no record is needed yet. At the end of
    // the new data one is still written for the remainder.
    if (len == oldScore && scan != newSize) continue;

    // Extends the previous match forward to the length with the best surplus of hits over misses.
    // Hit, hit, miss, hit, hit scores 1, 2, 1, 2, 3, so lenf becomes 5.
    int32_t s = 0, sf = 0, lenf = 0;
    for (int32_t i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
      if (old[lastPos + i] == nw[lastScan + i]) ++s;
      ++i;
      if (s * 2 - i > sf * 2 - lenf) {
        sf = s;
        lenf = i;
      }
    }

    // Extends the new match backward by the same rule. At the end of the new data there is no next
    // match, and lenb stays 0.
    int32_t lenb = 0;
    if (scan < newSize) {
      int32_t sb = 0;
      s = 0;
      for (int32_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (old[pos - i] == nw[scan - i]) ++s;
        if (s * 2 - i > sb * 2 - lenb) {
          sb = s;
          lenb = i;
        }
      }
    }

    // Both extensions claim the same bytes. The cut goes where the forward side gains most over
    // the backward side: with an overlap of 6 and lens of 4, lenf loses 2 and lenb loses 4, and
    // the two meet with no gap.
    if (lastScan + lenf > scan - lenb) {
      const int32_t overlap = (lastScan + lenf) - (scan - lenb);
      int32_t ss = 0, lens = 0;
      s = 0;
      for (int32_t i = 0; i < overlap; ++i) {
        if (nw[lastScan + lenf - overlap + i] == old[lastPos + lenf - overlap + i]) ++s;
        if (nw[scan - lenb + i] == old[pos - lenb + i]) --s;
        if (s > ss) {
          ss = s;
          lens = i + 1;
        }
      }
      lenf += lens - overlap;
      lenb -= lens;
    }

    // The difference wraps modulo 256 and is undone by adding: new 3 and old 250 store 9, and 250
    // + 9 gives 3 again.
    for (int32_t i = 0; i < lenf; ++i) db[dbLen + i] = static_cast<unsigned char>(nw[lastScan + i] - old[lastPos + i]);
    const int32_t gap = (scan - lenb) - (lastScan + lenf);
    for (int32_t i = 0; i < gap; ++i) eb[ebLen + i] = nw[lastScan + lenf + i];
    dbLen += lenf;
    ebLen += gap;

    unsigned char ctrl[12];
    PutControl(ctrl, lenf);
    PutControl(ctrl + 4, gap);
    // The third value moves the old position from the end of this copy to the start of the next
    // and may be negative: 85 after 140 gives -55.
    PutControl(ctrl + 8, (pos - lenb) - (lastPos + lenf));
    ok = bin_block_write(&patch->ctrl, ctrl, sizeof(ctrl)) == 0;

    lastScan = scan - lenb;
    lastPos = pos - lenb;
    lastOffset = pos - scan;
  }

  ok = ok && bin_block_write(&patch->diff, db, dbLen) == 0 && bin_block_write(&patch->extra, eb, ebLen) == 0;
  release();
  if (!ok) {
    bin_patch_free(patch);
    return -1;
  }
  patch->old_size = static_cast<uint32_t>(oldSize);
  patch->new_size = static_cast<uint32_t>(newSize);
  return 0;
}

}  // namespace _zenmo_vi
