// Image contexts: begin a drawing surface of a size at a scale, draw into the
// current context, take the image, end. Each thread has its own stack of
// current contexts, so images can be drawn on any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/geometry.h"

namespace plat::ui {

class GraphicsContext;
class Image;

// Pushes a new transparent (or, when opaque, black) image context of the size
// in points; scale 0 takes the screen's. False (and nothing pushed) for an
// empty size or a render beyond the pixel cap, with *error saying which.
bool BeginImageContextWithOptions(Size size, bool opaque, double scale, std::string* error = nullptr);
// Not opaque, scale 1.
bool BeginImageContext(Size size);
// The image drawn so far in the topmost image context; null when the current
// context is not an image context.
std::shared_ptr<Image> GetImageFromCurrentImageContext();
// Pops the topmost image context (nothing when there is none).
void EndImageContext();

// The context drawing goes to: the top of this thread's stack, or null.
GraphicsContext* GetCurrentContext();
// Makes a context current (e.g. a view's drawing) until the matching Pop.
void PushContext(GraphicsContext* context);
void PopContext();

// Begins an image context for its life and ends it when it goes.
class ScopedImageContext {
 public:
  ScopedImageContext(Size size, bool opaque, double scale);
  ~ScopedImageContext();
  ScopedImageContext(const ScopedImageContext&) = delete;
  ScopedImageContext& operator=(const ScopedImageContext&) = delete;
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  GraphicsContext* context() const;
  std::shared_ptr<Image> image() const;

 private:
  bool ok_ = false;
  std::string error_;
};

}  // namespace plat::ui
