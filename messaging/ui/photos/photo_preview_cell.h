// A page of the photo preview: the photo's screen-sized image in a zooming
// scroll view; a single tap is reported.
#pragma once

#include <functional>
#include <memory>

#include "messaging/ui/photos/asset_model.h"
#include "platform/ui/collection_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"

class TLPhotoPreviewCollectCell : public plat::ui::CollectionViewCell, public plat::ui::ScrollViewDelegate {
 public:
  static std::shared_ptr<TLPhotoPreviewCollectCell> Create();
  void configPreviewCellWithItem(const TLAssetModelPtr& model);
  void LayoutSubviews() override;
  std::optional<plat::ui::View*> ViewForZoomingInScrollView(plat::ui::ScrollView&) override { return imageView.get(); }

  std::function<void()> singleTap;
  std::shared_ptr<plat::ui::ScrollView> scrollView;
  std::shared_ptr<plat::ui::ImageView> imageView;

 private:
  void LayoutImage();
};
