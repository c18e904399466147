// The chat kit's one way into the photo library: album lists, photo lists,
// images and data sizes, over the newer library interface from system
// version 8 on and the older one before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/photos/photos.h"
#include "platform/ui/image.h"


class TLAssetModel;
using TLAssetModelPtr = std::shared_ptr<TLAssetModel>;

class TLAlbumModel {
 public:
  static std::shared_ptr<TLAlbumModel> modelWithAsset(plat::photos::ObjectPtr asset, const std::string& name,
                                                      int64_t count);
  std::string albumName;
  int64_t count = 0;
  // A fetch result (newer interface) or the group itself (older).
  plat::photos::ObjectPtr asset;
};
using TLAlbumModelPtr = std::shared_ptr<TLAlbumModel>;
using TLAlbumList = std::shared_ptr<std::vector<TLAlbumModelPtr>>;  // null: no access
using TLPhotoImagePtr = std::shared_ptr<plat::ui::Image>;

class TLAssetHelper {
 public:
  static constexpr uint64_t kAllGroups = 0xFFFFFFFFu;
  static std::shared_ptr<TLAssetHelper> shareAssetHelper();
  TLAssetHelper();

  std::shared_ptr<plat::photos::AssetsLibrary> assetLibrary;

  bool hasAuthorizationStatusAuthorized();
  // The completion may run on another thread; it gets null without access.
  void getGroupsWithALAssetsGroupType(uint64_t type, std::function<void(TLAlbumList)> completion);
  // Answers before returning.
  void getPhotosOfGroup(const plat::photos::ObjectPtr& group,
                        const std::function<void(std::vector<TLAssetModelPtr>)>& results);
  // The three image requests answer before returning, possibly with null.
  void getThumbnailWithAsset(const plat::photos::ObjectPtr& asset, double width, double height,
                             const std::function<void(TLPhotoImagePtr)>& result);
  void getPreviewWithAsset(const plat::photos::ObjectPtr& asset, const std::function<void(TLPhotoImagePtr)>& result);
  void getOriginImageWithAsset(const plat::photos::ObjectPtr& asset, const std::function<void(TLPhotoImagePtr)>& result);
  // Newer assets answer later on the library's queue, older ones at once,
  // other objects never.
  void getAssetDataSizeWithAsset(const plat::photos::ObjectPtr& asset, std::function<void(double)> result);
};

