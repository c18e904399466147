// The system image picker: a controller the application presents with a
// source (camera or library). Nothing is captured here: a host or test
// answers the shown picker with an image or a cancel, which reaches the
// picker's delegate on the calling (main) thread.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/ui/controller.h"
#include "platform/ui/image.h"

namespace plat::ui {

// Numbered as the platform numbers them.
enum class ImagePickerSourceType { kPhotoLibrary = 0, kCamera = 1, kSavedPhotosAlbum = 2 };

class ImagePickerController;

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void DidFinishPickingImage(ImagePickerController& /*picker*/, std::shared_ptr<Image> /*image*/,
                                     const nlohmann::json& /*editing_info*/) {}
  virtual void DidCancel(ImagePickerController& /*picker*/) {}
};

class ImagePickerController : public NavigationController {
 public:
  ImagePickerController();
  static std::shared_ptr<ImagePickerController> Create();

  ImagePickerSourceType sourceType() const { return source_; }
  void SetSourceType(ImagePickerSourceType source) { source_ = source; }
  std::shared_ptr<ImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }
  void SetDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Host and test side: the user took or chose an image, or cancelled.
  // False when the picker has no delegate left.
  bool AnswerImage(std::shared_ptr<Image> image);
  bool AnswerCancel();

 private:
  ImagePickerSourceType source_ = ImagePickerSourceType::kPhotoLibrary;
  std::weak_ptr<ImagePickerControllerDelegate> delegate_;
};

}  // namespace plat::ui
