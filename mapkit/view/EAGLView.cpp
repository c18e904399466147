/*
 * Keeps one off-screen frame buffer in step with its GL context and the view's size, and passes
 * drawn frames to the host view as bitmaps. Buffer names belong to the context that made them, so
 * creating and deleting both make it current first. A new context or a resize of live buffers
 * deletes the old set and builds another. Callers bind with setFramebuffer, draw, then call
 * presentFramebuffer, which refuses absent or incomplete buffers.
 */
#include "mapkit/view/EAGLView.h"

#include <GLES/gl.h>
#include <GLES/glext.h>

#include <utility>

#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace oes = plat::gl::oes;

_ZenmoMap_EAGLView::_ZenmoMap_EAGLView(const plat::ui::Rect& frame) : GLHostView(frame) { initGLES(); }

_ZenmoMap_EAGLView::~_ZenmoMap_EAGLView() {
  // The buffers go while their context is still held and can be made current.
  deleteFramebuffer();
  if (glcontext_) glcontext_->ReleaseCurrent();
}

void _ZenmoMap_EAGLView::initGLES() {
  // Opaque, retained backing, RGBA8: the read-back keeps every frame as drawn.
  SetOpaque(true);
}

bool _ZenmoMap_EAGLView::MakeCurrent() { return glcontext_ && glcontext_->MakeCurrent(); }

void _ZenmoMap_EAGLView::StorageFromDrawable() {
  oes::RenderbufferStorage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, drawableWidth(), drawableHeight());
}

// A null context is accepted: the old buffers are deleted and createFramebuffer then stops at its
// first check.
void _ZenmoMap_EAGLView::setContext(std::shared_ptr<plat::gl::Context> context) {
  if (context != glcontext_) {
    // Must precede the swap below, since these names mean nothing in the new context.
    deleteFramebuffer();
    if (glcontext_) glcontext_->ReleaseCurrent();
    glcontext_ = std::move(context);
  }
  MakeCurrent();
  deleteFramebuffer();
  createFramebuffer();
}

bool _ZenmoMap_EAGLView::createFramebuffer() {
  if (!MakeCurrent()) return false;
  oes::GenFramebuffers(1, &defaultFramebuffer_);
  oes::GenRenderbuffers(1, &colorRenderbuffer_);
  oes::BindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  oes::BindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  StorageFromDrawable();
  oes::FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, colorRenderbuffer_);
  // The size is read back from the colour buffer and reused for depth, because attachments of
  // differing size make the frame buffer incomplete.
  oes::GetRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &framebufferWidth_);
  oes::GetRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &framebufferHeight_);
  oes::GenRenderbuffers(1, &depthRenderbuffer_);
  oes::BindRenderbuffer(GL_RENDERBUFFER_OES, depthRenderbuffer_);
  oes::RenderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, framebufferWidth_, framebufferHeight_);
  oes::FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, depthRenderbuffer_);
  // An incomplete buffer (zero size, refused storage) is reported once and
  // never presented until a rebuild completes it.
  complete_ = oes::CheckFramebufferStatus(GL_FRAMEBUFFER_OES) == GL_FRAMEBUFFER_COMPLETE_OES;
  if (complete_) {
    // A success rearms the log, so a later failure is reported again.
    incompleteLogged_ = false;
  } else if (!incompleteLogged_) {
    incompleteLogged_ = true;
    plat::foundation::Log("Failed to make complete framebuffer object " + std::to_string(framebufferWidth_) + " x " +
                          std::to_string(framebufferHeight_));
  }
  glViewport(0, 0, framebufferWidth_, framebufferHeight_);
  // Set even when the buffer is incomplete, so startRender will not retry; a resize or setContext
  // will.
  bCreate_ = true;
  return complete_;
}

// Names are zeroed once deleted, so repeated calls do nothing more. The stored width and height
// stay as they were.
void _ZenmoMap_EAGLView::deleteFramebuffer() {
  if (!glcontext_) return;
  MakeCurrent();
  if (defaultFramebuffer_) {
    oes::DeleteFramebuffers(1, &defaultFramebuffer_);
    defaultFramebuffer_ = 0;
  }
  if (colorRenderbuffer_) {
    oes::DeleteRenderbuffers(1, &colorRenderbuffer_);
    colorRenderbuffer_ = 0;
  }
  if (depthRenderbuffer_) {
    oes::DeleteRenderbuffers(1, &depthRenderbuffer_);
    depthRenderbuffer_ = 0;
  }
  bCreate_ = false;
  complete_ = false;
}

void _ZenmoMap_EAGLView::setFramebuffer() {
  if (!glcontext_) return;
  MakeCurrent();
  // A buffer of zero width or height counts as missing and is rebuilt, picking up a drawable size
  // that has since become valid.
  if (defaultFramebuffer_ && framebufferWidth_ && framebufferHeight_) {
    // Making the context current binds its own frame buffer here.
    oes::BindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
    return;
  }
  deleteFramebuffer();
  createFramebuffer();
}

bool _ZenmoMap_EAGLView::presentFramebuffer() {
  if (!glcontext_ || !bCreate_ || !complete_) return false;
  if (!MakeCurrent()) return false;
  // Drawing may have left another buffer bound, and the read-back takes whichever is bound.
  oes::BindFramebuffer(GL_FRAMEBUFFER_OES, defaultFramebuffer_);
  oes::BindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
  plat::gl::Bitmap frame = plat::gl::ReadBoundFramebuffer(framebufferWidth_, framebufferHeight_);
  BeginFrame();
  return PresentBitmap(std::move(frame));
}

void _ZenmoMap_EAGLView::startRender() {
  if (bCreate_) return;
  deleteFramebuffer();
  createFramebuffer();
}

void _ZenmoMap_EAGLView::stopRender() { deleteFramebuffer(); }

void _ZenmoMap_EAGLView::SetFrame(const plat::ui::Rect& frame) {
  if (frame == this->frame()) return;
  // The base goes first so that the rebuild below measures the drawable for the new frame.
  GLHostView::SetFrame(frame);
  if (bCreate_) {
    deleteFramebuffer();
    createFramebuffer();
  } else if (MakeCurrent()) {
    oes::BindRenderbuffer(GL_RENDERBUFFER_OES, colorRenderbuffer_);
    StorageFromDrawable();
  }
}

void ZenmoMapEAGLView::DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) {
  // The base draws first, so whatever a subclass adds in drawInContext lands on top.
  _ZenmoMap_EAGLView::DrawRect(ctx, rect);
  drawInContext(ctx);
}

}  // namespace _zenmo_framework
