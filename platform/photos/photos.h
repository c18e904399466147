// The photo library: the sandbox folder Photos/, one folder per album under
// smart/ (smart albums) and user/ (the user's albums); each file is an asset.
// PNG and JPEG files are photos; .mov, .mp4 and .m4v files are videos whose
// still is the image file of the same name; .cloud files are photos kept
// only remotely (no image, data of the file's length). An asset's creation
// date is its file's modification time.
//
// Two interfaces over the one folder: the newer one (collections, fetch
// results, an image manager) and the older one (a library of groups). The
// authorisation status (0 undecided, 1 restricted, 2 denied, 3 authorised)
// is set by a host or test; requests made while undecided wait for the
// decision and answer on the global queue.
//
// Saving writes a PNG into the camera roll (smart/Camera Roll), where both
// interfaces then find it, and answers on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/ui/image.h"

namespace plat::photos {

enum AuthorizationStatus : int { kNotDetermined = 0, kRestricted = 1, kDenied = 2, kAuthorized = 3 };

// <sandbox>/Photos
std::string LibraryDir();
// <sandbox>/Photos/smart/Camera Roll
std::string CameraRollDir();
int GetAuthorizationStatus();
// The user's decision (host or test); answers every request waiting for it.
void SetAuthorizationStatus(int status);
// Answers on the global queue with the status, once it is decided.
void RequestAuthorization(std::function<void(int)> handler);

// Any object the library hands out; callers tell the kinds apart by type.
class Object {
 public:
  virtual ~Object() = default;
};
using ObjectPtr = std::shared_ptr<Object>;

enum class MediaType { kImage = 1, kVideo = 2 };

// One file of an album folder, as both interfaces see it.
struct AssetFile {
  std::string path;        // the file itself
  std::string image_path;  // the file decoded for images: the photo, or a video's still; empty when none
  MediaType media_type = MediaType::kImage;
  bool cloud = false;
  int64_t creation_ms = 0;
};

// ---- the newer interface ----

class Asset : public Object {
 public:
  explicit Asset(AssetFile file) : file_(std::move(file)) {}
  const AssetFile& file() const { return file_; }
  MediaType mediaType() const { return file_.media_type; }

 private:
  AssetFile file_;
};
using AssetPtr = std::shared_ptr<Asset>;

class FetchResult : public Object {
 public:
  explicit FetchResult(std::vector<AssetPtr> assets) : assets_(std::move(assets)) {}
  int64_t count() const { return static_cast<int64_t>(assets_.size()); }
  const std::vector<AssetPtr>& assets() const { return assets_; }

 private:
  std::vector<AssetPtr> assets_;
};
using FetchResultPtr = std::shared_ptr<FetchResult>;

enum CollectionType : int { kCollectionAlbum = 1, kCollectionSmartAlbum = 2 };

class AssetCollection : public Object {
 public:
  AssetCollection(std::string title, std::string folder, int type)
      : title_(std::move(title)), folder_(std::move(folder)), type_(type) {}
  const std::string& localizedTitle() const { return title_; }
  const std::string& folder() const { return folder_; }
  int assetCollectionType() const { return type_; }

