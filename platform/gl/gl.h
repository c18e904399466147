// An OpenGL ES 1.1 context that draws into an off-screen frame buffer.
// The context is real Mesa GL (software rasteriser through EGL's surfaceless
// platform), so no display is needed; the frame is read back into a bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::gl {

// A read-back frame: width x height pixels of bytes R, G, B, A, rows from the
// top of the image down (GL itself reads from the bottom up).
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  // Pixel at (x, y), y from the top, as a colour word 0xAABBGGRR; 0 outside.
  uint32_t Pixel(int x, int y) const;
  // Writes an 8-bit RGBA PNG; false when the file cannot be written.
  bool WritePng(const std::string& path) const;
};

// Frame buffer objects of GL_OES_framebuffer_object for callers that keep
// their own (names and enums as GL's); each needs a current context. Loaded
// once through EGL; Available() is false when the driver lacks them.
namespace oes {
bool Available();
void GenFramebuffers(int n, unsigned* names);
void DeleteFramebuffers(int n, const unsigned* names);
void BindFramebuffer(unsigned target, unsigned name);
void GenRenderbuffers(int n, unsigned* names);
void DeleteRenderbuffers(int n, const unsigned* names);
void BindRenderbuffer(unsigned target, unsigned name);
void RenderbufferStorage(unsigned target, unsigned format, int width, int height);
void FramebufferRenderbuffer(unsigned target, unsigned attachment, unsigned rbtarget, unsigned name);
unsigned CheckFramebufferStatus(unsigned target);
void GetRenderbufferParameteriv(unsigned target, unsigned pname, int* value);
}  // namespace oes

// Finishes pending drawing of the current context and reads width x height
// pixels of the bound frame buffer; an empty bitmap without a current
// context or for a size that is not positive.
Bitmap ReadBoundFramebuffer(int width, int height);

// A token of the Context current on the calling thread that expires when that
// context is destroyed; an expired token when none of ours is current.
// Objects a context made (textures) are deleted in that context, and only
// while it exists.
std::weak_ptr<const void> CurrentContextToken();
// Runs fn with the token's context current on the calling thread, then makes
// current again what was before; false (fn not run) when the context is gone
// or cannot be made current here.
bool RunInContext(const std::weak_ptr<const void>& token, const std::function<void()>& fn);

class Context {
 public:
  // Creates a GLES 1.1 context with a colour and depth frame buffer of
  // width x height pixels and makes it current on the calling thread.
  // Null (with a reason in *error) when EGL or GL cannot provide one.
  static std::unique_ptr<Context> Create(int width, int height, std::string* error = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Makes this context current on the calling thread (with its frame buffer
  // bound) or releases it from the calling thread.
  bool MakeCurrent();
  void ReleaseCurrent();

  // Gives the frame buffer a new pixel size; the content is undefined after.
  bool Resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }

  // Finishes pending drawing and reads the frame buffer back.
  Bitmap ReadPixels() const;
  // Whether this context is current on the calling thread.
  bool IsCurrent() const;

 private:
  Context() = default;
  bool Allocate(int width, int height);

  void* context_ = nullptr;  // EGLContext
  std::shared_ptr<const void> token_;
  unsigned framebuffer_ = 0;
  unsigned color_ = 0;
  unsigned depth_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace plat::gl
