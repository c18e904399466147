// A page of the photo preview: the photo's screen-sized image fitted into a
// scroll view that zooms it between 1 and 2 (pinch or double tap); a single
// tap is reported once the double tap has failed.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "messaging/ui/photos/asset_model.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"

class TLPhotoPreviewCollectCell : public plat::ui::CollectionViewCell, public plat::ui::ScrollViewDelegate {
 public:
  static constexpr double kMaximumZoom = 2.0;
  static std::shared_ptr<TLPhotoPreviewCollectCell> Create(const plat::ui::Rect& frame = plat::ui::Rect{});
  explicit TLPhotoPreviewCollectCell(const plat::ui::Rect& frame = plat::ui::Rect{});

  void configPreviewCellWithItem(const TLAssetModelPtr& model);
  void LayoutSubviews() override;
  std::optional<plat::ui::View*> ViewForZoomingInScrollView(plat::ui::ScrollView&) override {
    return previewImageView.get();
  }
  void ScrollViewDidZoom(plat::ui::ScrollView& scrollView) override { setImageCenter(scrollView); }
  void setImageCenter(plat::ui::ScrollView& scrollView);
  void singleTapAction(plat::ui::GestureRecognizer& tap);
  void doubleTap(plat::ui::GestureRecognizer& tap);
  void _resizeSubviews();

  std::function<void()> singleTap;
  std::shared_ptr<plat::ui::ScrollView> scrollView;
  std::shared_ptr<plat::ui::ImageView> previewImageView;
  // The notice shown in place of a photo without a preview image; at most
  // one, removed once a photo with an image is shown.
  std::shared_ptr<plat::ui::Label> noticeLabel;

 private:
  void creatPreviewCollectionCell();
  plat::ui::Size fitted_size_{};
};
