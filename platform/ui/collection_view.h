// Collection views: items placed by a layout object (the flow layout, or a
// custom one answering content size and attributes), cells made by
// factories registered per reuse identifier and reused, checked updates,
// visible cells only, scrolling to an item, highlight and selection by tap.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/index_path.h"
#include "platform/ui/scroll_view.h"

namespace plat::ui {

class CollectionView;

struct CollectionViewLayoutAttributes {
  IndexPath indexPath;
  Rect frame;
  double alpha = 1;
  bool hidden = false;
  long zIndex = 0;
};

class CollectionViewLayout {
 public:
  virtual ~CollectionViewLayout() = default;
  // The view the layout serves while it is set on one.
  CollectionView* collectionView() const { return view_; }
  // Runs before the layout is asked after an invalidation.
  virtual void PrepareLayout() {}
  virtual Size CollectionViewContentSize() { return {}; }
  virtual std::vector<CollectionViewLayoutAttributes> LayoutAttributesForElementsInRect(const Rect& /*rect*/) { return {}; }
  virtual std::optional<CollectionViewLayoutAttributes> LayoutAttributesForItem(const IndexPath& /*path*/) {
    return std::nullopt;
  }
  virtual bool ShouldInvalidateLayoutForBoundsChange(const Rect& /*new_bounds*/) { return false; }
  // The layout is prepared again before the next layout pass.
  void InvalidateLayout();

 private:
  friend class CollectionView;
  CollectionView* view_ = nullptr;
};
using CollectionViewLayoutPtr = std::shared_ptr<CollectionViewLayout>;

enum class ScrollDirection { kVertical = 0, kHorizontal = 1 };

// Lines of items: across the scroll direction items sit side by side at the
// minimum inter-item spacing, from the section inset's leading edge, each
// line as deep as its deepest item; lines follow at the minimum line spacing.
class CollectionViewFlowLayout : public CollectionViewLayout {
 public:
  Size itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  EdgeInsets sectionInset{};
  ScrollDirection scrollDirection = ScrollDirection::kVertical;
  Size headerReferenceSize{};
  Size footerReferenceSize{};

  void PrepareLayout() override;
  Size CollectionViewContentSize() override { return content_; }
  std::vector<CollectionViewLayoutAttributes> LayoutAttributesForElementsInRect(const Rect& rect) override;
  std::optional<CollectionViewLayoutAttributes> LayoutAttributesForItem(const IndexPath& path) override;
  bool ShouldInvalidateLayoutForBoundsChange(const Rect& new_bounds) override;

 private:
  std::vector<std::vector<CollectionViewLayoutAttributes>> items_;
  Size content_{};
  Size prepared_for_{};
};

class CollectionViewCell : public View {
 public:
  explicit CollectionViewCell(const Rect& frame = Rect{});
  const std::string& reuseIdentifier() const { return reuse_id_; }
  ViewPtr contentView() const { return content_; }
  bool selected() const { return selected_; }
  virtual void SetSelected(bool s) { selected_ = s; SetNeedsDisplay(); }
  bool highlighted() const { return highlighted_; }
  virtual void SetHighlighted(bool h) { highlighted_ = h; SetNeedsDisplay(); }
  // Called before the view hands a dequeued cell out again.
  virtual void PrepareForReuse();
  virtual void ApplyLayoutAttributes(const CollectionViewLayoutAttributes& attributes);

 private:
  friend class CollectionView;
  std::string reuse_id_;
  ViewPtr content_;
  bool selected_ = false, highlighted_ = false;
};
using CollectionViewCellPtr = std::shared_ptr<CollectionViewCell>;

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual long NumberOfSections(CollectionView& /*view*/) { return 1; }
  virtual long NumberOfItems(CollectionView& view, long section) = 0;
  virtual CollectionViewCellPtr CellForItem(CollectionView& view, const IndexPath& path) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
 public:
  virtual std::optional<bool> ShouldHighlightItem(CollectionView& /*view*/, const IndexPath& /*path*/) { return std::nullopt; }
  virtual std::optional<bool> ShouldSelectItem(CollectionView& /*view*/, const IndexPath& /*path*/) { return std::nullopt; }
  virtual void DidSelectItem(CollectionView& /*view*/, const IndexPath& /*path*/) {}
  virtual void DidDeselectItem(CollectionView& /*view*/, const IndexPath& /*path*/) {}
  virtual void WillDisplayCell(CollectionView& /*view*/, CollectionViewCell& /*cell*/, const IndexPath& /*path*/) {}
  // Flow layout answers; none: the layout's own values.
  virtual std::optional<Size> SizeForItem(CollectionView& /*view*/, const IndexPath& /*path*/) { return std::nullopt; }
  virtual std::optional<EdgeInsets> InsetForSection(CollectionView& /*view*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<double> MinimumLineSpacingForSection(CollectionView& /*view*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<double> MinimumInteritemSpacingForSection(CollectionView& /*view*/, long /*section*/) {
    return std::nullopt;
  }
  virtual std::optional<Size> ReferenceSizeForHeader(CollectionView& /*view*/, long /*section*/) { return std::nullopt; }
  virtual std::optional<Size> ReferenceSizeForFooter(CollectionView& /*view*/, long /*section*/) { return std::nullopt; }
};

