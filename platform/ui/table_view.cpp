/*
 * Lays out rows and section headers in one tall content area and keeps cells only for the rows in
 * the visible band. Rebuild asks the data source and delegate for the counts and heights and
 * stores positions in sections_; LayoutSubviews compares these with the bounds, pools cells that
 * left and requests missing ones. Setters mark dirty_, and EnsureGeometry rebuilds before
 * positions are read. Edits gather in pending_ until the outermost EndUpdates, by when the data
 * source must already show the new state. Selection and the Delete button are tracked by index
 * path, since cells change rows.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/control.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/window.h"

namespace plat::ui {

namespace {
// Width kept free at the right edge for a standard accessory; an accessory view brings its own
// width instead.
constexpr double kAccessoryWidth = 33;
constexpr double kDeleteButtonWidth = 82;
// A sideways drag this far left shows the Delete button.
constexpr double kSwipeDistance = 30;
}  // namespace

// ---- TableViewCell ----

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuse_identifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuse_id_(std::move(reuse_identifier)), content_(View::Create(Rect(0, 0, 320, 44))) {
  SetBackgroundColor(Color::WhiteColor());
  content_->SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  AddSubview(content_);
}

TableViewCellPtr TableViewCell::Create(TableViewCellStyle style, std::string reuse_identifier) {
  return View::Make<TableViewCell>(style, std::move(reuse_identifier));
}

// The label is made on first use, so merely asking for it adds a subview and requests a layout.
// LayoutSubviews tests the members instead of calling these getters for that reason.
LabelPtr TableViewCell::textLabel() {
  if (!text_label_) {
    text_label_ = Label::Create();
    content_->AddSubview(text_label_);
    SetNeedsLayout();
  }
  return text_label_;
}

LabelPtr TableViewCell::detailTextLabel() {
  if (!detail_label_) {
    detail_label_ = Label::Create();
    // The style is read once, when the label is made: a subtitle is smaller, and a kValue1 detail
    // is set against the right edge.
    detail_label_->SetFont(Font::SystemFont(style_ == TableViewCellStyle::kSubtitle ? 12 : 17));
    detail_label_->SetTextColor(Color::Gray());
    if (style_ == TableViewCellStyle::kValue1) detail_label_->SetTextAlignment(TextAlignment::kRight);
    content_->AddSubview(detail_label_);
    SetNeedsLayout();
  }
  return detail_label_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
  if (!image_view_) {
    image_view_ = ImageView::Create();
    content_->AddSubview(image_view_);
    SetNeedsLayout();
  }
  return image_view_;
}

// Null just takes the old view away. The accessory is a child of the cell rather than of content_,
// which is narrowed to make room for it.
void TableViewCell::SetAccessoryView(ViewPtr v) {
  if (accessory_view_) accessory_view_->RemoveFromSuperview();
  accessory_view_ = std::move(v);
  if (accessory_view_) AddSubview(accessory_view_);
  SetNeedsLayout();
}

// The second argument is ignored, so the change is immediate. The state is recorded even when the
// selection style is kNone; only the label's highlight depends on the style.
void TableViewCell::SetSelected(bool selected, bool) {
  selected_ = selected;
  if (text_label_) text_label_->SetHighlighted(selected && selection_style_ != TableViewCellSelectionStyle::kNone);
  SetNeedsDisplay();
}

void TableViewCell::SetHighlighted(bool highlighted, bool) {
  highlighted_ = highlighted;
  SetNeedsDisplay();
}

// Runs when the cell leaves the pool. Texts, images and accessories stay as the last row left
// them, so the data source has to set or clear each one it uses.
void TableViewCell::PrepareForReuse() {
  SetSelected(false);
  SetHighlighted(false);
  HideDeleteButton();
}

void TableViewCell::LayoutSubviews() {
  const Size b = bounds().size;
  // right is where the content ends. In a 320 wide cell an accessory view 20 wide sits at x = 290
  // and the content ends at 280; a standard accessory makes it end at 287.
  double right = b.width;
  if (accessory_view_) {
    const Size a = accessory_view_->frame().size;
    accessory_view_->SetFrame(Rect(b.width - a.width - 10, (b.height - a.height) / 2, a.width, a.height));
    right = b.width - a.width - 20;
  } else if (accessory_ != TableViewCellAccessory::kNone) {
    right = b.width - kAccessoryWidth;
  }
  content_->SetFrame(Rect(0, 0, std::max(0.0, right), b.height));
  double x = 15;
  // The image keeps its natural size and pushes the text along: one 40 wide starts at 15 and the
  // text at 70. An image view without an image takes no room.
  if (image_view_ && image_view_->image()) {
    const Size s = image_view_->image()->size();
    image_view_->SetFrame(Rect(15, (b.height - s.height) / 2, s.width, s.height));
    x = 30 + s.width;
  }
  // Leaves 15 points after the text, and stops at zero when the cell is too narrow for a positive
  // width.
  const double w = std::max(0.0, right - x - 15);
  switch (style_) {
    case TableViewCellStyle::kSubtitle:
      if (text_label_) text_label_->SetFrame(Rect(x, 0, w, b.height * 0.55));
      if (detail_label_) detail_label_->SetFrame(Rect(x, b.height * 0.55, w, b.height * 0.45));
      break;
    case TableViewCellStyle::kValue1:
    case TableViewCellStyle::kValue2:
      if (text_label_) text_label_->SetFrame(Rect(x, 0, w / 2, b.height));
      if (detail_label_) detail_label_->SetFrame(Rect(x + w / 2, 0, w / 2, b.height));
      break;
    case TableViewCellStyle::kDefault:
      if (text_label_) text_label_->SetFrame(Rect(x, 0, w, b.height));
      break;
  }
  // Laid over the right end of the cell without narrowing the content beneath it.
  if (delete_button_) delete_button_->SetFrame(Rect(b.width - kDeleteButtonWidth, 0, kDeleteButtonWidth, b.height));
}

void TableViewCell::ShowDeleteButton(const std::string& title, std::function<void()> action) {
  // A second call replaces the earlier button together with its title and action instead of
  // stacking another on top.
  HideDeleteButton();
  delete_button_ = Button::Create(ButtonType::kCustom);
  delete_button_->SetTitle(title, 0);
  delete_button_->SetTitleColor(Color::WhiteColor(), 0);
  delete_button_->SetBackgroundColor(Color::RGB255(255, 59, 48));
  delete_button_->AddAction([action](Control&, unsigned) { action(); }, kTouchUpInside);
  AddSubview(delete_button_);
  SetNeedsLayout();
  // Gives the button its frame now rather than at the next layout pass.
  LayoutIfNeeded();
}

void TableViewCell::HideDeleteButton() {
  if (!delete_button_) return;
  delete_button_->RemoveFromSuperview();
  delete_button_.reset();
}

// ---- TableView ----

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
  SetAlwaysBounceVertical(true);
  SetBackgroundColor(style == TableViewStyle::kGrouped ? Color::RGB255(239, 239, 244) : Color::WhiteColor());
  // Leaves a gap below each section of a grouped table, unless the delegate or
  // SetSectionFooterHeight gives another height.
  if (style == TableViewStyle::kGrouped) footer_height_ = 10;
}

std::shared_ptr<TableView> TableView::Create(const Rect& frame, TableViewStyle style) {
  return View::Make<TableView>(frame, style);
}

// Asks the new source nothing yet; the stale mark makes the next EnsureGeometry do it.
void TableView::SetDataSource(std::weak_ptr<TableViewDataSource> d) {
  data_source_ = std::move(d);
  dirty_ = true;
  SetNeedsLayout();
}

void TableView::SetTableDelegate(std::weak_ptr<TableViewDelegate> d) {
  table_delegate_ = d;
  // The table delegate also receives the scroll callbacks, so this replaces whatever SetDelegate
  // set before. An expired pointer clears the scroll delegate.
  SetDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
  dirty_ = true;
  SetNeedsLayout();
}

// These three heights are defaults, used where the delegate gives no height of its own.
void TableView::SetRowHeight(double h) { row_height_ = h; dirty_ = true; SetNeedsLayout(); }
void TableView::SetSectionHeaderHeight(double h) { header_height_ = h; dirty_ = true; SetNeedsLayout(); }
void TableView::SetSectionFooterHeight(double h) { footer_height_ = h; dirty_ = true; SetNeedsLayout(); }

// The view's height is read from its frame by Rebuild, so resizing it later moves the rows only
// after another rebuild.
void TableView::SetTableHeaderView(ViewPtr v) {
  if (table_header_) table_header_->RemoveFromSuperview();
  table_header_ = std::move(v);
  if (table_header_) AddSubview(table_header_);
  dirty_ = true;
  SetNeedsLayout();
}

void TableView::SetTableFooterView(ViewPtr v) {
  if (table_footer_) table_footer_->RemoveFromSuperview();
  table_footer_ = std::move(v);
  if (table_footer_) AddSubview(table_footer_);
  dirty_ = true;
  SetNeedsLayout();
}

// Walks the table from top to bottom with y as the running edge. With a table header of 50, a
// section header of 28 and three rows of 44, the rows start at 78, 122 and 166 and the footer at
// 210. It asks for the height of every row, visible or not, so its cost grows with the whole
// table.
void TableView::Rebuild() {
  // Cleared before the callbacks below: if one of them asks the table for its geometry,
  // EnsureGeometry must not start a second rebuild inside this one.
  dirty_ = false;
  sections_.clear();
  auto src = Source();
  auto del = Delegate();
  double y = table_header_ ? table_header_->frame().height() : 0;
  const long n = src ? std::max(0L, src->NumberOfSections(*this)) : 0;
  sections_.resize(static_cast<size_t>(n));
  for (long s = 0; s < n; ++s) {
    SectionGeometry& g = sections_[s];
    g.title = src->TitleForHeader(*this, s);
    std::optional<double> hh = del ? del->HeightForHeader(*this, s) : std::nullopt;
    // The delegate's height wins, then the default if the section has a title, else no header.
    // Negative heights become zero here and below, so y never runs backwards.
    g.header_h = std::max(0.0, hh.value_or(g.title ? header_height_ : 0));
    g.header_y = y;
    y += g.header_h;
    const long rows = std::max(0L, src->NumberOfRows(*this, s));
    g.row_y.reserve(rows);
    g.row_h.reserve(rows);
    for (long r = 0; r < rows; ++r) {
      std::optional<double> h = del ? del->HeightForRow(*this, IndexPath{s, r}) : std::nullopt;
      g.row_y.push_back(y);
      // A row of zero height keeps its index and position, but RowsIn passes over it and it gets
      // no cell.
      g.row_h.push_back(std::max(0.0, h.value_or(row_height_)));
      y += g.row_h.back();
    }
    std::optional<double> fh = del ? del->HeightForFooter(*this, s) : std::nullopt;
    g.footer_h = std::max(0.0, fh.value_or(footer_height_));
    y += g.footer_h;
  }
  if (table_footer_) y += table_footer_->frame().height();
  index_titles_ = src ? src->SectionIndexTitles(*this).value_or(std::vector<std::string>{}) : std::vector<std::string>{};
  SetContentSize({bounds().width(), y});
}

void TableView::EnsureGeometry() {
  if (dirty_) Rebuild();
}

// Lists the rows that overlap the band, in section and row order, which the binary search in
// LayoutSubviews relies on. Rows that merely touch an edge of the band are left out.
std::vector<IndexPath> TableView::RowsIn(double min_y, double max_y) const {
  std::vector<IndexPath> out;
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const auto& g = sections_[s];
    if (g.row_y.empty()) continue;
    // First row whose bottom is below min_y.
    auto it = std::upper_bound(g.row_y.begin(), g.row_y.end(), min_y);
    // The search finds the first row starting after min_y, so the row before it may still reach
    // into the band. With rows at 0, 44 and 88 and a band from 50 to 100 it finds index 2, and the
    // walk starts at 1.
    long r = std::max(0L, static_cast<long>(it - g.row_y.begin()) - 1);
    for (; r < static_cast<long>(g.row_y.size()) && g.row_y[r] < max_y; ++r) {
      if (g.row_y[r] + g.row_h[r] > min_y && g.row_h[r] > 0) out.push_back(IndexPath{s, r});
    }
  }
  return out;
}

// Does not touch visible_, so the caller must drop its entry. A cell with an empty identifier is
// not pooled and goes away with its last owner.
void TableView::Enqueue(const TableViewCellPtr& cell) {
  cell->RemoveFromSuperview();
  cell->HideDeleteButton();
  if (!cell->reuseIdentifier().empty()) reuse_[cell->reuseIdentifier()].push_back(cell);
}

TableViewCellPtr TableView::DequeueReusableCell(const std::string& identifier) {
  RequireMainThread("TableView::DequeueReusableCell");
  auto it = reuse_.find(identifier);
  // Null tells the data source to create a cell itself.
  if (it == reuse_.end() || it->second.empty()) return nullptr;
  TableViewCellPtr cell = it->second.back();
  // Taken out of the pool before it is handed over, so one cell cannot serve two rows.
  it->second.pop_back();
  cell->PrepareForReuse();
  return cell;
}

void TableView::LayoutSubviews() {
  EnsureGeometry();
  const Rect b = bounds();
  // A change of width alone keeps the stored heights; the delegate is not asked again.
  if (contentSize().width != b.width()) SetContentSize({b.width(), contentSize().height});
  if (table_header_) table_header_->SetFrame(Rect(0, 0, b.width(), table_header_->frame().height()));
  if (table_footer_) {
    const double h = table_footer_->frame().height();
    table_footer_->SetFrame(Rect(0, contentSize().height - h, b.width(), h));
  }
  // The origin of the bounds is the content offset, so this band is already in content
  // coordinates.
  const std::vector<IndexPath> wanted = RowsIn(b.MinY(), b.MaxY());
  // Cells that left the band are pooled before new ones are requested, so that the data source can
  // reuse them in this same pass.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      Enqueue(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  auto src = Source();
  auto del = Delegate();
  for (const IndexPath& p : wanted) {
    const Rect r(0, sections_[p.section].row_y[p.row], b.width(), sections_[p.section].row_h[p.row]);
    // A row that already has a cell only gets its frame set; the data source is not asked for it
    // again.
    auto found = visible_.find(p);
    if (found != visible_.end()) {
      found->second->SetFrame(r);
      continue;
    }
    TableViewCellPtr cell = src ? src->CellForRow(*this, p) : nullptr;
    ++cells_requested_;
    if (!cell) {
      std::fprintf(stderr, "plat::ui: the table's data source gave no cell for row %ld in section %ld\n", p.row, p.section);
      // A blank cell fills the gap, so the row has an entry in visible_ and is not requested again
      // on every layout.
      cell = TableViewCell::Create();
    }
    cell->SetFrame(r);
    // Selection belongs to the path, so a selected row that scrolls away and back gets it again on
    // whichever cell it receives.
    cell->SetSelected(selected_ && *selected_ == p);
    // Goes to the back of the subviews, which keeps section headers above the rows.
    InsertSubview(cell, 0);
    visible_[p] = cell;
    // Laid out first, so that the delegate sees the cell with its final frames.
    cell->LayoutIfNeeded();
    if (del) del->WillDisplayCell(*this, *cell, p);
  }
  // Section headers over the visible band.
  for (auto it = headers_.begin(); it != headers_.end();) {
    const long s = it->first;
    // The section number is checked first, because a rebuild may have left fewer sections than
    // headers_ knows. Headers are dropped rather than pooled, and made anew when they return.
    const bool keep = s < static_cast<long>(sections_.size()) && sections_[s].header_h > 0 &&
                      sections_[s].header_y < b.MaxY() && sections_[s].header_y + sections_[s].header_h > b.MinY();
    if (!keep) {
      it->second->RemoveFromSuperview();
      it = headers_.erase(it);
    } else {
      ++it;
    }
  }
  for (long s = 0; s < static_cast<long>(sections_.size()); ++s) {
    const auto& g = sections_[s];
    if (g.header_h <= 0 || g.header_y >= b.MaxY() || g.header_y + g.header_h <= b.MinY()) continue;
    // Creates an empty entry for a new header, which is filled just below.
    ViewPtr& h = headers_[s];
    if (!h) {
      std::optional<ViewPtr> v = del ? del->ViewForHeader(*this, s) : std::nullopt;
      // No answer and a null view both lead to the plain label with the section's title.
      if (v && *v) {
        h = *v;
      } else {
        auto label = Label::Create();
        label->SetText(g.title.value_or(""));
        label->SetFont(Font::BoldSystemFont(15));
        label->SetBackgroundColor(Color::RGB255(247, 247, 247));
        h = label;
      }
      AddSubview(h);
    }
    // The header stays at its section's own position and scrolls away with it, rather than
    // sticking to the top.
    h->SetFrame(Rect(0, g.header_y, b.width(), g.header_h));
  }
}

// Forgets the selection and any open Delete button, whose cell has been cleaned by Enqueue. Counts
// and content size are up to date on return, while cells are requested only by the next layout.
void TableView::ReloadData() {
  RequireMainThread("TableView::ReloadData");
  for (auto& [p, cell] : visible_) Enqueue(cell);
  visible_.clear();
  for (auto& [s, h] : headers_) h->RemoveFromSuperview();
  headers_.clear();
  selected_.reset();
  confirming_row_.reset();
  Rebuild();
  SetNeedsLayout();
}

long TableView::NumberOfSections() {
  EnsureGeometry();
  return static_cast<long>(sections_.size());
}

long TableView::NumberOfRows(long section) {
  EnsureGeometry();
  if (section < 0 || section >= static_cast<long>(sections_.size())) return 0;
  return static_cast<long>(sections_[section].row_y.size());
}

// Lays out first, so the cells match the current offset; they come out in path order.
// IndexPathsForVisibleRows needs only geometry and requests no cells.
std::vector<TableViewCellPtr> TableView::VisibleCells() {
  LayoutIfNeeded();
  std::vector<TableViewCellPtr> out;
  for (auto& [p, c] : visible_) out.push_back(c);
  return out;
}

std::vector<IndexPath> TableView::IndexPathsForVisibleRows() {
  EnsureGeometry();
  return RowsIn(bounds().MinY(), bounds().MaxY());
}

// Null for a row outside the visible band, even if the path is valid.
TableViewCellPtr TableView::CellForRow(const IndexPath& path) {
  LayoutIfNeeded();
  auto it = visible_.find(path);
  return it == visible_.end() ? nullptr : it->second;
}

// Compares pointers among the visible cells only, so a pooled cell has no path.
std::optional<IndexPath> TableView::IndexPathForCell(const TableViewCell* cell) {
  for (auto& [p, c] : visible_) {
    if (c.get() == cell) return p;
  }
  return std::nullopt;
}

// Takes a point in content coordinates and looks only at its y. A very thin band lets RowsIn do
// the search; points on headers, footers or past the last row give nothing.
std::optional<IndexPath> TableView::IndexPathForRowAtPoint(Point p) {
  EnsureGeometry();
  for (const IndexPath& ip : RowsIn(p.y, p.y + 1e-9)) {
    const auto& g = sections_[ip.section];
    if (p.y >= g.row_y[ip.row] && p.y < g.row_y[ip.row] + g.row_h[ip.row]) return ip;
  }
  return std::nullopt;
}

// An unknown path gives an empty rectangle, which ScrollToRow takes as a sign to do nothing.
Rect TableView::RectForRow(const IndexPath& path) {
  EnsureGeometry();
  if (path.section < 0 || path.section >= static_cast<long>(sections_.size())) return Rect{};
  const auto& g = sections_[path.section];
  if (path.row < 0 || path.row >= static_cast<long>(g.row_y.size())) return Rect{};
  return Rect(0, g.row_y[path.row], bounds().width(), g.row_h[path.row]);
}

Rect TableView::RectForHeaderInSection(long section) {
  EnsureGeometry();
  if (section < 0 || section >= static_cast<long>(sections_.size())) return Rect{};
  return Rect(0, sections_[section].header_y, bounds().width(), sections_[section].header_h);
}

ViewPtr TableView::HeaderViewForSection(long section) {
  LayoutIfNeeded();
  auto it = headers_.find(section);
  return it == headers_.end() ? nullptr : it->second;
}

void TableView::ScrollToRow(const IndexPath& path, TableViewScrollPosition position, bool animated) {
  const Rect r = RectForRow(path);
  if (r.IsEmpty()) return;
  const double h = bounds().height();
  double y = contentOffset().y;
  // In a view 480 high with a top inset of 64, a row from 440 to 484 gives 376 for kTop, 222 for
  // kMiddle and 4 for kBottom.
  switch (position) {
    case TableViewScrollPosition::kTop: y = r.y() - contentInset().top; break;  // below a bar over the table
    case TableViewScrollPosition::kMiddle: y = r.MidY() - h / 2; break;
    case TableViewScrollPosition::kBottom: y = r.MaxY() - h; break;
    case TableViewScrollPosition::kNone: ScrollRectToVisible(r, animated); return;
  }
  // Rows near either end cannot reach the wished position without scrolling past the content, so
  // the offset stops at its limits.
  y = std::clamp(y, MinimumContentOffset().y, MaximumContentOffset().y);
  SetContentOffset({contentOffset().x, y}, animated);
}

// ---- Updates ----

void TableView::BeginUpdates() { ++update_depth_; }

// Pairs may be nested: only the outermost one applies the changes, and a surplus call is ignored.
void TableView::EndUpdates() {
  if (update_depth_ == 0) return;
  if (--update_depth_ == 0) ApplyUpdate();
}

// Outside a BeginUpdates pair the change applies at once, so the data source must have changed its
// rows beforehand. pending_ holds what ApplyUpdate works from, while the record keeps the call and
// its animation for last_update_.
void TableView::InsertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
  pending_.inserted.insert(pending_.inserted.end(), paths.begin(), paths.end());
  pending_records_.push_back({TableUpdateRecord::Kind::kInsertRows, paths, {}, a});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::DeleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
  pending_.deleted.insert(pending_.deleted.end(), paths.begin(), paths.end());
  pending_records_.push_back({TableUpdateRecord::Kind::kDeleteRows, paths, {}, a});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::ReloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation a) {
  pending_.reloaded.insert(pending_.reloaded.end(), paths.begin(), paths.end());
  pending_records_.push_back({TableUpdateRecord::Kind::kReloadRows, paths, {}, a});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::MoveRow(const IndexPath& from, const IndexPath& to) {
  pending_.moved.push_back({from, to});
  // The record's paths hold the source first and the destination second.
  pending_records_.push_back({TableUpdateRecord::Kind::kMoveRow, {from, to}, {}, TableViewRowAnimation::kAutomatic});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::InsertSections(const std::vector<long>& sections, TableViewRowAnimation a) {
  pending_.inserted_sections.insert(pending_.inserted_sections.end(), sections.begin(), sections.end());
  pending_records_.push_back({TableUpdateRecord::Kind::kInsertSections, {}, sections, a});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::DeleteSections(const std::vector<long>& sections, TableViewRowAnimation a) {
  pending_.deleted_sections.insert(pending_.deleted_sections.end(), sections.begin(), sections.end());
  pending_records_.push_back({TableUpdateRecord::Kind::kDeleteSections, {}, sections, a});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::ReloadSections(const std::vector<long>& sections, TableViewRowAnimation a) {
  pending_.reloaded_sections.insert(pending_.reloaded_sections.end(), sections.begin(), sections.end());
  pending_records_.push_back({TableUpdateRecord::Kind::kReloadSections, {}, sections, a});
  if (update_depth_ == 0) ApplyUpdate();
}

void TableView::ApplyUpdate() {
  RequireMainThread("TableView::EndUpdates");
  // Taken out before any callback runs, so that changes requested meanwhile start a new batch.
  ListUpdate u = std::move(pending_);
  pending_ = ListUpdate{};
  // Replaced even by an empty batch, so it describes the latest update and not the latest change.
  last_update_ = std::move(pending_records_);
  pending_records_.clear();
  if (u.empty()) return;
  if (dirty_) {  // nothing laid out yet: there is no old state to carry over
    ReloadData();
    return;
  }
  // The old counts come from the geometry and the new ones from the data source, so Rebuild must
  // wait until the two have been compared.
  std::vector<long> old_counts, new_counts;
  for (const auto& g : sections_) old_counts.push_back(static_cast<long>(g.row_y.size()));
  if (auto src = Source()) {
    const long n = std::max(0L, src->NumberOfSections(*this));
    for (long s = 0; s < n; ++s) new_counts.push_back(std::max(0L, src->NumberOfRows(*this, s)));
  }
  std::map<IndexPath, IndexPath> moved_to;
  std::string why;
  if (!u.Map(old_counts, new_counts, &moved_to, &why)) {
    std::fprintf(stderr, "plat::ui: table update disagrees with the data source (%s); reloading the whole table\n",
                 why.c_str());
    ReloadData();
    return;
  }
  // The cells have to be filed under their new paths before the next layout, which looks them up
  // by path.
  visible_ = CarryOver(visible_, moved_to, [this](const TableViewCellPtr& cell) { Enqueue(cell); });
  // Headers are kept by section number, which inserted or deleted sections shift, so they are all
  // made again.
  for (auto& [s, h] : headers_) h->RemoveFromSuperview();
  headers_.clear();
  if (selected_) {
    auto it = moved_to.find(*selected_);
    // The selection follows its row to the new path, and ends if the row has none.
    selected_ = it == moved_to.end() ? std::nullopt : std::optional<IndexPath>(it->second);
  }
  if (confirming_row_) EndSwipe();
  Rebuild();
  SetNeedsLayout();
}

// ---- Selection and swipe ----

void TableView::SelectRow(const std::optional<IndexPath>& path, bool animated, TableViewScrollPosition position) {
  if (selected_) {
    // Only a visible cell needs telling; for other rows LayoutSubviews applies selected_ when the
    // cell is made. The delegate is not told here, as that is left to the tap handler.
    if (auto c = visible_.find(*selected_); c != visible_.end()) c->second->SetSelected(false, animated);
  }
  selected_ = path;
  if (!path) return;
  if (auto c = visible_.find(*path); c != visible_.end()) c->second->SetSelected(true, animated);
  if (position != TableViewScrollPosition::kNone) ScrollToRow(*path, position, animated);
}

void TableView::DeselectRow(const IndexPath& path, bool animated) {
  // Does nothing unless this very row is selected.
  if (!selected_ || *selected_ != path) return;
  if (auto c = visible_.find(path); c != visible_.end()) c->second->SetSelected(false, animated);
  selected_.reset();
}

void TableView::TouchEndedWithoutDrag(const TouchSet& touches, const Event& event) {
  if (confirming_row_) {  // a tap elsewhere takes the Delete button away
    EndSwipe();
    return;
  }
  if (touches.empty()) return;
  const std::optional<IndexPath> path = IndexPathForRowAtPoint(touches.front()->LocationInView(this));
  // A tap that hits no row, or a table without selection, is treated as in a plain scroll view.
  if (!path || !allows_selection_) {
    ScrollView::TouchEndedWithoutDrag(touches, event);
    return;
  }
  auto del = Delegate();
  if (selected_ && *selected_ != *path) {
    // Copied, because DeselectRow resets selected_ and the delegate still needs the old path.
    const IndexPath old = *selected_;
    DeselectRow(old, false);
    if (del) del->DidDeselectRow(*this, old);
  }
  SelectRow(path, false, TableViewScrollPosition::kNone);
  // Comes after the state is set, so the delegate may deselect the row from within the call.
  // Tapping the selected row again reports it again.
  if (del) del->DidSelectRow(*this, *path);
}

bool TableView::ClaimDrag(Point start, Point translation) {
  // Accepts only drags that go more left than up or down: (-12, 5) passes, while (-5, 12) and (12,
  // 0) do not. A table that scrolls sideways keeps such drags for scrolling.
  if (std::fabs(translation.x) <= std::fabs(translation.y) || translation.x >= 0 || ScrollsHorizontally()) return false;
  auto src = Source();
  if (!src || !src->CommitsEditing()) return false;
  const std::optional<IndexPath> path = IndexPathForRowAtPoint(ConvertPointFromView(start, nullptr));
  if (!path) return false;
  // No answer counts as yes here, and as the delete style below.
  if (!src->CanEditRow(*this, *path).value_or(true)) return false;
  auto del = Delegate();
  const auto style = del ? del->EditingStyleForRow(*this, *path).value_or(TableViewCellEditingStyle::kDelete)
                         : TableViewCellEditingStyle::kDelete;
  if (style != TableViewCellEditingStyle::kDelete) return false;
  // At most one row shows the button at a time.
  if (confirming_row_ && *confirming_row_ != *path) EndSwipe();
  swipe_row_ = path;
  return true;
}

void TableView::ClaimedDragEnded(Point translation) {
  const std::optional<IndexPath> path = swipe_row_;
  // Reset before the checks, so no outcome leaves a row behind for the next drag.
  swipe_row_.reset();
  // A drag of 30 to the left is just enough; at 29 nothing appears.
  if (!path || translation.x > -kSwipeDistance) return;
  TableViewCellPtr cell = CellForRow(*path);
  if (!cell) return;
  auto del = Delegate();
  const std::string title = del ? del->TitleForDeleteConfirmationButton(*this, *path).value_or("Delete") : "Delete";
  // The action is stored in a button inside a cell that the table owns, so a strong pointer would
  // keep the table alive in a cycle.
  std::weak_ptr<View> weak = weak_from_this();
  const IndexPath p = *path;
  cell->ShowDeleteButton(title, [weak, p] {
    if (auto self = std::static_pointer_cast<TableView>(weak.lock())) self->CommitDelete(p);
  });
  confirming_row_ = path;
}

void TableView::EndSwipe() {
  if (!confirming_row_) return;
  // A row that has scrolled off has no entry here, and Enqueue has already removed its button.
  if (auto c = visible_.find(*confirming_row_); c != visible_.end()) c->second->HideDeleteButton();
  confirming_row_.reset();
}

void TableView::CommitDelete(const IndexPath& path) {
  EndSwipe();
  // The table removes no row itself; the row stays until the data source changes its data and
  // reports it, for example through DeleteRows.
  if (auto src = Source()) src->CommitEditingStyle(*this, TableViewCellEditingStyle::kDelete, path);
}

// ---- TableViewController ----

TableViewPtr TableViewController::tableView() { return std::static_pointer_cast<TableView>(view()); }

// Needs a controller that is owned by a shared_ptr, or shared_from_this fails.
void TableViewController::LoadView() {
  auto table = TableView::Create(MainScreenBounds(), table_style_);
  auto self = shared_from_this();
  // These pointers share the controller's ownership but point at its interface. The table keeps
  // them weakly, so the controller and its view do not hold each other alive.
  table->SetDataSource(std::shared_ptr<TableViewDataSource>(self, static_cast<TableViewDataSource*>(this)));
  table->SetTableDelegate(std::shared_ptr<TableViewDelegate>(self, static_cast<TableViewDelegate*>(this)));
  // tableView() casts the view without a check, so an override must also set a TableView.
  SetView(table);
}

void TableViewController::ViewWillAppear(bool animated) {
  if (!clearsSelectionOnViewWillAppear) return;
  auto table = tableView();
  // The delegate hears nothing of this, since DeselectRow does not notify it.
  if (auto sel = table->indexPathForSelectedRow()) table->DeselectRow(*sel, animated);
}

}  // namespace plat::ui
