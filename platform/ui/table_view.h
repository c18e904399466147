// Table views: sections of rows with fixed or delegate heights, section
// headers and index titles, a table header and footer, cells reused by
// identifier (only the visible rows have cells), update blocks checked
// against the data source, selection by tap, swipe-to-delete, and the table
// controller base.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/index_path.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

namespace plat::ui {

class Button;
class TableView;

enum class TableViewStyle { kPlain = 0, kGrouped = 1 };
enum class TableViewCellStyle { kDefault = 0, kValue1 = 1, kValue2 = 2, kSubtitle = 3 };
enum class TableViewCellAccessory { kNone = 0, kDisclosureIndicator = 1, kDetailDisclosureButton = 2, kCheckmark = 3 };
enum class TableViewCellSelectionStyle { kNone = 0, kBlue = 1, kGray = 2, kDefault = 3 };
enum class TableViewCellEditingStyle { kNone = 0, kDelete = 1, kInsert = 2 };
enum class TableViewCellSeparatorStyle { kNone = 0, kSingleLine = 1 };
enum class TableViewScrollPosition { kNone = 0, kTop = 1, kMiddle = 2, kBottom = 3 };
// Row animations, numbered as the platform numbers them (fade 0, none 5,
// automatic 100).
enum class TableViewRowAnimation { kFade = 0, kRight = 1, kLeft = 2, kTop = 3, kBottom = 4, kNone = 5, kMiddle = 6, kAutomatic = 100 };

class TableViewCell : public View {
 public:
  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::kDefault, std::string reuse_identifier = {});
  static std::shared_ptr<TableViewCell> Create(TableViewCellStyle style = TableViewCellStyle::kDefault,
                                               std::string reuse_identifier = {});

  const std::string& reuseIdentifier() const { return reuse_id_; }
  TableViewCellStyle style() const { return style_; }
  ViewPtr contentView() const { return content_; }
  // Made on first use, inside the content view.
  LabelPtr textLabel();
  LabelPtr detailTextLabel();
  std::shared_ptr<ImageView> imageView();
  TableViewCellAccessory accessoryType() const { return accessory_; }
  void SetAccessoryType(TableViewCellAccessory a) { accessory_ = a; SetNeedsLayout(); }
  ViewPtr accessoryView() const { return accessory_view_; }
  void SetAccessoryView(ViewPtr v);
  TableViewCellSelectionStyle selectionStyle() const { return selection_style_; }
  void SetSelectionStyle(TableViewCellSelectionStyle s) { selection_style_ = s; }
  bool selected() const { return selected_; }
  virtual void SetSelected(bool selected, bool animated = false);
  bool highlighted() const { return highlighted_; }
  virtual void SetHighlighted(bool highlighted, bool animated = false);
  // The Delete button a swipe shows; null while none shows.
  std::shared_ptr<Button> deleteConfirmationButton() const { return delete_button_; }
  bool showingDeleteConfirmation() const { return delete_button_ != nullptr; }

  // Called before the table hands a dequeued cell out again.
  virtual void PrepareForReuse();
  void LayoutSubviews() override;

