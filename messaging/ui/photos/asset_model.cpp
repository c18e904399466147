#include "messaging/ui/photos/asset_model.h"

#include "platform/device/device.h"


TLAssetModelPtr TLAssetModel::modelWithAsset(plat::photos::ObjectPtr asset) {
  auto m = std::make_shared<TLAssetModel>();
  m->asset = std::move(asset);
  return m;
}

TLPhotoImagePtr TLAssetModel::thumbnailImage() {
  if (!thumbnail_) {
    const double side = (plat::device::MainScreen().width_points - 20) * 0.25;
    TLAssetHelper::shareAssetHelper()->getThumbnailWithAsset(asset, side, side,
                                                             [this](TLPhotoImagePtr i) { thumbnail_ = std::move(i); });
  }
  return thumbnail_;
}

TLPhotoImagePtr TLAssetModel::previewImage() {
  if (!preview_) {
    TLAssetHelper::shareAssetHelper()->getPreviewWithAsset(asset, [this](TLPhotoImagePtr i) { preview_ = std::move(i); });
  }
  return preview_;
}

TLPhotoImagePtr TLAssetModel::originImage() {
  if (!origin_) {
    TLAssetHelper::shareAssetHelper()->getOriginImageWithAsset(asset,
                                                               [this](TLPhotoImagePtr i) { origin_ = std::move(i); });
  }
  return origin_;
}

