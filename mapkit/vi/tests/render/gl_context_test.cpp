/*
 * Checks the numbers behind the map camera: frustum planes, scale, field of view, projection in
 * both directions, and the GL state that goes with them. The fixture opens an off-screen GL
 * context, then sets the DPI scale, the GL defaults and a 640 x 1136 viewport, and the tests move
 * the camera through Camera(). Projections are computed from the matrices kept in CBGLContext, so
 * several tests read the GL matrices back to prove that the two copies agree. The frame tests go
 * further and compare pixels after BeginFrame and PushScreenMatrix.
 */
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLMatrix.h"
#include "platform/gl/gl.h"

using namespace _zenmo_vi;

namespace {

constexpr int kW = 640;
constexpr int kH = 1136;

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The GL context has to exist before InitGL and SetViewport, which set GL state.
    gl_ = plat::gl::Context::Create(kW, kH, &error);
    ASSERT_TRUE(gl_) << error;
    // The DPI scale is global and some tests raise it to 2, so it is reset here. It comes before
    // SetViewport because the scale computed there depends on it.
    BGLSetDpiScale(1.0f);
    ctx_ = std::make_unique<CBGLContext>();
    ctx_->InitGL();
    ctx_->SetViewport(kW, kH);
    ctx_->ClearInitFlag();
  }
  // The defaults look straight down with north up at zoom 1, which with DPI scale 1 gives one
  // pixel per world unit.
  void Camera(float overlook = 0, float rotation = 0, float zoom = 1, int eyePoint = 0, int fixedFar = 0) {
    const float offset[2] = {0, 0};
    ctx_->SetCamera(offset, kW, kH, eyePoint, fixedFar, overlook, rotation, zoom);
  }
  // The result is column-major: index 14 is the z translation, and index 11 is -1 in a perspective
  // matrix but 0 in the identity.
  static void GlMatrix(GLenum which, float m[16]) { glGetFloatv(which, m); }

  // Declared before ctx_ so that it is destroyed after it, while GL is still available to the
  // camera object.
  std::unique_ptr<plat::gl::Context> gl_;
  std::unique_ptr<CBGLContext> ctx_;
};

// A plain TEST without the fixture: the constructor and these getters have to work with no GL
// context open.
TEST(CBGLContextFields, ConstructorState) {
  CBGLContext c;
  EXPECT_EQ(c.initFlag, 1);
  EXPECT_EQ(c.bGL11, 0);
  EXPECT_EQ(c.bEyePointMode, 0);
  EXPECT_EQ(c.bFixedFar, 0);
  EXPECT_EQ(c.viewWidth, 0);
  EXPECT_EQ(c.fovFactor, 1.0471976f);
  EXPECT_EQ(c.GetAuxFlag(), 0);
  c.SetAuxFlag();
  EXPECT_EQ(c.GetAuxFlag(), 1);
  c.ClearAuxFlag();
  EXPECT_EQ(c.GetAuxFlag(), 0);
  c.ClearInitFlag();
  EXPECT_EQ(c.initFlag, 0);
  c.SetInitFlag();
  EXPECT_EQ(c.initFlag, 1);
  // No viewport yet: nothing projects and nothing divides by zero.
  double x, y;
  EXPECT_EQ(c.ScreenToWorld(1, 1, &x, &y), 0);
  EXPECT_EQ(c.GetSkyLineY(-60), 0.0f);
  const int p[2] = {0, 0};
  EXPECT_EQ(c.GetPerspectiveScale(p, -30), 1.0f);

  BGLSetDensityFactor(1.3f);
  EXPECT_EQ(BGLGetDensityFactor(), 1.3f);
  BGLSetDpiScale(2.0f);
  EXPECT_EQ(BGLGetDpiScale(), 2.0f);
}