 private:
  std::string title_, folder_;
  int type_;
};
using AssetCollectionPtr = std::shared_ptr<AssetCollection>;

// Collections of a type in folder-name order. The folder layout carries no
// subtypes: every collection of the type matches.
std::vector<AssetCollectionPtr> FetchAssetCollections(int type, int subtype);

struct FetchOptions {
  // One sort key: creation date, ascending or not.
  bool creation_date_ascending = true;
};
// Without options the assets come in folder (file-name) order.
FetchResultPtr FetchAssets(const AssetCollectionPtr& collection, const FetchOptions* options);

enum ContentMode : int { kAspectFit = 0, kAspectFill = 1 };
enum ResizeMode : int { kResizeNone = 0, kResizeFast = 1, kResizeExact = 2 };
struct ImageRequestOptions {
  bool synchronous = false;
  int resize_mode = kResizeFast;
};
// The target size asking for the image at its own size.
constexpr double kMaximumSize = -1;

class ImageManager {
 public:
  static ImageManager& DefaultManager();
  // The asset's image for a pixel target: the full image for kMaximumSize
  // (or with resize mode none); with exact resizing the image scaled to
  // cover the target and cropped to it (fill) or scaled to fit in it (fit).
  // Empty for a cloud photo or an image that cannot be decoded. Synchronous
  // requests answer before returning, others on the global queue.
  void RequestImage(const AssetPtr& asset, double target_width, double target_height, int content_mode,
                    const ImageRequestOptions* options,
                    std::function<void(std::optional<graphics::Image>)> handler);
  // The image data (the file's bytes; for a cloud photo a length only),
  // answered later on the global queue.
  void RequestImageDataLength(const AssetPtr& asset, std::function<void(uint64_t length)> handler);
};

// ---- the older interface ----

enum GroupType : uint32_t {
  kGroupLibrary = 1,
  kGroupAlbum = 2,
  kGroupSavedPhotos = 16,
  kGroupPhotoStream = 32,
  kGroupAll = 0xFFFFFFFFu,
};

// UIImageOrientation values.
enum Orientation : int {
  kOrientationUp = 0, kOrientationDown = 1, kOrientationLeft = 2, kOrientationRight = 3,
  kOrientationUpMirrored = 4, kOrientationDownMirrored = 5, kOrientationLeftMirrored = 6,
  kOrientationRightMirrored = 7,
};

class AssetRepresentation {
 public:
  explicit AssetRepresentation(AssetFile file) : file_(std::move(file)) {}
  // Fitted into the screen's pixels; empty when not decodable.
  std::optional<graphics::Image> fullScreenImage() const;
  // As stored (not turned upright); empty when not decodable.
  std::optional<graphics::Image> fullResolutionImage() const;
  double scale() const { return 1.0; }
  // From the JPEG's EXIF orientation; up otherwise.
  int orientation() const;
  int64_t size() const;

 private:
  AssetFile file_;
};

class LibraryAsset : public Object {
 public:
  explicit LibraryAsset(AssetFile file) : file_(std::move(file)) {}
  static constexpr int kThumbnailPixels = 150;
  // A square of kThumbnailPixels filled from the middle; empty when not decodable.
  std::optional<graphics::Image> thumbnail() const;
  AssetRepresentation defaultRepresentation() const { return AssetRepresentation(file_); }
  MediaType type() const { return file_.media_type; }
  const AssetFile& file() const { return file_; }

 private:
  AssetFile file_;
};
using LibraryAssetPtr = std::shared_ptr<LibraryAsset>;

enum class AssetsFilter { kAllAssets, kAllPhotos, kAllVideos };

class AssetsGroup : public Object {
 public:
  AssetsGroup(std::string name, uint32_t type, std::vector<AssetFile> files)
      : name_(std::move(name)), type_(type), files_(std::move(files)) {}
  const std::string& name() const { return name_; }  // ALAssetsGroupPropertyName
  uint32_t type() const { return type_; }
  // Assets passing the filter.
  int64_t numberOfAssets() const;
  void setAssetsFilter(AssetsFilter filter) { filter_ = filter; }
  // One call per asset passing the filter, then one with null.
  void enumerateAssets(const std::function<void(const LibraryAssetPtr&, int64_t index, bool* stop)>& block) const;
  // The first asset's thumbnail.
  std::optional<graphics::Image> posterImage() const;

 private:
  bool Passes(const AssetFile& f) const;
  std::string name_;
  uint32_t type_;
  std::vector<AssetFile> files_;
  AssetsFilter filter_ = AssetsFilter::kAllAssets;
};
using AssetsGroupPtr = std::shared_ptr<AssetsGroup>;

class AssetsLibrary {
 public:
  static int authorizationStatus() { return GetAuthorizationStatus(); }
  // On the global queue once authorisation is decided: when authorised one
  // block call per group of the types (smart albums, then the user's), then
  // one with null; otherwise the failure block.
  void enumerateGroups(uint32_t types, std::function<void(const AssetsGroupPtr&, bool* stop)> block,
                       std::function<void(const std::string& error)> failure);
};

// The image as drawn with an orientation: turned and mirrored upright.
graphics::Image OrientedImage(const graphics::Image& image, int orientation);

// ---- saving ----

// error is none on success; a nil image, an armed failure or a failed write
// answers an error and writes nothing.
using SaveCompletion = std::function<void(std::optional<std::string> error)>;
void SaveImageToSavedPhotosAlbum(const std::shared_ptr<const plat::ui::Image>& image, SaveCompletion done);

// Tests: the next saves fail while armed.
void ArmSaveFailure(bool armed);

}  // namespace plat::photos
