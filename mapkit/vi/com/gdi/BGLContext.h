// The OpenGL ES 1.x drawing context and camera of one map control: viewport,
// frustum, eye distance and scale, the matrices the projections use, and the
// conversions between world points (map units around the map centre, z up)
// and screen points (viewport pixels, y from the top edge).
#pragma once

#include "mapkit/vi/com/gdi/BGLPoint.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {

typedef int (*BGLFrameCallback)(void* data);

// Process-wide values shared by every map control.
void BGLSetDpiScale(float scale);
float BGLGetDpiScale();
void BGLSetDensityFactor(float factor);
float BGLGetDensityFactor();

class CBGLContext {
 public:
  CBGLContext();
  ~CBGLContext();
  CBGLContext(const CBGLContext&) = delete;
  CBGLContext& operator=(const CBGLContext&) = delete;

  // GL state, view size and per-frame camera; all on the GL thread.
  int InitGL();
  void SetViewport(int width, int height);
  int IsGL11() const { return bGL11; }
  void ClearInitFlag() { initFlag = 0; }
  void SetInitFlag() { initFlag = 1; }
  void SetCamera(const float offset[2], int width, int height, int eyePointMode, int fixedFar, float overlookDeg,
                 float rotationDeg, float zoom);
  int BeginFrame(void* data);
  void SetFrameCallback(BGLFrameCallback callback) { frameCallback = callback; }
  void PushScreenMatrix();
  void PopMatrix();

  float GetScale() const { return scale; }
  void SetFovFactor(float factor) { fovFactor = factor; }
  float GetPerspectiveScale(const int point[2], float overlookDeg) const;
  float GetPerspectiveScaleF(const float point[2], float overlookDeg) const;
  float GetSkyLineY(float overlookDeg) const;
  void SetAuxFlag() { auxFlag = 1; }
  void ClearAuxFlag() { auxFlag = 0; }
  int GetAuxFlag() const { return auxFlag; }

  // Projections: 1 on success, 0 on failure.
  int WorldToScreenF(int x, int y, int z, float* sx, float* sy) const;
  int WorldToScreen(int x, int y, int z, int* sx, int* sy) const;
  int WorldToScreenFF(float x, float y, float z, float* sx, float* sy) const;
  int ScreenToWorld(int sx, int sy, double* x, double* y) const;
  int ScreenToWorldDepth(int sx, int sy, double* x, double* y, double* z, float depth) const;
  int ScreenToWorldPoints(_VPoint3* out, const _VPoint* screenPoints, int count, const double offset[3]) const;
  int ScreenToWorldPointsD(double* out, const _VPoint* screenPoints, int count, const double offset[3]) const;
  int ScreenToWorldPointsF(float* out, const _VPoint* screenPoints, int count, const double offset[3]) const;
  int ProjectPolyline(_VPoint* out, const _VPoint3* points, unsigned* count, const double origin[3]) const;
  int ProjectPointsF(_VPoint* out, const _VPoint3* points, int count, const double origin[3]) const;
  int ProjectPoints(_VPoint* out, const _VPointF3* points, int count, const double origin[3]) const;
  int WorldToScreenPoints(float* out, const _VPoint3* points, int count, const double origin[3]) const;

  int viewport[4] = {0, 0, 0, 0};
  float modelView[16] = {};
  float projection[16] = {};
  CVThread thread;  // constructed and destroyed with the context, never started
  BGLFrameCallback frameCallback = nullptr;
  int initFlag = 0;
  int bFixedFar = 0;
  int bEyePointMode = 0;
  float fov = 0;
  float nearPlane = 0;
  float farPlane = 0;
  float eyeDistance = 0;
  float scale = 0;
  int viewWidth = 0;
  int viewHeight = 0;
  int bGL11 = 0;
  int auxFlag = 0;
  float fovFactor = 0;

 private:
  // Window point of an object point, y turned to screen y.
  int Project(float x, float y, float z, float* sx, float* sy) const;
  int Ground(int sx, int sy, double ground[3]) const;
  int GroundInverse(float inv[16]) const;
  int GroundBy(const float inv[16], int sx, int sy, double ground[3]) const;
  // Ground point plus offset of every screen point, handed to write(i, xyz);
  // 0 at the first point that has none.
  // The inverse of the camera is made once for all the points.
  template <class Write>
  int GroundPoints(const _VPoint* screenPoints, int count, const double offset[3], Write write) const {
    if (count <= 0) return 1;
    float inv[16];
    if (!GroundInverse(inv)) return 0;
    for (int i = 0; i < count; ++i) {
      double g[3];
      if (!GroundBy(inv, screenPoints[i].x, screenPoints[i].y, g)) return 0;
      for (int k = 0; k < 3; ++k) g[k] += offset[k];
      write(i, g);
    }
    return 1;
  }
};

}  // namespace _zenmo_vi
