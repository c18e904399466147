// The plugin board: item places, pages and their indicators, inserting,
// updating and removing items, and taps reporting the tag now in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/ui/input/plugin_board.h"
#include "messaging/ui/input/tests/input_fixture.h"
#include "platform/ui/touch.h"

namespace pluginboard_test {

using namespace plat::ui;

// Checks the plugin board through its public list, its layout and real taps. Board makes a board
// whose items are tagged from 100 upwards in insertion order, so a tag tells which item ended up
// where after a change. Tags reads that order back from the list, while Clicks records what the
// board reports to its delegate. After changing the list, a test has the board count its pages or
// lay itself out again before it looks at indicators or taps a cell.
class Clicks : public TLPluginBoardViewDelegate {
 public:
  void pluginBoardView(TLPluginBoardView&, long tag) override { tags.push_back(tag); }
  std::vector<long> tags;
};

class PluginBoardTest : public inputtest::InputFixture {
 protected:
  std::shared_ptr<TLPluginBoardView> Board(int items) {
    // The board is 215 pt high and starts at 568 - 215 = 353, so it ends at the bottom of the
    // screen.
    auto board = TLPluginBoardView::initWithFrame(Rect(0, 568 - 215, 320, 215));
    board->pluginBoardDelegate = clicks;
    for (int i = 0; i < items; ++i) board->insertItemWithImage(icon, "item " + std::to_string(i), 100 + i);
    window->AddSubview(board);
    // Laid out at once, so that tests can ask for cells and tap them without a further step.
    board->LayoutIfNeeded();
    return board;
  }
  std::vector<long> Tags(const TLPluginBoardView& board) {
    std::vector<long> tags;
    for (const auto& item : board.allItems) tags.push_back(item->tag());
    return tags;
  }
  std::shared_ptr<Image> icon = uitree::SolidImage(60, 60, 90, 160, 230);
  std::shared_ptr<Clicks> clicks = std::make_shared<Clicks>();
};

TEST_F(PluginBoardTest, EightItemsAPageInFourColumnsAndTwoRows) {
  auto board = Board(9);
  EXPECT_EQ(board->layout()->itemsPerSection(), 8);
  EXPECT_EQ(board->layout()->itemSize(), (Size{57, 80}));
  // Columns are 77 pt apart, 57 for the item and 20 for the gap. The last one ends at 247 + 57 =
  // 304, which leaves the same 16 pt margin as on the left.
  const double xs[] = {16, 93, 170, 247};
  for (long r = 0; r < 8; ++r) {
    SCOPED_TRACE(r);
    const auto a = board->LayoutAttributesForItem(IndexPath::ForItem(r, 0));
    ASSERT_TRUE(a.has_value());
    // Items fill a row before going down: item 5 is in column 5 % 4 = 1 of the second row, at (93,
    // 110).
    EXPECT_EQ(a->frame, Rect(xs[r % 4], r < 4 ? 14 : 110, 57, 80));
  }
  // The ninth item opens the second page, in the first item's place moved right by one screen
  // width.
  EXPECT_EQ(board->LayoutAttributesForItem(IndexPath::ForItem(0, 1))->frame, Rect(320 + 16, 14, 57, 80));
  EXPECT_EQ(board->NumberOfSections(), 2);
  EXPECT_EQ(board->NumberOfItems(0), 8);
  EXPECT_EQ(board->NumberOfItems(1), 1);
  EXPECT_EQ(board->contentSize(), (Size{640, 215}));
  EXPECT_TRUE(board->pagingEnabled());

  // A visible cell shows its item: a 60 pt icon with the title 5 pt below.
  auto cell = std::dynamic_pointer_cast<TLPluginBoardItem>(board->CellForItem(IndexPath::ForItem(5, 0)));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->tag(), 105);
  EXPECT_EQ(cell->title, "item 5");
  cell->LayoutIfNeeded();
  const auto& content = cell->contentView()->subviews();
  ASSERT_EQ(content.size(), 1u);
  const auto& parts = content[0]->subviews();
  ASSERT_EQ(parts.size(), 2u);
  // The icon button comes before the label among the subviews. A cast to the wrong type gives
  // null, so a changed order stops the test at the assertion.
  auto* button = dynamic_cast<Button*>(parts[0].get());
  auto* label = dynamic_cast<Label*>(parts[1].get());
  ASSERT_TRUE(button && label);
  EXPECT_EQ(button->ImageForState(kStateNormal), icon);
  EXPECT_EQ(button->frame().size, (Size{60, 60}));
  EXPECT_EQ(button->frame().origin.y, 0);
  EXPECT_EQ(label->frame().origin.y, 65);
  EXPECT_EQ(label->text(), "item 5");
  EXPECT_EQ(label->font(), Font::SystemFont(12));
}

