/*
 * Turns the list in allItems into a sideways-paging grid of icon buttons and passes taps to a
 * delegate. The board is its own data source. List edits end in ReloadData, and the reload is what
 * makes the grid follow the list: sections and rows are computed from the list size, the layout
 * places them, and cells are filled by copying title, image and tag from the stored item. Stored
 * items and visible cells are separate objects of one class. A tap runs from the cell's button
 * through its Itemclick closure to the board, which looks the item up again.
 */
#include "messaging/ui/input/plugin_board.h"

#include <algorithm>

#include "platform/ui/label.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

// Must stay equal to the four columns by two lines that the layout places, since the list index is
// split into section and row by this number.
constexpr long kPerSection = 8;

// The names in the format must match keys of views, and holder must be an ancestor of the views it
// constrains.
void AddFormat(View& holder, const std::string& format, const std::map<std::string, ViewPtr>& views) {
  std::string error;
  holder.AddConstraints(ConstraintsWithVisualFormat(format, 0, {}, views, &error));
}

}  // namespace

// ---- TLPluginBoardItem ---------------------------------------------------------

TLPluginBoardItem::TLPluginBoardItem(const Rect& frame) : CollectionViewCell(frame) {}

// Items made here only carry data: the board reads their title, image and tag and does not call
// loadView on them.
std::shared_ptr<TLPluginBoardItem> TLPluginBoardItem::initWithTitle(const std::string& title,
                                                                    std::shared_ptr<const Image> image, long tag) {
  auto item = Make<TLPluginBoardItem>(Rect{});
  item->title = title;
  item->image = std::move(image);
  item->SetTag(tag);
  return item;
}

// Only adds views and never clears, so the content view must be empty before a call. Title and
// image are read here once, so set them first.
void TLPluginBoardItem::loadView() {
  const ViewPtr content = contentView();
  auto myView = View::Create();
  myView->layer().SetCornerRadius(5);
  myView->SetTranslatesAutoresizingMaskIntoConstraints(false);
  content->AddSubview(myView);

  auto button = Button::Create(ButtonType::kCustom);
  button->SetImage(image, kStateNormal);
  // The cell owns the button through its view tree, so a strong capture in the action would form a
  // cycle and keep the cell alive.
  std::weak_ptr<TLPluginBoardItem> weak = std::static_pointer_cast<TLPluginBoardItem>(shared_from_this());
  button->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = weak.lock()) s->imageButton();
      },
      kTouchUpInside);
  button->SetTranslatesAutoresizingMaskIntoConstraints(false);
  myView->AddSubview(button);

  auto label = Label::Create();
  label->SetText(title);
  label->SetTextColor(Color::RGB255(171, 171, 173));
  label->SetFont(Font::SystemFont(12));
  label->SetTextAlignment(TextAlignment::kCenter);
  label->SetTranslatesAutoresizingMaskIntoConstraints(false);
  myView->AddSubview(label);

  AddFormat(*content, "H:|[myView(60)]|", {{"myView", myView}});
  AddFormat(*content, "V:|[myView]|", {{"myView", myView}});
  AddFormat(*content, "H:|[imageButton(60)]|", {{"imageButton", button}});
  AddFormat(*content, "H:|[label]|", {{"label", label}, {"myView", myView}});
  // In an 80-point cell, the 60-point icon and the 5-point gap leave 15 points for the title.
  AddFormat(*content, "V:|[imageButton(60)]-5-[label]|", {{"label", label}, {"imageButton", button}});
  content->SetNeedsLayout();
}

void TLPluginBoardItem::imageButton() {
  if (Itemclick) Itemclick();
}

// ---- the layout -------------------------------------------------------------------

TLPluginBoardHorizontalCollectionViewLayout::TLPluginBoardHorizontalCollectionViewLayout()
    : screenWidth_(MainScreenBounds().size.width) {
  // 32 is the two 16-point side margins and 60 the three 20-point gaps. A 375-point screen gives
  // (375 - 92) / 4 = 70.75 per cell.
  itemSize_ = Size{(screenWidth_ - 32 - 60) / 4, 80};
}

// One board width per section, so that a paging step lands on the start of a section.
Size TLPluginBoardHorizontalCollectionViewLayout::CollectionViewContentSize() {
  CollectionView* view = collectionView();
  if (!view) return {};
  return Size{static_cast<double>(view->NumberOfSections()) * view->bounds().size.width, view->bounds().size.height};
}

