// The other message cells drawn: images received, sent and at 42 %; voices
// unread 30 s and sent 5 s; a Chinese rich card; discussion and information
// tips; the history divider; the unknown notice; locations both ways; an
// article.
#include <gtest/gtest.h>

#include "messaging/ui/cells/tests/cell_host.h"
#include "messaging/ui/cells/tests/content_cells_sheet.h"
#include "platform/settings/settings.h"
#include "testing/support/render_compare.h"

namespace {

TEST(ChatKitCellsRender, ContentCellsSheet) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.utc_offset_minutes", 480);
  celltest::CellHost host(true);
  auto sheet = celltest::BuildContentCellsSheet(celltest::CellHost::kWidth);
  host.window->AddSubview(sheet.view);
  celltest::Settle();
  auto sending = std::static_pointer_cast<TLImageMessageCell>(sheet.cells[2]);
  ASSERT_NE(sending->progressView()->superview(), nullptr);
  ASSERT_EQ(sending->progressView()->label()->text(), "42%");
  auto image = sheet.view->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_EQ(bitmap.width, 640);
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "content_cells", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/chatkit"));
}

}  // namespace
