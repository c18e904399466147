// The search rows: the "搜索: " row's layout, key and tap, the hint cell,
// and the list cell's colouring of the key.
#include "messaging/ui/screens/public_service_search_parts.h"
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"

namespace chatscreen_test {
namespace {

using plat::ui::Rect;
using plat::ui::TextRange;

struct Taps : TLSearchItemDelegate {
  int n = 0;
  void onSearchItemTapped() override { ++n; }
};

class SearchParts : public ChatPhoneFixture {};

TEST_F(SearchParts, TheSearchRowLaysOutShowsTheKeyInGreenAndReportsTaps) {
  auto item = TLSearchItemView::initWithFrame(Rect{0, 0, 320, 50});
  auto taps = std::make_shared<Taps>();
  item->delegate = taps;
  const auto font = plat::ui::Font::PreferredFont(plat::ui::TextStyle::kSubheadline);
  const std::string search = tlkit::Localized("Search");
  ASSERT_FALSE(search.empty());
  // The key itself must not come back as the text: the widths below are measured from the
  // translated word.
  ASSERT_NE(search, "Search");
  const auto s = plat::ui::BoundingRectWithSize(search, {115, 2000}, 35, {.font = font}).size;
  EXPECT_EQ(item->imageView->frame(), (Rect{8, 10, 40, 40}));
  EXPECT_TRUE(item->imageView->image());
  // The picture spans 10 to 50, so its middle is at 30; subtracting half the text's height puts
  // the label on the same middle line.
  EXPECT_EQ(item->prefixLabel->frame(), (Rect{60, 30 - s.height / 2, s.width, s.height}));
  EXPECT_EQ(item->prefixLabel->text(), "搜索: ");
  auto key = item->keyLabel.lock();
  ASSERT_TRUE(key);
  // The key starts 5 points after the prefix and ends 8 before the row's edge. A prefix 50 wide
  // would give x = 115 and a width of 320 - 115 - 8 = 197.
  const double x = 60 + s.width + 5;
  EXPECT_EQ(key->frame(), (Rect{x, 30 - s.height / 2, 320 - x - 8, s.height}));
  item->setKeyContent("abc");
  ASSERT_TRUE(key->attributedText());
  EXPECT_EQ(key->attributedText()->text(), "abc");
  EXPECT_EQ(key->attributedText()->AttributesAt(0).foregroundColor, kTLSearchKeyColor);
  // A tap anywhere on the row.
  root->view()->AddSubview(item);
  Flush();
  // The point lies near the row's lower right corner, far from the picture and the prefix, so the
  // row as a whole has to take the tap.
  plat::ui::InjectTap(*window, plat::ui::Point{300, 45});
  Flush();
  EXPECT_EQ(taps->n, 1);
  // The hint cell holds a row of its own frame, not shown.
  auto hint = TLPublicServiceSearchHintCell::initWithFrame(Rect{0, 0, 375, 50});
  ASSERT_TRUE(hint->item);
  EXPECT_EQ(hint->item->frame(), (Rect{0, 0, 375, 50}));
  EXPECT_FALSE(hint->item->superview());
  hint->setSearchKey("xyz");
  EXPECT_EQ(hint->item->keyLabel.lock()->attributedText()->text(), "xyz");
}

TEST_F(SearchParts, TheListCellColoursEveryOccurrenceOfTheKey) {
  struct Row {
    const char* name;
    std::string text, key;
    std::vector<TextRange> coloured;  // UTF-16 ranges
  };
  // Overlapping matches merge: "aa" is found in "xaaaay" at 1, 2 and 3, which together colour 1 to
  // 4. An emoji takes two UTF-16 units, so "ab" after one starts at 2. Each invalid byte counts as
  // one unit, so after three of them and " x " the last pair starts at 6.
  const std::vector<Row> rows = {
      {"empty key", "abc", "", {}},
      {"a on aaa", "aaa", "a", {{0, 1}, {1, 1}, {2, 1}}},
      {"key longer than the name", "ab", "abc", {}},
      {"Chinese", "社区服务社区", "社区", {{0, 2}, {4, 2}}},
      {"after an emoji", "😀ab", "ab", {{2, 2}}},
      {"overlapping occurrences", "xaaaay", "aa", {{1, 4}}},
      {"touching occurrences", "ababc", "ab", {{0, 4}}},
      {"apart, counted on past Chinese", "社区a社区😀b社区", "社区", {{0, 2}, {3, 2}, {8, 2}}},
      {"invalid bytes, overlapping and apart", "\xea\xea\xea x \xea\xea", "\xea\xea", {{0, 3}, {6, 2}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto cell = TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault,
                                                           "public account list view cell");
    cell->searchKey = r.key;
    cell->setName(r.text);
    cell->setDescription(std::nullopt);  // ignored
    ASSERT_TRUE(cell->nameLabel->attributedText());
    const auto& text = *cell->nameLabel->attributedText();
    EXPECT_EQ(text.text(), r.text);
    // One flag per UTF-16 unit, so the plain units are checked as well as the coloured ones. How
    // the colour is split into runs does not matter: three ranges of one unit equal one range of
    // three.
    std::vector<bool> want(text.length(), false);
    for (const auto& range : r.coloured)
      for (size_t i = range.location; i < range.location + range.length; ++i) want[i] = true;
    for (size_t i = 0; i < text.length(); ++i)
      EXPECT_EQ(text.AttributesAt(i).foregroundColor == kTLSearchKeyColor, want[i]) << i;
    EXPECT_FALSE(cell->describeLabel->attributedText());
  }
}

}  // namespace
}  // namespace chatscreen_test
