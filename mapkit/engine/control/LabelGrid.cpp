#include "mapkit/engine/control/LabelGrid.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "mapkit/vi/vos/vbase/VMapSimple.h"

namespace _zenmo_framework {

namespace {

struct LabelGridState {
  LabelGridState() : placed(10) {}
  ~LabelGridState() { FreeRecords(); }
  void FreeRecords() {
    _zenmo_vi::POSITION pos = placed.GetStartPosition();
    while (pos) {
      CVString key;
      void* value = nullptr;
      placed.GetNextAssoc(pos, key, value);
      delete static_cast<tagPlacedLabel*>(value);
    }
    placed.RemoveAll();
  }

  std::vector<uint8_t> cells;
  int32_t columns = 0;
  int32_t rows = 0;
  // A bit per run of kChunkCells cells of a row, set while one of them is
  // taken: free stretches of a row are passed over without reading cells.
  std::vector<uint64_t> chunks;
  int64_t chunkWords = 0;  // per row
  _zenmo_vi::CVMapStringToPtr placed;
  ILabelGridObserver* observer = nullptr;
  uint64_t changes = 0;
};

constexpr int kChunkShift = 5;
constexpr int64_t kChunkCells = int64_t{1} << kChunkShift;

LabelGridState& TheLabelGrid() {
  static LabelGridState grid;
  return grid;
}

// The part of r inside the grid, as column and row ranges [x0, x1) [y0, y1).
bool ClipToLabelGrid(const CVRect& r, int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) {
  const LabelGridState& g = TheLabelGrid();
  x0 = std::max<int64_t>(std::min(r.left, r.right), 0);
  x1 = std::min<int64_t>(std::max(r.left, r.right), g.columns);
  y0 = std::max<int64_t>(std::min(r.top, r.bottom), 0);
  y1 = std::min<int64_t>(std::max(r.top, r.bottom), g.rows);
  return x0 < x1 && y0 < y1;
}

// The first non-zero byte of p[0, n): eight cells a word at a time (a
// chunk is at most 32 cells, too short for a library call to pay).
const uint8_t* FirstTakenByte(const uint8_t* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word) return p + (__builtin_ctzll(word) >> 3);
    }
  }
  for (; n > 0; ++p, --n)
    if (*p) return p;
  return nullptr;
}

void FillLabelCells(const CVRect& r, uint8_t value) {
  int64_t x0, y0, x1, y1;
  if (!ClipToLabelGrid(r, x0, y0, x1, y1)) return;
  LabelGridState& g = TheLabelGrid();
  const int64_t c0 = x0 >> kChunkShift, c1 = (x1 - 1) >> kChunkShift;
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* row = g.cells.data() + y * g.columns;
    std::memset(row + x0, value, static_cast<size_t>(x1 - x0));
    uint64_t* bits = g.chunks.data() + y * g.chunkWords;
    for (int64_t c = c0; c <= c1; ++c) {
      const uint64_t bit = uint64_t{1} << (c & 63);
      if (value) {
        bits[c >> 6] |= bit;
        continue;
      }
      // A cleared chunk may still hold cells of other labels.
      const int64_t from = c << kChunkShift, to = std::min<int64_t>(from + kChunkCells, g.columns);
      if (FirstTakenByte(row + from, static_cast<size_t>(to - from)))
        bits[c >> 6] |= bit;
      else
        bits[c >> 6] &= ~bit;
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
    if (rec->nPriority >= priority) return 0;
    keys.Add(key);
  }
  if (keys.GetSize() == 0) return 0;
  ++g.changes;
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
    if (!rec->pfnOwner || !rec->pfnOwner(rec->pOwner, key)) continue;
    ++g.changes;
    FillLabelCells(rec->rect, 0);
    if (g.observer) g.observer->OnClear(rec->rect);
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
  const int32_t columns = window.Width() < INT32_MAX ? window.Width() + 1 : INT32_MAX;
  const int32_t rows = window.Height() < INT32_MAX ? window.Height() + 1 : INT32_MAX;
  if (columns != g.columns || rows != g.rows) {
    std::vector<uint8_t> fresh;
    std::vector<uint64_t> freshChunks;
    const int64_t words = columns > 0 ? ((static_cast<int64_t>(columns) + 64 * kChunkCells - 1) >> (kChunkShift + 6)) : 0;
    try {
      fresh.resize(static_cast<size_t>(columns) * static_cast<size_t>(rows));
      freshChunks.resize(static_cast<size_t>(words) * static_cast<size_t>(rows));
    } catch (const std::exception&) {
      fresh.clear();
      freshChunks.clear();
    }
    g.cells.swap(fresh);
    g.chunks.swap(freshChunks);
    g.columns = g.cells.empty() ? 0 : columns;
    g.rows = g.cells.empty() ? 0 : rows;
    g.chunkWords = g.cells.empty() ? 0 : words;
  }
  ++g.changes;
  std::fill(g.cells.begin(), g.cells.end(), 0);
  std::fill(g.chunks.begin(), g.chunks.end(), 0);
  g.FreeRecords();
}

namespace {

// Whether a row's cells [x0, x1) hold a taken one. Only the chunks marked
// in the row are read; cells hold only 0 and 1.
bool RowTaken(const LabelGridState& g, int64_t y, int64_t x0, int64_t x1) {
  const int64_t c0 = x0 >> kChunkShift, c1 = (x1 - 1) >> kChunkShift;
  const uint64_t* bits = g.chunks.data() + y * g.chunkWords;
  const uint8_t* row = g.cells.data() + y * g.columns;
  for (int64_t w = c0 >> 6; w <= c1 >> 6; ++w) {
    uint64_t word = bits[w];
    if (w == c0 >> 6) word &= ~uint64_t{0} << (c0 & 63);
    if (w == c1 >> 6 && (c1 & 63) < 63) word &= (uint64_t{1} << ((c1 & 63) + 1)) - 1;
    while (word) {
      const int64_t c = (w << 6) + __builtin_ctzll(word);
      word &= word - 1;
      const int64_t from = std::max(x0, c << kChunkShift), to = std::min(x1, (c + 1) << kChunkShift);
      if (FirstTakenByte(row + from, static_cast<size_t>(to - from))) return true;
    }
  }
  return false;
}

// Whether the part of rect inside the grid holds a taken cell. A label
// that does not fit mostly overlaps another one across its middle: that
// row is looked at first.
bool AnyTaken(const CVRect& rect) {
  int64_t x0, y0, x1, y1;
  if (!ClipToLabelGrid(rect, x0, y0, x1, y1)) return false;
  const LabelGridState& g = TheLabelGrid();
  const int64_t mid = y0 + (y1 - y0) / 2;
  if (RowTaken(g, mid, x0, x1)) return true;
  for (int64_t y = y0; y < y1; ++y)
    if (y != mid && RowTaken(g, y, x0, x1)) return true;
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
const uint8_t* CLabelGrid::GetCells() { return TheLabelGrid().cells.empty() ? nullptr : TheLabelGrid().cells.data(); }
int CLabelGrid::GetPlacedCount() { return TheLabelGrid().placed.GetCount(); }

const tagPlacedLabel* CLabelGrid::FindPlaced(const CVString& key) {
  if (key.IsEmpty()) return nullptr;
  void* value = nullptr;
  return TheLabelGrid().placed.Lookup(key.GetBuffer(), value) ? static_cast<const tagPlacedLabel*>(value) : nullptr;
}

}  // namespace _zenmo_framework
