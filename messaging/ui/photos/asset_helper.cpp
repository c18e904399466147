#include "messaging/ui/photos/asset_helper.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "messaging/ui/photos/asset_model.h"
#include "platform/device/device.h"

namespace ph = plat::photos;

namespace {

bool NewerLibrary() { return std::strtod(plat::device::SystemVersion().c_str(), nullptr) >= 8.0; }

bool IsCameraRoll(const std::string& t) { return t == "Camera Roll" || t == "相机胶卷"; }
bool IsPhotoStream(const std::string& t) { return t == "My Photo Stream" || t == "我的照片流"; }

// The photo stream goes second; into a list still empty it goes first, and a
// camera roll found later goes before it.
void InsertPhotoStream(std::vector<TLAlbumModelPtr>& list, TLAlbumModelPtr m) {
  list.insert(list.begin() + std::min<size_t>(1, list.size()), std::move(m));
}

TLPhotoImagePtr Wrap(std::optional<plat::graphics::Image> bitmap) {
  return bitmap ? plat::ui::Image::FromBitmap(std::move(*bitmap), 1) : nullptr;
}

// A synchronous request of the newer interface.
void RequestNewer(const ph::ObjectPtr& object, double w, double h, int content_mode, std::optional<int> resize,
                  const std::function<void(TLPhotoImagePtr)>& result) {
  auto asset = std::dynamic_pointer_cast<ph::Asset>(object);
  if (!asset) {
    result(nullptr);
    return;
  }
  ph::ImageManager manager;  // a new caching manager per request
  ph::ImageRequestOptions options;
  options.synchronous = true;
  if (resize) options.resize_mode = *resize;
  manager.RequestImage(asset, w, h, content_mode, &options,
                       [&result](std::optional<plat::graphics::Image> image) { result(Wrap(std::move(image))); });
}

}  // namespace

std::shared_ptr<TLAlbumModel> TLAlbumModel::modelWithAsset(ph::ObjectPtr asset, const std::string& name,
                                                           int64_t count) {
  auto m = std::make_shared<TLAlbumModel>();
  m->asset = std::move(asset);
  m->albumName = name;
  m->count = count;
  return m;
}

std::shared_ptr<TLAssetHelper> TLAssetHelper::shareAssetHelper() {
  static std::once_flag once;
  static std::shared_ptr<TLAssetHelper> shared;
  std::call_once(once, [] { shared = std::make_shared<TLAssetHelper>(); });
  return shared;
}

TLAssetHelper::TLAssetHelper() : assetLibrary(std::make_shared<ph::AssetsLibrary>()) {}

bool TLAssetHelper::hasAuthorizationStatusAuthorized() {
  // Both interfaces read the one status of the library.
  return (NewerLibrary() ? ph::GetAuthorizationStatus() : ph::AssetsLibrary::authorizationStatus()) ==
         ph::kAuthorized;
}

void TLAssetHelper::getGroupsWithALAssetsGroupType(uint64_t type, std::function<void(TLAlbumList)> completion) {
  auto result = std::make_shared<std::vector<TLAlbumModelPtr>>();
  if (NewerLibrary()) {
    ph::RequestAuthorization([result, completion = std::move(completion)](int) {
      if (ph::GetAuthorizationStatus() != ph::kAuthorized) {
        completion(nullptr);
        return;
      }
      ph::FetchOptions sorted;
      sorted.creation_date_ascending = true;
      for (const auto& c : ph::FetchAssetCollections(ph::kCollectionSmartAlbum, 223)) {
        ph::FetchResultPtr fetch = ph::FetchAssets(c, nullptr);
        if (fetch->count() == 0) continue;
        const std::string& title = c->localizedTitle();
        bool dropped = false;
        for (const char* word : {"Deleted", "最近删除", "视频", "Videos"}) {
          if (title.find(word) != std::string::npos) dropped = true;
        }
        if (dropped) continue;
        auto m = TLAlbumModel::modelWithAsset(fetch, title, fetch->count());
        if (IsCameraRoll(title)) {
          result->insert(result->begin(), m);
        } else {
          result->push_back(m);
        }
      }
      for (const auto& c : ph::FetchAssetCollections(ph::kCollectionAlbum, 7)) {
        ph::FetchResultPtr fetch = ph::FetchAssets(c, &sorted);
        if (fetch->count() == 0) continue;
        const std::string& title = c->localizedTitle();
        auto m = TLAlbumModel::modelWithAsset(fetch, title, fetch->count());
        if (IsPhotoStream(title)) {
          InsertPhotoStream(*result, m);
        } else {
          result->push_back(m);
        }
      }
      completion(result);
    });
    return;
  }
  auto done = std::make_shared<std::function<void(TLAlbumList)>>(std::move(completion));
  assetLibrary->enumerateGroups(
      static_cast<uint32_t>(type),
      [result, done](const ph::AssetsGroupPtr& group, bool*) {
        if (!group) {
          (*done)(result);
          return;
        }
        if (group->numberOfAssets() == 0) return;
        const std::string& name = group->name();
        auto m = TLAlbumModel::modelWithAsset(group, name, group->numberOfAssets());
        if (IsCameraRoll(name)) {
          result->insert(result->begin(), m);
        } else if (IsPhotoStream(name)) {
          InsertPhotoStream(*result, m);
        } else {
          result->push_back(m);
        }
      },
      [done](const std::string&) { (*done)(nullptr); });
}

