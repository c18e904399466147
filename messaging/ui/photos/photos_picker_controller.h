// The grid of one album's photos, four columns, in which the user chooses up
// to nine photos; a bottom bar with Preview and Send (and a count badge);
// the chosen models and the full-image flag go back through sendPhotosBlock.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "messaging/ui/photos/photo_preview_controller.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/controller.h"

class TLPhotosPickerController : public plat::ui::ViewController,
                                 public plat::ui::CollectionViewDataSource,
                                 public plat::ui::CollectionViewDelegate {
 public:
  static std::shared_ptr<TLPhotosPickerController> imagePickerViewController();
  explicit TLPhotosPickerController(plat::ui::CollectionViewLayoutPtr layout);

  std::vector<TLAssetModelPtr> assetArray;
  int64_t count = 0;
  std::function<void(std::vector<TLAssetModelPtr>, bool)> sendPhotosBlock;
  TLSelection selectedAssets;
  std::shared_ptr<plat::ui::View> toolBar;
  std::shared_ptr<plat::ui::Button> previewBtn;
  std::shared_ptr<plat::ui::Button> btnSend;
  std::shared_ptr<plat::ui::Button> selectedImageCount;
  bool isFull = false;
  bool disableFirstAppear = false;
  std::shared_ptr<plat::ui::CollectionView> collectionView;

  void LoadView() override;
  void ViewDidLoad() override;
  void ViewWillAppear(bool animated) override;

  long NumberOfItems(plat::ui::CollectionView& view, long section) override;
  plat::ui::CollectionViewCellPtr CellForItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;
  void DidSelectItem(plat::ui::CollectionView& view, const plat::ui::IndexPath& path) override;

  void previewBtnCliced();
  void btnSendCliced();
  void backButtonAction();
  void dismissCurrentModelViewController();
  void setButtonEnable();
  void _updateBottomSendImageCountButton();
  void showAlertWithMessage(const std::string& message);
  void createTopView();

 private:
  std::weak_ptr<TLPhotosPickerController> Weak();
  void OpenPreview(int64_t index, bool selectedOnly);
  plat::ui::CollectionViewLayoutPtr layout_;
};
