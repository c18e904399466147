/*
 * Shows one photo of the grid and turns taps on its select button into questions to the owner. The
 * cell never writes the model's isSelect itself: it reads it when configured, and on a tap takes
 * the button state from willChangeSelectedStateBlock, then reports a real change through
 * didChangeSelectedStateBlock. Both handlers must therefore be set for a tap to choose a photo.
 */
#include "messaging/ui/photos/photo_picker_cell.h"

#include "messaging/ui/photos/photo_notices.h"
#include "messaging/ui/utility/kit_utility.h"

TLPhotoPickerCollectCell::TLPhotoPickerCollectCell(const plat::ui::Rect& frame) : CollectionViewCell(frame) {}

std::shared_ptr<TLPhotoPickerCollectCell> TLPhotoPickerCollectCell::Create(const plat::ui::Rect& frame) {
  auto cell = plat::ui::View::Make<TLPhotoPickerCollectCell>(frame);
  cell->photoImageView = plat::ui::ImageView::Create();
  cell->photoImageView->SetFrame(cell->bounds());
  cell->photoImageView->SetClipsToBounds(true);
  cell->AddSubview(cell->photoImageView);

  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  cell->selectbutton = button;
  button->SetAlpha(0.65);
  // The cell owns the button and the button owns this action, so a strong capture would keep the
  // cell alive for good.
  std::weak_ptr<TLPhotoPickerCollectCell> weak = cell;
  button->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto c = weak.lock()) c->onSelectButtonClick();
      },
      plat::ui::kTouchUpInside);
  button->SetImage(TLKitUtility::imageNamed("photopicker_state_normal", "Teluma.bundle"), plat::ui::kStateNormal);
  button->SetImage(TLKitUtility::imageNamed("photopicker_state_selected", "Teluma.bundle"), plat::ui::kStateSelected);
  button->SetContentEdgeInsets({0, 5, 5, 0});
  cell->AddSubview(button);
  button->SetTranslatesAutoresizingMaskIntoConstraints(false);
  const std::map<std::string, std::shared_ptr<plat::ui::View>> views{{"_selectbutton", button}};
  cell->vConstraints = plat::ui::ConstraintsWithVisualFormat("V:|-2-[_selectbutton(30)]", 0, {}, views);
  cell->hConstraints = plat::ui::ConstraintsWithVisualFormat("H:[_selectbutton(30)]-2-|", 0, {}, views);
  cell->AddConstraints(cell->vConstraints);
  cell->AddConstraints(cell->hConstraints);
  return cell;
}

void TLPhotoPickerCollectCell::LayoutSubviews() {
  CollectionViewCell::LayoutSubviews();
  // Reused cells may be given another item size.
  photoImageView->SetFrame(bounds());
}

void TLPhotoPickerCollectCell::configPickerCellWithItem(const TLAssetModelPtr& model) {
  // Kept for later taps, which act on the model configured last. A null model clears the image and
  // the mark.
  assetModel = model;
  photoImageView->SetImage(model ? model->thumbnailImage() : nullptr);
  selectbutton->SetSelected(model && model->isSelect);
}

void TLPhotoPickerCollectCell::onSelectButtonClick() {
  // Reading the preview may fetch it on the spot. A photo without one cannot be chosen, so the tap
  // ends here with the button unchanged.
  if (!assetModel || !assetModel->previewImage()) {
    // Its one-second timer calls cancelAlert with the alert.
    TLShowPhotoOnCloudNotice();
    return;
  }
  const bool was = selectbutton->selected();
  // Without a handler the answer is false, so the button ends unselected. If the owner refuses a
  // new choice, was and now are both false and no change is reported.
  const bool now = willChangeSelectedStateBlock ? willChangeSelectedStateBlock(assetModel) : false;
  selectbutton->SetSelected(now);
  if (now) animationWithLayer(selectbutton->layer());
  if (now != was && didChangeSelectedStateBlock) didChangeSelectedStateBlock(now, assetModel);
}

void TLPhotoPickerCollectCell::animationWithLayer(plat::ui::Layer& layer) { TLAnimateSelectMark(layer); }

void TLPhotoPickerCollectCell::cancelAlert(const std::shared_ptr<plat::ui::AlertView>& alert) {
  if (alert) alert->DismissWithClickedButtonIndex(0, false);
}