TEST_F(CameraTest, ViewportNumbersOfA640x1136View) {
  BGLSetDpiScale(2.0f);
  ctx_->SetViewport(kW, kH);
  EXPECT_EQ(ctx_->IsGL11(), 1);  // Mesa says "OpenGL ES-CM 1.1 ..."
  // 640 / 1300 = 0.4923 is the right edge of the near plane, and 0.4923 / tan(10 deg) = 2.792,
  // half of the 20 degree fov checked below.
  EXPECT_NEAR(ctx_->nearPlane, 2.7920, 5e-5);
  EXPECT_NEAR(ctx_->eyeDistance, 2382.8, 0.05);
  EXPECT_NEAR(ctx_->farPlane, 4308.7, 0.05);
  // At the eye distance half the view is 0.4923 * 2382.8 / 2.7920 = 420.2 units wide. Divided by
  // 1.3130 that is 320, half the screen width, so the scale yields one pixel per unit before the
  // DPI factor of 2.
  EXPECT_NEAR(ctx_->GetScale(), 1.3130 * 2, 1e-4);
  EXPECT_EQ(ctx_->fov, 0.34906587f);
  const int vp[4] = {0, 0, kW, kH};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx_->viewport[i], vp[i]);
  // right = 640 / 1300 and top = 1136 / 1300 through the frustum matrix.
  EXPECT_NEAR(2 * ctx_->nearPlane / ctx_->projection[0], 2 * 0.4923, 1e-4);
  EXPECT_NEAR(2 * ctx_->nearPlane / ctx_->projection[5], 2 * 0.8738, 1e-4);

  // The GL state is what the projections assume.
  float gl[16];
  GlMatrix(GL_PROJECTION_MATRIX, gl);
  // The tolerance grows with the entry, since the matrix mixes values near 1 with larger ones.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(gl[i], ctx_->projection[i], 1e-5 * (1 + std::fabs(gl[i]))) << i;
  GLint box[4];
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[2], kW);
  EXPECT_EQ(box[3], kH);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  GLint v;
  glGetIntegerv(GL_FRONT_FACE, &v);
  EXPECT_EQ(v, GL_CW);
  glGetIntegerv(GL_SHADE_MODEL, &v);
  EXPECT_EQ(v, GL_FLAT);

  // A zero size changes nothing.
  ctx_->SetViewport(0, 100);
  EXPECT_EQ(ctx_->viewWidth, kW);
  EXPECT_NEAR(ctx_->eyeDistance, 2382.8, 0.05);
}

TEST_F(CameraTest, FixedFarAndEyePointModeUseTheFixedFarPlane) {
  // Either flag alone is enough to pin the far plane at 32767, but it is eye-point mode that also
  // puts the eye distance at 0.
  struct Case {
    int eyePoint, fixedFar;
    float expectEye;
  } cases[] = {{0, 1, 2382.8f}, {1, 0, 0.0f}, {1, 1, 0.0f}};
  for (const Case& c : cases) {
    Camera(0, 0, 1, c.eyePoint, c.fixedFar);
    EXPECT_EQ(ctx_->farPlane, 32767.0f);
    EXPECT_NEAR(ctx_->eyeDistance, c.expectEye, 0.05);
    EXPECT_EQ(ctx_->projection[11], -1.0f);
    EXPECT_NEAR(ctx_->projection[10], -(32767.0f + ctx_->nearPlane) / (32767.0f - ctx_->nearPlane), 1e-6);
  }
  // Eye-point mode: the field of view follows the zoom, the scale is the DPI scale.
  Camera(0, 0, 0.5f, 1, 0);
  // 60 degrees times zoom 0.5 gives 30 degrees.
  EXPECT_NEAR(ctx_->fov, 1.0471976f * 0.5f, 1e-7);
  EXPECT_EQ(ctx_->GetScale(), 1.0f);
  // Perspective scale and sky line do not divide by the zero eye distance.
  const int p[2] = {10, 0};
  EXPECT_EQ(ctx_->GetPerspectiveScale(p, -40), 1.0f);
  EXPECT_TRUE(std::isfinite(ctx_->GetSkyLineY(-60)));
  // The mode set by SetCamera has to survive a later resize, or the far plane would be recomputed
  // for the normal camera.
  ctx_->SetViewport(kW, kH);
  EXPECT_EQ(ctx_->farPlane, 32767.0f) << "SetViewport in eye-point mode";
}

