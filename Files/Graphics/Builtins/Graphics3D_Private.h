// What the 3D builtin files share: safe argument reads and script arrays of reals.
#pragma once
#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Matrix.h"

namespace g3d {
// Argument i, or null when the call has fewer.
inline RValue* ArgAt(int argc, RValue* args, int i) { return i < argc ? &args[i] : nullptr; }
float Float(int argc, RValue* args, int i);     // 0 when missing
int32_t Int(int argc, RValue* args, int i);     // 0 when missing
bool Bool(int argc, RValue* args, int i);       // false when missing
// Length of an array value, -1 for anything else.
int32_t ArrayLength(const RValue* v);
// Element i of an array value read as a real (any kind through the converter).
double ElementReal(const RValue* v, int32_t i);
// The first 16 elements of an array of at least 16; false (out untouched) otherwise.
bool ReadMatrix(const RValue* v, Matrix44* out);
// result = a new array of n reals.
void ReturnReals(RValue& result, const double* values, int n);
void ReturnMatrix(RValue& result, const Matrix44& m);
void MatrixStack_Reset();
void RegisterMatrixBuiltins(bool newerArchive);
void RegisterMatrixStackBuiltins();
void RegisterStateBuiltins();
}  // namespace g3d
