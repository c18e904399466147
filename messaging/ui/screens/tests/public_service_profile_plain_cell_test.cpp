// The profile screen's plain row: where its texts go and how high it gets.
#include <gtest/gtest.h>

#include "messaging/ui/screens/public_service_profile_plain_cell.h"
#include "platform/settings/settings.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"

namespace {

using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

// Measures the text apart from the cell, to give the expected sizes. Empty text counts as 0 x 0,
// which makes the title the taller one in the row without content.
Size Measured(const std::string& text, double size, double width) {
  if (text.empty()) return {0, 0};
  return plat::ui::BoundingRectWithSize(text, Size{width, 2000}, 35, {.font = Font::SystemFont(size)}).size;
}

TEST(PublicServicePlainRow, SizesItselfToTheTallerText) {
  // The screen size has to be set before the cell is made, since the cell takes its width of 375
  // at creation.
  plat::settings::Set("device.screen_width", 375);
  plat::settings::Set("device.screen_height", 667);
  const std::string longText(400, 'w');
  struct Row {
    const char* name;
    std::string title, content;
    bool titleTaller;
  };
  const std::vector<Row> rows = {
      {"title taller", "服务电话\n客服\n热线", "010-12345678", true},
      {"content taller", "简介", "这是一段很长的介绍文字，" + longText, false},
      {"no content", "经营范围", "", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto cell = TLPublicServiceProfilePlainCell::init();
    EXPECT_EQ(cell->reuseIdentifier(), "hello");
    EXPECT_EQ(cell->frame(), (Rect{0, 0, 375, 0}));
    cell->setTitle(r.title, r.content);
    const Size t = Measured(r.title, 18, 115);
    // The content may use 375 - 151 = 224 points, the same limit its frame is held to below.
    const Size c = Measured(r.content, 14, 375 - 151);
    EXPECT_EQ(cell->title->frame(), (Rect{16, 10, t.width, t.height}));
    EXPECT_DOUBLE_EQ(cell->content->frame().origin.x, 123);
    EXPECT_LE(cell->content->frame().width(), 224);
    // Guards the table itself: if the fonts changed which text is taller, the row would otherwise
    // be checked by the wrong branch.
    EXPECT_EQ(t.height > c.height, r.titleTaller);
    if (r.titleTaller) {
      EXPECT_DOUBLE_EQ(cell->frame().height(), t.height + 18);
      const float dx = static_cast<float>(Font::SystemFont(18).xHeight()) -
                       static_cast<float>(Font::SystemFont(14).xHeight());
      EXPECT_GT(dx, 0);
      // The shorter content is centred against the title, moved down by half the difference in
      // x-height and by the top margin of 10. With heights 60 and 20 and a difference of 2, y is
      // 20 + 1 + 10 = 31. The arithmetic is in float because the result is compared almost
      // exactly.
      const float y = (static_cast<float>(t.height) - static_cast<float>(c.height)) / 2.0f + dx / 2.0f + 10.0f;
      EXPECT_DOUBLE_EQ(cell->content->frame().origin.y, y);
    } else {
      EXPECT_DOUBLE_EQ(cell->content->frame().origin.y, 10);
      EXPECT_DOUBLE_EQ(cell->frame().height(), c.height + 18);
      EXPECT_GT(c.height, 3 * Font::SystemFont(14).lineHeight());  // wrapped within 224
    }
    EXPECT_EQ(cell->frame().width(), 375);
  }
}

}  // namespace
