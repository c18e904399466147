/*
 * Shows the items of a data source as recycled cells, placed where a layout object says. Changes
 * mostly just mark the layout or the counts stale and ask for a layout pass; LayoutSubviews then
 * prepares the layout if needed, returns cells that left the bounds to their pools and fetches
 * cells for items that came in. Item counts are cached, because batch updates are checked by
 * comparing the old counts with fresh ones. Cells and selection are both keyed by index path, so
 * an update has to carry both over to the new paths. The layout and the view point at each other,
 * and the view clears the layout's pointer when they part.
 */
#include "platform/ui/collection_view.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/animation.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

// ---- Layouts ----

void CollectionViewLayout::InvalidateLayout() {
  if (!view_) return;
  view_->layout_valid_ = false;
  view_->SetNeedsLayout();
}

// Places items in lines across the scroll direction and stacks the lines along it; along is the
// running position over all sections, cross the position within a line. Gaps are used as given,
// never stretched. With width 320, no insets, items 100 wide and a gap of 10, three items start at
// 0, 110 and 220 and end exactly at 320; a fourth would reach 430 and wraps.
void CollectionViewFlowLayout::PrepareLayout() {
  // Cleared before the view is checked, so a detached layout reports no items and an empty content
  // size.
  items_.clear();
  content_ = {};
  CollectionView* cv = collectionView();
  if (!cv) return;
  auto del = cv->collectionDelegate().lock();
  const bool vertical = scrollDirection == ScrollDirection::kVertical;
  const Size b = cv->bounds().size;
  // Remembered for ShouldInvalidateLayoutForBoundsChange.
  prepared_for_ = b;
  double along = 0;
  const long sections = cv->NumberOfSections();
  items_.resize(static_cast<size_t>(sections));
  for (long s = 0; s < sections; ++s) {
    // For each measure the delegate's answer for this section wins, and the layout's own property
    // stands in when there is no delegate or no answer.
    const EdgeInsets in = del ? del->InsetForSection(*cv, s).value_or(sectionInset) : sectionInset;
    const double line_gap = del ? del->MinimumLineSpacingForSection(*cv, s).value_or(minimumLineSpacing) : minimumLineSpacing;
    const double gap = del ? del->MinimumInteritemSpacingForSection(*cv, s).value_or(minimumInteritemSpacing)
                           : minimumInteritemSpacing;
    const Size header = del ? del->ReferenceSizeForHeader(*cv, s).value_or(headerReferenceSize) : headerReferenceSize;
    const Size footer = del ? del->ReferenceSizeForFooter(*cv, s).value_or(footerReferenceSize) : footerReferenceSize;
    along += (vertical ? header.height : header.width) + (vertical ? in.top : in.left);
    const double cross_start = vertical ? in.left : in.top;
    const double cross_end = vertical ? b.width - in.right : b.height - in.bottom;
    auto& list = items_[s];
    const long n = cv->NumberOfItems(s);
    double cross = cross_start, depth = 0;
    size_t line_first = 0;
    // Items shallower than their line sit in its middle.
    auto finish_line = [&] {
      for (size_t k = line_first; k < list.size(); ++k) {
        Rect& f = list[k].frame;
        const double d = vertical ? f.height() : f.width();
        f = vertical ? f.Offset(0, (depth - d) / 2) : f.Offset((depth - d) / 2, 0);
      }
    };
    for (long i = 0; i < n; ++i) {
      const IndexPath p{s, i};
      const Size sz = del ? del->SizeForItem(*cv, p).value_or(itemSize) : itemSize;
      const double c = vertical ? sz.width : sz.height, a = vertical ? sz.height : sz.width;
      const bool first = list.size() == line_first;
      // The first item of a line is placed even if it is too large, so a line is never left empty.
      // The 1e-9 keeps rounding error from wrapping an item that fits exactly.
      if (!first && cross + gap + c > cross_end + 1e-9) {
        // Must run before depth and line_first are reset, as it centres the old line with both.
        finish_line();
        along += depth + line_gap;
        cross = cross_start;
        depth = 0;
        line_first = list.size();
      } else if (!first) {
        cross += gap;
      }
      CollectionViewLayoutAttributes at;
      at.indexPath = p;
      at.frame = vertical ? Rect(cross, along, sz.width, sz.height) : Rect(along, cross, sz.width, sz.height);
      list.push_back(at);
      cross += c;
      depth = std::max(depth, a);
    }
    finish_line();
    // The last line adds its depth but no line gap. A section without items has depth 0 and still
    // takes up its insets, header and footer.
    along += depth + (vertical ? in.bottom : in.right) + (vertical ? footer.height : footer.width);
  }
  // Across the scroll direction the content is exactly as large as the bounds, even if an item
  // sticks out.
  content_ = vertical ? Size{b.width, along} : Size{along, b.height};
}