std::optional<CollectionViewLayoutAttributes> TLPluginBoardHorizontalCollectionViewLayout::LayoutAttributesForItem(
    const IndexPath& path) {
  CollectionView* view = collectionView();
  const double B = view ? view->bounds().size.width : 0;
  const long column = path.row % 4;
  const long line = path.row / 4;
  const double w = itemSize_.width, h = itemSize_.height;
  CollectionViewLayoutAttributes a;
  a.indexPath = path;
  a.frame = Rect(column * (w + 20) + 16 + path.section * B, line * h + line * 16 + 14, (screenWidth_ - 92) / 4, 80);
  return a;
}

// Ignores the rectangle and returns the attributes of all items, so the work grows with the whole
// list.
std::vector<CollectionViewLayoutAttributes> TLPluginBoardHorizontalCollectionViewLayout::LayoutAttributesForElementsInRect(
    const Rect&) {
  std::vector<CollectionViewLayoutAttributes> all;
  CollectionView* view = collectionView();
  if (!view) return all;
  const long sections = view->NumberOfSections();
  for (long s = 0; s < sections; ++s) {
    const long n = view->NumberOfItems(s);
    for (long r = 0; r < n; ++r) all.push_back(*LayoutAttributesForItem(IndexPath::ForItem(r, s)));
  }
  return all;
}

// ---- the board -------------------------------------------------------------------

TLPluginBoardView::TLPluginBoardView(const Rect& frame, std::shared_ptr<TLPluginBoardHorizontalCollectionViewLayout> layout)
    : CollectionView(frame, layout), layout_(std::move(layout)) {}

std::shared_ptr<TLPluginBoardView> TLPluginBoardView::initWithFrame(const Rect& frame) {
  auto layout = std::make_shared<TLPluginBoardHorizontalCollectionViewLayout>();
  auto board = Make<TLPluginBoardView>(frame, layout);
  board->SetPagingEnabled(true);
  board->SetScrollEnabled(true);
  board->SetShowsHorizontalScrollIndicator(false);
  board->SetShowsVerticalScrollIndicator(false);
  board->SetBackgroundColor(Color::RGB255(248, 248, 248));
  board->RegisterCell(kCellIdentifier, [] { return View::Make<TLPluginBoardItem>(Rect{}); });
  // These pointers share the board's own reference count, which needs a board already held by a
  // shared_ptr; a constructor could not do this.
  board->SetDataSource(std::shared_ptr<CollectionViewDataSource>(board, board.get()));
  board->SetCollectionDelegate(std::shared_ptr<CollectionViewDelegate>(board, board.get()));
  return board;
}

void TLPluginBoardView::insertItemWithImage(std::shared_ptr<const Image> image, const std::string& title, long index,
                                            long tag) {
  insertItem(TLPluginBoardItem::initWithTitle(title, std::move(image), tag), index);
}

void TLPluginBoardView::insertItemWithImage(std::shared_ptr<const Image> image, const std::string& title, long tag) {
  insertItemWithImage(std::move(image), title, static_cast<long>(allItems.size()), tag);
}

// A null item is not stored, which lets the other methods dereference entries unchecked. Code that
// writes to allItems directly must keep that rule.
void TLPluginBoardView::insertItem(const TLPluginBoardItemPtr& item, long index) {
  if (item) {
    if (index < 0 || static_cast<size_t>(index) > allItems.size()) {
      allItems.push_back(item);
    } else {
      allItems.insert(allItems.begin() + index, item);
    }
  }
  ReloadData();
}

void TLPluginBoardView::updateItemAtIndex(long index, std::shared_ptr<const Image> image,
                                          const std::optional<std::string>& title) {
  if (index < 0 || static_cast<size_t>(index) >= allItems.size()) return;
  auto& item = allItems[static_cast<size_t>(index)];
  if (image) item->image = std::move(image);
  // An empty string counts as given and clears the title; only nullopt keeps the old one.
  if (title) item->title = *title;
  ReloadData();
}

void TLPluginBoardView::updateItemWithTag(long tag, std::shared_ptr<const Image> image,
                                          const std::optional<std::string>& title) {
  for (auto& item : allItems) {
    if (item->tag() != tag) continue;
    // Copied rather than moved, because several items may carry the same tag and each needs the
    // image.
    if (image) item->image = image;
    if (title) item->title = *title;
  }
  ReloadData();
}

void TLPluginBoardView::removeItemWithTag(long tag) {
  const auto before = allItems.size();
  std::erase_if(allItems, [tag](const TLPluginBoardItemPtr& item) { return item->tag() == tag; });
  if (allItems.size() != before) ReloadData();
}

