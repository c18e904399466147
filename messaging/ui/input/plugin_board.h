// The plugin board: function items (icon, title, tag) on horizontal pages of
// eight, one page indicator per page; a tap reports the item's tag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messaging/ui/input/emoji_board.h"
#include "platform/ui/collection_view.h"

// A stored item and, the same class, the visible cell.
class TLPluginBoardItem : public plat::ui::CollectionViewCell {
 public:
  explicit TLPluginBoardItem(const plat::ui::Rect& frame = plat::ui::Rect{});
  static std::shared_ptr<TLPluginBoardItem> initWithTitle(const std::string& title,
                                                          std::shared_ptr<const plat::ui::Image> image, long tag);

  std::string title;
  std::shared_ptr<const plat::ui::Image> image;
  std::function<void()> Itemclick;

  // Builds the icon, its title and their container from title and image.
  void loadView();
  // The icon button's action.
  void imageButton();
};
using TLPluginBoardItemPtr = std::shared_ptr<TLPluginBoardItem>;

class TLPluginBoardHorizontalCollectionViewLayout : public plat::ui::CollectionViewLayout {
 public:
  TLPluginBoardHorizontalCollectionViewLayout();
  int32_t itemsPerSection() const { return 8; }
  plat::ui::Size itemSize() const { return itemSize_; }

  plat::ui::Size CollectionViewContentSize() override;
  std::vector<plat::ui::CollectionViewLayoutAttributes> LayoutAttributesForElementsInRect(
      const plat::ui::Rect& rect) override;
  std::optional<plat::ui::CollectionViewLayoutAttributes> LayoutAttributesForItem(
      const plat::ui::IndexPath& path) override;
  bool ShouldInvalidateLayoutForBoundsChange(const plat::ui::Rect&) override { return false; }

 private:
  plat::ui::Size itemSize_;
  double screenWidth_ = 0;
};

class TLPluginBoardView;

class TLPluginBoardViewDelegate {
 public:
  virtual ~TLPluginBoardViewDelegate() = default;
  virtual void pluginBoardView(TLPluginBoardView& board, long tag) = 0;
};

class TLPluginBoardView : public plat::ui::CollectionView,
                          public plat::ui::CollectionViewDataSource,
                          public plat::ui::CollectionViewDelegate {
 public:
  static constexpr char kCellIdentifier[] = "TLPluginBoardCell";

  TLPluginBoardView(const plat::ui::Rect& frame, std::shared_ptr<TLPluginBoardHorizontalCollectionViewLayout> layout);
  static std::shared_ptr<TLPluginBoardView> initWithFrame(const plat::ui::Rect& frame);

  std::vector<TLPluginBoardItemPtr> allItems;
  std::weak_ptr<TLPluginBoardViewDelegate> pluginBoardDelegate;
  const std::shared_ptr<TLPluginBoardHorizontalCollectionViewLayout>& layout() const { return layout_; }

  void insertItemWithImage(std::shared_ptr<const plat::ui::Image> image, const std::string& title, long index,
                           long tag);
  void insertItemWithImage(std::shared_ptr<const plat::ui::Image> image, const std::string& title, long tag);
  // Past the end (or negative): appended. The board reloads in every case.
  void insertItem(const TLPluginBoardItemPtr& item, long index);
  // Image and title each only when given.
  void updateItemAtIndex(long index, std::shared_ptr<const plat::ui::Image> image,
                         const std::optional<std::string>& title);
  void updateItemWithTag(long tag, std::shared_ptr<const plat::ui::Image> image,
                         const std::optional<std::string>& title);
  // Every item with the tag goes; one reload.
  void removeItemWithTag(long tag);
  void removeItemAtIndex(long index);
  void removeAllItems();
  // One indicator per page from two pages on; the earlier ones go first.
  void setPageTips(long pages);
  const std::vector<std::shared_ptr<TLEmojiPageControl>>& pageTips() const { return pageTips_; }
  static double getBoardViewBottonOriginY();
  void setHidden(bool hidden);

  using plat::ui::CollectionView::CellForItem;
  using plat::ui::CollectionView::NumberOfItems;
  using plat::ui::CollectionView::NumberOfSections;
  long NumberOfSections(plat::ui::CollectionView& view) override;
  long NumberOfItems(plat::ui::CollectionView& view, long section) override;
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;

 private:
  std::shared_ptr<TLPluginBoardHorizontalCollectionViewLayout> layout_;
  std::vector<std::shared_ptr<TLEmojiPageControl>> pageTips_;
};
