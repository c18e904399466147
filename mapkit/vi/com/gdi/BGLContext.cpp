/*
 * Keeps the camera of one map view, passes it to OpenGL ES 1.x and converts points between map and
 * screen. SetViewport and SetCamera derive the near and far planes, eye distance and scale from
 * the view size, load them into GL and keep matching copies in projection and modelView, which the
 * conversions use. BeginFrame loads the eye distance and scale again before it calls the frame
 * callback, while the rotations stay in modelView. The DPI scale is a factor of the camera scale
 * and starts at 0, so it has to be set before the viewport or camera.
 */
#include "mapkit/vi/com/gdi/BGLContext.h"

#include <GLES/gl.h>

#include <cmath>
#include <cstring>

#include "mapkit/vi/com/gdi/BGLMatrix.h"

namespace _zenmo_vi {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kFixedFar = 32767.0f;
constexpr float kFrustumUnits = 1300.0f;  // view pixels per frustum unit at the near plane, doubled
// Half of kFrustumUnits, so a frustum coordinate times 650 is a pixel distance from the middle of
// the view: a view 1300 pixels wide has right = 1, and 1 x 650 is its half width.
constexpr float kWorldPerFrustum = 650.0f;
constexpr double kFarTangent = 0.7002076227618028;
constexpr double kNormalTangent = 5.671284425966545;  // tan((pi - pi/9) / 2)
constexpr float kNormalFov = 0.34906587f;             // pi / 9

float g_dpiScale = 0;
float g_densityFactor = 0;

struct Frustum {
  float left, right, bottom, top;
};

Frustum FrustumFor(int width, int height) {
  const float r = static_cast<float>(width) / kFrustumUnits;
  const float t = static_cast<float>(height) / kFrustumUnits;
  return {-r, r, -t, t};
}

// tan((pi - fov) / 2) equals 1 / tan(fov / 2), so fov is the horizontal angle of view. With right
// = 1 and 20 degrees the near plane lies at about 5.67.
float NearFor(float right, float fov) {
  const float angle = (kPi - fov) * 0.5f;
  return static_cast<float>(right * std::tan(static_cast<double>(angle)));
}

// The far plane that just reaches the horizon of the steepest overlook. Views
// about four times as tall as wide have no such plane (the divisor turns zero
// or negative) and very tall ones an absurd one: both get the fixed far plane.
float ComputedFar(float eye, float nearPlane, float top) {
  // In normal mode a 1300 x 1300 view has near 5.671, top 1 and eye 4336, which gives a divisor of
  // about 2.97 and a far plane of about 5796.
  const double divisor = static_cast<double>(nearPlane) * kFarTangent - top;
  // The negated test sends NaN to the fixed plane as well.
  if (!(divisor > 0)) return kFixedFar;
  const double f = static_cast<double>(eye) * nearPlane * kFarTangent / divisor;
  return f > kFixedFar ? kFixedFar : static_cast<float>(f);
}

// The column-major matrix that glFrustumf applies, so the projections done here agree with what GL
// draws. It divides by f - n and by the frustum's width and height, none of which may be zero.
void FrustumMatrix(float m[16], const Frustum& fr, float n, float f) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = 2 * n / (fr.right - fr.left);
  m[5] = 2 * n / (fr.top - fr.bottom);
  m[8] = (fr.right + fr.left) / (fr.right - fr.left);
  m[9] = (fr.top + fr.bottom) / (fr.top - fr.bottom);
  m[10] = -(f + n) / (f - n);
  m[11] = -1;
  m[14] = -2 * f * n / (f - n);
}

void Identity(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1;
}

float Radians(float deg) { return deg * kPi / 180.0f; }

// Rotation by deg degrees in the plane of axes a and b (x 0, y 1, z 2):
// about x with (1, 2), about z with (0, 1).
void Rotation(float m[16], float deg, int a, int b) {
  // Elements are at column * 4 + row, so a positive angle turns axis a towards axis b, as
  // glRotatef does about x and z.
  Identity(m);
  const float r = Radians(deg);
  m[a * 4 + a] = std::cos(r);
  m[a * 4 + b] = std::sin(r);
  m[b * 4 + a] = -std::sin(r);
  m[b * 4 + b] = std::cos(r);
}

