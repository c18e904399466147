// The GL drawing view: real frame buffer objects of the view's pixel size,
// kept, rebuilt and presented into the host view.
#include <GLES/gl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mapkit/view/EAGLView.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace eagl_test {
namespace {

using _zenmo_framework::ZenmoMapEAGLView;

class EAGLViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scale is set before the view is made, so its 320 x 480 points give buffers of 640 x 960
    // pixels.
    plat::settings::Set("device.screen_scale", 2);
    std::string error;
    // One pixel is enough for the context, because the view draws into framebuffer objects of its
    // own.
    context = std::shared_ptr<plat::gl::Context>(plat::gl::Context::Create(1, 1, &error));
    ASSERT_NE(context, nullptr) << error;
    view = plat::ui::View::Make<ZenmoMapEAGLView>(plat::ui::Rect{0, 0, 320, 480});
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  // The capture lambda holds this fixture, so it is taken out before the fixture goes away.
  void TearDown() override { plat::foundation::SetLogCaptureForTesting(nullptr); }

  testsupport::VirtualTime time;
  std::shared_ptr<plat::gl::Context> context;
  std::shared_ptr<ZenmoMapEAGLView> view;
  std::vector<std::string> lines;
};

TEST_F(EAGLViewTest, BuffersOfThePixelSizeKeptForTheSameFrameRebuiltForANewOne) {
  EXPECT_FALSE(view->presentFramebuffer()) << "no context";
  view->setContext(context);
  ASSERT_TRUE(view->created());
  EXPECT_EQ(view->framebufferWidth(), 640);
  EXPECT_EQ(view->framebufferHeight(), 960);
  EXPECT_NE(view->defaultFramebuffer(), 0u);
  EXPECT_NE(view->colorRenderbuffer(), 0u);
  EXPECT_NE(view->depthRenderbuffer(), 0u);
  GLint depthBits = 0;
  // GL answers for the framebuffer bound at the moment, so this also relies on the view leaving
  // its own bound after building it.
  glGetIntegerv(GL_DEPTH_BITS, &depthBits);
  EXPECT_EQ(depthBits, 16);

  const unsigned fb = view->defaultFramebuffer(), color = view->colorRenderbuffer();
  // Setting an equal frame must keep the same GL names, which shows that nothing was rebuilt.
  view->SetFrame(plat::ui::Rect{0, 0, 320, 480});
  EXPECT_EQ(view->defaultFramebuffer(), fb);
  EXPECT_EQ(view->colorRenderbuffer(), color);

  // A frame drawn green shows in the host view.
  view->setFramebuffer();
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(view->presentFramebuffer());
  EXPECT_TRUE(view->hasContents());
  EXPECT_EQ(view->presentCount(), 1u);

  view->SetFrame(plat::ui::Rect{0, 0, 100, 50});
  EXPECT_TRUE(view->created());
  EXPECT_EQ(view->framebufferWidth(), 200);
  EXPECT_EQ(view->framebufferHeight(), 100);
  view->setFramebuffer();
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(view->presentFramebuffer());
  const plat::gl::Bitmap read = plat::gl::ReadBoundFramebuffer(200, 100);
  // Pixel (150, 80) lies inside 200 x 100 but outside 100 x 50, so a buffer sized in points would
  // not contain it. The value has red in the low byte and alpha in the high one.
  EXPECT_EQ(read.Pixel(150, 80), 0xFF0000FFu);
}

// Stopping releases the buffers, so the framebuffer name becomes 0, but width and height keep
// their last values. Code that needs to know whether drawing is possible must ask created(), not
// the size.
TEST_F(EAGLViewTest, StopKeepsTheOldSizeAndRefusesPresentUntilStart) {
  view->setContext(context);
  view->stopRender();
  EXPECT_FALSE(view->created());
  EXPECT_EQ(view->defaultFramebuffer(), 0u);
  EXPECT_EQ(view->framebufferWidth(), 640);
  EXPECT_EQ(view->framebufferHeight(), 960);
  EXPECT_FALSE(view->presentFramebuffer());
  view->startRender();
  EXPECT_TRUE(view->created());
  EXPECT_TRUE(view->presentFramebuffer());
  // The held context again still rebuilds.
  view->setContext(context);
  EXPECT_TRUE(view->created());
  EXPECT_TRUE(view->presentFramebuffer());
  EXPECT_EQ(view->framebufferWidth(), 640);
}

// A zero frame still yields buffer objects, so created() is true while complete() is false, and
// presenting depends on the latter.
TEST_F(EAGLViewTest, AZeroSizeBufferIsLoggedOnceAndNeverPresented) {
  view->SetFrame(plat::ui::Rect{0, 0, 0, 0});
  view->setContext(context);
  EXPECT_TRUE(view->created());
  EXPECT_FALSE(view->complete());
  EXPECT_FALSE(view->presentFramebuffer());
  view->setFramebuffer();  // rebuilds: still zero, not logged again
  view->setFramebuffer();
  EXPECT_FALSE(view->presentFramebuffer());
  // One line for three builds: the one from setContext and the two from setFramebuffer.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("framebuffer"), std::string::npos);
  EXPECT_EQ(view->presentCount(), 0u);
  // A real size completes it.
  view->SetFrame(plat::ui::Rect{0, 0, 10, 10});
  // The new frame alone rebuilds the buffers; the context does not have to be set again.
  EXPECT_TRUE(view->complete());
  EXPECT_TRUE(view->presentFramebuffer());
}

}  // namespace
}  // namespace eagl_test