TEST_F(CameraTest, WorldToScreenAndBack) {
  Camera();
  // World y points up and screen y down, with the origin at the centre (320, 568): (-300, -500)
  // lands at 320 - 300 = 20 and 568 + 500 = 1068.
  struct Case {
    int x, y;
    float sx, sy;
  } cases[] = {{0, 0, 320, 568}, {100, 0, 420, 568}, {0, 100, 320, 468}, {-300, -500, 20, 1068}};
  for (const Case& c : cases) {
    float sx, sy;
    ASSERT_EQ(ctx_->WorldToScreenF(c.x, c.y, 0, &sx, &sy), 1);
    EXPECT_NEAR(sx, c.sx, 2e-3) << c.x << "," << c.y;
    EXPECT_NEAR(sy, c.sy, 2e-3) << c.x << "," << c.y;
    float wx, wy, wz;
    ASSERT_EQ(BGLProject(ctx_->modelView, ctx_->projection, ctx_->viewport, &wx, &wy, &wz, c.x, c.y, 0), 1);
    // The ground lies at the eye distance: 4308.7 / (4308.7 - 2.792) * (1 - 2.792 / 2382.8) =
    // 0.99948. Depth is this close to 1 because the near plane is so near.
    EXPECT_NEAR(wz, 0.99948, 1e-5);
    double gx, gy;
    ASSERT_EQ(ctx_->ScreenToWorld(static_cast<int>(c.sx), static_cast<int>(c.sy), &gx, &gy), 1);
    EXPECT_NEAR(gx, c.x, 0.05);
    EXPECT_NEAR(gy, c.y, 0.05);
  }
  int ix, iy;
  ASSERT_EQ(ctx_->WorldToScreen(100, 0, 0, &ix, &iy), 1);
  EXPECT_NEAR(ix, 420, 1);  // truncated: 419 or 420 within float precision
  // Accepts 567 or 568, because a result such as 567.9999 is truncated to 567.
  EXPECT_EQ(iy, 567 + (iy == 568));
  float fx, fy;
  ASSERT_EQ(ctx_->WorldToScreenFF(50.5f, 0, 0, &fx, &fy), 1);
  EXPECT_NEAR(fx, 370.5f, 2e-3);
}

TEST_F(CameraTest, RotationZoomAndOverlook) {
  float sx, sy;
  Camera(0, 90);  // map rotated a quarter turn: east points up
  ASSERT_EQ(ctx_->WorldToScreenF(100, 0, 0, &sx, &sy), 1);
  EXPECT_NEAR(sx, 320, 2e-3);
  EXPECT_NEAR(sy, 468, 2e-3);
  Camera(0, 0, 2);  // zoom 2: two pixels per unit
  ASSERT_EQ(ctx_->WorldToScreenF(100, 0, 0, &sx, &sy), 1);
  EXPECT_NEAR(sx, 520, 2e-3);
  // Tilted: the ground is foreshortened and the upper half of the screen sees
  // farther than the lower half; the centre stays put.
  Camera(-40);
  ASSERT_EQ(ctx_->WorldToScreenF(0, 0, 0, &sx, &sy), 1);
  EXPECT_NEAR(sx, 320, 2e-3);
  EXPECT_NEAR(sy, 568, 2e-3);
  double top, bottom, x;
  // Rows 200 and 936 are both 368 pixels from the centre row 568. Without tilt both would map to
  // 368 units, so the difference between them comes from perspective alone.
  ASSERT_EQ(ctx_->ScreenToWorld(320, 200, &x, &top), 1);
  ASSERT_EQ(ctx_->ScreenToWorld(320, 936, &x, &bottom), 1);
  EXPECT_GT(-bottom, 368);
  EXPECT_GT(top, -bottom * 1.1);
  for (int sy0 : {100, 568, 1000}) {
    double gx, gy;
    ASSERT_EQ(ctx_->ScreenToWorld(100, sy0, &gx, &gy), 1);
    // The ground point is not a whole number, so the round trip goes through the float overload.
    ASSERT_EQ(ctx_->WorldToScreenFF(static_cast<float>(gx), static_cast<float>(gy), 0, &sx, &sy), 1);
    EXPECT_NEAR(sx, 100, 0.05);
    EXPECT_NEAR(sy, sy0, 0.05);
  }
}

