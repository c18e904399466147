/*
 * Checks that a collection view makes cells only for what is on screen, reuses them, and applies
 * updates without asking for more than it must. One object serves as data source and delegate and
 * records which paths were asked for and selected, while the cell factory counts the cells made.
 * Tests fill the data first, attach it, then scroll, update or tap and compare these records with
 * the computed frames. The last part swaps the flow layout for a hand-written paged one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/collection_view.h"
#include "platform/ui/label.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace collections {

using namespace plat::ui;

class TextCell : public CollectionViewCell {
 public:
  using CollectionViewCell::CollectionViewCell;
  // Clears the text so that a reused cell cannot show the previous item's, and counts the reuse so
  // that a test can tell a recycled cell from a fresh one.
  void PrepareForReuse() override {
    CollectionViewCell::PrepareForReuse();
    ++reuses;
    text.clear();
  }
  std::string text;
  int reuses = 0;
};

class Items : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  long NumberOfSections(CollectionView&) override { return static_cast<long>(data.size()); }
  long NumberOfItems(CollectionView&, long s) override { return static_cast<long>(data[s].size()); }
  CollectionViewCellPtr CellForItem(CollectionView& v, const IndexPath& p) override {
    // Records each request for a cell. Tests clear this list before an update to see which items
    // the update alone asked for.
    asked.push_back(p);
    auto cell = std::static_pointer_cast<TextCell>(v.DequeueReusableCell("Cell", p));
    cell->text = data[p.section][p.row];
    return cell;
  }
  // An empty optional leaves the decision to the view's default, so only row 1 is refused.
  // Refusing the highlight also prevents the selection, as the tap test shows.
  std::optional<bool> ShouldHighlightItem(CollectionView&, const IndexPath& p) override {
    if (p.row == 1) return false;
    return std::nullopt;
  }
  void DidSelectItem(CollectionView&, const IndexPath& p) override { selected.push_back(p); }
  std::optional<Size> SizeForItem(CollectionView&, const IndexPath& p) override {
    if (wide_first && p.section == 0 && p.row == 0) return Size{300, 50};
    return std::nullopt;
  }
  std::optional<EdgeInsets> InsetForSection(CollectionView&, long s) override {
    if (s == 1) return EdgeInsets{20, 5, 20, 5};
    return std::nullopt;
  }
  std::vector<std::string> Texts(CollectionView& v) {
    std::vector<std::string> out;
    for (auto& c : v.VisibleCells()) out.push_back(std::static_pointer_cast<TextCell>(c)->text);
    return out;
  }
  std::vector<std::vector<std::string>> data;
  std::vector<IndexPath> asked, selected;
  bool wide_first = false;
};

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("item " + std::to_string(i));
  return out;
}

class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
    flow = std::make_shared<CollectionViewFlowLayout>();
    flow->itemSize = {90, 90};
    flow->sectionInset = {10, 10, 10, 10};
    view = CollectionView::Create(Rect(0, 0, 320, 480), flow);
    // Runs only when no reusable cell is waiting, so made measures how well cells are recycled.
    view->RegisterCell("Cell", [this] {
      ++made;
      return View::Make<TextCell>();
    });
    window->AddSubview(view);
    items = std::make_shared<Items>();
  }
  // Call this after filling items->data: the layout it forces reads the counts and makes the first
  // cells.
  void Attach() {
    view->SetDataSource(items);
    view->SetCollectionDelegate(items);
    view->LayoutIfNeeded();
  }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
  std::shared_ptr<CollectionViewFlowLayout> flow;
  CollectionViewPtr view;
  std::shared_ptr<Items> items;
  int made = 0;
};

TEST_F(CollectionTest, AThousandItemsMakeAScreenfulOfCells) {
  items->data = {Numbered(1000)};
  Attach();
  // Three 90 pt columns at 10, 110, 210; lines 100 apart; five lines show.
  EXPECT_EQ(made, 15);
  // 1,000 items in threes need 334 lines, the last with one item, and 333 gaps between them. With
  // the two insets that is 10 + 30060 + 3330 + 10 = 33410 points.
  EXPECT_EQ(view->contentSize(), (Size{320, 10 + 334 * 90 + 333 * 10 + 10}));
  EXPECT_EQ(view->CellForItem(IndexPath::ForItem(4, 0))->frame(), Rect(110, 110, 90, 90));
  for (double y = 0; y < view->contentSize().height - 480; y += 480) view->SetContentOffset({0, y});
  view->LayoutIfNeeded();
  // A 480 point window can touch at most six lines of 90 points set 100 apart. Six lines of three
  // are 18 cells, so scrolling through everything needs no more than that.
  EXPECT_LE(made, 18);
  // Scrolled to an item: the visible paths follow.
  view->ScrollToItem(IndexPath::ForItem(600, 0), kScrollPositionTop, false);
  EXPECT_EQ(view->contentOffset().y, 10 + 200 * 100);
  auto paths = view->IndexPathsForVisibleItems();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), IndexPath::ForItem(600, 0));
  EXPECT_EQ(paths.size(), 15u);
  view->ScrollToItem(IndexPath::ForItem(999, 0), kScrollPositionBottom, false);
  EXPECT_EQ(view->contentOffset().y, view->contentSize().height - 10 - 480);  // the item's bottom, not the inset's
  EXPECT_EQ(view->IndexPathsForVisibleItems().back(), IndexPath::ForItem(999, 0));
  EXPECT_EQ(items->Texts(*view).back(), "item 999");
}

TEST_F(CollectionTest, FlowLayoutTakesTheDelegatesSizesAndInsets) {
  items->data = {Numbered(4), Numbered(2)};
  items->wide_first = true;
  Attach();
  // Takes the section first, while IndexPath::ForItem takes the item first, so the two are swapped
  // here.
  auto at = [&](long s, long i) { return view->LayoutAttributesForItem(IndexPath::ForItem(i, s))->frame; };
  EXPECT_EQ(at(0, 0), Rect(10, 10, 300, 50));   // alone on its line
  // The wide item fills the 300 points between the insets, so the next line starts at 10 + 50 + 10
  // = 70.
  EXPECT_EQ(at(0, 1), Rect(10, 70, 90, 90));
  EXPECT_EQ(at(0, 3), Rect(210, 70, 90, 90));
  // The first section's last line ends at 70 + 90 = 160. Its bottom inset of 10 and this section's
  // top inset of 20 give 190, and 190 + 90 + 20 makes the content height of 300.
  EXPECT_EQ(at(1, 0), Rect(5, 190, 90, 90));    // section inset 20 / 5 after 10 bottom
  EXPECT_EQ(at(1, 1), Rect(105, 190, 90, 90));
  EXPECT_EQ(view->contentSize().height, 300);
  // Horizontal: columns of items, left to right.
  flow->scrollDirection = ScrollDirection::kHorizontal;
  items->wide_first = false;
  // The view keeps its computed layout, so a changed direction or item size shows only after this
  // call and a new layout pass.
  flow->InvalidateLayout();
  view->LayoutIfNeeded();
  // Items now run down a column first: item 1 is one step of 100 below item 0, and all four fit in
  // the 480 point height.
  EXPECT_EQ(at(0, 1), Rect(10, 110, 90, 90));
  EXPECT_EQ(at(0, 3), Rect(10, 310, 90, 90));
}

TEST_F(CollectionTest, InsertLaysOutOnlyTheNewItemAndBadUpdatesReload) {
  items->data = {Numbered(5)};
  Attach();
  items->asked.clear();
  // The data changes before the view is told, so that its count of six equals the old five plus
  // the one insert.
  items->data[0].push_back("last");
  view->InsertItems({IndexPath::ForItem(5, 0)});
  EXPECT_EQ(items->Texts(*view).back(), "last");
  EXPECT_EQ(items->asked, std::vector<IndexPath>{IndexPath::ForItem(5, 0)});
  items->asked.clear();
  // Paths to delete or reload use the numbering from before the batch. Once item 0 is gone, old
  // item 3 is index 2 in the data, so that entry is changed while the reload names 3. The view
  // then asks for a single cell, at its new index 2.
  view->PerformBatchUpdates([&] {
    items->data[0].erase(items->data[0].begin());
    view->DeleteItems({IndexPath::ForItem(0, 0)});
    items->data[0][2] = "changed";
    view->ReloadItems({IndexPath::ForItem(3, 0)});  // old numbering: the fourth item
  });
  EXPECT_EQ(items->Texts(*view), (std::vector<std::string>{"item 1", "item 2", "changed", "item 4", "last"}));
  EXPECT_EQ(items->asked, std::vector<IndexPath>{IndexPath::ForItem(2, 0)});
  EXPECT_EQ(view->CellForItem(IndexPath::ForItem(0, 0))->frame(), Rect(10, 10, 90, 90));
  // A dequeued cell is prepared for reuse.
  auto reused = std::static_pointer_cast<TextCell>(view->CellForItem(IndexPath::ForItem(2, 0)));
  EXPECT_EQ(reused->reuses, 1);
  // Counts that disagree: one log line, the whole view asked again, no abort.
  items->asked.clear();
  testing::internal::CaptureStderr();
  // Announces an insert while the data still holds five items, so the expected six and the actual
  // five disagree.
  view->InsertItems({IndexPath::ForItem(0, 0)});
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(items->Texts(*view).size(), 5u);
  EXPECT_EQ(items->asked.size(), 5u);
}

TEST_F(CollectionTest, TapsHighlightAndSelectWhereAllowed) {
  items->data = {Numbered(6)};
  Attach();
  InjectTap(*window, {155, 55});  // item 1: may not highlight
  EXPECT_TRUE(items->selected.empty());
  InjectTap(*window, {255, 55});  // item 2
  EXPECT_EQ(items->selected, std::vector<IndexPath>{IndexPath::ForItem(2, 0)});
  EXPECT_TRUE(view->CellForItem(IndexPath::ForItem(2, 0))->selected());
  // Six items fill two lines that end at y = 200, so this point hits none. Tapping empty space
  // keeps the earlier selection.
  InjectTap(*window, {300, 400});  // no item
  EXPECT_EQ(items->selected.size(), 1u);
  EXPECT_EQ(view->IndexPathsForSelectedItems(), std::vector<IndexPath>{IndexPath::ForItem(2, 0)});
}

// The plugin board's paged layout: eight items a page, four columns, two rows.
class BoardLayout : public CollectionViewLayout {
 public:
  // Gives each section one page as wide as the view, so two sections at 375 points make 750.
  Size CollectionViewContentSize() override {
    return {collectionView()->NumberOfSections() * collectionView()->bounds().width(), 215};
  }
  // Ignores the rectangle and returns the attributes of all items. The view itself leaves out
  // those off screen, which the test checks by finding only eight cells.
  std::vector<CollectionViewLayoutAttributes> LayoutAttributesForElementsInRect(const Rect&) override {
    std::vector<CollectionViewLayoutAttributes> out;
    for (long s = 0; s < collectionView()->NumberOfSections(); ++s) {
      for (long i = 0; i < collectionView()->NumberOfItems(s); ++i) out.push_back(*LayoutAttributesForItem({s, i}));
    }
    return out;
  }
  std::optional<CollectionViewLayoutAttributes> LayoutAttributesForItem(const IndexPath& p) override {
    const double w = (375.0 - 92) / 4, h = 80, b = collectionView()->bounds().width();
    const long col = p.row % 4, line = p.row / 4;
    return CollectionViewLayoutAttributes{p, Rect(col * (w + 20) + 16 + p.section * b, line * h + line * 16 + 14, w, h)};
  }
};

class Board : public Items {
 public:
  // Rounds up to whole pages: 10 items give (10 + 7) / 8 = 2 sections.
  long NumberOfSections(CollectionView&) override { return (n + 7) / 8; }
  // Full pages have eight items and the last takes the rest. With n = 10, section 0 has 8 since 8
  // < 10, and section 1 has 10 - 8 = 2.
  long NumberOfItems(CollectionView&, long s) override { return (s + 1) * 8 < n ? 8 : n - s * 8; }
  CollectionViewCellPtr CellForItem(CollectionView& v, const IndexPath& p) override {
    asked.push_back(p);
    return v.DequeueReusableCell("TLPluginBoardCell", p);
  }
  long n = 10;
};

TEST_F(CollectionTest, CustomPagedLayoutShowsOnlyItsVisiblePage) {
  auto board = CollectionView::Create(Rect(0, 0, 375, 215), std::make_shared<BoardLayout>());
  board->SetPagingEnabled(true);
  board->RegisterCell("TLPluginBoardCell", [] { return View::Make<CollectionViewCell>(); });
  window->AddSubview(board);
  auto src = std::make_shared<Board>();
  board->SetDataSource(src);
  board->SetCollectionDelegate(src);
  board->LayoutIfNeeded();
  EXPECT_EQ(board->contentSize(), (Size{750, 215}));
  EXPECT_EQ(board->VisibleCells().size(), 8u);  // the second page has no cells yet
  EXPECT_EQ(board->CellForItem(IndexPath::ForItem(5, 0))->frame(), Rect(16 + 70.75 + 20, 110, 70.75, 80));
  EXPECT_EQ(board->CellForItem(IndexPath::ForItem(3, 0))->frame(), Rect(16 + 3 * 90.75, 14, 70.75, 80));
  // Drags 260 points to the left, more than half of the 375 point page, and paging then settles on
  // the second page at offset 375.
  InjectDrag(*window, {300, 100}, {40, 100}, 10);
  board->LayoutIfNeeded();
  EXPECT_EQ(board->contentOffset(), (Point{375, 0}));
  EXPECT_EQ(board->IndexPathsForVisibleItems(),
            (std::vector<IndexPath>{IndexPath::ForItem(0, 1), IndexPath::ForItem(1, 1)}));
  EXPECT_EQ(board->CellForItem(IndexPath::ForItem(1, 1))->frame(), Rect(375 + 16 + 90.75, 14, 70.75, 80));
}

}  // namespace collections
