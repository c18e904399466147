// One photo of the photo screens: the library asset, its three images fetched
// on first read through the asset helper and kept, the orientation code, and
// the photo's selection state and grid position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "messaging/ui/photos/asset_helper.h"

class TLAssetModel : public std::enable_shared_from_this<TLAssetModel> {
 public:
  static TLAssetModelPtr modelWithAsset(plat::photos::ObjectPtr asset);
  plat::photos::ObjectPtr asset;
  bool isSelect = false;
  // The item position in the picker's grid; the picker sets it per showing.
  int64_t index = 0;

  // Each returns the kept image, else asks the helper and keeps its answer;
  // a null answer leaves it empty, so the next read asks again.
  TLPhotoImagePtr thumbnailImage();
  TLPhotoImagePtr previewImage();
  TLPhotoImagePtr originImage();
  void setThumbnailImage(TLPhotoImagePtr image) { thumbnail_ = std::move(image); }
  void setPreviewImage(TLPhotoImagePtr image) { preview_ = std::move(image); }
  void setOriginImage(TLPhotoImagePtr image) { origin_ = std::move(image); }

  // The older library's orientation code; read from the asset while 0 (an
  // upright photo is read again on every call).
  int64_t imageOrientation();
  void setImageOrientation(int64_t code) { orientation_ = code; }

  // Key-value setting changes nothing, whatever the key.
  void setValue(const nlohmann::json& value, const std::string& key);

 private:
  TLPhotoImagePtr thumbnail_, preview_, origin_;
  int64_t orientation_ = 0;
};