 private:
  friend class TableView;
  void ShowDeleteButton(const std::string& title, std::function<void()> action);
  void HideDeleteButton();
  TableViewCellStyle style_;
  std::string reuse_id_;
  ViewPtr content_;
  LabelPtr text_label_, detail_label_;
  std::shared_ptr<ImageView> image_view_;
  TableViewCellAccessory accessory_ = TableViewCellAccessory::kNone;
  ViewPtr accessory_view_;
  TableViewCellSelectionStyle selection_style_ = TableViewCellSelectionStyle::kDefault;
  bool selected_ = false, highlighted_ = false;
  std::shared_ptr<Button> delete_button_;
};
using TableViewCellPtr = std::shared_ptr<TableViewCell>;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual long NumberOfSections(TableView& /*table*/) { return 1; }
  virtual long NumberOfRows(TableView& table, long section) = 0;
  virtual TableViewCellPtr CellForRow(TableView& table, const IndexPath& path) = 0;
  virtual std::optional<std::string> TitleForHeader(TableView& /*table*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<std::vector<std::string>> SectionIndexTitles(TableView& /*table*/) { return std::nullopt; }
  virtual std::optional<bool> CanEditRow(TableView& /*table*/, const IndexPath& /*path*/) { return std::nullopt; }
  // True when CommitEditingStyle does something: rows then offer
  // swipe-to-delete unless CanEditRow says no.
  virtual bool CommitsEditing() const { return false; }
  virtual void CommitEditingStyle(TableView& /*table*/, TableViewCellEditingStyle /*style*/, const IndexPath& /*path*/) {}
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  virtual std::optional<double> HeightForRow(TableView& /*table*/, const IndexPath& /*path*/) { return std::nullopt; }
  virtual std::optional<double> HeightForHeader(TableView& /*table*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<double> HeightForFooter(TableView& /*table*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<ViewPtr> ViewForHeader(TableView& /*table*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<ViewPtr> ViewForFooter(TableView& /*table*/, long /*section*/) { return std::nullopt; }
  virtual void WillDisplayCell(TableView& /*table*/, TableViewCell& /*cell*/, const IndexPath& /*path*/) {}
  virtual void DidSelectRow(TableView& /*table*/, const IndexPath& /*path*/) {}
  virtual void DidDeselectRow(TableView& /*table*/, const IndexPath& /*path*/) {}
  virtual std::optional<TableViewCellEditingStyle> EditingStyleForRow(TableView& /*table*/, const IndexPath& /*path*/) {
    return std::nullopt;
  }
  virtual std::optional<std::string> TitleForDeleteConfirmationButton(TableView& /*table*/, const IndexPath& /*path*/) {
    return std::nullopt;
  }
};

// What an update did, for hosts that animate and for tests.
struct TableUpdateRecord {
  enum class Kind { kInsertRows, kDeleteRows, kReloadRows, kMoveRow, kInsertSections, kDeleteSections, kReloadSections };
  Kind kind;
  std::vector<IndexPath> paths;  // a move: from, to
  std::vector<long> sections;
  TableViewRowAnimation animation = TableViewRowAnimation::kNone;
};

class TableView : public ScrollView {
 public:
  explicit TableView(const Rect& frame = Rect{}, TableViewStyle style = TableViewStyle::kPlain);
  static std::shared_ptr<TableView> Create(const Rect& frame = Rect{}, TableViewStyle style = TableViewStyle::kPlain);

  TableViewStyle style() const { return style_; }
  std::weak_ptr<TableViewDataSource> dataSource() const { return data_source_; }
  void SetDataSource(std::weak_ptr<TableViewDataSource> d);
  std::weak_ptr<TableViewDelegate> tableDelegate() const { return table_delegate_; }
  // Also the scroll view's delegate.
  void SetTableDelegate(std::weak_ptr<TableViewDelegate> d);

  double rowHeight() const { return row_height_; }
  void SetRowHeight(double h);
  double sectionHeaderHeight() const { return header_height_; }
  void SetSectionHeaderHeight(double h);
  double sectionFooterHeight() const { return footer_height_; }
  void SetSectionFooterHeight(double h);
  ViewPtr tableHeaderView() const { return table_header_; }
  void SetTableHeaderView(ViewPtr v);
  ViewPtr tableFooterView() const { return table_footer_; }
  void SetTableFooterView(ViewPtr v);
  TableViewCellSeparatorStyle separatorStyle() const { return separator_style_; }
  void SetSeparatorStyle(TableViewCellSeparatorStyle s) { separator_style_ = s; }
  bool allowsSelection() const { return allows_selection_; }
  void SetAllowsSelection(bool a) { allows_selection_ = a; }
  const std::vector<std::string>& sectionIndexTitles() const { return index_titles_; }

  // A free cell of that identifier, made ready for reuse; null when none is
  // free.
  TableViewCellPtr DequeueReusableCell(const std::string& identifier);