std::vector<CollectionViewLayoutAttributes> CollectionViewFlowLayout::LayoutAttributesForElementsInRect(const Rect& rect) {
  std::vector<CollectionViewLayoutAttributes> out;
  for (const auto& section : items_) {
    for (const auto& a : section) {
      if (a.frame.Intersects(rect)) out.push_back(a);
    }
  }
  return out;
}

// Items were stored in order, so section and row index the lists directly. Paths outside them give
// nullopt.
std::optional<CollectionViewLayoutAttributes> CollectionViewFlowLayout::LayoutAttributesForItem(const IndexPath& p) {
  if (p.section < 0 || p.section >= static_cast<long>(items_.size())) return std::nullopt;
  const auto& s = items_[p.section];
  if (p.row < 0 || p.row >= static_cast<long>(s.size())) return std::nullopt;
  return s[p.row];
}

// Compares the size only: scrolling moves the origin of the bounds and keeps the prepared frames.
bool CollectionViewFlowLayout::ShouldInvalidateLayoutForBoundsChange(const Rect& b) { return b.size != prepared_for_; }

// ---- Cells ----

CollectionViewCell::CollectionViewCell(const Rect& frame) : View(frame), content_(View::Create(Rect(0, 0, frame.width(), frame.height()))) {
  // Keeps the content view as large as the cell when ApplyLayoutAttributes gives the cell a new
  // size.
  content_->SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  AddSubview(content_);
}

// Clears what the last item left behind; LayoutSubviews sets the selection again for the new item.
void CollectionViewCell::PrepareForReuse() {
  SetSelected(false);
  SetHighlighted(false);
}

void CollectionViewCell::ApplyLayoutAttributes(const CollectionViewLayoutAttributes& a) {
  SetFrame(a.frame);
  SetAlpha(a.alpha);
  SetHidden(a.hidden);
}

// ---- CollectionView ----

CollectionView::CollectionView(const Rect& frame, CollectionViewLayoutPtr layout) : ScrollView(frame) {
  SetCollectionViewLayout(std::move(layout));
}

std::shared_ptr<CollectionView> CollectionView::Create(const Rect& frame, CollectionViewLayoutPtr layout) {
  return View::Make<CollectionView>(frame, std::move(layout));
}

CollectionView::~CollectionView() {
  // The layout is shared and may outlive this view. The test leaves its pointer alone if another
  // view has taken the layout over since.
  if (layout_ && layout_->view_ == this) layout_->view_ = nullptr;
}

// Visible cells stay and get their new frames in the next layout pass; the counts are kept too,
// since the data has not changed.
void CollectionView::SetCollectionViewLayout(CollectionViewLayoutPtr layout) {
  if (layout_ && layout_->view_ == this) layout_->view_ = nullptr;
  layout_ = std::move(layout);
  if (layout_) layout_->view_ = this;
  layout_valid_ = false;
  SetNeedsLayout();
}

void CollectionView::SetDataSource(std::weak_ptr<CollectionViewDataSource> d) {
  data_source_ = std::move(d);
  ReloadData();
}

void CollectionView::SetCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d) {
  cv_delegate_ = d;
  // The same object also becomes the scroll view's delegate, so it hears scrolling events as well.
  // The layout goes stale because the delegate supplies sizes and spacing.
  SetDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
  layout_valid_ = false;
  SetNeedsLayout();
}

void CollectionView::RegisterCell(const std::string& identifier, CellFactory factory) {
  factories_[identifier] = std::move(factory);
}

// Takes a pooled cell if there is one, else makes one with the registered factory. Only recycled
// cells get PrepareForReuse. An unknown identifier, an empty factory or a factory that returns
// null gives a plain cell, so the caller never gets null.
CollectionViewCellPtr CollectionView::DequeueReusableCell(const std::string& identifier, const IndexPath&) {
  RequireMainThread("CollectionView::DequeueReusableCell");
  auto& pool = reuse_[identifier];
  if (!pool.empty()) {
    CollectionViewCellPtr cell = pool.back();
    pool.pop_back();
    cell->PrepareForReuse();
    return cell;
  }
  CollectionViewCellPtr cell;
  auto f = factories_.find(identifier);
  if (f != factories_.end() && f->second) cell = f->second();
  if (!cell) {
    std::fprintf(stderr, "plat::ui: no cell registered for the identifier \"%s\"; a plain cell stands in\n",
                 identifier.c_str());
    cell = View::Make<CollectionViewCell>();
  }
  // Enqueue files the cell under this identifier later, so it must be set before the cell is
  // handed out.
  cell->reuse_id_ = identifier;
  return cell;
}