void TLPluginBoardView::removeItemAtIndex(long index) {
  if (index < 0 || static_cast<size_t>(index) >= allItems.size()) return;
  allItems.erase(allItems.begin() + index);
  ReloadData();
}

void TLPluginBoardView::removeAllItems() {
  allItems.clear();
  ReloadData();
}

// The indicators are subviews of the scrolling board, one at each page's offset, so they move with
// the content. That is why indicator i can keep i as its current page and needs no update while
// scrolling.
void TLPluginBoardView::setPageTips(long pages) {
  // Indicators of an earlier count go even when no page needs one now, so a
  // board that shrank to one page shows none.
  for (auto& tip : pageTips_) tip->RemoveFromSuperview();
  pageTips_.clear();
  if (pages < 2) return;
  const double B = bounds().size.width;
  const double H = bounds().size.height;
  for (long i = 0; i < pages; ++i) {
    auto tip = TLEmojiPageControl::initWithFrame(Rect(i * B, H - 13, B, 8));
    tip->SetNumberOfPages(pages);
    tip->setCurrentPage(i);
    AddSubview(tip);
    pageTips_.push_back(tip);
  }
}

// Rounds up: 9 items give (9 + 7) / 8 = 2 sections, and an empty list gives 0. Asking for the
// count also rebuilds the page indicators, from the board's bounds at that moment.
long TLPluginBoardView::NumberOfSections(CollectionView&) {
  const long n = static_cast<long>(allItems.size());
  const long sections = (n + kPerSection - 1) / kPerSection;
  setPageTips(sections);
  return sections;
}

// With 20 items, sections 0 and 1 hold 8 and section 2 holds 20 - 16 = 4. A section past the end
// gives 0 instead of a negative count.
long TLPluginBoardView::NumberOfItems(CollectionView&, long section) {
  const long n = static_cast<long>(allItems.size());
  if ((section + 1) * kPerSection < n) return kPerSection;
  return std::max(0L, n - section * kPerSection);
}

CollectionViewCellPtr TLPluginBoardView::CellForItem(CollectionView& view, const IndexPath& path) {
  auto cell = std::dynamic_pointer_cast<TLPluginBoardItem>(view.DequeueReusableCell(kCellIdentifier, path));
  if (!cell) return nullptr;
  // A reused cell keeps nothing of its earlier item.
  const auto old = cell->contentView()->subviews();
  for (const auto& v : old) v->RemoveFromSuperview();
  const auto oldConstraints = cell->contentView()->constraints();
  cell->contentView()->RemoveConstraints(oldConstraints);
  // Reverses the split into pages: row 3 of section 2 is item 19.
  const size_t index = static_cast<size_t>(path.row + path.section * kPerSection);
  if (index >= allItems.size()) return cell;
  const auto& item = allItems[index];
  cell->title = item->title;
  cell->image = item->image;
  cell->Itemclick = nullptr;
  // The closure is set only if a delegate exists while the cell is being filled. After assigning a
  // delegate later, reload the board so that cells on screen respond to taps.
  if (pluginBoardDelegate.lock()) {
    std::weak_ptr<TLPluginBoardView> weak = std::static_pointer_cast<TLPluginBoardView>(shared_from_this());
    // Holds the index, not the tag, so the tag is read at tap time. The board is captured weakly
    // because it holds the cells.
    cell->Itemclick = [weak, index] {
      auto board = weak.lock();
      if (!board) return;
      // The list may have shrunk since the cell was made: then nothing.
      if (index >= board->allItems.size()) return;
      if (auto d = board->pluginBoardDelegate.lock()) d->pluginBoardView(*board, board->allItems[index]->tag());
    };
  }
  cell->SetTag(item->tag());
  // Has to come last, after the old views are gone and the title and image are in place.
  cell->loadView();
  return cell;
}

double TLPluginBoardView::getBoardViewBottonOriginY() { return TLEmojiBoardView::getBoardViewBottonOriginY(); }

// Moves the board as well as hiding it. If the bottom line is 600 and the board 200 high, it sits
// at y = 400 when shown and 600 when hidden. The inherited SetHidden, spelled with a capital,
// changes visibility without this move.
void TLPluginBoardView::setHidden(bool hidden) {
  Rect f = frame();
  f.origin.y = hidden ? getBoardViewBottonOriginY() : getBoardViewBottonOriginY() - f.size.height;
  SetFrame(f);
  SetHidden(hidden);
}
