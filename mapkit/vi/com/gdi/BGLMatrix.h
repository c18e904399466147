// 4x4 single-precision matrices in OpenGL's column-major layout (element
// (row r, column c) at c * 4 + r) and the projection of object points to
// window coordinates and back, which OpenGL ES has no GLU for.
// Window y grows from the bottom of the viewport; window depth runs from 0 at
// the near plane to 1 at the far plane.
#pragma once

namespace _zenmo_vi {

// out = a x b; nothing when a pointer is null. out must not alias a or b.
float* BGLMatrixMultiply(float out[16], const float a[16], const float b[16]);
// out = m x v; nothing when a pointer is null.
float* BGLMatrixTransformVector(float out[4], const float m[16], const float v[4]);
// 1 with the inverse in out; 0 (out unchanged) for a null pointer or a
// singular matrix.
int BGLMatrixInvert(const float m[16], float out[16]);

// Object point to window coordinates. The projection must be a perspective
// frustum: the divisor is the negated eye z. 0 without output when the eye z
// is 0; 0 with the outputs written when the depth is outside [0, 1].
int BGLProject(const float model[16], const float proj[16], const int viewport[4], float* winX, float* winY,
               float* winZ, float x, float y, float z);
// The object point on the plane z = 0 under a window point.
int BGLUnprojectToGround(const float model[16], const float proj[16], const int viewport[4], float* x, float* y,
                         float* z, float winX, float winY);
// BGLUnprojectToGround in two steps for many window points of one camera:
// the inverse once (0 where every point would fail), then each point.
int BGLGroundInverse(const float model[16], const float proj[16], const int viewport[4], float inv[16]);
int BGLUnprojectToGroundBy(const float inv[16], const int viewport[4], float* x, float* y, float* z, float winX,
                           float winY);
// The object point under a window point at a window depth.
int BGLUnproject(const float model[16], const float proj[16], const int viewport[4], float* x, float* y, float* z,
                 float winX, float winY, float winZ);

}  // namespace _zenmo_vi
