/*
 * Takes finished frames of pixels as the view's contents and draws them with the rest of the tree.
 * BeginFrame opens a frame, Present reads the context back and hands the pixels to PresentBitmap,
 * which checks and stores them and closes the frame. A refused frame leaves the old contents in
 * place for DrawRect.
 */
#include "platform/ui/gl_host_view.h"

#include <cmath>
#include <utility>

#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

GLHostView::GLHostView(const Rect& frame) : View(frame) {}

// Rounded to the nearest pixel: 100.25 points at scale 2 make 200.5, so 201.
int GLHostView::drawableWidth() const { return static_cast<int>(std::lround(bounds().width() * contentScaleFactor())); }
int GLHostView::drawableHeight() const {
  return static_cast<int>(std::lround(bounds().height() * contentScaleFactor()));
}

void GLHostView::BeginFrame() {
  RequireMainThread("GLHostView::BeginFrame");
  frame_open_ = true;
}

bool GLHostView::Present(const gl::Context& context, std::string* error) {
  RequireMainThread("GLHostView::Present");
  // Checked before ReadPixels, so that a refused call doesn't read the pixels back.
  if (!frame_open_) {
    if (error) *error = "GLHostView::Present: this frame was already presented; begin a new frame first";
    return false;
  }
  return PresentBitmap(context.ReadPixels(), error);
}

bool GLHostView::PresentBitmap(gl::Bitmap frame, std::string* error) {
  RequireMainThread("GLHostView::PresentBitmap");
  if (!frame_open_) {
    if (error) *error = "GLHostView::Present: this frame was already presented; begin a new frame first";
    return false;
  }
  // Four bytes a pixel, so 200 x 100 needs 80000. A refusal leaves frame_open_ set, and the caller
  // can present again without BeginFrame.
  if (frame.width != drawableWidth() || frame.height != drawableHeight() ||
      frame.rgba.size() != static_cast<size_t>(frame.width) * frame.height * 4) {
    if (error) {
      *error = "GLHostView::Present: a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
               " pixels does not fit the drawable of " + std::to_string(drawableWidth()) + " x " +
               std::to_string(drawableHeight());
    }
    return false;
  }
  graphics::Image image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgba = std::move(frame.rgba);
  image.scale = contentScaleFactor();
  contents_ = std::move(image);
  frame_open_ = false;
  ++presents_;
  SetNeedsDisplay();
  return true;
}

void GLHostView::DrawRect(GraphicsContext& ctx, const Rect& rect) {
  if (contents_) ctx.DrawBitmap(*contents_, rect);
}

}  // namespace plat::ui