// m = a x m, through a temporary (the product must not alias).
void PreMultiply(float m[16], const float a[16]) {
  float tmp[16];
  BGLMatrixMultiply(tmp, a, m);
  std::memcpy(m, tmp, sizeof(tmp));
}

// Toward zero; a point projected next to the eye plane can land far outside
// the int range, which is held at its ends instead of overflowing.
int Truncate(double v) {
  // NaN fails the comparison too and gives 0. The lowest int is written as a difference because
  // 2147483648 does not fit an int before the minus is applied.
  if (!(v > -2147483648.0)) return v != v ? 0 : -2147483647 - 1;
  if (!(v < 2147483647.0)) return 2147483647;
  return static_cast<int>(v);
}
// The half takes the sign of v because Truncate cuts towards zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(float v) { return Truncate(v >= 0 ? v + 0.5f : v - 0.5f); }

}  // namespace

void BGLSetDpiScale(float scale) { g_dpiScale = scale; }
float BGLGetDpiScale() { return g_dpiScale; }
void BGLSetDensityFactor(float factor) { g_densityFactor = factor; }
float BGLGetDensityFactor() { return g_densityFactor; }

// 1.0471976 is 60 degrees in radians; SetCamera multiplies it by zoom to get the angle of view in
// eye-point mode.
CBGLContext::CBGLContext() : initFlag(1), fovFactor(1.0471976f) {}

CBGLContext::~CBGLContext() = default;

int CBGLContext::InitGL() {
  bGL11 = 0;
  bEyePointMode = 0;
  fov = kNormalFov;
  // A stored size of 0 differs from any real one, so the next SetCamera issues glViewport even if
  // SetViewport has not run.
  viewWidth = viewHeight = 0;
  bFixedFar = 0;
  glClearColor(0.96f, 0.95f, 0.94f, 1.0f);
  // With the scissor test on, the glClear in BeginFrame is limited to the rectangle SetViewport
  // gives to glScissor.
  glEnable(GL_SCISSOR_TEST);
  glShadeModel(GL_FLAT);
  glFrontFace(GL_CW);
  return 1;
}

void CBGLContext::SetViewport(int width, int height) {
  const GLubyte* version = glGetString(GL_VERSION);
  if (version) bGL11 = std::strstr(reinterpret_cast<const char*>(version), "1.0") ? 0 : 1;
  if (width <= 0 || height <= 0) return;  // no view: nothing to divide by
  viewWidth = width;
  viewHeight = height;
  const Frustum fr = FrustumFor(width, height);
  nearPlane = NearFor(fr.right, fov);
  // The scale on the line after next cancels this distance: near / right * scale / eyeDistance
  // comes to g_dpiScale / (width / 2). At zoom 1 and without tilt, one map unit at z 0 therefore
  // covers g_dpiScale pixels in normal mode, whatever the view size.
  eyeDistance = (nearPlane + fr.top) * kWorldPerFrustum;
  farPlane = (bEyePointMode || bFixedFar) ? kFixedFar : ComputedFar(eyeDistance, nearPlane, fr.top);
  scale = (nearPlane + fr.top) / nearPlane * g_dpiScale;

  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustumf(fr.left, fr.right, fr.bottom, fr.top, nearPlane, farPlane);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glScissor(0, 0, width, height);

  viewport[0] = viewport[1] = 0;
  viewport[2] = width;
  viewport[3] = height;
  FrustumMatrix(projection, fr, nearPlane, farPlane);
}