// Asks the data source again for every count. Negative answers become 0, and without a data source
// there are no sections.
void CollectionView::Recount() {
  counts_.clear();
  if (auto src = Source()) {
    const long n = std::max(0L, src->NumberOfSections(*this));
    for (long s = 0; s < n; ++s) counts_.push_back(std::max(0L, src->NumberOfItems(*this, s)));
  }
  counted_ = true;
}

long CollectionView::NumberOfSections() {
  if (!counted_) Recount();
  return static_cast<long>(counts_.size());
}

// A section out of range has 0 items, so callers need not check first.
long CollectionView::NumberOfItems(long section) {
  if (!counted_) Recount();
  return section >= 0 && section < static_cast<long>(counts_.size()) ? counts_[section] : 0;
}

void CollectionView::Prepare() {
  if (!counted_) Recount();
  // Set before PrepareLayout runs, so an invalidation made during the preparation is not
  // overwritten and leads to another one.
  layout_valid_ = true;
  last_bounds_ = bounds();
  if (!layout_) return;
  layout_->PrepareLayout();
  SetContentSize(layout_->CollectionViewContentSize());
}

void CollectionView::Enqueue(const CollectionViewCellPtr& cell) {
  cell->RemoveFromSuperview();
  reuse_[cell->reuseIdentifier()].push_back(cell);
}

