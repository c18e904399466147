/*
 * Turns a host's answer into a single call on the picker's delegate and reports whether a delegate
 * was there to take it; neither answer dismisses the picker here.
 */
#include "platform/ui/image_picker.h"

#include "platform/ui/main_thread.h"

namespace plat::ui {

ImagePickerController::ImagePickerController() : NavigationController(std::make_shared<ViewController>()) {}

std::shared_ptr<ImagePickerController> ImagePickerController::Create() {
  return std::make_shared<ImagePickerController>();
}

bool ImagePickerController::AnswerImage(std::shared_ptr<Image> image) {
  RequireMainThread("ImagePickerController::AnswerImage");
  auto d = delegate();
  if (!d) return false;
  // The picker stays alive through the call even when the delegate drops it.
  auto keep = shared_from_this();
  // A null image is passed on as it is, and the editing info is an empty object.
  d->DidFinishPickingImage(*this, std::move(image), nlohmann::json::object());
  return true;
}

bool ImagePickerController::AnswerCancel() {
  RequireMainThread("ImagePickerController::AnswerCancel");
  auto d = delegate();
  if (!d) return false;
  auto keep = shared_from_this();
  d->DidCancel(*this);
  return true;
}

}  // namespace plat::ui
