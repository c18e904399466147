/*
 * Holds one process-wide grid in which a cell is taken once a label covers it, along with a map of
 * the labels that can be evicted later. Reset sizes and empties both; a caller then tests a box
 * with IsFree and takes it with Mark, or with RegisterLabel if the label may be pushed out.
 * EvictLowerPriority picks the records overlapping a box and hands their keys to RemoveLabels,
 * which asks the owners and frees the cells. Before the first Reset the grid has no cells, so
 * every box tests as free and marking has no effect.
 */
#include "mapkit/engine/control/LabelGrid.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "mapkit/vi/vos/vbase/VIndexedMap.h"

namespace _zenmo_framework {

namespace {

// Owns the records behind the raw pointers in placed; whoever takes a record out of the map must
// also delete it.
struct LabelGridState {
  LabelGridState() : placed(10) {}
  ~LabelGridState() { FreeRecords(); }
  void FreeRecords() {
    _zenmo_vi::POSITION pos = placed.GetStartPosition();
    while (pos) {
      CVString key;
      void* value = nullptr;
      // GetNextAssoc moves pos on before the record is deleted. The map holds dangling pointers
      // from then until RemoveAll, so nothing may look up a key in between.
      placed.GetNextAssoc(pos, key, value);
      delete static_cast<tagPlacedLabel*>(value);
    }
    placed.RemoveAll();
  }

