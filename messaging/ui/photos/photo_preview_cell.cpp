#include "messaging/ui/photos/photo_preview_cell.h"

#include "platform/graphics/image.h"
#include "platform/ui/gesture_recognizer.h"

std::shared_ptr<TLPhotoPreviewCollectCell> TLPhotoPreviewCollectCell::Create() {
  auto cell = std::make_shared<TLPhotoPreviewCollectCell>();
  cell->SetBackgroundColor(plat::ui::Color::Black());
  cell->scrollView = std::make_shared<plat::ui::ScrollView>(plat::ui::Rect{});
  cell->scrollView->SetMinimumZoomScale(1);
  cell->scrollView->SetMaximumZoomScale(3);
  cell->scrollView->SetDelegate(cell);
  cell->AddSubview(cell->scrollView);
  cell->imageView = plat::ui::ImageView::Create();
  cell->scrollView->AddSubview(cell->imageView);
  std::weak_ptr<TLPhotoPreviewCollectCell> weak = cell;
  cell->AddGestureRecognizer(plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer&) {
    if (auto c = weak.lock()) {
      if (c->singleTap) c->singleTap();
    }
  }));
  return cell;
}

void TLPhotoPreviewCollectCell::LayoutSubviews() {
  CollectionViewCell::LayoutSubviews();
  if (scrollView->frame() != bounds()) {
    scrollView->SetFrame(bounds());
    LayoutImage();
  }
}

void TLPhotoPreviewCollectCell::configPreviewCellWithItem(const TLAssetModelPtr& model) {
  scrollView->SetZoomScale(1);
  imageView->SetImage(model ? model->previewImage() : nullptr);
  LayoutImage();
}

// The image fitted to the page and centred.
void TLPhotoPreviewCollectCell::LayoutImage() {
  const plat::ui::Rect b = bounds();
  auto image = imageView->image();
  if (!image) {
    imageView->SetFrame({0, 0, b.size.width, b.size.height});
    return;
  }
  plat::graphics::Size fit = plat::graphics::AspectFitSize({image->size().width, image->size().height},
                                                           {b.size.width, b.size.height});
  imageView->SetFrame({(b.size.width - fit.width) / 2, (b.size.height - fit.height) / 2, fit.width, fit.height});
  scrollView->SetContentSize({b.size.width, b.size.height});
}
