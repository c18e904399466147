/*
 * Keeps one stack of drawing contexts per thread, shared by two kinds of entry: image contexts
 * that own their bitmap, and outside contexts that are only borrowed. Whether the top entry holds
 * a bitmap decides which calls act on it, so begin pairs with end and push with pop, strictly
 * nested. ScopedImageContext does that pairing for one image context through its lifetime.
 */
#include "platform/ui/image_context.h"

#include <vector>

#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"

namespace plat::ui {
namespace {

struct Entry {
  // For a pushed context this is a plain borrowed pointer: the caller keeps the object alive until
  // the matching pop.
  GraphicsContext* context = nullptr;
  // Set for image contexts, which own their surface and context.
  std::unique_ptr<Bitmap> bitmap;
  // Declared after the bitmap so that it is destroyed first, as it was built on that bitmap.
  std::unique_ptr<GraphicsContext> owned;
};

std::vector<Entry>& Stack() {
  thread_local std::vector<Entry> stack;
  return stack;
}

}  // namespace

bool BeginImageContextWithOptions(Size size, bool opaque, double scale, std::string* error) {
  if (!(scale > 0)) scale = ScreenScale();
  auto bitmap = Bitmap::ForPoints(size, scale, error);
  if (!bitmap) return false;
  if (opaque) bitmap->Clear(Color::Black());
  Entry e;
  e.owned = std::make_unique<GraphicsContext>(*bitmap);
  e.context = e.owned.get();
  e.bitmap = std::move(bitmap);
  Stack().push_back(std::move(e));
  return true;
}

bool BeginImageContext(Size size) { return BeginImageContextWithOptions(size, false, 1.0); }

std::shared_ptr<Image> GetImageFromCurrentImageContext() {
  auto& stack = Stack();
  if (stack.empty() || !stack.back().bitmap) return nullptr;
  const Bitmap& b = *stack.back().bitmap;
  return Image::FromBitmap(b.ToImage(), b.scale());
}

void EndImageContext() {
  auto& stack = Stack();
  if (stack.empty() || !stack.back().bitmap) return;
  stack.pop_back();
}

GraphicsContext* GetCurrentContext() {
  auto& stack = Stack();
  return stack.empty() ? nullptr : stack.back().context;
}

void PushContext(GraphicsContext* context) {
  if (!context) return;
  Entry e;
  e.context = context;
  Stack().push_back(std::move(e));
}

void PopContext() {
  auto& stack = Stack();
  // An image context on top stays put; only EndImageContext removes it.
  if (stack.empty() || stack.back().bitmap) return;
  stack.pop_back();
}

ScopedImageContext::ScopedImageContext(Size size, bool opaque, double scale)
    : ok_(BeginImageContextWithOptions(size, opaque, scale, &error_)) {}

ScopedImageContext::~ScopedImageContext() {
  if (ok_) EndImageContext();
}

GraphicsContext* ScopedImageContext::context() const { return ok_ ? GetCurrentContext() : nullptr; }

std::shared_ptr<Image> ScopedImageContext::image() const {
  return ok_ ? GetImageFromCurrentImageContext() : nullptr;
}

}  // namespace plat::ui