// Where ScrollToItem puts the item, numbered as the platform numbers them.
enum CollectionViewScrollPosition : unsigned {
  kScrollPositionNone = 0,
  kScrollPositionTop = 1,
  kScrollPositionCenteredVertically = 2,
  kScrollPositionBottom = 4,
  kScrollPositionLeft = 8,
  kScrollPositionCenteredHorizontally = 16,
  kScrollPositionRight = 32,
};

class CollectionView : public ScrollView {
 public:
  CollectionView(const Rect& frame, CollectionViewLayoutPtr layout);
  static std::shared_ptr<CollectionView> Create(const Rect& frame, CollectionViewLayoutPtr layout);
  ~CollectionView() override;

  CollectionViewLayoutPtr collectionViewLayout() const { return layout_; }
  void SetCollectionViewLayout(CollectionViewLayoutPtr layout);
  std::weak_ptr<CollectionViewDataSource> dataSource() const { return data_source_; }
  void SetDataSource(std::weak_ptr<CollectionViewDataSource> d);
  std::weak_ptr<CollectionViewDelegate> collectionDelegate() const { return cv_delegate_; }
  // Also the scroll view's delegate.
  void SetCollectionDelegate(std::weak_ptr<CollectionViewDelegate> d);
  bool allowsSelection() const { return allows_selection_; }
  void SetAllowsSelection(bool a) { allows_selection_ = a; }

  using CellFactory = std::function<CollectionViewCellPtr()>;
  void RegisterCell(const std::string& identifier, CellFactory factory);
  // A free cell of the identifier, or a new one from its factory.
  CollectionViewCellPtr DequeueReusableCell(const std::string& identifier, const IndexPath& path);

  void ReloadData();
  long NumberOfSections();
  long NumberOfItems(long section);
  std::vector<CollectionViewCellPtr> VisibleCells();
  std::vector<IndexPath> IndexPathsForVisibleItems();
  CollectionViewCellPtr CellForItem(const IndexPath& path);
  std::optional<IndexPath> IndexPathForCell(const CollectionViewCell* cell);
  std::optional<IndexPath> IndexPathForItemAtPoint(Point p);
  std::optional<CollectionViewLayoutAttributes> LayoutAttributesForItem(const IndexPath& path);
  // To the top puts the item's top at the top inset's edge (below a bar).
  void ScrollToItem(const IndexPath& path, unsigned position, bool animated);

  // Updates; inside PerformBatchUpdates they apply together. A batch that
  // disagrees with the data source is logged and the view reloads whole.
  void InsertItems(const std::vector<IndexPath>& paths);
  void DeleteItems(const std::vector<IndexPath>& paths);
  void ReloadItems(const std::vector<IndexPath>& paths);
  void MoveItem(const IndexPath& from, const IndexPath& to);
  void InsertSections(const std::vector<long>& sections);
  void DeleteSections(const std::vector<long>& sections);
  void ReloadSections(const std::vector<long>& sections);
  void PerformBatchUpdates(const std::function<void()>& updates, std::function<void(bool finished)> completion = {});

  std::vector<IndexPath> IndexPathsForSelectedItems() const;
  void SelectItem(const IndexPath& path, bool animated, unsigned position);
  void DeselectItem(const IndexPath& path, bool animated);

  // Cells asked of the data source since creation.
  size_t cellsRequested() const { return cells_requested_; }

  void LayoutSubviews() override;

 protected:
  void TouchEndedWithoutDrag(const TouchSet& touches, const Event& event) override;

 private:
  friend class CollectionViewLayout;
  void Recount();
  void Prepare();
  void Enqueue(const CollectionViewCellPtr& cell);
  void Apply();
  std::shared_ptr<CollectionViewDataSource> Source() const { return data_source_.lock(); }
  std::shared_ptr<CollectionViewDelegate> Delegate() const { return cv_delegate_.lock(); }

  CollectionViewLayoutPtr layout_;
  std::weak_ptr<CollectionViewDataSource> data_source_;
  std::weak_ptr<CollectionViewDelegate> cv_delegate_;
  bool allows_selection_ = true;
  std::map<std::string, CellFactory> factories_;
  std::map<std::string, std::vector<CollectionViewCellPtr>> reuse_;
  std::map<IndexPath, CollectionViewCellPtr> visible_;
  std::vector<long> counts_;
  bool counted_ = false, layout_valid_ = false;
  Rect last_bounds_{};
  std::vector<IndexPath> selected_;
  int batch_depth_ = 0;
  ListUpdate pending_;
  size_t cells_requested_ = 0;
};
using CollectionViewPtr = std::shared_ptr<CollectionView>;

}  // namespace plat::ui
