// A cell of the photo grid: the thumbnail and a select mark in its corner.
#pragma once

#include <functional>
#include <memory>

#include "messaging/ui/photos/asset_model.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"

class TLPhotoPickerCollectCell : public plat::ui::CollectionViewCell {
 public:
  static constexpr double kMarkSide = 27;
  static std::shared_ptr<TLPhotoPickerCollectCell> Create();
  void configPickerCellWithItem(const TLAssetModelPtr& model);
  void LayoutSubviews() override;

  // The state the mark takes now for the model (NO when unset).
  std::function<bool(const TLAssetModelPtr&)> willChangeSelectedStateBlock;
  std::function<void(bool, const TLAssetModelPtr&)> didChangeSelectedStateBlock;

  std::shared_ptr<plat::ui::ImageView> imageView;
  std::shared_ptr<plat::ui::Button> selectButton;
  TLAssetModelPtr model;

 private:
  void MarkTapped();
};
