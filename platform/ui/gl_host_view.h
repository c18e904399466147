// A view that shows frames drawn with plat::gl: its drawable is its bounds
// times its scale in pixels; each frame begins with BeginFrame and ends with
// Present, which takes the context's read-back pixels as the view's contents,
// composited in place with the rest of the tree.
#pragma once

#include <optional>
#include <string>

#include "platform/gl/gl.h"
#include "platform/ui/view.h"

namespace plat::ui {

class GLHostView : public View {
 public:
  explicit GLHostView(const Rect& frame = Rect{});

  // Pixels of the drawable: the bounds times the content scale, rounded.
  int drawableWidth() const;
  int drawableHeight() const;

  // Starts a frame; the context should be sized to the drawable.
  void BeginFrame();
  // Ends the frame: the context's pixels become the contents. Refused with a
  // reason when no frame was begun since the last present (a second present)
  // or when the pixels do not match the drawable's size.
  bool Present(const gl::Context& context, std::string* error = nullptr);
  // Takes the pixels over: pass a frame by std::move to spare its copy.
  bool PresentBitmap(gl::Bitmap frame, std::string* error = nullptr);
  bool hasContents() const { return contents_.has_value(); }
  uint64_t presentCount() const { return presents_; }

  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  bool frame_open_ = false;
  std::optional<graphics::Image> contents_;
  uint64_t presents_ = 0;
};

}  // namespace plat::ui