void CBGLContext::SetCamera(const float offset[2], int width, int height, int eyePointMode, int fixedFar,
                            float overlookDeg, float rotationDeg, float zoom) {
  // An empty view has no frustum (its scale would divide by a zero near
  // plane): the last camera stays.
  if (width <= 0 || height <= 0) return;
  if (width != viewWidth || height != viewHeight) {
    viewWidth = width;
    viewHeight = height;
    glViewport(0, 0, width, height);
  }
  const Frustum fr = FrustumFor(width, height);
  float n, f;
  float m[16], t[16], r[16];
  Identity(m);
  if (eyePointMode) {
    // Zoom acts through the angle of view here, not through the matrix, and a smaller zoom
    // magnifies. With the default factor, zoom 1 is 60 degrees and puts near at 1.73 x right; zoom
    // 0.5 is 30 degrees and 3.73 x right, so things look about 2.2 times as large.
    fov = fovFactor * zoom;
    n = NearFor(fr.right, fov);
    // Zero also tells PerspectiveScale that there is no perspective correction to make.
    eyeDistance = 0;
    scale = g_dpiScale;
    f = kFixedFar;
  } else {
    fov = kNormalFov;
    n = static_cast<float>(fr.right * kNormalTangent);
    eyeDistance = (n + fr.top) * kWorldPerFrustum;
    f = fixedFar ? kFixedFar : ComputedFar(eyeDistance, n, fr.top);
    scale = (n + fr.top) / n * g_dpiScale;
    m[0] = m[5] = m[10] = zoom;  // U(zoom)
  }
  // Right to left: Rz x U, then Rx, the offset and, in normal mode, S.
  Rotation(r, rotationDeg, 0, 1);
  PreMultiply(m, r);
  Rotation(r, overlookDeg, 1, 2);
  PreMultiply(m, r);
  Identity(t);
  t[12] = offset[0];
  t[13] = offset[1];
  PreMultiply(m, t);
  if (!eyePointMode) {
    Identity(t);
    // Scale and translation share one matrix, so the eye distance itself is not scaled. This
    // equals the glTranslatef and glScalef pair used below and in BeginFrame.
    t[0] = t[5] = t[10] = scale;
    t[14] = -eyeDistance;
    PreMultiply(m, t);
  }

  // Equal inputs give equal floats, so a camera whose modes and planes are unchanged skips the
  // projection calls.
  if (eyePointMode != bEyePointMode || fixedFar != bFixedFar || n != nearPlane || f != farPlane) {
    bEyePointMode = eyePointMode;
    bFixedFar = fixedFar;
    nearPlane = n;
    farPlane = f;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustumf(fr.left, fr.right, fr.bottom, fr.top, n, f);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (!eyePointMode) {
      glTranslatef(0, 0, -eyeDistance);
      glScalef(scale, scale, scale);
    }
    glTranslatef(offset[0], offset[1], 0);
    FrustumMatrix(projection, fr, n, f);
  }
  // Done on every call, since zoom, rotation and offset can change while the planes compared above
  // stay the same.
  std::memcpy(modelView, m, sizeof(m));
}