void TLAssetHelper::getPhotosOfGroup(const ph::ObjectPtr& group,
                                     const std::function<void(std::vector<TLAssetModelPtr>)>& results) {
  std::vector<TLAssetModelPtr> photos;
  if (auto fetch = std::dynamic_pointer_cast<ph::FetchResult>(group)) {
    for (const auto& a : fetch->assets()) photos.push_back(TLAssetModel::modelWithAsset(a));
  } else if (auto g = std::dynamic_pointer_cast<ph::AssetsGroup>(group)) {
    g->setAssetsFilter(ph::AssetsFilter::kAllPhotos);
    g->enumerateAssets([&photos](const ph::LibraryAssetPtr& a, int64_t, bool*) {
      if (a) photos.push_back(TLAssetModel::modelWithAsset(a));
    });
  }
  results(std::move(photos));
}

void TLAssetHelper::getThumbnailWithAsset(const ph::ObjectPtr& asset, double width, double height,
                                          const std::function<void(TLPhotoImagePtr)>& result) {
  if (NewerLibrary()) {
    const double scale = plat::ui::ScreenScale();
    RequestNewer(asset, width * scale, height * scale, ph::kAspectFill, ph::kResizeExact, result);
    return;
  }
  auto a = std::dynamic_pointer_cast<ph::LibraryAsset>(asset);
  result(a ? Wrap(a->thumbnail()) : nullptr);
}

void TLAssetHelper::getPreviewWithAsset(const ph::ObjectPtr& asset, const std::function<void(TLPhotoImagePtr)>& result) {
  if (NewerLibrary()) {
    const double scale = plat::ui::ScreenScale();
    const plat::device::Screen s = plat::device::MainScreen();
    RequestNewer(asset, s.width_points * scale, s.height_points * scale, ph::kAspectFit, ph::kResizeExact, result);
    return;
  }
  auto a = std::dynamic_pointer_cast<ph::LibraryAsset>(asset);
  result(a ? Wrap(a->defaultRepresentation().fullScreenImage()) : nullptr);
}

void TLAssetHelper::getOriginImageWithAsset(const ph::ObjectPtr& asset,
                                            const std::function<void(TLPhotoImagePtr)>& result) {
  if (NewerLibrary()) {
    RequestNewer(asset, ph::kMaximumSize, ph::kMaximumSize, ph::kAspectFit, std::nullopt, result);
    return;
  }
  auto a = std::dynamic_pointer_cast<ph::LibraryAsset>(asset);
  if (!a) {
    result(nullptr);
    return;
  }
  ph::AssetRepresentation rep = a->defaultRepresentation();
  std::optional<plat::graphics::Image> full = rep.fullResolutionImage();
  if (!full) {
    result(nullptr);
    return;
  }
  result(plat::ui::Image::FromBitmap(ph::OrientedImage(*full, rep.orientation()), rep.scale()));
}

void TLAssetHelper::getAssetDataSizeWithAsset(const ph::ObjectPtr& asset, std::function<void(double)> result) {
  if (auto a = std::dynamic_pointer_cast<ph::Asset>(asset)) {
    ph::ImageManager::DefaultManager().RequestImageDataLength(
        a, [result = std::move(result)](uint64_t length) { result(static_cast<double>(length)); });
  } else if (auto la = std::dynamic_pointer_cast<ph::LibraryAsset>(asset)) {
    result(static_cast<double>(la->defaultRepresentation().size()));
  }
}

