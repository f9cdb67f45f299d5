// Matrix builders and products (row-vector convention).
#include "Files/Graphics/Graphics_Matrix.h"

#include <cmath>
#include <cstring>

namespace {
// Scales the vector in place by the reciprocal of its length, so callers must pass one whose
// length is not zero.
void Normalise(float* v) {
  float r = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  v[0] *= r;
  v[1] *= r;
  v[2] *= r;
}
// out must not overlap a or b, because its first components are written while the inputs are still
// being read.
void Cross(float* out, const float* a, const float* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Zero(Matrix44* out) { std::memset(out->m, 0, sizeof out->m); }
}  // namespace

Matrix44 Matrix44::Identity() {
  Matrix44 r;
  Zero(&r);
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
  return r;
}

// Builds the view axes from two cross products: s (right) from up and forward, then u from forward
// and s, so u is square to both even when the given up is tilted. Eye and target must differ, and
// up must not be parallel to the view direction. With eye (0,0,-10), target at the origin and up
// (0,1,0), f is (0,0,1), s is (1,0,0) and u is (0,1,0).
void Matrix_BuildLookAt(Matrix44* out, float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                        float uz) {
  float eye[3] = {ex, ey, ez};
  float f[3] = {tx - ex, ty - ey, tz - ez};
  Normalise(f);
  float up[3] = {ux, uy, uz};
  Normalise(up);
  float s[3], u[3];
  Cross(s, up, f);
  Normalise(s);
  Cross(u, f, s);
  Normalise(u);
  float* m = out->m;
  m[0] = s[0]; m[1] = u[0]; m[2] = f[0]; m[3] = 0;
  m[4] = s[1]; m[5] = u[1]; m[6] = f[1]; m[7] = 0;
  m[8] = s[2]; m[9] = u[2]; m[10] = f[2]; m[11] = 0;
  // The last row moves the eye to the origin, measured along the new axes. In the same example
  // m[14] is 10, so the target lands 10 units in front of the viewer.
  m[12] = -Dot(s, eye); m[13] = -Dot(u, eye); m[14] = -Dot(f, eye); m[15] = 1;
}

void Matrix_BuildOrtho(Matrix44* out, float w, float h, float n, float f) {
  // Each of these inputs would make a divisor below zero, so the caller gets the identity instead.
  if (w == 0 || h == 0 || n == f) {
    *out = Matrix44::Identity();
    return;
  }
  Zero(out);
  out->m[0] = 2.0f / w;
  out->m[5] = 2.0f / h;
  // Together with m[14] this maps z to (z - n) / (f - n). With n = 10 and f = 110, a z of 60 gives
  // 0.6 - 0.1 = 0.5.
  out->m[10] = 1.0f / (f - n);
  out->m[14] = n / (n - f);
  out->m[15] = 1.0f;
}

void Matrix_BuildPerspective(Matrix44* out, float w, float h, float n, float f) {
  if (w == 0 || h == 0 || n == f) {
    *out = Matrix44::Identity();
    return;
  }
  Zero(out);
  // w and h are the view's size at the near plane, so a point there with x = w / 2 ends at 1 after
  // the divide by w.
  out->m[0] = 2.0f * n / w;
  out->m[5] = 2.0f * n / h;
  out->m[10] = f / (f - n);
  // Copies view z into the output w for the perspective divide; m[15] has to stay 0 for that. With
  // n = 1 and f = 3, m[10] is 1.5 and m[14] is -1.5, so z = 3 gives 3 / 3 = 1 and z = 1 gives 0.
  out->m[11] = 1.0f;
  out->m[14] = -n * f / (f - n);
}

void Matrix_BuildPerspectiveFov(Matrix44* out, float fov, float aspect, float n, float f) {
  if (fov == 0 || aspect == 0 || n == f) {
    *out = Matrix44::Identity();
    return;
  }
  Zero(out);
  // fov is the full vertical angle in radians. A right angle gives t = 1 and m[5] = 1, and an
  // aspect of 2 then halves m[0] to 0.5.
  float t = std::tan(fov / 2.0f);
  out->m[5] = 1.0f / t;
  out->m[0] = (1.0f / t) / aspect;
  out->m[10] = f / (f - n);
  out->m[11] = 1.0f;
  out->m[14] = -n * f / (f - n);
}

void Matrix_BuildRotationZ(Matrix44* out, float degrees) {
  float r = degrees * 0.017453292f;
  Zero(out);
  // With row vectors, 90 degrees takes (1,0) to (0,-1).
  out->m[0] = std::cos(r);
  out->m[1] = -std::sin(r);
  out->m[4] = std::sin(r);
  out->m[5] = std::cos(r);
  out->m[10] = 1.0f;
  out->m[15] = 1.0f;
}

void Matrix_Multiply(Matrix44* out, const Matrix44* a, const Matrix44* b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out->m[r * 4 + c] = a->m[r * 4] * b->m[c] + a->m[r * 4 + 1] * b->m[4 + c] + a->m[r * 4 + 2] * b->m[8 + c] +
                          a->m[r * 4 + 3] * b->m[12 + c];
}

Matrix44* Matrix_Product(Matrix44* out, const Matrix44* a, const Matrix44* b) {
  for (int r = 0; r < 4; ++r) {
    // Row r of a is saved before it is overwritten, and later rows of a are still intact, which is
    // what lets out be a. b is read in full for every row, so it cannot share the storage.
    float row[4] = {a->m[r * 4], a->m[r * 4 + 1], a->m[r * 4 + 2], a->m[r * 4 + 3]};
    for (int c = 0; c < 4; ++c)
      out->m[r * 4 + c] = row[0] * b->m[c] + row[1] * b->m[4 + c] + row[2] * b->m[8 + c] + row[3] * b->m[12 + c];
  }
  return out;
}

bool Matrix_Invert(Matrix44* mat) {
  // m views the caller's matrix, so all sixteen cofactors are collected in inv, already
  // transposed, before anything is written back.
  const float* m = mat->m;
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Determinant by the first row.
  float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact 0 is refused; a tiny determinant goes on and gives very large entries.
  if (det == 0.0f) return false;
  float r = 1.0f / det;
  // For a diagonal of 2, 2, 2, 1, inv[0] is 4 and the determinant 8, so the first entry becomes
  // 0.5.
  for (int i = 0; i < 16; ++i) mat->m[i] = inv[i] * r;
  return true;
}
