// 4x4 single-precision matrices: row vectors, row-major storage, left-handed view space,
// depth 0..1. Every transform of the engine is built with these helpers.
#pragma once

struct Matrix44 {
  float m[16];
  static Matrix44 Identity();
};

void Matrix_BuildLookAt(Matrix44* out, float ex, float ey, float ez, float tx, float ty, float tz, float ux, float uy,
                        float uz);
void Matrix_BuildOrtho(Matrix44* out, float w, float h, float n, float f);
void Matrix_BuildPerspective(Matrix44* out, float w, float h, float n, float f);
void Matrix_BuildPerspectiveFov(Matrix44* out, float fov, float aspect, float n, float f);
void Matrix_BuildRotationZ(Matrix44* out, float degrees);
// out = a x b; out must be distinct from both.
void Matrix_Multiply(Matrix44* out, const Matrix44* a, const Matrix44* b);
// out = a x b; out may be a (never b). Returns out.
Matrix44* Matrix_Product(Matrix44* out, const Matrix44* a, const Matrix44* b);
// Inverts in place; false (matrix unchanged) when the determinant is exactly 0.
bool Matrix_Invert(Matrix44* m);
