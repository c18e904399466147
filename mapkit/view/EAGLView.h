// The view the map is drawn into: one frame buffer with an RGBA8 colour and a
// 16-bit depth render buffer of the view's size in pixels for a given
// context; presenting hands the frame's read-back to the host view.
#pragma once

#include <memory>

#include "platform/gl/gl.h"
#include "platform/ui/gl_host_view.h"

namespace _zenmo_framework {

class _ZenmoMap_EAGLView : public plat::ui::GLHostView {
 public:
  explicit _ZenmoMap_EAGLView(const plat::ui::Rect& frame = plat::ui::Rect{});
  ~_ZenmoMap_EAGLView() override;

  void initGLES();
  // Another context: the old one's buffers go first; in every case the
  // buffers are made anew for the context.
  void setContext(std::shared_ptr<plat::gl::Context> context);
  const std::shared_ptr<plat::gl::Context>& glcontext() const { return glcontext_; }

  bool createFramebuffer();
  void deleteFramebuffer();
  void setFramebuffer();
  // NO without a context, without buffers or while the buffers are
  // incomplete.
  bool presentFramebuffer();
  void startRender();
  void stopRender();

  void SetFrame(const plat::ui::Rect& frame) override;
  void LayoutSubviews() override {}

  int framebufferWidth() const { return framebufferWidth_; }
  int framebufferHeight() const { return framebufferHeight_; }
  unsigned defaultFramebuffer() const { return defaultFramebuffer_; }
  unsigned colorRenderbuffer() const { return colorRenderbuffer_; }
  unsigned depthRenderbuffer() const { return depthRenderbuffer_; }
  bool created() const { return bCreate_; }
  bool complete() const { return complete_; }

 private:
  bool MakeCurrent();
  // Storage of the bound colour render buffer from the drawable's size.
  void StorageFromDrawable();

  int framebufferWidth_ = 0;
  int framebufferHeight_ = 0;
  std::shared_ptr<plat::gl::Context> glcontext_;
  unsigned defaultFramebuffer_ = 0;
  unsigned colorRenderbuffer_ = 0;
  unsigned depthRenderbuffer_ = 0;
  bool bCreate_ = false;
  bool complete_ = false;
  bool incompleteLogged_ = false;
};

// The GL view the surface creates; its custom drawing is empty.
class ZenmoMapEAGLView : public _ZenmoMap_EAGLView {
 public:
  using _ZenmoMap_EAGLView::_ZenmoMap_EAGLView;
  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  virtual void drawInContext(plat::ui::GraphicsContext& /*ctx*/) {}
};

}  // namespace _zenmo_framework
