/*
 * Draws without a window: SharedDisplay starts Mesa's surfaceless EGL once for the process and
 * loads the frame buffer entry points that Context and the oes functions call. Context::Create
 * makes an EGL context, registers a token for it, makes it current and allocates a colour and a
 * depth buffer. GL calls act on the context current on the calling thread, so MakeCurrent comes
 * before drawing and reading. Tokens lead back to a context through RunInContext; the map behind
 * them is shared between threads and guarded by TokenMutex. Frames leave through
 * ReadBoundFramebuffer as a Bitmap.
 */
#include "platform/gl/gl.h"
#include "platform/gl/sanitizer_suppressions.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>
#include <dlfcn.h>
#include <link.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace plat::gl {
namespace {

// The frame buffer object entry points of GL_OES_framebuffer_object are not
// exported by libGLESv1_CM; EGL hands them out.
struct FboProcs {
  PFNGLGENFRAMEBUFFERSOESPROC genFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSOESPROC deleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFEROESPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSOESPROC genRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSOESPROC deleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFEROESPROC bindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEOESPROC renderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFEROESPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSOESPROC checkFramebufferStatus = nullptr;
  PFNGLGETRENDERBUFFERPARAMETERIVOESPROC getRenderbufferParameteriv = nullptr;
};

// Result of the one-time set-up. display stays EGL_NO_DISPLAY unless each step worked, so it alone
// tells whether fbo can be used; error then holds the reason.
struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  FboProcs fbo;
  std::string error;
};

template <typename T>
void Load(T& fn, const char* name) {
  fn = reinterpret_cast<T>(eglGetProcAddress(name));
}

// Names of the shared objects loaded into the process.
std::set<std::string> LoadedModules() {
  std::set<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name && *info->dlpi_name) static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

// Ends the display before the process does. Mesa's driver keeps threads of
// its own (the rasteriser's pools, the shader cache writer) for as long as
// the display lives; left running, they meet the exit-time leak check and
// whatever else runs at exit. Contexts still current on other threads keep
// the driver up until they are released.
EGLDisplay g_initialised = EGL_NO_DISPLAY;
void TerminateAtExit() {
  EGLDisplay display = g_initialised;
  // Released first, because EGL puts off destroying a context that is still current.
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(display);
  eglReleaseThread();
}

// One EGL display for the whole process, initialised on first use and
// terminated at exit.
const Display& SharedDisplay() {
  static Display d;
  static std::once_flag once;
  // A failed set-up counts as done too: the lambda returns normally, so later calls get the same
  // error and nothing is tried again.
  std::call_once(once, [] {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
      d.error = "eglGetPlatformDisplayEXT is missing";
      return;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // Taken before eglInitialize, so the difference afterwards is what came in with it. In the
    // dlopen below RTLD_NOLOAD loads nothing new and RTLD_NODELETE pins what is there.
    const std::set<std::string> before = LoadedModules();
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      d.error = "no surfaceless EGL display";
      return;
    }
    // What the display loaded (the driver) stays loaded when it is
    // terminated: its own globals still point at memory it holds.
    for (const std::string& name : LoadedModules())
      if (!before.count(name)) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Registered after the leak checker's own exit hook, so it runs first.
    g_initialised = display;
    std::atexit(TerminateAtExit);
    Load(d.fbo.genFramebuffers, "glGenFramebuffersOES");
    Load(d.fbo.deleteFramebuffers, "glDeleteFramebuffersOES");
    Load(d.fbo.bindFramebuffer, "glBindFramebufferOES");
    Load(d.fbo.genRenderbuffers, "glGenRenderbuffersOES");
    Load(d.fbo.deleteRenderbuffers, "glDeleteRenderbuffersOES");
    Load(d.fbo.bindRenderbuffer, "glBindRenderbufferOES");
    Load(d.fbo.renderbufferStorage, "glRenderbufferStorageOES");
    Load(d.fbo.framebufferRenderbuffer, "glFramebufferRenderbufferOES");
    Load(d.fbo.checkFramebufferStatus, "glCheckFramebufferStatusOES");
    Load(d.fbo.getRenderbufferParameteriv, "glGetRenderbufferParameterivOES");
    if (!d.fbo.genFramebuffers || !d.fbo.bindFramebuffer || !d.fbo.renderbufferStorage ||
        !d.fbo.framebufferRenderbuffer || !d.fbo.checkFramebufferStatus || !d.fbo.deleteFramebuffers ||
        !d.fbo.genRenderbuffers || !d.fbo.deleteRenderbuffers || !d.fbo.bindRenderbuffer ||
        !d.fbo.getRenderbufferParameteriv) {
      d.error = "GL_OES_framebuffer_object is missing";
      return;
    }
    // Set last: Procs and Context::Create look only at this handle, so a table with gaps is never
    // called through.
    d.display = display;
  });
  return d;
}

}  // namespace

