// The full-screen pager over the picker's photos: a top bar (back, select
// mark), a bottom bar (full-image switch, send with count badge), the same
// nine-photo limit as the grid.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "messaging/ui/photos/asset_model.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

using TLSelection = std::shared_ptr<std::vector<TLAssetModelPtr>>;

// A caller makes it with the factory, sets isFull, calls previewPhotosWithSelectArr, sets both
// callbacks and then pushes it; the grid's OpenPreview keeps this order. It is declared as both
// data source and delegate of a collection view.
class TLPhotoPreviewCollectionViewController : public plat::ui::ViewController,
                                               public plat::ui::CollectionViewDataSource,
                                               public plat::ui::CollectionViewDelegate {
 public:
  static std::shared_ptr<TLPhotoPreviewCollectionViewController> imagePickerViewController();
  explicit TLPhotoPreviewCollectionViewController(plat::ui::CollectionViewLayoutPtr layout);

  // The grid's handler overwrites its selection, its photo list and its full-image flag with these
  // arguments and reloads. The second argument must therefore be the whole album, not just the
  // pages, or the grid would shrink to the previewed photos.
  std::function<void(TLSelection, std::vector<TLAssetModelPtr>, bool)> finishPreviewAndBackPhotosPicker;
  // The grid's handler dereferences the selection without a check, so it must not be null.
  std::function<void(TLSelection, bool)> finishiPreviewAndSendImage;
  // The grid copies its own flag in before the push and takes the value back through
  // finishPreviewAndBackPhotosPicker, so the choice carries over between the two screens.
  bool isFull = false;
  std::vector<TLAssetModelPtr> previewPhotosArr;
  std::vector<TLAssetModelPtr> allPhotosArr;
  // The same vector as the grid's selectedAssets, so adding or removing a photo here changes the
  // grid's selection at once, without waiting for a callback.
  TLSelection selectedArr;
  int64_t currentIndex = 0;

  std::shared_ptr<plat::ui::CollectionView> collectionView;
  std::shared_ptr<plat::ui::View> topView;
  std::shared_ptr<plat::ui::Button> backButton;
  std::shared_ptr<plat::ui::Button> selectedButton;
  std::shared_ptr<plat::ui::View> bottomView;
  std::shared_ptr<plat::ui::Button> fullButton;
  std::shared_ptr<plat::ui::ImageView> FullImageView;
  std::shared_ptr<plat::ui::Button> sendButton;
  std::shared_ptr<plat::ui::Button> selectedImageCount;

  // With accordToIsSelect the pages are a copy of the selection taken now;
  // otherwise all photos. The selection itself is shared, not copied.
  void previewPhotosWithSelectArr(TLSelection selected, std::vector<TLAssetModelPtr> all, int64_t index,
                                  bool accordToIsSelect);

  void LoadView() override;
  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;
  void ViewWillDisappear(bool animated) override;

  long NumberOfItems(plat::ui::CollectionView& view, long section) override;
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;
  void ScrollViewDidScroll(plat::ui::ScrollView& view) override;
  void ScrollViewDidEndDecelerating(plat::ui::ScrollView& view) override;

  void _updateTopBarStatus();
  void _updateBottomSendImageCountButton();
  void isSelectedButtonAction();
  void fullBtnCliced();
  void backButtonAction();
  void sendImageMessageButton();
  void showAlertWithMessage(const std::string& message);
  static void animationWithLayer(plat::ui::Layer& layer);
  void singleTap();

 private:
  std::weak_ptr<TLPhotoPreviewCollectionViewController> Weak();
  void ShowFullState();
  plat::ui::CollectionViewLayoutPtr layout_;
};