int CBGLContext::BeginFrame(void* data) {
  if (!data) return -1;
  glClearColor(0.96f, 0.95f, 0.94f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Acts on the model-view matrix because SetViewport and SetCamera both leave GL_MODELVIEW
  // selected. Code that switches the matrix mode in between has to switch it back.
  glLoadIdentity();
  if (!bEyePointMode) {
    glTranslatef(0, 0, -eyeDistance);
    glScalef(scale, scale, scale);
  }
  return frameCallback ? frameCallback(data) : -1;
}

void CBGLContext::PushScreenMatrix() {
  // Takes the DPI factor out of the scale: in normal mode one unit at z 0 is then one viewport
  // pixel, with the origin in the middle of the view. Each call needs a PopMatrix to bring the map
  // matrix back.
  glPushMatrix();
  glLoadIdentity();
  glTranslatef(0, 0, -eyeDistance);
  // Before any DPI scale is set the screen scale is left as it is.
  const float s = g_dpiScale != 0 ? scale / g_dpiScale : scale;
  glScalef(s, s, s);
}

void CBGLContext::PopMatrix() { glPopMatrix(); }

namespace {

float PerspectiveScale(float eyeDistance, int viewportHeight, double y, float overlookDeg) {
  const double overlook = overlookDeg;
  // In eye-point mode the eye sits on the ground plane: no perspective scale.
  if ((overlook > -1e-5 && overlook < 1e-5) || eyeDistance == 0) return 1.0f;
  // The correction is zero at the middle row and grows linearly away from it. With eye distance
  // 4000, height 1000 and overlook -45, row 700 gives (4000 + 2 * 200 * 1) / 4000 = 1.1 and row
  // 300 gives 0.9.
  const double sum = eyeDistance + 2.0 * (y - viewportHeight / 2) *
                                       std::tan(static_cast<double>(-overlookDeg * kPi / 180.0f));
  return static_cast<float>(sum) / eyeDistance;
}

}  // namespace

float CBGLContext::GetPerspectiveScale(const int point[2], float overlookDeg) const {
  return PerspectiveScale(eyeDistance, viewport[3], point[1], overlookDeg);
}

float CBGLContext::GetPerspectiveScaleF(const float point[2], float overlookDeg) const {
  return PerspectiveScale(eyeDistance, viewport[3], point[1], overlookDeg);
}

float CBGLContext::GetSkyLineY(float overlookDeg) const {
  const int half = viewHeight / 2;
  if (farPlane == 0) return static_cast<float>(half);  // no camera yet
  // With overlook -60 the angle is 30 degrees. In normal mode with a computed far plane and height
  // 1300, the subtracted part is about 536, so the line lies at about 650 - 536 = 114 pixels from
  // the top; steeper values near -90 move it towards the middle.
  const double t = std::tan(static_cast<double>((overlookDeg + 90.0f) * kPi / 180.0f));
  return static_cast<float>(half - 650.0 * t * (static_cast<double>(farPlane) - eyeDistance) * nearPlane / farPlane);
}

int CBGLContext::Project(float x, float y, float z, float* sx, float* sy) const {
  float wx, wy, wz;
  // The outputs are written only after success, so a failed call leaves the caller's values alone.
  // GL windows count y from the bottom edge, hence the flip by viewport[3]: with height 1300,
  // window y 1200 becomes screen y 100.
  if (!BGLProject(modelView, projection, viewport, &wx, &wy, &wz, x, y, z)) return 0;
  *sx = wx;
  *sy = static_cast<float>(viewport[3]) - wy;
  return 1;
}

int CBGLContext::Ground(int sx, int sy, double ground[3]) const {
  float inv[16];
  return GroundInverse(inv) && GroundBy(inv, sx, sy, ground);
}

int CBGLContext::GroundInverse(float inv[16]) const { return BGLGroundInverse(modelView, projection, viewport, inv); }

int CBGLContext::GroundBy(const float inv[16], int sx, int sy, double ground[3]) const {
  float x, y, z;
  // Screen y is flipped back to window y, the reverse of the step in Project.
  if (!BGLUnprojectToGroundBy(inv, viewport, &x, &y, &z, static_cast<float>(sx), static_cast<float>(viewport[3] - sy)))
    return 0;
  ground[0] = x;
  ground[1] = y;
  ground[2] = z;
  return 1;
}

int CBGLContext::WorldToScreenF(int x, int y, int z, float* sx, float* sy) const {
  return Project(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), sx, sy);
}

int CBGLContext::WorldToScreen(int x, int y, int z, int* sx, int* sy) const {
  float fx, fy;
  if (!WorldToScreenF(x, y, z, &fx, &fy)) return 0;
  *sx = Truncate(fx);
  *sy = Truncate(fy);
  return 1;
}

int CBGLContext::WorldToScreenFF(float x, float y, float z, float* sx, float* sy) const {
  return Project(x, y, z, sx, sy);
}

int CBGLContext::ScreenToWorld(int sx, int sy, double* x, double* y) const {
  double g[3];
  if (!Ground(sx, sy, g)) return 0;
  *x = g[0];
  *y = g[1];
  return 1;
}

int CBGLContext::ScreenToWorldDepth(int sx, int sy, double* x, double* y, double* z, float depth) const {
  float fx, fy, fz;
  if (!BGLUnproject(modelView, projection, viewport, &fx, &fy, &fz, static_cast<float>(sx),
                    static_cast<float>(viewport[3] - sy), depth))
    return 0;
  *x = fx;
  *y = fy;
  *z = fz;
  return 1;
}