  std::vector<uint8_t> cells;
  int32_t columns = 0;
  int32_t rows = 0;
  // The cells again, a bit each (row-major, words per row): a box is tested
  // a word of 64 cells at a time. Always equal to cells.
  std::vector<uint64_t> bits;
  int64_t rowWords = 0;
  _zenmo_vi::CVIndexedMapStringToPtr placed;
  ILabelGridObserver* observer = nullptr;
  uint64_t changes = 0;
};

LabelGridState& TheLabelGrid() {
  static LabelGridState grid;
  return grid;
}

// The part of r inside the grid, as column and row ranges [x0, x1) [y0, y1).
bool ClipToLabelGrid(const CVRect& r, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
  const LabelGridState& g = TheLabelGrid();
  // Min and max accept boxes with swapped edges. With 100 columns, left 5 and right -3 give [0,
  // 5), while left 100 and right 120 give an empty range and false.
  x0 = std::max<int64_t>(std::min(r.left, r.right), 0);
  x1 = std::min<int64_t>(std::max(r.left, r.right), g.columns);
  y0 = std::max<int64_t>(std::min(r.top, r.bottom), 0);
  y1 = std::min<int64_t>(std::max(r.top, r.bottom), g.rows);
  return x0 < x1 && y0 < y1;
}

// The mask of bits [from, to) of word w (cells w * 64 ...).
uint64_t WordMask(int64_t w, int64_t from, int64_t to) {
  // For [60, 70), word 0 gets lo 60 and hi 64, its top four bits, and word 1 gets lo 0 and hi 6,
  // its low six. A shift by 64 is undefined, hence the separate case for hi; callers pass only
  // words that the range touches, which keeps lo below 64.
  const int64_t lo = std::max<int64_t>(from - (w << 6), 0), hi = std::min<int64_t>(to - (w << 6), 64);
  const uint64_t upTo = hi >= 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
  return upTo & (~uint64_t{0} << lo);
}

void FillLabelCells(const CVRect& r, uint8_t value) {
  int64_t x0, y0, x1, y1;
  if (!ClipToLabelGrid(r, x0, y0, x1, y1)) return;
  LabelGridState& g = TheLabelGrid();
  // x1 is exclusive, so the last word comes from x1 - 1: a box ending at 64 stays in word 0 and
  // never touches a word past the row.
  const int64_t w0 = x0 >> 6, w1 = (x1 - 1) >> 6;
  for (int64_t y = y0; y < y1; ++y) {
    std::memset(g.cells.data() + y * g.columns + x0, value, static_cast<size_t>(x1 - x0));
    uint64_t* row = g.bits.data() + y * g.rowWords;
    for (int64_t w = w0; w <= w1; ++w) {
      const uint64_t m = WordMask(w, x0, x1);
      // Only the masked bits change, so the neighbours sharing the word keep their state.
      row[w] = value ? row[w] | m : row[w] & ~m;
    }
  }
}

}  // namespace

int CLabelGrid::EvictLowerPriority(uint32_t priority, const CVRect& rect) {
  LabelGridState& g = TheLabelGrid();
  if (g.observer) g.observer->OnEvict(priority, rect);
  _zenmo_vi::CVArray<CVString> keys;
  _zenmo_vi::POSITION pos = g.placed.GetStartPosition();
  while (pos) {
    CVString key;
    void* value = nullptr;
    g.placed.GetNextAssoc(pos, key, value);
    const auto* rec = static_cast<const tagPlacedLabel*>(value);
    if (!rec || !CVRect::IsIntersect(&rec->rect, &rect)) continue;
    // A single overlapping label of equal or higher priority refuses the whole request before any
    // owner is asked. Priority 5 against records of 3 and 5 returns 0 and leaves both in place.
    if (rec->nPriority >= priority) return 0;
    keys.Add(key);
  }
  // Cells taken through Mark alone have no record, so they cannot be evicted and end up here.
  if (keys.GetSize() == 0) return 0;
  ++g.changes;
  // Keys are gathered first because RemoveLabels takes entries out of the map, which must not
  // happen during the walk above.
  RemoveLabels(keys);
  return 1;
}

void CLabelGrid::RemoveLabels(_zenmo_vi::CVArray<CVString>& keys) {
  LabelGridState& g = TheLabelGrid();
  for (int i = 0; i < keys.GetSize(); ++i) {
    const CVString& key = keys[i];
    if (key.IsEmpty()) continue;
    void* value = nullptr;
    if (!g.placed.Lookup(key.GetBuffer(), value) || !value) continue;
    auto* rec = static_cast<tagPlacedLabel*>(value);
    // A record without a callback, or whose owner answers zero, keeps its cells and its entry.
    if (!rec->pfnOwner || !rec->pfnOwner(rec->pOwner, key)) continue;
    ++g.changes;
    FillLabelCells(rec->rect, 0);
    if (g.observer) g.observer->OnClear(rec->rect);
    // The entry goes before the record is deleted, so the map never points at freed memory;
    // rec->rect is needed until here.
    g.placed.RemoveKey(key.GetBuffer());
    delete rec;
  }
  keys.RemoveAll();
}

int CLabelGrid::RegisterLabel(const CVString& key, LabelOwnerCallback owner, CBaseLayerData* data, uint32_t priority,
                              const CVRect& rect) {
  if (key.IsEmpty()) return 0;
  auto* rec = new (std::nothrow) tagPlacedLabel;
  if (!rec) return 0;
  rec->pfnOwner = owner;
  rec->pOwner = data;
  rec->nPriority = priority;
  rec->rect = rect;
  LabelGridState& g = TheLabelGrid();
  ++g.changes;
  void* old = nullptr;
  // A record already under this key is freed here, and SetAt then replaces its pointer. If SetAt
  // fails, RemoveKey drops the entry so that the freed pointer cannot be found again.
  if (g.placed.Lookup(key.GetBuffer(), old)) delete static_cast<tagPlacedLabel*>(old);
  if (!g.placed.SetAt(key.GetBuffer(), rec)) {
    g.placed.RemoveKey(key.GetBuffer());
    delete rec;
    return 0;
  }
  FillLabelCells(rect, 1);
  if (g.observer) g.observer->OnMark(rect);
  return 1;
}

void CLabelGrid::Reset(const CVRect& window) {
  LabelGridState& g = TheLabelGrid();
  // One more column than the width: a width of 99 gives 100. The test against INT32_MAX keeps the
  // addition from overflowing.
  const int32_t columns = window.Width() < INT32_MAX ? window.Width() + 1 : INT32_MAX;
  const int32_t rows = window.Height() < INT32_MAX ? window.Height() + 1 : INT32_MAX;
  if (columns != g.columns || rows != g.rows) {
    std::vector<uint8_t> fresh;
    std::vector<uint64_t> freshBits;
    // Rounds up to whole words: 100 columns need 163 >> 6 = 2 words per row.
    const int64_t words = columns > 0 ? (static_cast<int64_t>(columns) + 63) >> 6 : 0;
    try {
      fresh.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
      freshBits.resize(static_cast<size_t>(words) * static_cast<size_t>(rows));
    } catch (const std::exception&) {
      // If either allocation fails both are emptied, so cells and bits never differ in size; the
      // grid then becomes 0 by 0.
      fresh.clear();
      freshBits.clear();
    }
    g.cells.swap(fresh);
    g.bits.swap(freshBits);
    g.columns = g.cells.empty() ? 0 : columns;
    g.rows = g.cells.empty() ? 0 : rows;
    g.rowWords = g.cells.empty() ? 0 : words;
  }
  ++g.changes;
  std::fill(g.cells.begin(), g.cells.end(), 0);
  std::fill(g.bits.begin(), g.bits.end(), 0);
  g.FreeRecords();
}

namespace {

// Whether the part of rect inside the grid holds a taken cell. A label
// that does not fit mostly overlaps another one across its middle: that
// row is looked at first. Most boxes span one or two words of a row.
bool AnyTaken(const CVRect& rect) {
  int64_t x0, y0, x1, y1;
  if (!ClipToLabelGrid(rect, x0, y0, x1, y1)) return false;
  const LabelGridState& g = TheLabelGrid();
  const int64_t w0 = x0 >> 6, w1 = (x1 - 1) >> 6;
  // Each mask is cut at both ends, so a box within one word has first equal to last. Words
  // strictly between them are fully covered and need no mask.
  const uint64_t first = WordMask(w0, x0, x1), last = WordMask(w1, x0, x1);
  const uint64_t* bits = g.bits.data();
  const int64_t stride = g.rowWords;
  auto rowTaken = [&](int64_t y) {
    const uint64_t* row = bits + y * stride;
    if ((row[w0] & first) | (row[w1] & last)) return true;
    for (int64_t w = w0 + 1; w < w1; ++w)
      if (row[w]) return true;
    return false;
  };
  const int64_t mid = y0 + (y1 - y0) / 2;
  if (rowTaken(mid)) return true;
  for (int64_t y = y0; y < y1; ++y)
    if (y != mid && rowTaken(y)) return true;
  return false;
}

}  // namespace

int CLabelGrid::IsFree(const CVRect& rect) {
  const int free = AnyTaken(rect) ? 0 : 1;
  if (ILabelGridObserver* o = TheLabelGrid().observer) o->OnTest(rect, free);
  return free;
}

void CLabelGrid::Mark(const CVRect& rect) {
  FillLabelCells(rect, 1);
  if (ILabelGridObserver* o = TheLabelGrid().observer) o->OnMark(rect);
}

void CLabelGrid::SetObserver(ILabelGridObserver* observer) { TheLabelGrid().observer = observer; }

uint64_t CLabelGrid::Changes() { return TheLabelGrid().changes; }

int CLabelGrid::GetColumns() { return TheLabelGrid().columns; }
int CLabelGrid::GetRows() { return TheLabelGrid().rows; }
// Null while the grid has no cells; otherwise the pointer holds until a Reset changes the size.
const uint8_t* CLabelGrid::GetCells() { return TheLabelGrid().cells.empty() ? nullptr : TheLabelGrid().cells.data(); }
int CLabelGrid::GetPlacedCount() { return TheLabelGrid().placed.GetCount(); }

const tagPlacedLabel* CLabelGrid::FindPlaced(const CVString& key) {
  if (key.IsEmpty()) return nullptr;
  void* value = nullptr;
  // The record still belongs to the grid: the pointer dies when the label is removed or registered
  // again, or at Reset.
  return TheLabelGrid().placed.Lookup(key.GetBuffer(), value) ? static_cast<const tagPlacedLabel*>(value) : nullptr;
}

}  // namespace _zenmo_framework