void CollectionView::LayoutSubviews() {
  if (!layout_) return;
  const Rect b = bounds();
  // The layout is asked only when the bounds differ from the last pass. The flow layout then keeps
  // its frames unless the size changed, so scrolling only swaps cells.
  if (layout_valid_ && b != last_bounds_) {
    if (layout_->ShouldInvalidateLayoutForBoundsChange(b)) layout_valid_ = false;
    last_bounds_ = b;
  }
  if (!layout_valid_) Prepare();
  // Keyed by path, so a path listed twice gets one cell, with the later attributes.
  std::map<IndexPath, CollectionViewLayoutAttributes> wanted;
  for (const auto& a : layout_->LayoutAttributesForElementsInRect(b)) {
    const IndexPath& p = a.indexPath;
    if (a.hidden || !a.frame.Intersects(b)) continue;
    // A layout may list items that are not in the counts; the data source must not be asked for
    // those.
    if (p.section < 0 || p.section >= static_cast<long>(counts_.size()) || p.row < 0 || p.row >= counts_[p.section]) continue;
    wanted[p] = a;
  }
  // Done before new cells are requested, so that DequeueReusableCell can hand out the cells
  // released here in the same pass.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!wanted.count(it->first)) {
      Enqueue(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  auto src = Source();
  auto del = Delegate();
  for (const auto& [p, a] : wanted) {
    auto found = visible_.find(p);
    if (found != visible_.end()) {
      // A cell already on show only gets its attributes again; the data source is not asked.
      found->second->ApplyLayoutAttributes(a);
      continue;
    }
    CollectionViewCellPtr cell = src ? src->CellForItem(*this, p) : nullptr;
    ++cells_requested_;
    if (!cell) {
      std::fprintf(stderr, "plat::ui: the collection's data source gave no cell for item %ld in section %ld\n", p.row,
                   p.section);
      cell = View::Make<CollectionViewCell>();
    }
    cell->ApplyLayoutAttributes(a);
    // Selection belongs to the path, not the cell, so an item selected while off screen, or
    // scrolled away and back, shows as selected.
    cell->SetSelected(std::find(selected_.begin(), selected_.end(), p) != selected_.end());
    InsertSubview(cell, 0);
    // Recorded before the delegate is told, so that IndexPathForCell already finds the cell from
    // within WillDisplayCell.
    visible_[p] = cell;
    if (del) del->WillDisplayCell(*this, *cell, p);
  }
}

// Forgets cells, counts and selection at once but asks the data source for nothing; that waits for
// the next layout pass or the next call that needs counts.
void CollectionView::ReloadData() {
  RequireMainThread("CollectionView::ReloadData");
  for (auto& [p, cell] : visible_) Enqueue(cell);
  visible_.clear();
  selected_.clear();
  counted_ = false;
  layout_valid_ = false;
  SetNeedsLayout();
}

// Lays out first so that pending changes show in the answer. The cells come in index path order,
// not in the order they appeared.
std::vector<CollectionViewCellPtr> CollectionView::VisibleCells() {
  LayoutIfNeeded();
  std::vector<CollectionViewCellPtr> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> CollectionView::IndexPathsForVisibleItems() {
  LayoutIfNeeded();
  std::vector<IndexPath> out;
  for (auto& [p, c] : visible_) out.push_back(p);
  return out;
}

// Null for an item outside the bounds, even if it exists; LayoutAttributesForItem answers for
// those.
CollectionViewCellPtr CollectionView::CellForItem(const IndexPath& path) {
  LayoutIfNeeded();
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

// Compares addresses among the visible cells and does not lay out first, so it answers from the
// state of the last pass or update.
std::optional<IndexPath> CollectionView::IndexPathForCell(const CollectionViewCell* cell) {
  for (auto& [p, c] : visible_) {
    if (c.get() == cell) return p;
  }
  return std::nullopt;
}

// Tests only cells on show. Where frames overlap, the lowest index path wins.
std::optional<IndexPath> CollectionView::IndexPathForItemAtPoint(Point p) {
  LayoutIfNeeded();
  for (auto& [path, c] : visible_) {
    if (c->frame().Contains(p)) return path;
  }
  return std::nullopt;
}

std::optional<CollectionViewLayoutAttributes> CollectionView::LayoutAttributesForItem(const IndexPath& path) {
  if (!layout_) return std::nullopt;
  // Prepares on demand, so items off screen can be located before the next layout pass.
  if (!layout_valid_) Prepare();
  return layout_->LayoutAttributesForItem(path);
}

// Bits for the two axes combine, and an axis without a bit keeps its offset. For an item at y 300
// that is 50 high in a view 200 high, top with an inset of 64 gives 236, centred 325 - 100 = 225,
// bottom 350 - 200 = 150. If several bits name one axis, the last test below wins.
void CollectionView::ScrollToItem(const IndexPath& path, unsigned position, bool animated) {
  auto a = LayoutAttributesForItem(path);
  if (!a) return;
  const Rect f = a->frame;
  const Size b = bounds().size;
  Point o = contentOffset();
  if (position & kScrollPositionTop) o.y = f.MinY() - contentInset().top;  // below a bar over the view
  if (position & kScrollPositionCenteredVertically) o.y = f.MidY() - b.height / 2;
  if (position & kScrollPositionBottom) o.y = f.MaxY() - b.height;
  if (position & kScrollPositionLeft) o.x = f.MinX();
  if (position & kScrollPositionCenteredHorizontally) o.x = f.MidX() - b.width / 2;
  if (position & kScrollPositionRight) o.x = f.MaxX() - b.width;
  // No position asked for: the scroll view decides how to bring the item into view.
  if (position == kScrollPositionNone) {
    ScrollRectToVisible(f, animated);
    return;
  }
  // Keeps items near either end from scrolling past the content. The limits are read after
  // LayoutAttributesForItem, which has brought the content size up to date.
  const Point lo = MinimumContentOffset(), hi = MaximumContentOffset();
  SetContentOffset({std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)}, animated);
}

// ---- Updates ----

void CollectionView::InsertItems(const std::vector<IndexPath>& paths) {
  // Outside a batch the change is applied at once, so the data source must already hold the new
  // items when this is called; the other update calls below work alike.
  pending_.inserted.insert(pending_.inserted.end(), paths.begin(), paths.end());
  if (batch_depth_ == 0) Apply();
}
void CollectionView::DeleteItems(const std::vector<IndexPath>& paths) {
  pending_.deleted.insert(pending_.deleted.end(), paths.begin(), paths.end());
  if (batch_depth_ == 0) Apply();
}
void CollectionView::ReloadItems(const std::vector<IndexPath>& paths) {
  pending_.reloaded.insert(pending_.reloaded.end(), paths.begin(), paths.end());
  if (batch_depth_ == 0) Apply();
}
void CollectionView::MoveItem(const IndexPath& from, const IndexPath& to) {
  pending_.moved.push_back({from, to});
  if (batch_depth_ == 0) Apply();
}
void CollectionView::InsertSections(const std::vector<long>& s) {
  pending_.inserted_sections.insert(pending_.inserted_sections.end(), s.begin(), s.end());
  if (batch_depth_ == 0) Apply();
}
void CollectionView::DeleteSections(const std::vector<long>& s) {
  pending_.deleted_sections.insert(pending_.deleted_sections.end(), s.begin(), s.end());
  if (batch_depth_ == 0) Apply();
}
void CollectionView::ReloadSections(const std::vector<long>& s) {
  pending_.reloaded_sections.insert(pending_.reloaded_sections.end(), s.begin(), s.end());
  if (batch_depth_ == 0) Apply();
}

// Calls may nest: changes gather until the outermost batch ends and are then applied as one
// update. The data source must match them by that time. Each completion is scheduled on its own
// and gets true, also when the update fell back to a reload.
void CollectionView::PerformBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
  RequireMainThread("CollectionView::PerformBatchUpdates");
  ++batch_depth_;
  if (updates) updates();
  if (--batch_depth_ == 0) Apply();
  if (completion) AfterAnimation(0.25, [completion] { completion(true); });
}

void CollectionView::Apply() {
  // Taken out and reset before any data source call, so changes added meanwhile start a fresh
  // update.
  ListUpdate u = std::move(pending_);
  pending_ = ListUpdate{};
  if (u.empty()) return;
  if (!counted_) {  // nothing counted yet: no old state to carry over
    ReloadData();
    return;
  }
  // Copied first because Recount overwrites counts_, and Map needs both states.
  const std::vector<long> old_counts = counts_;
  Recount();
  std::map<IndexPath, IndexPath> moved_to;
  std::string why;
  // Fails when the recorded changes do not explain the new counts, as when one item is inserted
  // but the data source still reports 3 where it had 3. The reload then shows what the data source
  // holds but loses the selection.
  if (!u.Map(old_counts, counts_, &moved_to, &why)) {
    std::fprintf(stderr, "plat::ui: collection update disagrees with the data source (%s); reloading the whole view\n",
                 why.c_str());
    ReloadData();
    return;
  }
  // Cells that are carried over keep their contents under the new path; the callback returns the
  // others to their pools, ready for the next layout pass.
  visible_ = CarryOver(visible_, moved_to, [this](const CollectionViewCellPtr& cell) { Enqueue(cell); });
  std::vector<IndexPath> sel;
  // A selected path follows its item: if moved_to takes row 3 to row 2, row 2 becomes the selected
  // one. A path without an entry is dropped.
  for (const auto& p : selected_) {
    if (auto it = moved_to.find(p); it != moved_to.end()) sel.push_back(it->second);
  }
  selected_ = sel;
  layout_valid_ = false;
  SetNeedsLayout();
}

// ---- Selection ----

std::vector<IndexPath> CollectionView::IndexPathsForSelectedItems() const { return selected_; }

// Replaces the whole selection with one path and tells no delegate. Cells off screen need no
// change here, as LayoutSubviews reads selected_ when it shows them.
void CollectionView::SelectItem(const IndexPath& path, bool animated, unsigned position) {
  for (const auto& p : selected_) {
    if (auto c = visible_.find(p); c != visible_.end()) c->second->SetSelected(false);
  }
  selected_ = {path};
  if (auto c = visible_.find(path); c != visible_.end()) c->second->SetSelected(true);
  if (position != kScrollPositionNone) ScrollToItem(path, position, animated);
}

// Does nothing if the path is not selected; the delegate is not told.
void CollectionView::DeselectItem(const IndexPath& path, bool) {
  auto it = std::find(selected_.begin(), selected_.end(), path);
  if (it == selected_.end()) return;
  selected_.erase(it);
  if (auto c = visible_.find(path); c != visible_.end()) c->second->SetSelected(false);
}

// Turns a tap into a selection. The delegate can refuse the highlight, which also stops the
// selection, or refuse only the selection; no answer counts as yes. A tap that hits no cell goes
// to the scroll view's own handling.
void CollectionView::TouchEndedWithoutDrag(const TouchSet& touches, const Event& event) {
  if (touches.empty()) return;
  const std::optional<IndexPath> path = IndexPathForItemAtPoint(touches.front()->LocationInView(this));
  if (!path) {
    ScrollView::TouchEndedWithoutDrag(touches, event);
    return;
  }
  auto del = Delegate();
  if (del && !del->ShouldHighlightItem(*this, *path).value_or(true)) return;
  if (auto c = visible_.find(*path); c != visible_.end()) {
    c->second->SetHighlighted(true);
    c->second->SetHighlighted(false);
  }
  if (!allows_selection_ || (del && !del->ShouldSelectItem(*this, *path).value_or(true))) return;
  // Selected before the delegate hears, so it finds the new state in IndexPathsForSelectedItems.
  // Tapping an item that is already selected tells the delegate again.
  SelectItem(*path, false, kScrollPositionNone);
  if (del) del->DidSelectItem(*this, *path);
}

}  // namespace plat::ui
