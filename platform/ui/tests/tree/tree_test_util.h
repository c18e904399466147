// Helpers for the view tree's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/image.h"
#include "platform/ui/table_view.h"
#include "testing/support/test_support.h"

namespace uitree {

// Runs every main-queue task that is due by the clock now: a marker queued
// for now reaches the main queue behind every earlier deadline.
inline void Settle() {
  bool marker = false;
  plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
  testsupport::Eventually([&] { return marker; });
  plat::dispatch::RunUntilIdle();
}

// Moves virtual time in steps and runs what became due after each.
inline void AdvanceBy(testsupport::VirtualTime& vt, int64_t ms, int64_t step = 10) {
  while (ms > 0) {
    const int64_t d = std::min(ms, step);
    vt.Advance(d);
    ms -= d;
    Settle();
  }
}

// A solid image of w x h pixels at a scale.
inline std::shared_ptr<plat::ui::Image> SolidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255,
                                                   double scale = 1) {
  plat::graphics::Image bitmap;
  bitmap.width = w;
  bitmap.height = h;
  bitmap.scale = scale;
  for (int i = 0; i < w * h; ++i) bitmap.rgba.insert(bitmap.rgba.end(), {r, g, b, a});
  return plat::ui::Image::FromBitmap(std::move(bitmap), scale);
}

// A table controller of n plain rows.
class RowsController : public plat::ui::TableViewController {
 public:
  explicit RowsController(long rows) : rows_(rows) {}
  long NumberOfRows(plat::ui::TableView&, long) override { return rows_; }
  plat::ui::TableViewCellPtr CellForRow(plat::ui::TableView& t, const plat::ui::IndexPath&) override {
    auto cell = t.DequeueReusableCell("row");
    return cell ? cell : plat::ui::TableViewCell::Create(plat::ui::TableViewCellStyle::kDefault, "row");
  }

 private:
  long rows_;
};

}  // namespace uitree
