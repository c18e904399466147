#include "messaging/ui/photos/photo_picker_cell.h"

#include "messaging/ui/photos/photo_notices.h"
#include "messaging/ui/utility/kit_utility.h"

std::shared_ptr<TLPhotoPickerCollectCell> TLPhotoPickerCollectCell::Create() {
  auto cell = std::make_shared<TLPhotoPickerCollectCell>();
  cell->imageView = plat::ui::ImageView::Create();
  cell->imageView->SetClipsToBounds(true);
  cell->AddSubview(cell->imageView);
  cell->selectButton = plat::ui::Button::Create(plat::ui::ButtonType::kCustom);
  cell->selectButton->SetImage(TLKitUtility::imageNamed("photopicker_state_normal", "Teluma.bundle"),
                               plat::ui::kStateNormal);
  cell->selectButton->SetImage(TLKitUtility::imageNamed("photopicker_state_selected", "Teluma.bundle"),
                               plat::ui::kStateSelected);
  std::weak_ptr<TLPhotoPickerCollectCell> weak = cell;
  cell->selectButton->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto c = weak.lock()) c->MarkTapped();
      },
      plat::ui::kTouchUpInside);
  cell->AddSubview(cell->selectButton);
  return cell;
}

void TLPhotoPickerCollectCell::LayoutSubviews() {
  CollectionViewCell::LayoutSubviews();
  const plat::ui::Rect b = bounds();
  imageView->SetFrame(b);
  selectButton->SetFrame({b.size.width - kMarkSide - 2, 2, kMarkSide, kMarkSide});
}

void TLPhotoPickerCollectCell::configPickerCellWithItem(const TLAssetModelPtr& m) {
  model = m;
  imageView->SetImage(m ? m->thumbnailImage() : nullptr);
  selectButton->SetSelected(m && m->isSelect);
}

void TLPhotoPickerCollectCell::MarkTapped() {
  if (!model) return;
  if (!model->previewImage()) {
    TLShowPhotoOnCloudNotice();
    return;
  }
  const bool was = selectButton->selected();
  const bool now = willChangeSelectedStateBlock ? willChangeSelectedStateBlock(model) : false;
  selectButton->SetSelected(now);
  if (now) TLAnimateSelectMark(selectButton->layer());
  if (now != was && didChangeSelectedStateBlock) didChangeSelectedStateBlock(now, model);
}
