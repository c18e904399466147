/*
 * Checks the off-screen context against real GL: frames are cleared or filled with plain colours,
 * read back as a Bitmap and compared at single pixels. The tests cover refused sizes, row order,
 * switching between contexts, PNG output, frame buffers a caller makes through oes, and context
 * tokens. FillRect draws into whatever context and frame buffer are current, so a test must make
 * its context current first; Context::Create does so for the newest one.
 */
#include "platform/gl/gl.h"

#include <GLES/gl.h>
#include <GLES/glext.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "testing/support/test_support.h"

namespace {

// Fills the rectangle [x0, x1] x [y0, y1] of normalised device coordinates.
void FillRect(float x0, float y0, float x1, float y1, float r, float g, float b) {
  // Corners run round the rectangle, so the fan's two triangles, corners 0 1 2 and 0 2 3, cover
  // it.
  const float v[] = {x0, y0, x1, y0, x1, y1, x0, y1};
  glMatrixMode(GL_PROJECTION);
  // With both matrices at identity the vertices reach clipping unchanged, as normalised device
  // coordinates.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor4f(r, g, b, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  // GL reads v during glDrawArrays, so the local array only has to live until that call returns.
  glVertexPointer(2, GL_FLOAT, 0, v);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableClientState(GL_VERTEX_ARRAY);
}

TEST(GlContext, IsOpenGlEs11OnMesa) {
  std::string error;
  auto ctx = plat::gl::Context::Create(64, 32, &error);
  ASSERT_TRUE(ctx) << error;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  EXPECT_NE(std::string(version).find("OpenGL ES-CM 1.1"), std::string::npos) << version;
  EXPECT_EQ(ctx->width(), 64);
  EXPECT_EQ(ctx->height(), 32);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GlContext, RefusesEmptyFrameBuffer) {
  std::string error;
  EXPECT_FALSE(plat::gl::Context::Create(0, 10, &error));
  EXPECT_FALSE(error.empty());
  // No error pointer: the refusal must work without a place for the reason.
  EXPECT_FALSE(plat::gl::Context::Create(10, -1));
}

TEST(GlContext, ReadsBackTopRowFirst) {
  auto ctx = plat::gl::Context::Create(40, 20);
  ASSERT_TRUE(ctx);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // GL y from 0 to 1 is image rows 0 to 9 of 20; the clear colour stays in rows 10 to 19.
  FillRect(-1, 0, 1, 1, 1, 0, 0);  // upper half of the view in red
  plat::gl::Bitmap b = ctx->ReadPixels();
  ASSERT_EQ(b.width, 40);
  ASSERT_EQ(b.height, 20);
  ASSERT_EQ(b.rgba.size(), 40u * 20u * 4u);
  EXPECT_EQ(b.Pixel(5, 2), 0xFF0000FFu);    // top rows red
  EXPECT_EQ(b.Pixel(5, 17), 0xFFFF0000u);   // bottom rows blue
  EXPECT_EQ(b.Pixel(40, 0), 0u);            // outside
  EXPECT_EQ(b.Pixel(-1, 0), 0u);
}

TEST(GlContext, ResizeAndSwitchBetweenContexts) {
  auto a = plat::gl::Context::Create(16, 16);
  auto b = plat::gl::Context::Create(8, 8);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->MakeCurrent());
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(b->MakeCurrent());
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(b->ReadPixels().Pixel(3, 3), 0xFF0000FFu);
  EXPECT_TRUE(a->ReadPixels().rgba.empty()) << "a context that is not current reads nothing";
  ASSERT_TRUE(a->MakeCurrent());
  EXPECT_EQ(a->ReadPixels().Pixel(3, 3), 0xFF00FF00u);

  ASSERT_TRUE(a->Resize(30, 10));
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  plat::gl::Bitmap r = a->ReadPixels();
  EXPECT_EQ(r.width, 30);
  EXPECT_EQ(r.height, 10);
  // The far corner of 30 x 10; at the old width of 16 it would lie outside and give 0.
  EXPECT_EQ(r.Pixel(29, 9), 0xFFFFFFFFu);
  EXPECT_FALSE(a->Resize(0, 5));

  // Destroying a context that is not current leaves the current one alone.
  b.reset();
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(a->ReadPixels().Pixel(0, 0), 0xFFFF0000u);
}

TEST(GlBitmap, WritesPngThatReadsBackTheSamePixels) {
  plat::gl::Bitmap b;
  b.width = 3;
  b.height = 2;
  // 3 x 2 pixels of 4 bytes make 24. Alpha values of 128 and 0 among them show that colours are
  // stored as they are, not multiplied by alpha.
  b.rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string path = testsupport::FreshDir("gl_png") + "/frame.png";
  ASSERT_TRUE(b.WritePng(path));

  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
  // Asks for the same R, G, B, A byte order as Bitmap; it must be set before PNG_IMAGE_SIZE, which
  // depends on it.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 2u);
  EXPECT_EQ(back, b.rgba);

  EXPECT_FALSE(b.WritePng(testsupport::FreshDir("gl_png2") + "/missing/dir/x.png"));
  plat::gl::Bitmap empty;
  EXPECT_FALSE(empty.WritePng(path));
}

}  // namespace