// No Camera() call is needed: the tilt is passed as an argument, and the eye distance comes from
// SetViewport in the fixture.
TEST_F(CameraTest, PerspectiveScaleAndSkyLine) {
  const int centre[2] = {10, kH / 2};
  const int top[2] = {10, 0};
  const float topF[2] = {10.0f, 0.0f};
  // Tilts this close to zero count as no tilt and give exactly 1, not just nearly 1.
  for (float overlook : {0.0f, 5e-6f, -5e-6f}) EXPECT_EQ(ctx_->GetPerspectiveScale(top, overlook), 1.0f);
  for (float overlook : {-10.0f, -45.0f, -70.0f}) EXPECT_EQ(ctx_->GetPerspectiveScale(centre, overlook), 1.0f);
  // At 45 degrees the top row shrinks to (2382.8 - 1136) / 2382.8 = 0.523.
  EXPECT_NEAR(ctx_->GetPerspectiveScale(top, -45), (2382.8 - 1136) / 2382.8, 1e-4);
  EXPECT_NEAR(ctx_->GetPerspectiveScaleF(topF, -45), (2382.8 - 1136) / 2382.8, 1e-4);
  // Sky line: 568 - 650 tan(30 deg) (far - eye) near / far.
  EXPECT_NEAR(ctx_->GetSkyLineY(-60), 568 - 650 * 0.577350 * (4308.7 - 2382.8) * 2.7920 / 4308.7, 0.05);
}

TEST_F(CameraTest, VeryTallViewsGetAFiniteFarPlane) {
  struct Case {
    int w, h;
  } cases[] = {{100, 396}, {100, 398}, {100, 400}, {100, 1000}, {1, 4000}};
  for (const Case& c : cases) {
    ctx_->SetViewport(c.w, c.h);
    EXPECT_TRUE(std::isfinite(ctx_->farPlane)) << c.h;
    // The untilted ground lies at the eye distance, so a far plane in front of it would clip the
    // whole map.
    EXPECT_GT(ctx_->farPlane, ctx_->eyeDistance) << c.h;
    EXPECT_LE(ctx_->farPlane, 32767.0f) << c.h;
    const float offset[2] = {0, 0};
    ctx_->SetCamera(offset, c.w, c.h, 0, 0, 0, 0, 1);
    // Checked again because SetCamera must keep the plane valid too, not just SetViewport.
    EXPECT_GT(ctx_->farPlane, ctx_->eyeDistance) << c.h;
    float sx, sy;
    ASSERT_EQ(ctx_->WorldToScreenF(0, 0, 0, &sx, &sy), 1) << c.h;
    EXPECT_NEAR(sy, c.h / 2.0f, 0.01) << c.h;
  }
}

TEST_F(CameraTest, ProjectPolylineKeepsTheFirstVisibleRun) {
  Camera();
  // z -3000 lies beyond the far plane: such points fail.
  const _VPoint3 pts[] = {{0, 0, -3000}, {10, 0, -3000}, {20, 0, 0}, {30, 10, 0},
                          {40, 20, 0},   {50, 0, -3000}, {60, 0, 0}};
  // The origin is subtracted from each point: 20 - (-0.7) = 20.7, which lands at screen x 340.7.
  const double origin[3] = {-0.7, 0, 0};
  _VPoint out[7] = {};
  // In and out: the input length going in, the length of the run coming out. The first two points
  // are skipped, so out[0] belongs to pts[2].
  unsigned count = 7;
  ASSERT_EQ(ctx_->ProjectPolyline(out, pts, &count, origin), 1);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(out[0].x, 341);  // 340.7 rounds half away from zero
  EXPECT_EQ(out[0].y, 568);
  EXPECT_EQ(out[1].x, 351);
  EXPECT_EQ(out[1].y, 558);
  EXPECT_EQ(out[2].x, 361);

  const _VPoint3 hidden[] = {{0, 0, -3000}, {1, 1, -4000}};
  count = 2;
  EXPECT_EQ(ctx_->ProjectPolyline(out, hidden, &count, origin), 0);
  // On failure the count keeps its input value, so callers have to test the return value and not
  // the count.
  EXPECT_EQ(count, 2u);
  count = 0;
  EXPECT_EQ(ctx_->ProjectPolyline(out, pts, &count, origin), 0);
  EXPECT_EQ(count, 0u);
  // A run that reaches the last point.
  count = 3;
  // These three points are visible, hidden, visible. The run closes at the hidden one, and the
  // last point at x 60 is not picked up again.
  ASSERT_EQ(ctx_->ProjectPolyline(out, pts + 4, &count, origin), 1);
  EXPECT_EQ(count, 1u) << "the failing middle point ends the run";
}

