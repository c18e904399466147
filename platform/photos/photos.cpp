#include "platform/photos/photos.h"

#include <atomic>
#include <filesystem>

#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/settings/sandbox.h"

namespace plat::photos {

namespace {
std::atomic<bool> g_failure{false};
std::atomic<uint64_t> g_serial{0};
}  // namespace

std::string RootDir() { return plat::sandbox::Root() + "/Photos"; }
std::string CameraRollDir() { return RootDir() + "/smart/Camera Roll"; }

void ArmSaveFailure(bool armed) { g_failure = armed; }

void SaveImageToSavedPhotosAlbum(const std::shared_ptr<const plat::ui::Image>& image, SaveCompletion done) {
  std::optional<std::string> error;
  if (!image || image->bitmap().width <= 0 || image->bitmap().height <= 0) {
    error = "no image";
  } else if (g_failure) {
    error = "the album refused the image";
  } else {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(CameraRollDir(), ec);
    // A name no earlier save in this process has used, nor any file there.
    std::string path;
    do {
      path = CameraRollDir() + "/IMG_" + std::to_string(++g_serial) + ".png";
    } while (fs::exists(path, ec));
    const auto& bm = image->bitmap();
    std::string why;
    if (ec || !plat::graphics::WritePng(path, bm.width, bm.height, bm.rgba.data(), &why)) {
      fs::remove(path, ec);
      error = why.empty() ? std::string("cannot write to the album") : why;
    }
  }
  if (done) plat::dispatch::Main()->Async([done, error] { done(error); });
}

}  // namespace plat::photos