namespace oes {
namespace {
// First use sets the display up. On null the oes functions skip the GL call, and the Gen functions
// leave the caller's names as they were.
const FboProcs* Procs() {
  const Display& d = SharedDisplay();
  return d.display == EGL_NO_DISPLAY ? nullptr : &d.fbo;
}
}  // namespace

bool Available() { return Procs() != nullptr; }
void GenFramebuffers(int n, unsigned* names) {
  if (auto* f = Procs()) f->genFramebuffers(n, names);
}
void DeleteFramebuffers(int n, const unsigned* names) {
  if (auto* f = Procs()) f->deleteFramebuffers(n, names);
}
void BindFramebuffer(unsigned target, unsigned name) {
  if (auto* f = Procs()) f->bindFramebuffer(target, name);
}
void GenRenderbuffers(int n, unsigned* names) {
  if (auto* f = Procs()) f->genRenderbuffers(n, names);
}
void DeleteRenderbuffers(int n, const unsigned* names) {
  if (auto* f = Procs()) f->deleteRenderbuffers(n, names);
}
void BindRenderbuffer(unsigned target, unsigned name) {
  if (auto* f = Procs()) f->bindRenderbuffer(target, name);
}
void RenderbufferStorage(unsigned target, unsigned format, int width, int height) {
  if (auto* f = Procs()) f->renderbufferStorage(target, format, width, height);
}
void FramebufferRenderbuffer(unsigned target, unsigned attachment, unsigned rbtarget, unsigned name) {
  if (auto* f = Procs()) f->framebufferRenderbuffer(target, attachment, rbtarget, name);
}
unsigned CheckFramebufferStatus(unsigned target) {
  auto* f = Procs();
  return f ? f->checkFramebufferStatus(target) : 0;
}
void GetRenderbufferParameteriv(unsigned target, unsigned pname, int* value) {
  *value = 0;
  // The zero above stays when the entry points are missing or GL rejects the query.
  if (auto* f = Procs()) f->getRenderbufferParameteriv(target, pname, value);
}
}  // namespace oes

Bitmap ReadBoundFramebuffer(int width, int height) {
  Bitmap b;
  if (width <= 0 || height <= 0 || eglGetCurrentContext() == EGL_NO_CONTEXT) return b;
  b.width = width;
  b.height = height;
  const size_t row = static_cast<size_t>(width) * 4;
  b.rgba.resize(row * height);
  glFinish();
  // Rows are packed without padding, as the row size above assumes; the setting stays in the
  // context afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Each row read straight to its place from the top: no second frame-sized
  // buffer and no copy (a view presents one of these every frame).
  for (int y = 0; y < height; ++y) {
    // GL counts rows from the bottom: at height 20, y 0 reads GL row 19 and y 19 reads GL row 0.
    glReadPixels(0, height - 1 - y, width, 1, GL_RGBA, GL_UNSIGNED_BYTE, &b.rgba[y * row]);
  }
  return b;
}

namespace {
struct ContextToken {
  EGLContext context;
};
std::mutex& TokenMutex() {
  static std::mutex mu;
  return mu;
}
// Finds a token by EGL handle without owning it. Context::token_ is the lasting owner, so tokens
// handed out expire when the Context goes.
std::map<EGLContext, std::weak_ptr<const ContextToken>>& Tokens() {
  static std::map<EGLContext, std::weak_ptr<const ContextToken>> tokens;
  return tokens;
}
}  // namespace

std::weak_ptr<const void> CurrentContextToken() {
  EGLContext current = eglGetCurrentContext();
  std::lock_guard<std::mutex> g(TokenMutex());
  auto it = Tokens().find(current);
  if (current == EGL_NO_CONTEXT || it == Tokens().end()) return {};
  return it->second.lock();
}

bool RunInContext(const std::weak_ptr<const void>& token, const std::function<void()>& fn) {
  std::shared_ptr<const ContextToken> t;
  {
    std::lock_guard<std::mutex> g(TokenMutex());
    // The cast is unchecked, so the token must be one from CurrentContextToken. A destroyed
    // context gives null here and false below.
    t = std::static_pointer_cast<const ContextToken>(token.lock());
  }
  if (!t) return false;
  const Display& d = SharedDisplay();
  EGLContext previous = eglGetCurrentContext();
  // A context already current is not switched. Otherwise this changes only the context, not its
  // bindings, so fn finds the frame buffer last bound there; Context::MakeCurrent would bind the
  // context's own.
  if (previous != t->context && !eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, t->context)) return false;
  fn();
  if (previous != t->context) eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, previous);
  return true;
}

bool Context::IsCurrent() const { return eglGetCurrentContext() == static_cast<EGLContext>(context_); }