TEST_F(PluginBoardTest, PagesAndIndicatorsFollowTheCount) {
  struct Row {
    int items;
    long pages;
    size_t indicators;
  };
  // Pages are the count divided by eight, rounded up: 17 items make 8 + 8 + 1. Indicators appear
  // only from two pages on, so eight items have a page but no indicator.
  for (const Row& r : std::vector<Row>{{0, 0, 0}, {8, 1, 0}, {9, 2, 2}, {17, 3, 3}}) {
    SCOPED_TRACE(r.items);
    auto board = Board(r.items);
    EXPECT_EQ(board->NumberOfSections(), r.pages);
    ASSERT_EQ(board->pageTips().size(), r.indicators);
    for (size_t i = 0; i < r.indicators; ++i) {
      const auto& tip = board->pageTips()[i];
      // Each page has an indicator of its own, placed one screen width after the last and fixed on
      // its page number. They lie in the scrolled content and move with it.
      EXPECT_EQ(tip->frame(), Rect(320.0 * static_cast<double>(i), 215 - 13, 320, 8));
      EXPECT_EQ(tip->numberOfPages(), r.pages);
      EXPECT_EQ(tip->currentPage(), static_cast<long>(i));
      EXPECT_EQ(tip->superview(), board.get());
    }
    board->RemoveFromSuperview();
  }
  // Growing from two pages to three leaves one three-dot indicator a page;
  // shrinking back to one page leaves none.
  auto board = Board(16);
  ASSERT_EQ(board->pageTips().size(), 2u);
  board->insertItemWithImage(icon, "more", 200);
  // The result is dropped; the call makes the board count its pages again, now for 17 items,
  // before the indicators are read.
  board->NumberOfSections();
  ASSERT_EQ(board->pageTips().size(), 3u);
  size_t onBoard = 0;
  // Counting the subviews finds old indicators still attached to the board, which the pageTips
  // list alone would not show.
  for (const auto& v : board->subviews()) onBoard += dynamic_cast<TLEmojiPageControl*>(v.get()) != nullptr;
  EXPECT_EQ(onBoard, 3u);
  for (const auto& tip : board->pageTips()) EXPECT_EQ(tip->numberOfPages(), 3);
  while (board->allItems.size() > 8) board->removeItemAtIndex(0);
  // Nine removals from the front took 17 items down to 8, which fit on one page.
  board->NumberOfSections();
  EXPECT_TRUE(board->pageTips().empty());
}

