// One photo of the picker: the library asset, its three images fetched once
// through the asset helper, and whether the user has chosen it.
#pragma once

#include <memory>

#include "messaging/ui/photos/asset_helper.h"


class TLAssetModel {
 public:
  static TLAssetModelPtr modelWithAsset(plat::photos::ObjectPtr asset);
  plat::photos::ObjectPtr asset;
  bool isSelect = false;

  // Each returns the kept image, else asks the helper and keeps its answer.
  TLPhotoImagePtr thumbnailImage();
  TLPhotoImagePtr previewImage();
  TLPhotoImagePtr originImage();

 private:
  TLPhotoImagePtr thumbnail_, preview_, origin_;
};