  void ReloadData();
  long NumberOfSections();
  long NumberOfRows(long section);
  // Cells of the visible rows, top to bottom (lays out first).
  std::vector<TableViewCellPtr> VisibleCells();
  std::vector<IndexPath> IndexPathsForVisibleRows();
  TableViewCellPtr CellForRow(const IndexPath& path);
  std::optional<IndexPath> IndexPathForCell(const TableViewCell* cell);
  std::optional<IndexPath> IndexPathForRowAtPoint(Point p);
  Rect RectForRow(const IndexPath& path);
  Rect RectForHeaderInSection(long section);
  // To the top puts the row's top at the top inset's edge (below a bar).
  void ScrollToRow(const IndexPath& path, TableViewScrollPosition position, bool animated);
  // The header view of a visible section, made from the delegate or the title.
  ViewPtr HeaderViewForSection(long section);

  // Updates: inside Begin/End they apply together at the end; outside, each
  // applies at once. A batch that disagrees with the data source's counts
  // is logged and the table reloads whole.
  void BeginUpdates();
  void EndUpdates();
  void InsertRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
  void DeleteRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
  void ReloadRows(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
  void MoveRow(const IndexPath& from, const IndexPath& to);
  void InsertSections(const std::vector<long>& sections, TableViewRowAnimation animation);
  void DeleteSections(const std::vector<long>& sections, TableViewRowAnimation animation);
  void ReloadSections(const std::vector<long>& sections, TableViewRowAnimation animation);
  // The operations of the last applied update, in order.
  const std::vector<TableUpdateRecord>& lastUpdate() const { return last_update_; }

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void SelectRow(const std::optional<IndexPath>& path, bool animated, TableViewScrollPosition position);
  void DeselectRow(const IndexPath& path, bool animated);

  // Cells made through the data source since creation (reuse keeps it low).
  size_t cellsRequested() const { return cells_requested_; }

  void LayoutSubviews() override;

 protected:
  void TouchEndedWithoutDrag(const TouchSet& touches, const Event& event) override;
  bool ClaimDrag(Point start, Point translation) override;
  void ClaimedDragEnded(Point translation) override;

 private:
  struct SectionGeometry {
    double header_y = 0, header_h = 0, footer_h = 0;
    std::vector<double> row_y, row_h;
    std::optional<std::string> title;
  };
  void Rebuild();
  void EnsureGeometry();
  std::vector<IndexPath> RowsIn(double min_y, double max_y) const;
  void Enqueue(const TableViewCellPtr& cell);
  void ApplyUpdate();
  void EndSwipe();
  void CommitDelete(const IndexPath& path);
  std::shared_ptr<TableViewDataSource> Source() const { return data_source_.lock(); }
  std::shared_ptr<TableViewDelegate> Delegate() const { return table_delegate_.lock(); }

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> data_source_;
  std::weak_ptr<TableViewDelegate> table_delegate_;
  double row_height_ = 44, header_height_ = 22, footer_height_ = 0;
  ViewPtr table_header_, table_footer_;
  TableViewCellSeparatorStyle separator_style_ = TableViewCellSeparatorStyle::kSingleLine;
  bool allows_selection_ = true;
  std::vector<std::string> index_titles_;
  std::vector<SectionGeometry> sections_;
  bool dirty_ = true;
  std::map<IndexPath, TableViewCellPtr> visible_;
  std::map<long, ViewPtr> headers_;
  std::map<std::string, std::vector<TableViewCellPtr>> reuse_;
  std::optional<IndexPath> selected_;
  int update_depth_ = 0;
  ListUpdate pending_;
  std::vector<TableUpdateRecord> pending_records_, last_update_;
  std::optional<IndexPath> swipe_row_, confirming_row_;
  size_t cells_requested_ = 0;
};
using TableViewPtr = std::shared_ptr<TableView>;

// A controller whose view is a table it is the data source and delegate of.
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(TableViewStyle style = TableViewStyle::kPlain) : table_style_(style) {}
  TableViewPtr tableView();
  bool clearsSelectionOnViewWillAppear = true;

  void LoadView() override;
  void ViewWillAppear(bool animated) override;
  long NumberOfRows(TableView& /*table*/, long /*section*/) override { return 0; }
  TableViewCellPtr CellForRow(TableView& /*table*/, const IndexPath& /*path*/) override { return nullptr; }

 private:
  TableViewStyle table_style_;
};

}  // namespace plat::ui