TEST_F(PluginBoardTest, InsertUpdateAndRemoveKeepTheListStraight) {
  auto board = Board(3);
  // An index past the end and a negative one both append, and index 0 puts the item in front. A
  // null item is ignored.
  board->insertItemWithImage(icon, "appended", 100, 7);
  board->insertItemWithImage(icon, "negative", -1, 8);
  board->insertItemWithImage(icon, "first", 0, 9);
  board->insertItem(nullptr, 0);
  EXPECT_EQ(Tags(*board), (std::vector<long>{9, 100, 101, 102, 7, 8}));

  // With six items the last index is 5, so 6 is just past the end. It and -1 remove nothing.
  board->removeItemAtIndex(6);
  board->removeItemAtIndex(-1);
  EXPECT_EQ(board->allItems.size(), 6u);
  board->removeItemAtIndex(0);
  EXPECT_EQ(Tags(*board), (std::vector<long>{100, 101, 102, 7, 8}));

  // Only a title: the image stays; only an image: the title stays.
  auto other = uitree::SolidImage(60, 60, 200, 30, 30);
  // The front item is gone by now, so index 1 is the item tagged 101 and index 2 the one tagged
  // 102.
  board->updateItemAtIndex(1, nullptr, std::string("renamed"));
  EXPECT_EQ(board->allItems[1]->title, "renamed");
  EXPECT_EQ(board->allItems[1]->image, icon);
  // Index 9 is out of range and changes nothing.
  board->updateItemAtIndex(9, other, std::string("ignored"));
  board->updateItemWithTag(102, other, std::nullopt);
  EXPECT_EQ(board->allItems[2]->image, other);
  EXPECT_EQ(board->allItems[2]->title, "item 2");

  // Every item with a tag goes.
  board->insertItemWithImage(icon, "twin", 101);
  // The list is 100, 101, 102, 7, 8, 101 at this point; both items tagged 101 go and the others
  // keep their order.
  board->removeItemWithTag(101);
  EXPECT_EQ(Tags(*board), (std::vector<long>{100, 102, 7, 8}));
  board->removeItemWithTag(555);
  EXPECT_EQ(board->allItems.size(), 4u);
  board->removeAllItems();
  EXPECT_TRUE(board->allItems.empty());
  EXPECT_EQ(board->NumberOfSections(), 0);
}

TEST_F(PluginBoardTest, ATapReportsTheTagNowInPlaceAndNothingAfterAShrink) {
  auto board = Board(3);
  const auto attributes = board->LayoutAttributesForItem(IndexPath::ForItem(1, 0));
  ASSERT_TRUE(attributes.has_value());
  // Item 1 starts at (93, 14), so the point is (121, 44) on the board, inside the icon's button,
  // and (121, 397) in the window.
  const Point iconPoint =
      board->ConvertPointToView(Point{attributes->frame.origin.x + 28, attributes->frame.origin.y + 30}, nullptr);
  InjectTap(*window, iconPoint);
  EXPECT_EQ(clicks->tags, (std::vector<long>{101}));

  // Another item moved into that place: its tag.
  board->insertItemWithImage(icon, "new first", 0, 50);
  board->LayoutIfNeeded();
  InjectTap(*window, iconPoint);
  EXPECT_EQ(clicks->tags, (std::vector<long>{101, 100}));

  // A cell made before the list shrank reports nothing.
  auto stale = std::dynamic_pointer_cast<TLPluginBoardItem>(board->CellForItem(IndexPath::ForItem(3, 0)));
  ASSERT_NE(stale, nullptr);
  ASSERT_TRUE(stale->Itemclick);
  // The list is cut directly, not through the board's methods, so the cell for index 3 keeps its
  // callback while only indexes 0 and 1 still exist.
  board->allItems.resize(2);
  stale->imageButton();
  EXPECT_EQ(clicks->tags.size(), 2u);

  // Without a delegate cells get no callback.
  board->pluginBoardDelegate.reset();
  // The reload makes the board set its cells up again, this time with no delegate.
  board->ReloadData();
  board->LayoutIfNeeded();
  auto quiet = std::dynamic_pointer_cast<TLPluginBoardItem>(board->CellForItem(IndexPath::ForItem(0, 0)));
  ASSERT_NE(quiet, nullptr);
  EXPECT_FALSE(quiet->Itemclick);
}

TEST_F(PluginBoardTest, TheBoardRestsOnTheBottomEdgeWhenShown) {
  auto board = Board(1);
  board->setHidden(true);
  // Hiding also moves the board to y = 568, just below the screen; showing it brings it back up by
  // its own height.
  EXPECT_EQ(board->frame(), Rect(0, 568, 320, 215));
  EXPECT_TRUE(board->hidden());
  board->setHidden(false);
  EXPECT_EQ(board->frame(), Rect(0, 353, 320, 215));
}

}  // namespace pluginboard_test