uint32_t Bitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  // R is the lowest byte and A the highest: bytes 255, 0, 0, 255 give 0xFF0000FF. Alpha is widened
  // to unsigned first, because 255 << 24 does not fit an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Bitmap::WritePng(const std::string& path) const {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here, where setjmp then returns non-zero and the block
  // is skipped. ok changes only after the last libpng call in the block, so it is still false
  // after a jump.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<size_t>(y) * width * 4]));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose comes first so that the file is closed even when ok is false; it also flushes, so a
  // full disk may show up only here.
  return std::fclose(f) == 0 && ok;
}

std::unique_ptr<Context> Context::Create(int width, int height, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return std::unique_ptr<Context>();
  };
  if (width <= 0 || height <= 0) return fail("frame buffer size must be positive");
  const Display& d = SharedDisplay();
  if (d.display == EGL_NO_DISPLAY) return fail(d.error);
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return fail("EGL has no OpenGL ES");
  const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
  // Configless: the context only ever draws into its own frame buffer object.
  EGLContext ctx = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (ctx == EGL_NO_CONTEXT) return fail("eglCreateContext failed for OpenGL ES 1");
  // From here the destructor cleans up: each fail below drops c and with it the token, the buffers
  // made so far and the EGL context.
  std::unique_ptr<Context> c(new Context());
  c->context_ = ctx;
  {
    auto token = std::make_shared<const ContextToken>(ContextToken{ctx});
    std::lock_guard<std::mutex> g(TokenMutex());
    Tokens()[ctx] = token;
    c->token_ = token;
  }
  // Allocate issues GL calls, so the context must be current before it. framebuffer_ is still 0
  // here, and MakeCurrent binds nothing.
  if (!c->MakeCurrent()) return fail("eglMakeCurrent failed");
  if (!c->Allocate(width, height)) return fail("frame buffer incomplete");
  return c;
}

Context::~Context() {
  const Display& d = SharedDisplay();
  if (!context_) return;
  {
    // Unregistered before the EGL context is destroyed, since EGL may hand the same handle to a
    // new context, whose entry must not be the one erased.
    std::lock_guard<std::mutex> g(TokenMutex());
    Tokens().erase(static_cast<EGLContext>(context_));
    token_.reset();
  }
  // Another context current on this thread stays current afterwards.
  EGLContext previous = eglGetCurrentContext();
  if (previous == static_cast<EGLContext>(context_)) previous = EGL_NO_CONTEXT;
  if (MakeCurrent()) {
    if (framebuffer_) d.fbo.deleteFramebuffers(1, &framebuffer_);
    // GL ignores the name 0, so this also holds when Allocate never ran.
    GLuint rb[2] = {color_, depth_};
    d.fbo.deleteRenderbuffers(2, rb);
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, previous);
  }
  eglDestroyContext(d.display, static_cast<EGLContext>(context_));
}

bool Context::MakeCurrent() {
  const Display& d = SharedDisplay();
  if (!eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_)))
    return false;
  // Binds the context's own frame buffer again, replacing one a caller bound through oes.
  if (framebuffer_) d.fbo.bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer_);
  return true;
}

void Context::ReleaseCurrent() {
  if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
    eglMakeCurrent(SharedDisplay().display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool Context::Allocate(int width, int height) {
  const FboProcs& f = SharedDisplay().fbo;
  if (!framebuffer_) {
    f.genFramebuffers(1, &framebuffer_);
    GLuint rb[2] = {0, 0};
    f.genRenderbuffers(2, rb);
    color_ = rb[0];
    depth_ = rb[1];
  }
  f.bindFramebuffer(GL_FRAMEBUFFER_OES, framebuffer_);
  f.bindRenderbuffer(GL_RENDERBUFFER_OES, color_);
  f.renderbufferStorage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, width, height);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, color_);
  f.bindRenderbuffer(GL_RENDERBUFFER_OES, depth_);
  f.renderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT24_OES, width, height);
  f.framebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, depth_);
  if (f.checkFramebufferStatus(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES) return false;
  // Recorded only once the frame buffer is complete; after a failure width() and height() still
  // give the old size.
  width_ = width;
  height_ = height;
  glViewport(0, 0, width, height);
  return true;
}

bool Context::Resize(int width, int height) {
  // The size is tested first, so a bad one leaves the current context as it was; a good one makes
  // this context current and leaves it so.
  if (width <= 0 || height <= 0 || !MakeCurrent()) return false;
  return Allocate(width, height);
}

Bitmap Context::ReadPixels() const {
  if (!IsCurrent()) return Bitmap{};
  // The size is this context's own, but the pixels come from the bound frame buffer, which a
  // caller may have changed through oes; MakeCurrent binds ours again.
  return ReadBoundFramebuffer(width_, height_);
}

}  // namespace plat::gl
