/*
 * Reads an on-disk album tree afresh for each query and serves it through two interfaces that
 * share the same scan, decode and scaling helpers. A folder scan turns files into asset records;
 * the objects handed out carry copies of those records, and pixels are read from disk only when an
 * image is asked for. One mutex-guarded authorisation state holds handlers until a status is
 * decided, and group enumeration passes through it. Asynchronous answers run on the global queue,
 * save completions on the main one. A saved picture shows up at the next scan.
 */
#include "platform/photos/photos.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/sandbox.h"

namespace plat::photos {
namespace fs = std::filesystem;

namespace {

// mu guards both fields. Handlers sit in waiting only while status is kNotDetermined: a decided
// status takes them all out under the same lock, and later requests are answered without joining
// the list.
struct AuthState {
  std::mutex mu;
  int status = kNotDetermined;
  std::vector<std::function<void(int)>> waiting;
};
AuthState& Auth() {
  static AuthState* s = new AuthState;
  return *s;
}

std::atomic<bool> g_save_failure{false};
std::atomic<uint64_t> g_save_serial{0};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsImageExt(const std::string& ext) { return ext == ".png" || ext == ".jpg" || ext == ".jpeg"; }
bool IsVideoExt(const std::string& ext) { return ext == ".mov" || ext == ".mp4" || ext == ".m4v"; }

// Whole milliseconds since the epoch: 5 s and 250000000 ns give 5250. A file whose status cannot
// be read yields 0 and so sorts as the oldest.
int64_t ModificationMs(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The album folder's assets in file-name order.
std::vector<AssetFile> ScanAlbum(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms do not throw: a missing folder gives an empty list, and a failed step
  // ends the walk with the names found so far. Directory order is unspecified, hence the sort
  // below, which compares bytes and puts B.png before a.png.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<AssetFile> out;
  for (const std::string& name : names) {
    fs::path p = fs::path(folder) / name;
    std::string ext = Lower(p.extension().string());
    AssetFile f;
    f.path = p.string();
    f.creation_ms = ModificationMs(f.path);
    if (IsImageExt(ext)) {
      f.image_path = f.path;
    } else if (ext == ".cloud") {
      f.cloud = true;
    } else if (IsVideoExt(ext)) {
      f.media_type = MediaType::kVideo;
      // The first match wins, so clip.mov beside clip.png and clip.jpg takes the PNG. A video
      // without a still stays an asset with image_path empty, and Decode gives nothing for it.
      for (const char* still : {".png", ".jpg", ".jpeg", ".PNG", ".JPG", ".JPEG"}) {
        fs::path s = p;
        s.replace_extension(still);
        if (fs::is_regular_file(s, ec)) {
          f.image_path = s.string();
          break;
        }
      }
    } else {
      continue;  // not an asset
    }
    // A video's still is not an asset of its own.
    if (f.media_type == MediaType::kImage && !f.cloud) {
      bool is_still = false;
      for (const char* v : {".mov", ".mp4", ".m4v", ".MOV", ".MP4", ".M4V"}) {
        fs::path s = p;
        s.replace_extension(v);
        if (fs::is_regular_file(s, ec)) is_still = true;
      }
      if (is_still) continue;
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::string> AlbumFolders(const std::string& kind) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(LibraryDir()) / kind, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<graphics::Image> Decode(const AssetFile& f) {
  if (f.cloud || f.image_path.empty()) return std::nullopt;
  graphics::Image img;
  if (!graphics::DecodeImageFile(f.image_path, &img)) return std::nullopt;
  img.scale = 1.0;
  return img;
}

graphics::Image Fill(const graphics::Image& img, int w, int h) {
  double s = std::max(static_cast<double>(w) / img.width, static_cast<double>(h) / img.height);
  int sw = std::max(w, static_cast<int>(std::ceil(img.width * s)));
  int sh = std::max(h, static_cast<int>(std::ceil(img.height * s)));
  graphics::Image scaled = graphics::ScaleImage(img, sw, sh);
  graphics::Image out;
  if (scaled.width == 0) return out;
  out.width = w;
  out.height = h;
  out.rgba.resize(static_cast<size_t>(w) * h * 4);
  int x0 = (sw - w) / 2, y0 = (sh - h) / 2;
  for (int y = 0; y < h; ++y) {
    std::copy_n(&scaled.rgba[(static_cast<size_t>(y + y0) * sw + x0) * 4], static_cast<size_t>(w) * 4,
                &out.rgba[static_cast<size_t>(y) * w * 4]);
  }
  return out;
}

graphics::Image Fit(const graphics::Image& img, double w, double h) {
  graphics::Size s = graphics::AspectFitSize({static_cast<double>(img.width), static_cast<double>(img.height)}, {w, h});
  // A very thin picture can fit to a side of 0.2 pixels, which rounds to 0; the floor of 1 keeps
  // it from vanishing.
  return graphics::ScaleImage(img, std::max(1, static_cast<int>(std::lround(s.width))),
                              std::max(1, static_cast<int>(std::lround(s.height))));
}

uint16_t Rd16(const uint8_t* p, bool le) { return le ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]); }
uint32_t Rd32(const uint8_t* p, bool le) {
  return le ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
            : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// The EXIF orientation tag (1-8) of a JPEG's first APP1 segment; 1 when absent.
int ExifOrientation(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> head(65536 + 4);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  size_t n = static_cast<size_t>(in.gcount());
  if (n < 4 || head[0] != 0xFF || head[1] != 0xD8) return 1;
  size_t pos = 2;
  while (pos + 4 <= n && head[pos] == 0xFF) {
    uint8_t marker = head[pos + 1];
    size_t len = Rd16(&head[pos + 2], false);
    // The length counts its own two bytes, so less than 2 is malformed; 0xDA starts the compressed
    // scan, where the search for header segments ends.
    if (len < 2 || marker == 0xDA) break;
    size_t seg = pos + 4, seg_end = std::min(n, pos + 2 + len);
    // Six bytes of identifier and eight of TIFF header must be present. An APP1 with other
    // content, such as XMP, fails the match and the walk goes on; the first Exif one settles the
    // answer.
    if (marker == 0xE1 && seg + 14 <= seg_end && std::equal(head.begin() + seg, head.begin() + seg + 6, "Exif\0\0")) {
      const uint8_t* t = &head[seg + 6];
      size_t tlen = seg_end - seg - 6;
      bool le = t[0] == 'I';
      if (!le && t[0] != 'M') return 1;
      uint32_t ifd = Rd32(t + 4, le);
      if (ifd + 2 > tlen) return 1;
      uint16_t entries = Rd16(t + ifd, le);
      for (uint16_t i = 0; i < entries; ++i) {
        size_t e = ifd + 2 + static_cast<size_t>(i) * 12;
        if (e + 12 > tlen) return 1;
        // An entry is 12 bytes with its value at offset 8. Orientation is a 16-bit value, so it
        // fills the first two value bytes in either byte order.
        if (Rd16(t + e, le) == 0x0112) {
          int v = Rd16(t + e + 8, le);
          return v >= 1 && v <= 8 ? v : 1;
        }
      }
      return 1;
    }
    pos = pos + 2 + len;
  }
  return 1;
}

}  // namespace

std::string LibraryDir() { return (fs::path(sandbox::Root()) / "Photos").string(); }
std::string CameraRollDir() { return LibraryDir() + "/smart/Camera Roll"; }

int GetAuthorizationStatus() {
  std::lock_guard<std::mutex> l(Auth().mu);
  return Auth().status;
}

void SetAuthorizationStatus(int status) {
  std::vector<std::function<void(int)>> answer;
  {
    // The list is swapped out under the lock and answered after it, so each waiting handler is
    // queued once, with mu already released. Going back to kNotDetermined answers nobody and makes
    // new requests wait again.
    std::lock_guard<std::mutex> l(Auth().mu);
    Auth().status = status;
    if (status != kNotDetermined) answer.swap(Auth().waiting);
  }
  for (auto& h : answer) dispatch::Global()->Async([h, status] { h(status); });
}

void RequestAuthorization(std::function<void(int)> handler) {
  int status;
  {
    // Check and append share one lock: a decision landing between them would otherwise find the
    // list without this handler and leave it unanswered.
    std::lock_guard<std::mutex> l(Auth().mu);
    status = Auth().status;
    if (status == kNotDetermined) {
      Auth().waiting.push_back(std::move(handler));
      return;
    }
  }
  dispatch::Global()->Async([handler = std::move(handler), status] { handler(status); });
}

std::vector<AssetCollectionPtr> FetchAssetCollections(int type, int /*subtype*/) {
  std::vector<AssetCollectionPtr> out;
  if (type != kCollectionAlbum && type != kCollectionSmartAlbum) return out;
  for (const std::string& folder : AlbumFolders(type == kCollectionSmartAlbum ? "smart" : "user")) {
    out.push_back(std::make_shared<AssetCollection>(fs::path(folder).filename().string(), folder, type));
  }
  return out;
}

FetchResultPtr FetchAssets(const AssetCollectionPtr& collection, const FetchOptions* options) {
  std::vector<AssetPtr> assets;
  if (collection) {
    std::vector<AssetFile> files = ScanAlbum(collection->folder());
    if (options) {
      bool asc = options->creation_date_ascending;
      // Stable, so files with equal times keep the name order of the scan in both directions.
      std::stable_sort(files.begin(), files.end(), [asc](const AssetFile& a, const AssetFile& b) {
        return asc ? a.creation_ms < b.creation_ms : a.creation_ms > b.creation_ms;
      });
    }
    for (auto& f : files) assets.push_back(std::make_shared<Asset>(std::move(f)));
  }
  return std::make_shared<FetchResult>(std::move(assets));
}

ImageManager& ImageManager::DefaultManager() {
  static ImageManager* m = new ImageManager;
  return *m;
}

void ImageManager::RequestImage(const AssetPtr& asset, double target_width, double target_height, int content_mode,
                                const ImageRequestOptions* options,
                                std::function<void(std::optional<graphics::Image>)> handler) {
  // Copied so the caller's options need not outlive a queued request; the lambda's own pointer
  // keeps the asset alive.
  ImageRequestOptions opts = options ? *options : ImageRequestOptions{};
  auto work = [asset, target_width, target_height, content_mode, opts]() -> std::optional<graphics::Image> {
    if (!asset) return std::nullopt;
    std::optional<graphics::Image> img = Decode(asset->file());
    if (!img) return std::nullopt;
    bool maximum = target_width == kMaximumSize || target_height == kMaximumSize;
    // One side equal to kMaximumSize is enough for the full image. Targets below 1 get it too, so
    // 0.6 is not rounded up to one pixel. kResizeFast and kResizeExact share the path below.
    if (maximum || opts.resize_mode == kResizeNone || target_width < 1 || target_height < 1) return img;
    int w = static_cast<int>(std::lround(target_width)), h = static_cast<int>(std::lround(target_height));
    if (w > graphics::kMaxImageSide || h > graphics::kMaxImageSide) return std::nullopt;
    graphics::Image out = content_mode == kAspectFill ? Fill(*img, w, h) : Fit(*img, w, h);
    if (out.width == 0) return std::nullopt;
    return out;
  };
  if (opts.synchronous) {
    handler(work());
  } else {
    dispatch::Global()->Async([work, handler = std::move(handler)] { handler(work()); });
  }
}

void ImageManager::RequestImageDataLength(const AssetPtr& asset, std::function<void(uint64_t)> handler) {
  if (!asset) return;
  // A cloud photo is measured by its .cloud file, a photo by itself, and a video by its still
  // rather than the film; a video without one answers 0.
  std::string path = asset->file().cloud ? asset->file().path : asset->file().image_path;
  dispatch::Global()->Async([path, handler = std::move(handler)] {
    std::error_code ec;
    uint64_t len = path.empty() ? 0 : fs::file_size(path, ec);
    handler(ec ? 0 : len);
  });
}

std::optional<graphics::Image> AssetRepresentation::fullScreenImage() const {
  std::optional<graphics::Image> img = Decode(file_);
  if (!img) return std::nullopt;
  device::Screen s = device::MainScreen();
  double scale = s.scale.value_or(1.0);
  graphics::Image out = Fit(*img, s.width_points * scale, s.height_points * scale);
  if (out.width == 0) return std::nullopt;
  return out;
}

std::optional<graphics::Image> AssetRepresentation::fullResolutionImage() const { return Decode(file_); }

int AssetRepresentation::orientation() const {
  if (file_.image_path.empty()) return kOrientationUp;
  // EXIF 1..8 -> UIImageOrientation.
  static const int kMap[9] = {0, kOrientationUp, kOrientationUpMirrored, kOrientationDown, kOrientationDownMirrored,
                              kOrientationLeftMirrored, kOrientationRight, kOrientationRightMirrored, kOrientationLeft};
  // Entry 0 is only padding, as ExifOrientation returns 1 to 8. EXIF 6 becomes kOrientationRight,
  // which OrientedImage undoes by turning the picture clockwise.
  return kMap[ExifOrientation(file_.image_path)];
}

int64_t AssetRepresentation::size() const {
  std::error_code ec;
  uint64_t len = fs::file_size(file_.cloud ? file_.path : file_.image_path, ec);
  return ec ? 0 : static_cast<int64_t>(len);
}

std::optional<graphics::Image> LibraryAsset::thumbnail() const {
  std::optional<graphics::Image> img = Decode(file_);
  if (!img) return std::nullopt;
  return Fill(*img, kThumbnailPixels, kThumbnailPixels);
}

bool AssetsGroup::Passes(const AssetFile& f) const {
  switch (filter_) {
    case AssetsFilter::kAllPhotos: return f.media_type == MediaType::kImage;
    case AssetsFilter::kAllVideos: return f.media_type == MediaType::kVideo;
    default: return true;
  }
}

int64_t AssetsGroup::numberOfAssets() const {
  return std::count_if(files_.begin(), files_.end(), [this](const AssetFile& f) { return Passes(f); });
}

void AssetsGroup::enumerateAssets(
    const std::function<void(const LibraryAssetPtr&, int64_t, bool*)>& block) const {
  bool stop = false;
  int64_t index = 0;
  for (const AssetFile& f : files_) {
    if (!Passes(f)) continue;
    // The index counts passing assets only: with a video filter on photo, video, photo, video the
    // block sees 0 and 1. After a stop the closing null call is not made.
    block(std::make_shared<LibraryAsset>(f), index++, &stop);
    if (stop) return;
  }
  block(nullptr, -1, &stop);
}

std::optional<graphics::Image> AssetsGroup::posterImage() const {
  for (const AssetFile& f : files_) {
    if (Passes(f)) return LibraryAsset(f).thumbnail();
  }
  return std::nullopt;
}

void AssetsLibrary::enumerateGroups(uint32_t types, std::function<void(const AssetsGroupPtr&, bool*)> block,
                                    std::function<void(const std::string&)> failure) {
  RequestAuthorization([types, block = std::move(block), failure = std::move(failure)](int status) {
    if (status != kAuthorized) {
      failure("User denied access");
      return;
    }
    bool stop = false;
    for (const char* kind : {"smart", "user"}) {
      for (const std::string& folder : AlbumFolders(kind)) {
        std::string name = fs::path(folder).filename().string();
        // Types are bits of a mask: 18 asks for kGroupSavedPhotos (16) and kGroupAlbum (2). Smart
        // folders are told apart by name in either language, and the folder CameraRollDir names
        // falls under kGroupSavedPhotos, so saved pictures turn up there.
        uint32_t type = kGroupAlbum;
        if (std::string(kind) == "smart") {
          type = (name == "Camera Roll" || name == "相机胶卷")         ? kGroupSavedPhotos
                 : (name == "My Photo Stream" || name == "我的照片流") ? kGroupPhotoStream
                                                                       : kGroupLibrary;
        }
        if (!(types & type)) continue;
        block(std::make_shared<AssetsGroup>(name, type, ScanAlbum(folder)), &stop);
        if (stop) return;
      }
    }
    block(nullptr, &stop);
  });
}

// Walks the output and fetches the source pixel for each place, so every output pixel is written
// once. A 3x2 picture with kOrientationRight becomes 2x3: output (0, 0) reads source (0, 1), the
// bottom left, and output (1, 2) reads (2, 0), the top right, which makes a clockwise quarter
// turn.
graphics::Image OrientedImage(const graphics::Image& image, int orientation) {
  if (orientation == kOrientationUp || image.width == 0) return image;
  const int w = image.width, h = image.height;
  const bool swap = orientation == kOrientationLeft || orientation == kOrientationRight ||
                    orientation == kOrientationLeftMirrored || orientation == kOrientationRightMirrored;
  graphics::Image out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.scale = image.scale;
  out.rgba.resize(image.rgba.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;  // source pixel shown at (x, y)
      switch (orientation) {
        case kOrientationDown: sx = w - 1 - x; sy = h - 1 - y; break;
        case kOrientationLeft: sx = w - 1 - y; sy = x; break;              // stored turned 90° clockwise
        case kOrientationRight: sx = y; sy = h - 1 - x; break;             // stored turned 90° anticlockwise
        case kOrientationUpMirrored: sx = w - 1 - x; break;
        case kOrientationDownMirrored: sy = h - 1 - y; break;
        case kOrientationLeftMirrored: sx = y; sy = x; break;                 // transposed
        case kOrientationRightMirrored: sx = w - 1 - y; sy = h - 1 - x; break;  // transversed
        default: break;
      }
      std::copy_n(&image.rgba[(static_cast<size_t>(sy) * w + sx) * 4], 4,
                  &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4]);
    }
  }
  return out;
}

void ArmSaveFailure(bool armed) { g_save_failure = armed; }

void SaveImageToSavedPhotosAlbum(const std::shared_ptr<const plat::ui::Image>& image, SaveCompletion done) {
  std::optional<std::string> error;
  if (!image || image->bitmap().width <= 0 || image->bitmap().height <= 0) {
    error = "no image";
  } else if (g_save_failure) {
    error = "the album refused the image";
  } else {
    std::error_code ec;
    fs::create_directories(CameraRollDir(), ec);
    // A name no earlier save in this process has used, nor any file there.
    std::string path;
    // The atomic counter gives saves running at once different numbers, and the exists test steps
    // over files already there: with IMG_1 and IMG_2 present, the first save takes IMG_3. For a
    // plain missing file exists clears ec, so ec is set after the loop only when the path could
    // not be examined.
    do {
      path = CameraRollDir() + "/IMG_" + std::to_string(++g_save_serial) + ".png";
    } while (fs::exists(path, ec));
    const auto& bm = image->bitmap();
    std::string why;
    if (ec || !graphics::WritePng(path, bm.width, bm.height, bm.rgba.data(), &why)) {
      // Removes a half-written file, which the next scan would otherwise list as an asset.
      fs::remove(path, ec);
      error = why.empty() ? std::string("cannot write to the album") : why;
    }
  }
  // Early errors are answered through the queue as well, so done does not run inside this call.
  if (done) dispatch::Main()->Async([done, error] { done(error); });
}

}  // namespace plat::photos