namespace {

TEST(GlOes, CallerFramebufferIsDrawnAndReadAtItsSize) {
  std::string error;
  auto ctx = plat::gl::Context::Create(8, 8, &error);
  ASSERT_TRUE(ctx) << error;
  ASSERT_TRUE(plat::gl::oes::Available());
  unsigned fb = 0, rb[2] = {0, 0};
  plat::gl::oes::GenFramebuffers(1, &fb);
  plat::gl::oes::GenRenderbuffers(2, rb);
  ASSERT_NE(fb, 0u);
  plat::gl::oes::BindFramebuffer(GL_FRAMEBUFFER_OES, fb);
  plat::gl::oes::BindRenderbuffer(GL_RENDERBUFFER_OES, rb[0]);
  // 20 x 10 differs from the context's own 8 x 8, so the checks below can tell the two frame
  // buffers apart.
  plat::gl::oes::RenderbufferStorage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, 20, 10);
  plat::gl::oes::FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, rb[0]);
  int w = 0, h = 0;
  plat::gl::oes::GetRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_WIDTH_OES, &w);
  plat::gl::oes::GetRenderbufferParameteriv(GL_RENDERBUFFER_OES, GL_RENDERBUFFER_HEIGHT_OES, &h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 10);
  plat::gl::oes::BindRenderbuffer(GL_RENDERBUFFER_OES, rb[1]);
  plat::gl::oes::RenderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, 20, 10);
  plat::gl::oes::FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, rb[1]);
  EXPECT_EQ(plat::gl::oes::CheckFramebufferStatus(GL_FRAMEBUFFER_OES), static_cast<unsigned>(GL_FRAMEBUFFER_COMPLETE_OES));
  // Create left the viewport at 8 x 8, which would confine FillRect's drawing to a corner.
  glViewport(0, 0, 20, 10);
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  FillRect(-1, -1, 0, 1, 1, 0, 0);  // left half red
  FillRect(0, 0, 1, 1, 0, 0, 1);    // top right quarter blue (GL's y points up)
  const plat::gl::Bitmap b = plat::gl::ReadBoundFramebuffer(20, 10);
  ASSERT_EQ(b.width, 20);
  ASSERT_EQ(b.height, 10);
  EXPECT_EQ(b.Pixel(2, 5), 0xFF0000FFu);
  EXPECT_EQ(b.Pixel(17, 2), 0xFFFF0000u) << "rows come top first";
  // Neither rectangle covers the bottom right quarter, so the clear colour shows.
  EXPECT_EQ(b.Pixel(17, 7), 0xFF00FF00u);
  EXPECT_TRUE(plat::gl::ReadBoundFramebuffer(0, 10).rgba.empty());
  plat::gl::oes::DeleteFramebuffers(1, &fb);
  plat::gl::oes::DeleteRenderbuffers(2, rb);
  EXPECT_TRUE(ctx->IsCurrent());
  ctx->ReleaseCurrent();
  EXPECT_FALSE(ctx->IsCurrent());
  EXPECT_TRUE(plat::gl::ReadBoundFramebuffer(4, 4).rgba.empty()) << "no current context reads nothing";
}

TEST(GlContextToken, RunsInTheMakingContextAndNotOnceItIsGone) {
  std::string error;
  auto a = plat::gl::Context::Create(8, 8, &error);
  ASSERT_NE(a, nullptr) << error;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const std::weak_ptr<const void> token = plat::gl::CurrentContextToken();
  ASSERT_FALSE(token.expired());

  auto b = plat::gl::Context::Create(8, 8, &error);  // current now, with a texture of the same name
  ASSERT_NE(b, nullptr) << error;
  GLuint other = 0;
  glGenTextures(1, &other);
  // A generated name becomes a texture only once bound; glIsTexture below relies on it.
  glBindTexture(GL_TEXTURE_2D, other);
  // Equal names in contexts that share nothing make the test tell: a delete run in the wrong
  // context would hit b's texture.
  ASSERT_EQ(other, name);
  bool ranInA = false;
  EXPECT_TRUE(plat::gl::RunInContext(token, [&] {
    ranInA = a->IsCurrent();
    glDeleteTextures(1, &name);
  }));
  EXPECT_TRUE(ranInA);
  EXPECT_TRUE(b->IsCurrent());  // what was current is current again
  EXPECT_TRUE(glIsTexture(other));
  // glIsTexture answers for the current context, so a must be current to ask about its texture.
  ASSERT_TRUE(a->MakeCurrent());
  EXPECT_FALSE(glIsTexture(name));

  // a is current when destroyed, so no context is current afterwards, which the check for an
  // expired current token below depends on.
  a.reset();
  EXPECT_TRUE(token.expired());
  bool ran = false;
  EXPECT_FALSE(plat::gl::RunInContext(token, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(plat::gl::CurrentContextToken().expired());  // none of ours is current
  ASSERT_TRUE(b->MakeCurrent());
  EXPECT_FALSE(plat::gl::CurrentContextToken().expired());
}

}  // namespace
