/*
 * Multiplies and inverts 4x4 float matrices and uses them to carry points between object and
 * window space. BGLProject takes a point forward through model, projection, perspective division
 * and viewport. The way back inverts proj x model, normalises the window point to -1 to 1,
 * transforms it and divides by the fourth component. The ground lookup solves for the depth at
 * which object z is 0 instead of taking one from the caller, and its inverse, once accepted by
 * BGLGroundInverse, serves many points. No state is kept between calls.
 */
#include "mapkit/vi/com/gdi/BGLMatrix.h"

#include <cmath>
#include <utility>

namespace _zenmo_vi {

// Column c of out is a's columns weighted by column c of b, so applying out to a vector applies b
// first and then a.
float* BGLMatrixMultiply(float out[16], const float a[16], const float b[16]) {
  if (!out || !a || !b) return out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      out[c * 4 + r] = a[r] * b[c * 4] + a[4 + r] * b[c * 4 + 1] + a[8 + r] * b[c * 4 + 2] + a[12 + r] * b[c * 4 + 3];
  return out;
}

float* BGLMatrixTransformVector(float out[4], const float m[16], const float v[4]) {
  if (!out || !m || !v) return out;
  // The sums are collected in r first, so out may be the same array as v.
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
  for (int i = 0; i < 4; ++i) out[i] = r[i];
  return out;
}

namespace {

// row -= factor x pivot right of the pivot column; in the identity half only
// where the pivot row has an entry, unless every column is asked for.
void Eliminate(float* row, const float* pivot, int col, bool everyColumn) {
  // The entry in the pivot column is not written, although it is now notionally 0, so later steps
  // must not read it.
  const float f = row[col] / pivot[col];
  for (int j = col + 1; j < 4; ++j) row[j] -= f * pivot[j];
  for (int j = 4; j < 8; ++j)
    if (everyColumn || pivot[j] != 0) row[j] -= f * pivot[j];
}

}  // namespace

// Each working row holds a row of m on the left and one of the identity on the right. Entries
// below the diagonal are eliminated, then back substitution turns the right half into the inverse.
// m is copied before out is written, so both may be the same array.
int BGLMatrixInvert(const float m[16], float out[16]) {
  if (!m || !out) return 0;
  float w[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      w[i][j] = m[j * 4 + i];
      w[i][4 + j] = i == j ? 1.0f : 0.0f;
    }
  float* r0 = w[0];
  float* r1 = w[1];
  float* r2 = w[2];
  float* r3 = w[3];

  // One pass from the bottom up brings the largest entry of the column to r0: 1, -4, 2, 3 become
  // -4, 1, 3, 2. This avoids a zero pivot where possible and keeps the elimination factors at 1 or
  // below in size. Only the row pointers move.
  if (std::fabs(r3[0]) > std::fabs(r2[0])) std::swap(r3, r2);
  if (std::fabs(r2[0]) > std::fabs(r1[0])) std::swap(r2, r1);
  if (std::fabs(r1[0]) > std::fabs(r0[0])) std::swap(r1, r0);
  if (r0[0] == 0) return 0;
  Eliminate(r1, r0, 0, false);
  Eliminate(r2, r0, 0, false);
  Eliminate(r3, r0, 0, false);

  if (std::fabs(r3[1]) > std::fabs(r2[1])) std::swap(r3, r2);
  if (std::fabs(r2[1]) > std::fabs(r1[1])) std::swap(r2, r1);
  if (r1[1] == 0) return 0;
  Eliminate(r2, r1, 1, false);
  Eliminate(r3, r1, 1, false);

  if (std::fabs(r3[2]) > std::fabs(r2[2])) std::swap(r3, r2);
  if (r2[2] == 0) return 0;
  Eliminate(r3, r2, 2, true);

  if (r3[3] == 0) return 0;

  // Back substitution runs from the last row up and touches only the right half. Each row loses
  // the shares of the finished rows below it before it is divided by its own pivot.
  const float s = 1.0f / r3[3];
  for (int j = 4; j < 8; ++j) r3[j] *= s;
  {
    const float m2 = r2[3];
    for (int j = 4; j < 8; ++j) r2[j] = (r2[j] - r3[j] * m2) / r2[2];
    const float m1 = r1[3];
    for (int j = 4; j < 8; ++j) r1[j] -= r3[j] * m1;
    const float m0 = r0[3];
    for (int j = 4; j < 8; ++j) r0[j] -= r3[j] * m0;
  }
  {
    const float m1 = r1[2];
    for (int j = 4; j < 8; ++j) r1[j] = (r1[j] - r2[j] * m1) / r1[1];
    const float m0 = r0[2];
    for (int j = 4; j < 8; ++j) r0[j] -= r2[j] * m0;
  }
  {
    const float m0 = r0[1];
    for (int j = 4; j < 8; ++j) r0[j] = (r0[j] - r1[j] * m0) / r0[0];
  }
  const float* rows[4] = {r0, r1, r2, r3};
  // The pointers stand in pivot order, so rows[i] is row i of the inverse wherever it lies in w.
  // It is stored column by column.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[j * 4 + i] = rows[i][4 + j];
  return 1;
}

int BGLProject(const float model[16], const float proj[16], const int viewport[4], float* winX, float* winY,
               float* winZ, float x, float y, float z) {
  if (!model || !proj || !viewport || !winX || !winY || !winZ) return 0;
  const float ez = model[14] + (model[2] * x + model[6] * y + model[10] * z);
  if (ez == 0) return 0;
  const float ex = model[12] + (model[0] * x + model[4] * y + model[8] * z);
  const float ey = model[13] + (model[1] * x + model[5] * y + model[9] * z);
  const float ew = model[15] + (model[3] * x + model[7] * y + model[11] * z);
  const float t = 1.0f / -ez;
  // X, Y and Z run from -1 to 1 inside the frustum. With a viewport at x 0 of width 800, X = 0.5
  // gives window x 800 * 0.75 = 600.
  const float X = t * (proj[0] * ex + proj[4] * ey + proj[8] * ez + proj[12] * ew);
  const float Y = t * (proj[1] * ex + proj[5] * ey + proj[9] * ez + proj[13] * ew);
  const float Z = t * (proj[2] * ex + proj[6] * ey + proj[10] * ez + proj[14] * ew);
  *winX = static_cast<float>(viewport[0]) + static_cast<float>(viewport[2]) * (X * 0.5f + 0.5f);
  *winY = (Y * 0.5f + 0.5f) * static_cast<float>(viewport[3]) + static_cast<float>(viewport[1]);
  *winZ = (Z + 1.0f) * 0.5f;
  return (*winZ >= 0.0f && *winZ <= 1.0f) ? 1 : 0;
}

namespace {

// Inverse of proj x model; 0 for an empty viewport, which would divide by
// zero.
int UnprojectInverse(const float model[16], const float proj[16], const int viewport[4], float inv[16]) {
  if (viewport[2] == 0 || viewport[3] == 0) return 0;
  float a[16];
  // The model acts on a point before the projection, so it has to be the right-hand factor.
  BGLMatrixMultiply(a, proj, model);
  return BGLMatrixInvert(a, inv) ? 1 : 0;
}

// Undoes the viewport step of BGLProject: with x 0 and width 800, window x 600 gives 600 / 800 * 2
// - 1 = 0.5. The viewport size must not be 0, which UnprojectInverse checks beforehand.
void NormalisedWindowPoint(const int viewport[4], float winX, float winY, float* nx, float* ny) {
  *nx = (winX - static_cast<float>(viewport[0])) / static_cast<float>(viewport[2]) * 2.0f - 1.0f;
  *ny = (winY - static_cast<float>(viewport[1])) / static_cast<float>(viewport[3]) * 2.0f - 1.0f;
}

// Inverse of proj x model and the normalised window point.
int PrepareUnproject(const float model[16], const float proj[16], const int viewport[4], float inv[16], float winX,
                     float winY, float* nx, float* ny) {
  if (!UnprojectInverse(model, proj, viewport, inv)) return 0;
  NormalisedWindowPoint(viewport, winX, winY, nx, ny);
  return 1;
}

int FinishUnproject(const float inv[16], float nx, float ny, float nz, float* x, float* y, float* z) {
  const float in[4] = {nx, ny, nz, 1.0f};
  float o[4];
  BGLMatrixTransformVector(o, inv, in);
  // A zero fourth component has no finite point, so the outputs stay as they were.
  if (o[3] == 0) return 0;
  *x = o[0] / o[3];
  *y = o[1] / o[3];
  *z = o[2] / o[3];
  return 1;
}

}  // namespace

// inv[10] is the weight of normalised depth in object z, and BGLUnprojectToGroundBy divides by it.
// inv may already be written when 0 is returned, so only the return value tells whether it can be
// used.
int BGLGroundInverse(const float model[16], const float proj[16], const int viewport[4], float inv[16]) {
  if (!model || !proj || !viewport || !inv || !UnprojectInverse(model, proj, viewport, inv)) return 0;
  // A view along the ground never meets it.
  return std::fabs(static_cast<double>(inv[10])) < 1e-9 ? 0 : 1;
}

int BGLUnprojectToGroundBy(const float inv[16], const int viewport[4], float* x, float* y, float* z, float winX,
                           float winY) {
  if (!inv || !viewport || !x || !y || !z) return 0;
  float nx, ny;
  NormalisedWindowPoint(viewport, winX, winY, &nx, &ny);
  // Object z before the division is inv[2] * nx + inv[6] * ny + inv[10] * nz + inv[14]. Setting
  // that to 0 and solving for nz gives the depth of the ground, and the later division keeps the
  // 0.
  const float nz = -(inv[14] + (inv[2] * nx + inv[6] * ny)) / inv[10];
  return FinishUnproject(inv, nx, ny, nz, x, y, z);
}

int BGLUnprojectToGround(const float model[16], const float proj[16], const int viewport[4], float* x, float* y,
                         float* z, float winX, float winY) {
  if (!model || !proj || !viewport || !x || !y || !z) return 0;
  float inv[16];
  return BGLGroundInverse(model, proj, viewport, inv) && BGLUnprojectToGroundBy(inv, viewport, x, y, z, winX, winY);
}

int BGLUnproject(const float model[16], const float proj[16], const int viewport[4], float* x, float* y, float* z,
                 float winX, float winY, float winZ) {
  if (!model || !proj || !viewport || !x || !y || !z) return 0;
  float inv[16], nx, ny;
  if (!PrepareUnproject(model, proj, viewport, inv, winX, winY, &nx, &ny)) return 0;
  // Window depth 0 to 1 becomes -1 to 1, so 0.75 turns into 0.5.
  return FinishUnproject(inv, nx, ny, 2.0f * winZ - 1.0f, x, y, z);
}

}  // namespace _zenmo_vi
