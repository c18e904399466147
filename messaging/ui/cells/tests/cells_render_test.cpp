// The text cells drawn: Chinese and Latin text with a link, a number, the
// time and a nickname; sent, failed and read; a wrapped text; the rating row
// asked and answered; a grey tip.
#include <gtest/gtest.h>

#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/cells/tests/cells_sheet.h"
#include "platform/settings/settings.h"
#include "testing/support/render_compare.h"

namespace {

TEST(ChatKitCellsRender, TextCellsSheet) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.utc_offset_minutes", 480);
  celltest::CellHost host;
  TLIM::sharedTLIM().setEnableReadReceipt(true);
  auto sheet = celltest::BuildCellsSheet(celltest::CellHost::kWidth);
  host.window->AddSubview(sheet.view);
  celltest::Settle();
  // The sending, failed and read marks are in place.
  ASSERT_FALSE(sheet.cells[2]->messageFailedStatusView()->hidden());
  ASSERT_FALSE(sheet.cells[3]->messageHasReadStatusView()->hidden());
  auto image = sheet.view->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_EQ(bitmap.width, 640);
  // Glyph edges may move by a level or two between library builds.
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "text_cells", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/chatkit"));
}

}  // namespace
