// The process-wide record of the screen cells that carry a label in the
// current update of the label layers, and of the labels that may be pushed
// out by one of higher priority. Used on the data thread only.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/BaseLayerData.h"
#include "mapkit/vi/com/util/VGeometry.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVRect;
using _zenmo_vi::CVString;

// Asked to remove the owner's label of the key: non-zero when it did.
using LabelOwnerCallback = int (*)(CBaseLayerData* owner, const CVString& key);

struct tagPlacedLabel {
  LabelOwnerCallback pfnOwner = nullptr;
  CBaseLayerData* pOwner = nullptr;
  uint32_t nPriority = 0;
  CVRect rect;  // screen cells; right and bottom exclusive
};

// Sees every cell test, mark and clear of the grid and every eviction
// request: tests and benchmarks watch the placements through it.
class ILabelGridObserver {
 public:
  virtual ~ILabelGridObserver() = default;
  virtual void OnTest(const CVRect& /*rect*/, int /*free*/) {}
  virtual void OnMark(const CVRect& /*rect*/) {}
  virtual void OnClear(const CVRect& /*rect*/) {}
  virtual void OnEvict(uint32_t /*priority*/, const CVRect& /*rect*/) {}
};

class CLabelGrid {
 public:
  CLabelGrid() = delete;

  // Asks the owners of the placed labels overlapping rect to remove them
  // when every one of them has a lower priority; 1 when it asked.
  static int EvictLowerPriority(uint32_t priority, const CVRect& rect);
  // Removes the labels of the keys whose owners agree; empties keys.
  static void RemoveLabels(_zenmo_vi::CVArray<CVString>& keys);
  // Records a removable label under its key and marks its cells.
  static int RegisterLabel(const CVString& key, LabelOwnerCallback owner, CBaseLayerData* data, uint32_t priority,
                           const CVRect& rect);
  // Cells for the window (reallocated when its size changed), all free;
  // every record freed.
  static void Reset(const CVRect& window);

  // Cell test and mark over the part of rect inside the grid.
  static int IsFree(const CVRect& rect);
  static void Mark(const CVRect& rect);

  // Counts what can let a refused box fit later: resets, records added or
  // removed, owners asked to remove labels. Unchanged, the taken cells only
  // grew.
  static uint64_t Changes();

  static int GetColumns();
  static int GetRows();
  static const uint8_t* GetCells();
  static int GetPlacedCount();
  static const tagPlacedLabel* FindPlaced(const CVString& key);
  // One observer at a time (null: none); set and called on the data thread.
  static void SetObserver(ILabelGridObserver* observer);
};

}  // namespace _zenmo_framework