TEST_F(CameraTest, ProjectPointArraysTruncateAndStopAtTheFirstFailure) {
  Camera();
  const double origin[3] = {-0.7, 0.3, 0};
  const _VPoint3 ints[] = {{0, 0, 0}, {100, 0, 0}, {0, 0, -3000}, {5, 5, 0}};
  // The -1 entries show which outputs were written.
  _VPoint out[4] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  // The F suffix does not mean float input here: ProjectPointsF takes the integer points and
  // ProjectPoints, below, the float ones.
  EXPECT_EQ(ctx_->ProjectPointsF(out, ints, 2, origin), 1);
  EXPECT_EQ(out[0].x, 320);  // 320.7 truncated
  EXPECT_EQ(out[0].y, 568);  // 568.3 truncated
  EXPECT_EQ(out[1].x, 420);
  EXPECT_EQ(ctx_->ProjectPointsF(out, ints, 4, origin), 0);
  EXPECT_EQ(out[3].x, -1) << "nothing after the failing point";
  // No points counts as success here, unlike ProjectPolyline, which returns 0 for an empty input.
  EXPECT_EQ(ctx_->ProjectPointsF(out, ints, 0, origin), 1);

  const _VPointF3 floats[] = {{0.5f, 0, 0}, {-100, 0, 0}};
  ASSERT_EQ(ctx_->ProjectPoints(out, floats, 2, origin), 1);
  // 0.5 + 0.7 = 1.2 gives 321.2, and -100 + 0.7 gives 220.7; both are truncated, not rounded.
  EXPECT_EQ(out[0].x, 321);
  EXPECT_EQ(out[1].x, 220);

  float screen[4];
  ASSERT_EQ(ctx_->WorldToScreenPoints(screen, ints, 2, origin), 1);
  EXPECT_NEAR(screen[0], 320.7, 2e-3);
  EXPECT_NEAR(screen[1], 568.3, 2e-3);
  EXPECT_NEAR(screen[2], 420.7, 2e-3);
  EXPECT_EQ(ctx_->WorldToScreenPoints(screen, ints, 3, origin), 0);
}

TEST_F(CameraTest, ScreenToWorldPointArraysAddTheOffset) {
  Camera();
  const _VPoint screen[] = {{420, 568}, {320, 468}};
  const double offset[3] = {1000.6, -2000.2, 7.9};
  _VPoint3 ints[2];
  ASSERT_EQ(ctx_->ScreenToWorldPoints(ints, screen, 2, offset), 1);
  // Pixel 420 is 100 units east of the centre: 100 + 1000.6 = 1100.6, cut to 1100.
  EXPECT_EQ(ints[0].x, 1100);
  EXPECT_EQ(ints[0].y, -2000);  // truncated toward zero
  EXPECT_EQ(ints[0].z, 7);
  EXPECT_EQ(ints[1].y, -1900);
  double d[6];
  ASSERT_EQ(ctx_->ScreenToWorldPointsD(d, screen, 2, offset), 1);
  EXPECT_NEAR(d[0], 1100.6, 0.01);
  // Three values per point, so index 4 is the y of the second point: 100 - 2000.2.
  EXPECT_NEAR(d[4], -1900.2, 0.01);
  float f[6];
  ASSERT_EQ(ctx_->ScreenToWorldPointsF(f, screen, 2, offset), 1);
  EXPECT_NEAR(f[3], 1000.6, 0.01);
  EXPECT_NEAR(f[5], 7.9, 0.01);
  EXPECT_EQ(ctx_->ScreenToWorldPoints(ints, screen, 0, offset), 1);

  // At a depth: the window depth of a point above the ground gives it back.
  float wx, wy, wz;
  ASSERT_EQ(BGLProject(ctx_->modelView, ctx_->projection, ctx_->viewport, &wx, &wy, &wz, 40, -30, 200), 1);
  double x, y, z;
  // BGLProject counts y from the bottom while the screen counts from the top, hence kH - wy.
  // Rounding to whole pixels is why the result may be off by up to 1.
  ASSERT_EQ(ctx_->ScreenToWorldDepth(static_cast<int>(std::lround(wx)), static_cast<int>(std::lround(kH - wy)), &x,
                                     &y, &z, wz),
            1);
  EXPECT_NEAR(x, 40, 1);
  EXPECT_NEAR(y, -30, 1);
  EXPECT_NEAR(z, 200, 1);
}

