// A cell of the photo grid: the thumbnail and a select button in its upper
// right corner; two handlers decide with the picker whether a tap chooses or
// releases the photo.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "messaging/ui/photos/asset_model.h"
#include "platform/ui/alert.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/layout_constraint.h"

class TLPhotoPickerCollectCell : public plat::ui::CollectionViewCell {
 public:
  static constexpr double kButtonSide = 30;
  static constexpr double kButtonMargin = 2;
  static std::shared_ptr<TLPhotoPickerCollectCell> Create(const plat::ui::Rect& frame = plat::ui::Rect{});
  explicit TLPhotoPickerCollectCell(const plat::ui::Rect& frame = plat::ui::Rect{});

  void configPickerCellWithItem(const TLAssetModelPtr& model);
  void onSelectButtonClick();
  void animationWithLayer(plat::ui::Layer& layer);
  void cancelAlert(const std::shared_ptr<plat::ui::AlertView>& alert);
  void LayoutSubviews() override;

  // Asked before a change: its answer is the button's new state.
  std::function<bool(const TLAssetModelPtr&)> willChangeSelectedStateBlock;
  // Told after the state changed: the new state and the model.
  std::function<void(bool, const TLAssetModelPtr&)> didChangeSelectedStateBlock;
  TLAssetModelPtr assetModel;
  std::shared_ptr<plat::ui::ImageView> photoImageView;
  std::shared_ptr<plat::ui::Button> selectbutton;
  std::vector<plat::ui::LayoutConstraintPtr> vConstraints;
  std::vector<plat::ui::LayoutConstraintPtr> hConstraints;
};