int CBGLContext::ScreenToWorldPoints(_VPoint3* out, const _VPoint* screenPoints, int count,
                                     const double offset[3]) const {
  // The offset is added in double before the cut towards zero, so -0.5 becomes 0. On failure,
  // points before the failing one have already been written to out.
  return GroundPoints(screenPoints, count, offset, [out](int i, const double* p) {
    out[i].x = Truncate(p[0]);
    out[i].y = Truncate(p[1]);
    out[i].z = Truncate(p[2]);
  });
}

int CBGLContext::ScreenToWorldPointsD(double* out, const _VPoint* screenPoints, int count,
                                      const double offset[3]) const {
  return GroundPoints(screenPoints, count, offset, [out](int i, const double* p) {
    for (int k = 0; k < 3; ++k) out[i * 3 + k] = p[k];
  });
}

int CBGLContext::ScreenToWorldPointsF(float* out, const _VPoint* screenPoints, int count,
                                      const double offset[3]) const {
  return GroundPoints(screenPoints, count, offset, [out](int i, const double* p) {
    // Narrowing comes last, yet a float holds whole numbers without gaps only up to 16777216, so
    // large offsets lose detail here that the double form keeps.
    for (int k = 0; k < 3; ++k) out[i * 3 + k] = static_cast<float>(p[k]);
  });
}

namespace {

template <class P>
void Relative(const P& p, const double origin[3], float rel[3]) {
  // Subtracting in double before narrowing keeps small distances: 100000001 - 100000000 gives 1,
  // while both values narrowed first would be the same float and give 0.
  rel[0] = static_cast<float>(p.x - origin[0]);
  rel[1] = static_cast<float>(p.y - origin[1]);
  rel[2] = static_cast<float>(p.z - origin[2]);
}

}  // namespace

// Here count is both input and output. If of six points the first fails, the next three project
// and the fifth fails, out gets three points, count becomes 3 and the sixth is never tried. When
// nothing projects, count keeps its value and the result is 0.
int CBGLContext::ProjectPolyline(_VPoint* out, const _VPoint3* points, unsigned* count,
                                 const double origin[3]) const {
  if (*count == 0) return 0;
  unsigned written = 0;
  for (unsigned i = 0; i < *count; ++i) {
    float rel[3], sx, sy;
    Relative(points[i], origin, rel);
    if (!Project(rel[0], rel[1], rel[2], &sx, &sy)) {
      if (written == 0) continue;  // not visible yet: skip
      break;                       // the first visible run has ended
    }
    out[written].x = RoundHalfAway(sx);
    out[written].y = RoundHalfAway(sy);
    ++written;
  }
  if (written == 0) return 0;
  *count = written;
  return 1;
}

namespace {

// Goes through the public WorldToScreenFF because a free function cannot reach the private
// Project. Unlike ProjectPolyline it fails as a whole at the first bad point and cuts instead of
// rounding: 10.6 becomes 10 here and 11 there.
template <class Ctx, class P>
int ProjectAll(const Ctx& ctx, _VPoint* out, const P* points, int count, const double origin[3]) {
  for (int i = 0; i < count; ++i) {
    float rel[3], sx, sy;
    Relative(points[i], origin, rel);
    if (!ctx.WorldToScreenFF(rel[0], rel[1], rel[2], &sx, &sy)) return 0;
    out[i].x = Truncate(sx);
    out[i].y = Truncate(sy);
  }
  return 1;
}

}  // namespace

int CBGLContext::ProjectPointsF(_VPoint* out, const _VPoint3* points, int count, const double origin[3]) const {
  return ProjectAll(*this, out, points, count, origin);
}

int CBGLContext::ProjectPoints(_VPoint* out, const _VPointF3* points, int count, const double origin[3]) const {
  return ProjectAll(*this, out, points, count, origin);
}

// Writes two floats per point without rounding, so out needs room for 2 * count values.
int CBGLContext::WorldToScreenPoints(float* out, const _VPoint3* points, int count, const double origin[3]) const {
  for (int i = 0; i < count; ++i) {
    float rel[3];
    Relative(points[i], origin, rel);
    if (!Project(rel[0], rel[1], rel[2], &out[i * 2], &out[i * 2 + 1])) return 0;
  }
  return 1;
}

}  // namespace _zenmo_vi
