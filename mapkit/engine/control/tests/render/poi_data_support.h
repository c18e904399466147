// Shared pieces of the POI label data tests: texts, the records of a label
// map, and a watcher of the label grid that keeps its own copy of the cells
// and counts every placement that breaks the grid's rules.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"

namespace poitest {

using namespace _zenmo_framework;

inline CVString U(const std::string& s) { return CVString(s.c_str()); }

inline void SetText(uint16_t* units, const std::string& s) {
  for (size_t i = 0; i < s.size() && i < kLabelTextUnits - 1; ++i) units[i] = static_cast<uint8_t>(s[i]);
}

// Sets the process-wide road label positions flag for a scope.
struct PositionsFlag {
  explicit PositionsFlag(int on) : saved(RoadLabelPositionsEnabled) { RoadLabelPositionsEnabled = on; }
  ~PositionsFlag() { RoadLabelPositionsEnabled = saved; }
  int saved;
};

// The key and record of every entry of a label map.
template <class R>
std::vector<std::pair<CVString, R*>> Records(_zenmo_vi::CVIndexedMapStringToPtr& map) {
  std::vector<std::pair<CVString, R*>> out;
  _zenmo_vi::POSITION pos = map.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    map.GetNextAssoc(pos, k, v);
    out.emplace_back(k, static_cast<R*>(v));
  }
  return out;
}

template <class R>
R* Only(_zenmo_vi::CVIndexedMapStringToPtr& map) {
  auto all = Records<R>(map);
  return all.size() == 1 ? all[0].second : nullptr;
}

inline bool Has(_zenmo_vi::CVIndexedMapStringToPtr& map, const CVString& key) {
  void* v = nullptr;
  return map.Lookup(key.GetBuffer(), v) != 0;
}

// Keys present in both maps: a label drawn twice.
inline int Shared(_zenmo_vi::CVIndexedMapStringToPtr& a, _zenmo_vi::CVIndexedMapStringToPtr& b) {
  int n = 0;
  _zenmo_vi::POSITION pos = a.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    a.GetNextAssoc(pos, k, v);
    n += Has(b, k) ? 1 : 0;
  }
  return n;
}

// Keys both placed and fading whose placed record kept the previous one's
// alpha: a label kept in place by the first pass that is also drawn as
// fading. (A label laid anew in the second pass, alpha 0, may cross-fade
// with its old self.) The previous data's alphas must not be 0.
template <class R>
int KeptAndFading(_zenmo_vi::CVIndexedMapStringToPtr& placed, _zenmo_vi::CVIndexedMapStringToPtr& fading) {
  int n = 0;
  for (auto& [k, r] : Records<R>(placed)) n += Has(fading, k) && r->fAlpha.Get() != 0.0f ? 1 : 0;
  return n;
}

// Watches every test, mark, clear and eviction request of the label grid.
// A placement is the tests up to the marks that follow them; the label
// that makes the marks owns the cells. Counted as faults: a test whose
// answer differs from the copy, a tested cell marked while another label
// holds it (margins marked without a test, as shields have, may touch
// other margins), a mark of a placement that tested nothing, and an
// eviction of a label whose priority is not lower than the evicter's.
class GridWatch : public ILabelGridObserver {
 public:
  explicit GridWatch(const CVRect& window)
      : cols_(window.Width() + 1), rows_(window.Height() + 1),
        owner_(static_cast<size_t>(cols_) * rows_, 0), tested_(owner_.size(), 0) {
    CLabelGrid::SetObserver(this);
    Current() = this;
  }
  ~GridWatch() override {
    CLabelGrid::SetObserver(nullptr);
    Current() = nullptr;
  }

  void OnTest(const CVRect& r, int free) override {
    if (lastWasMark_) {
      for (size_t i : touched_) tested_[i] = 0;
      touched_.clear();
      lastWasMark_ = false;
    }
    ++tests;
    bool copyFree = true;
    Cells(r, [&](size_t i) { copyFree = copyFree && owner_[i] == 0; });
    if (copyFree != (free != 0)) ++disagreements;
    if (free)
      Cells(r, [&](size_t i) {
        if (!tested_[i]) touched_.push_back(i);
        tested_[i] = 1;
      });
  }
  void OnMark(const CVRect& r) override {
    if (!lastWasMark_) {
      ++label_;
      lastWasMark_ = true;
    }
    ++marks;
    int testedCells = 0;
    Cells(r, [&](size_t i) {
      if (!tested_[i]) return;
      ++testedCells;
      if (owner_[i] != 0 && owner_[i] != label_) ++overlaps;
    });
    if (testedCells == 0 && !registering_) ++untested;
    Cells(r, [&](size_t i) { owner_[i] = label_; });
    rects.push_back(r);
  }
  void OnClear(const CVRect& r) override {
    ++clears;
    Cells(r, [&](size_t i) { owner_[i] = 0; });
  }
  void OnEvict(uint32_t priority, const CVRect&) override {
    ++evictRequests;
    evicter_ = priority;
  }

  // A removable label of another source, placed as a source places one:
  // tested first, then registered with its priority.
  bool Register(const std::string& key, uint32_t priority, const CVRect& r) {
    if (!CLabelGrid::IsFree(r)) return false;
    registering_ = true;
    const int ok = CLabelGrid::RegisterLabel(U(key), &GridWatch::Remove, nullptr, priority, r);
    registering_ = false;
    if (ok) priorities_.emplace_back(key, priority);
    return ok != 0;
  }

  // The grid's cells equal the copy kept from the events.
  bool MatchesGrid() const {
    const uint8_t* c = CLabelGrid::GetCells();
    if (!c || CLabelGrid::GetColumns() != cols_ || CLabelGrid::GetRows() != rows_) return false;
    for (size_t i = 0; i < owner_.size(); ++i)
      if ((c[i] != 0) != (owner_[i] != 0)) return false;
    return true;
  }

  int tests = 0, marks = 0, clears = 0, evictRequests = 0;
  int disagreements = 0, overlaps = 0, untested = 0;
  int evictions = 0, wrongEvictions = 0;
  std::vector<CVRect> rects;  // every mark in order
  // The priority of the label being placed when the test knows it (else
  // evictions are judged by the priority the grid was given).
  int64_t placingPriority = -1;

 private:
  static GridWatch*& Current() {
    static GridWatch* current = nullptr;
    return current;
  }
  static int Remove(CBaseLayerData*, const CVString& key) {
    GridWatch* w = Current();
    if (!w) return 0;
    for (const auto& [k, p] : w->priorities_)
      if (U(k) == key) {
        ++w->evictions;
        const int64_t by = w->placingPriority >= 0 ? w->placingPriority : w->evicter_;
        if (p >= by) ++w->wrongEvictions;
      }
    return 1;
  }
  template <class F>
  void Cells(const CVRect& r, F f) const {
    const int x0 = std::max(0, std::min(r.left, r.right)), x1 = std::min(cols_, std::max(r.left, r.right));
    const int y0 = std::max(0, std::min(r.top, r.bottom)), y1 = std::min(rows_, std::max(r.top, r.bottom));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) f(static_cast<size_t>(y) * cols_ + x);
  }

  int cols_, rows_;
  std::vector<int> owner_;
  std::vector<uint8_t> tested_;
  std::vector<size_t> touched_;
  int label_ = 0;
  bool lastWasMark_ = false;
  bool registering_ = false;
  uint32_t evicter_ = 0;
  std::vector<std::pair<std::string, uint32_t>> priorities_;
};

}  // namespace poitest
