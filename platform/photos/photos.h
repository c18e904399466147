// The photo album: a folder Photos/ in the sandbox holding one folder per
// album under smart/ (the system's albums, "Camera Roll" first among them)
// and user/ (albums the user made). Saving writes a PNG into the camera roll
// and answers on the main queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/image.h"

namespace plat::photos {

// <sandbox>/Photos
std::string RootDir();
// <sandbox>/Photos/smart/Camera Roll
std::string CameraRollDir();

// error is none on success; a nil image, an armed failure or a failed write
// answers an error and writes nothing.
using SaveCompletion = std::function<void(std::optional<std::string> error)>;
void SaveImageToSavedPhotosAlbum(const std::shared_ptr<const plat::ui::Image>& image, SaveCompletion done);

// Tests: the next saves fail while armed.
void ArmSaveFailure(bool armed);

}  // namespace plat::photos
