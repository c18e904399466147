#include "messaging/ui/photos/asset_model.h"

#include <nlohmann/json.hpp>

#include "platform/device/device.h"

TLAssetModelPtr TLAssetModel::modelWithAsset(plat::photos::ObjectPtr asset) {
  auto m = std::make_shared<TLAssetModel>();
  m->asset = std::move(asset);
  return m;
}

// The handlers hold the model: an answer that comes after the read returns
// is still stored (and returned by the next read).
TLPhotoImagePtr TLAssetModel::thumbnailImage() {
  if (!thumbnail_) {
    const double side = (plat::device::MainScreen().width_points - 20) * 0.25;
    auto self = shared_from_this();
    TLAssetHelper::shareAssetHelper()->getThumbnailWithAsset(asset, side, side,
                                                             [self](TLPhotoImagePtr i) { self->thumbnail_ = std::move(i); });
  }
  return thumbnail_;
}

TLPhotoImagePtr TLAssetModel::previewImage() {
  if (!preview_) {
    auto self = shared_from_this();
    TLAssetHelper::shareAssetHelper()->getPreviewWithAsset(asset,
                                                           [self](TLPhotoImagePtr i) { self->preview_ = std::move(i); });
  }
  return preview_;
}

TLPhotoImagePtr TLAssetModel::originImage() {
  if (!origin_) {
    auto self = shared_from_this();
    TLAssetHelper::shareAssetHelper()->getOriginImageWithAsset(asset,
                                                               [self](TLPhotoImagePtr i) { self->origin_ = std::move(i); });
  }
  return origin_;
}

int64_t TLAssetModel::imageOrientation() {
  if (orientation_ != 0) return orientation_;
  // Only assets of the older library carry the orientation property.
  if (auto a = std::dynamic_pointer_cast<plat::photos::LibraryAsset>(asset))
    orientation_ = a->defaultRepresentation().orientation();
  return orientation_;
}

void TLAssetModel::setValue(const nlohmann::json& /*value*/, const std::string& /*key*/) {}