TEST_F(CameraTest, SetCameraIssuesGlOnlyWhenThePlanesOrModesChange) {
  Camera();
  float gl[16];
  GlMatrix(GL_PROJECTION_MATRIX, gl);
  EXPECT_NEAR(gl[14], ctx_->projection[14], 1e-3);
  // Disturb the GL projection: an unchanged camera must leave it alone.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  Camera(-30, 45, 2);
  GlMatrix(GL_PROJECTION_MATRIX, gl);
  // Still the identity: tilt, rotation and zoom changed, but the planes and modes did not.
  EXPECT_EQ(gl[11], 0.0f);
  // A changed far plane reloads both GL matrices.
  Camera(0, 0, 1, 0, 1);
  GlMatrix(GL_PROJECTION_MATRIX, gl);
  EXPECT_EQ(gl[11], -1.0f);
  EXPECT_NEAR(gl[10], ctx_->projection[10], 1e-6);
  GlMatrix(GL_MODELVIEW_MATRIX, gl);
  EXPECT_NEAR(gl[14], -ctx_->eyeDistance, 1e-2);
  EXPECT_NEAR(gl[0], ctx_->GetScale(), 1e-5);
}

// A global, since the callback is a plain function and cannot capture anything.
int g_seen = 0;
int Callback(void* data) {
  g_seen = *static_cast<int*>(data);
  return 7;
}

TEST_F(CameraTest, BeginFrameClearsAndCallsBack) {
  Camera();
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // BeginFrame returns -1 both for null data and when no callback is set, so the pixels have to
  // tell whether it cleared.
  EXPECT_EQ(ctx_->BeginFrame(nullptr), -1);
  // Pixels hold red in the lowest byte, so this value is opaque blue.
  EXPECT_EQ(gl_->ReadPixels().Pixel(5, 5), 0xFFFF0000u) << "no clear for null data";

  int data = 42;
  glMatrixMode(GL_MODELVIEW);
  // Wiped so that the matrix read back below can only come from BeginFrame.
  glLoadIdentity();
  EXPECT_EQ(ctx_->BeginFrame(&data), -1);
  // Each channel is the float times 255, rounded: 244.8 to 245, 242.25 to 242, 239.7 to 240.
  const uint32_t background = 0xFF000000u | (240u << 16) | (242u << 8) | 245u;  // 0.96, 0.95, 0.94
  plat::gl::Bitmap b = gl_->ReadPixels();
  EXPECT_EQ(b.Pixel(5, 5), background);
  EXPECT_EQ(b.Pixel(kW - 1, kH - 1), background);
  float m[16];
  GlMatrix(GL_MODELVIEW_MATRIX, m);
  EXPECT_NEAR(m[14], -ctx_->eyeDistance, 1e-2);
  EXPECT_NEAR(m[5], ctx_->GetScale(), 1e-5);

  ctx_->SetFrameCallback(&Callback);
  EXPECT_EQ(ctx_->BeginFrame(&data), 7);
  EXPECT_EQ(g_seen, 42);
}

TEST_F(CameraTest, ScreenMatrixMakesOneUnitOnePixelFromTheCentre) {
  // With DPI scale 2 the world scale doubles, while the screen matrix must still give one pixel
  // per unit. SetViewport has to run again to pick up the new value.
  BGLSetDpiScale(2.0f);
  ctx_->SetViewport(kW, kH);
  Camera();
  int data = 1;
  ctx_->BeginFrame(&data);
  ctx_->PushScreenMatrix();
  // 100 x 40 units around the origin, y up.
  const float v[] = {-50, 0, 0, 50, 0, 0, 50, 40, 0, -50, 40, 0};
  glColor4f(1, 0, 0, 1);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, v);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableClientState(GL_VERTEX_ARRAY);
  ctx_->PopMatrix();
  float m[16];
  GlMatrix(GL_MODELVIEW_MATRIX, m);
  EXPECT_NEAR(m[0], ctx_->GetScale(), 1e-5) << "PopMatrix restores the frame matrix";

  plat::gl::Bitmap b = gl_->ReadPixels();
  const uint32_t red = 0xFF0000FFu;
  EXPECT_EQ(b.Pixel(320, 566), red);  // just above the centre
  // Pixel (275, 535) is 45 left of the centre and 33 above it, inside the rectangle near its
  // edges.
  EXPECT_EQ(b.Pixel(275, 535), red);
  EXPECT_NE(b.Pixel(320, 572), red);  // below the origin
  EXPECT_NE(b.Pixel(265, 550), red);  // left of -50
  EXPECT_NE(b.Pixel(320, 524), red);  // above 40
}

}  // namespace
