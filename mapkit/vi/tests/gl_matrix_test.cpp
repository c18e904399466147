/*
 * Checks the 4x4 float matrix routines: product, vector transform, inverse, and the conversion
 * between world and window coordinates. Matrices are column-major, so element (r, c) is at c * 4 +
 * r. The helpers build known matrices, and the tests compare results with a reference sum, with
 * hand-worked values, or by a round trip through the opposite routine. Failing calls are checked
 * for their return value, and in several cases for leaving the outputs as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mapkit/vi/com/gdi/BGLMatrix.h"

using namespace _zenmo_vi;

namespace {

void Identity(float m[16]) {
  // The diagonal of a 4x4 matrix lies at 0, 5, 10 and 15.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A frustum like the camera's: l, r, b, t at the near plane.
void Frustum(float m[16], float l, float r, float b, float t, float n, float f) {
  for (int i = 0; i < 16; ++i) m[i] = 0;
  m[0] = 2 * n / (r - l);
  m[5] = 2 * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = -(f + n) / (f - n);
  // Makes w equal to minus the eye's z, so points in front of the eye, at negative z, get a
  // positive w.
  m[11] = -1;
  // Together with m[10] this maps the near plane to -1 and the far plane to 1. For n = 2, f = 100
  // and z = -2: (204 - 400) / 98 = -2, divided by w = 2 gives -1.
  m[14] = -2 * f * n / (f - n);
}

// Eye looking down at the ground from height h, tilted about x by deg.
void GroundCamera(float m[16], float h, float deg) {
  const float a = deg * 3.1415927f / 180.0f;
  Identity(m);
  m[5] = std::cos(a);
  m[6] = std::sin(a);
  m[9] = -std::sin(a);
  m[10] = std::cos(a);
  // Moves the ground's origin to h in front of the eye, whatever the tilt.
  m[14] = -h;
}

void Random(std::mt19937& rng, float m[16]) {
  std::uniform_real_distribution<float> d(-3, 3);
  for (int i = 0; i < 16; ++i) m[i] = d(rng);
  for (int i = 0; i < 4; ++i) m[i * 5] += 8;  // keep it well conditioned
}

TEST(BGLMatrix, MultiplyIsColumnMajorProduct) {
  // The fixed seed repeats the same numbers on each run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    float a[16], b[16], out[16];
    Random(rng, a);
    Random(rng, b);
    EXPECT_EQ(BGLMatrixMultiply(out, a, b), out);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        double ref = 0;
        // Summed in double so that the reference's own rounding stays far below the tolerance.
        for (int k = 0; k < 4; ++k) ref += static_cast<double>(a[k * 4 + r]) * b[c * 4 + k];
        EXPECT_NEAR(out[c * 4 + r], ref, 1e-4) << r << "," << c;
      }
  }
  // Translation then scale: the translation column is not scaled.
  float t[16], s[16], ts[16];
  Identity(t);
  t[12] = 5;
  Identity(s);
  s[0] = s[5] = s[10] = 2;
  BGLMatrixMultiply(ts, t, s);
  EXPECT_EQ(ts[0], 2.0f);
  // The product in the other order, s times t, would scale the translation to 10.
  EXPECT_EQ(ts[12], 5.0f);

  float untouched[16] = {42};
  BGLMatrixMultiply(untouched, nullptr, s);
  BGLMatrixMultiply(untouched, t, nullptr);
  EXPECT_EQ(untouched[0], 42.0f);
  EXPECT_EQ(BGLMatrixMultiply(nullptr, t, s), nullptr);
}

TEST(BGLMatrix, TransformVector) {
  float m[16];
  Identity(m);
  m[0] = 2;
  m[12] = 10;
  m[13] = -1;
  m[3] = 1;  // w picks up x
  const float v[4] = {3, 4, 5, 1};
  float out[4] = {9, 9, 9, 9};
  BGLMatrixTransformVector(out, m, v);
  // 2 * 3 + 10 = 16, and w is 3 + 1 = 4. The result is not divided by w.
  EXPECT_EQ(out[0], 16.0f);
  EXPECT_EQ(out[1], 3.0f);
  EXPECT_EQ(out[2], 5.0f);
  EXPECT_EQ(out[3], 4.0f);
  float keep[4] = {9, 9, 9, 9};
  BGLMatrixTransformVector(keep, nullptr, v);
  EXPECT_EQ(keep[0], 9.0f);
}

TEST(BGLMatrix, InvertGivesTheInverse) {
  float id[16], out[16];
  Identity(id);
  ASSERT_EQ(BGLMatrixInvert(id, out), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], id[i]);

  // First column (0, 0, 0, 5): only a row swap brings a usable pivot.
  float swap[16] = {0, 0, 0, 5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  ASSERT_EQ(BGLMatrixInvert(swap, out), 1);
  float prod[16];
  // The product with the original must be the identity, which checks the inverse without a second
  // implementation.
  BGLMatrixMultiply(prod, swap, out);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], id[i], 1e-6) << i;

  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    float m[16];
    Random(rng, m);
    // The first four floats are the first column, so this moves its large element to a random row
    // and leaves the other columns alone.
    std::shuffle(m, m + 4, rng);  // pivots in every position
    ASSERT_EQ(BGLMatrixInvert(m, out), 1);
    BGLMatrixMultiply(prod, m, out);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], id[i], 1e-5) << "round " << round << " element " << i;
  }
}

TEST(BGLMatrix, InvertFailsOnSingularMatricesAndLeavesOutput) {
  // Most of these show a zero column at once, but the proportional columns become zero only after
  // an elimination step, and the zero last column leaves the final pivot at 0.
  float cases[][16] = {
      {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // zero first column
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},  // zero third column
      {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0},  // two proportional columns
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // zero last column
  };
  for (auto& m : cases) {
    float out[16];
    // A failed inversion must not leave a half-finished result, so each element has to keep its 7.
    for (float& v : out) v = 7;
    EXPECT_EQ(BGLMatrixInvert(m, out), 0);
    for (float v : out) EXPECT_EQ(v, 7.0f);
  }
  float out[16];
  EXPECT_EQ(BGLMatrixInvert(nullptr, out), 0);
  EXPECT_EQ(BGLMatrixInvert(cases[0], nullptr), 0);
}

TEST(BGLMatrix, ProjectDepthRangeAndEyePlane) {
  float proj[16], model[16];
  Frustum(proj, -1, 1, -1, 1, 2, 100);
  Identity(model);
  const int vp[4] = {10, 20, 200, 100};
  float wx = -1, wy = -1, wz = -1;
  // On the axis half-way: window centre.
  ASSERT_EQ(BGLProject(model, proj, vp, &wx, &wy, &wz, 0, 0, -50), 1);
  // The viewport is x, y, width, height: 10 + 200 / 2 = 110 and 20 + 100 / 2 = 70.
  EXPECT_FLOAT_EQ(wx, 110);
  EXPECT_FLOAT_EQ(wy, 70);
  EXPECT_GT(wz, 0);
  EXPECT_LT(wz, 1);
  // Right edge of the near plane.
  ASSERT_EQ(BGLProject(model, proj, vp, &wx, &wy, &wz, 1, 0, -2), 1);
  EXPECT_FLOAT_EQ(wx, 210);
  EXPECT_NEAR(wz, 0, 1e-6);
  // Eye z exactly 0: nothing written.
  wx = wy = wz = 123;
  // With z 0 the clip w is 0 too and there is nothing to divide by. This differs from a point past
  // the far plane, which also returns 0 but has its outputs written.
  EXPECT_EQ(BGLProject(model, proj, vp, &wx, &wy, &wz, 5, 5, 0), 0);
  EXPECT_EQ(wx, 123);
  EXPECT_EQ(wy, 123);
  EXPECT_EQ(wz, 123);
  // Behind the far plane: 0 with the outputs written.
  EXPECT_EQ(BGLProject(model, proj, vp, &wx, &wy, &wz, 0, 0, -200), 0);
  EXPECT_GT(wz, 1);
  EXPECT_FLOAT_EQ(wx, 110);
  EXPECT_EQ(BGLProject(model, proj, nullptr, &wx, &wy, &wz, 0, 0, -50), 0);
}

TEST(BGLMatrix, UnprojectToGroundAndProjectRoundTrip) {
  float proj[16], model[16];
  Frustum(proj, -0.5f, 0.5f, -0.9f, 0.9f, 2.8f, 4000);
  const int vp[4] = {0, 0, 640, 1136};
  for (float tilt : {0.0f, -20.0f, -45.0f}) {
    GroundCamera(model, 1500, tilt);
    for (float winX : {0.0f, 100.0f, 320.0f, 639.0f})
      for (float winY : {10.0f, 400.0f, 568.0f}) {
        float x, y, z;
        ASSERT_EQ(BGLUnprojectToGround(model, proj, vp, &x, &y, &z, winX, winY), 1) << tilt;
        EXPECT_NEAR(z, 0, 1e-2);
        float wx, wy, wz;
        // Passes 0 instead of the z that came back, so the trip closes only if (x, y) really is
        // where the window ray meets the ground.
        ASSERT_EQ(BGLProject(model, proj, vp, &wx, &wy, &wz, x, y, 0), 1);
        EXPECT_NEAR(wx, winX, 0.05) << tilt;
        EXPECT_NEAR(wy, winY, 0.05) << tilt;
        EXPECT_GE(wz, 0);
        EXPECT_LE(wz, 1);
      }
  }
}

TEST(BGLMatrix, UnprojectAtDepthAndDegenerateInputs) {
  float proj[16], model[16];
  Frustum(proj, -1, 1, -1, 1, 1, 50);
  GroundCamera(model, 10, -30);
  const int vp[4] = {0, 0, 300, 200};
  float wx, wy, wz;
  ASSERT_EQ(BGLProject(model, proj, vp, &wx, &wy, &wz, 3, 4, 1), 1);
  float x, y, z;
  // Uses the depth that BGLProject returned, so the point comes back even though it lies above the
  // ground.
  ASSERT_EQ(BGLUnproject(model, proj, vp, &x, &y, &z, wx, wy, wz), 1);
  EXPECT_NEAR(x, 3, 1e-3);
  EXPECT_NEAR(y, 4, 1e-3);
  EXPECT_NEAR(z, 1, 1e-3);

  // A singular model matrix or an empty viewport cannot be unprojected.
  float flat[16];
  Identity(flat);
  // Drops z from the result, so different points land on one and the matrix has no inverse.
  flat[10] = 0;
  EXPECT_EQ(BGLUnprojectToGround(flat, proj, vp, &x, &y, &z, 1, 1), 0);
  EXPECT_EQ(BGLUnproject(flat, proj, vp, &x, &y, &z, 1, 1, 0.5f), 0);
  // Width 0 leaves nothing to divide by when window x is turned back into the clip range.
  const int empty[4] = {0, 0, 0, 200};
  EXPECT_EQ(BGLUnprojectToGround(model, proj, empty, &x, &y, &z, 1, 1), 0);
  EXPECT_EQ(BGLUnproject(model, proj, empty, &x, &y, &z, 1, 1, 0.5f), 0);
  EXPECT_EQ(BGLUnprojectToGround(model, proj, vp, nullptr, &y, &z, 1, 1), 0);
}

}  // namespace
