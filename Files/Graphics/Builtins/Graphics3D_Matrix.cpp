// The matrix builtins, the matrix stack, and the argument helpers the 3D builtins share.
#include <cmath>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Graphics/Builtins/Graphics3D_Private.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace g3d {

// Reads script arguments, turns script arrays into 4 by 4 matrices and back, and builds,
// multiplies and applies those matrices for scripts. The builtins share one path: check the
// arguments, read them with the helpers, compute, then answer through ReturnMatrix or ReturnReals.
// Setters pass on or store the matrix instead. The matrix stack is shared state in s_stack and
// s_top, and MatrixStack_Reset must run before its first use to give it an identity base.
float Float(int argc, RValue* args, int i) { return i < argc ? Arg_GetFloat(args, i) : 0.0f; }
int32_t Int(int argc, RValue* args, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }
bool Bool(int argc, RValue* args, int i) { return i < argc && Arg_GetBool(args, i); }

// An empty array gives 0 and a non-array -1, which lets callers raise one message for a wrong type
// and another for a wrong length.
int32_t ArrayLength(const RValue* v) {
  if (!v || RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return -1;
  return v->pArray->m_length;
}

// Checks neither the type nor the index, so callers must have tested ArrayLength first.
double ElementReal(const RValue* v, int32_t i) {
  const RValue* e = &v->pArray->m_Array[i];
  return RValue_Kind(e) == VALUE_REAL ? e->val : RValue_ToReal(e);
}

// A null value is refused through ArrayLength. Longer arrays pass with their extra elements
// ignored, so builtins that want exactly 16 test the length themselves before calling.
bool ReadMatrix(const RValue* v, Matrix44* out) {
  if (ArrayLength(v) < 16) return false;
  for (int i = 0; i < 16; ++i) out->m[i] = static_cast<float>(ElementReal(v, i));
  return true;
}

void ReturnReals(RValue& result, const double* values, int n) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(n);
  for (int i = 0; i < n; ++i) RValue_SetReal(&a->m_Array[i], values[i]);
  RValue_InitArray(&result, a);
}

void ReturnMatrix(RValue& result, const Matrix44& m) {
  double d[16];
  for (int i = 0; i < 16; ++i) d[i] = m.m[i];
  ReturnReals(result, d, 16);
}

namespace {

// Pi over 180: script angles are in degrees, the sine and cosine calls take radians.
constexpr float kDegToRad = 0.017453292f;
// One base slot and room for 50 pushes.
constexpr int kStackSlots = 51;
Matrix44 s_stack[kStackSlots];
// Index of the current matrix, from 0 to 50. Slot 0 is the base, which counts as an empty stack.
int32_t s_top = 0;

#define G3D_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

G3D_BUILTIN(F_MatrixGet) {
  const int32_t kind = Int(argc, args, 0);
  // As unsigned, a negative kind is above 2 as well, so one test covers both ends.
  if (static_cast<uint32_t>(kind) > 2) return Error_Raise("Illegal matrix type");
  Matrix44 m;
  GR_GetMatrix(kind, &m);
  ReturnMatrix(result, m);
}

G3D_BUILTIN(F_MatrixSet) {
  (void)result;
  const int32_t kind = Int(argc, args, 0);
  if (static_cast<uint32_t>(kind) > 2) return Error_Raise("Illegal matrix type");
  const RValue* v = ArgAt(argc, args, 1);
  // A missing argument arrives here as null and gives -1, so it raises the type message just like
  // a non-array. An array of another length raises the message below.
  if (ArrayLength(v) < 0) return Error_Raise("Illegal argument type, expecting matrix");
  Matrix44 m;
  if (ArrayLength(v) != 16 || !ReadMatrix(v, &m)) return Error_Raise("Illegal matrix");
  GR_SetMatrix(kind, m);
}

G3D_BUILTIN(F_MatrixBuildIdentity) { (void)argc, (void)args; ReturnMatrix(result, Matrix44::Identity()); }

// Takes position, three angles in degrees and three scales, in that order, and insists on all nine
// because a missing scale read as 0 would flatten the result.
G3D_BUILTIN(F_MatrixBuild) {
  if (argc != 9) return Error_Raise("Illegal argument count or type");
  float a[9];
  for (int i = 0; i < 9; ++i) a[i] = Arg_GetFloat(args, i);
  // The angles are negated: with unit scales, a z angle of 90 gives sZ = -1 and cZ = 0, so the
  // point (1, 0, 0) goes to (0, -1, 0).
  const float X = -a[3] * kDegToRad, Y = -a[4] * kDegToRad, Z = -a[5] * kDegToRad;
  const float sX = std::sin(X), cX = std::cos(X), sY = std::sin(Y), cY = std::cos(Y), sZ = std::sin(Z),
              cZ = std::cos(Z);
  const float xs = a[6], ys = a[7], zs = a[8];
  Matrix44 m;
  m.m[0] = (cZ * cY - sX * sZ * sY) * xs;
  m.m[1] = (sZ * cY + sX * cZ * sY) * ys;
  m.m[2] = -sY * cX * zs;
  m.m[3] = 0;
  m.m[4] = -sZ * cX * xs;
  m.m[5] = cZ * cX * ys;
  m.m[6] = sX * zs;
  m.m[7] = 0;
  m.m[8] = (sX * sZ * cY + cZ * sY) * xs;
  m.m[9] = (sZ * sY - sX * cZ * cY) * ys;
  m.m[10] = cY * cX * zs;
  m.m[11] = 0;
  // The position fills elements 12 to 14, where matrix_transform_vertex reads the translation.
  m.m[12] = a[0];
  m.m[13] = a[1];
  m.m[14] = a[2];
  m.m[15] = 1;
  ReturnMatrix(result, m);
}

G3D_BUILTIN(F_MatrixBuildLookAt) {
  float a[9];
  // Unlike matrix_build, missing arguments count as 0 here.
  for (int i = 0; i < 9; ++i) a[i] = Float(argc, args, i);
  Matrix44 m;
  Matrix_BuildLookAt(&m, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
  ReturnMatrix(result, m);
}

G3D_BUILTIN(F_MatrixBuildOrtho) {
  Matrix44 m;
  Matrix_BuildOrtho(&m, Float(argc, args, 0), Float(argc, args, 1), Float(argc, args, 2), Float(argc, args, 3));
  ReturnMatrix(result, m);
}

G3D_BUILTIN(F_MatrixBuildPerspective) {
  const float w = Float(argc, args, 0), h = Float(argc, args, 1);
  // Refused before building, since a perspective projection divides by both sizes.
  if (w == 0.0f || h == 0.0f)
    return Error_Raise("matrix_build_projection_perspective() - can't have width or height of zero");
  Matrix44 m;
  Matrix_BuildPerspective(&m, w, h, Float(argc, args, 2), Float(argc, args, 3));
  ReturnMatrix(result, m);
}

G3D_BUILTIN(F_MatrixBuildPerspectiveFov) {
  const float fov = Float(argc, args, 0), aspect = Float(argc, args, 1);
  if (fov == 0.0f || aspect == 0.0f)
    return Error_Raise("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
  Matrix44 m;
  // The field of view comes in degrees and is converted here; aspect and the two distances pass
  // unchanged.
  Matrix_BuildPerspectiveFov(&m, fov * kDegToRad, aspect, Float(argc, args, 2), Float(argc, args, 3));
  ReturnMatrix(result, m);
}

G3D_BUILTIN(F_MatrixMultiply) {
  // The count is tested first because the lines below index args 0 and 1 directly.
  if (argc != 2) return Error_Raise("Illegal argument count expected 2 got %d", argc);
  if (ArrayLength(&args[0]) < 0 || ArrayLength(&args[1]) < 0)
    return Error_Raise("Illegal argument type expected array");
  Matrix44 a, b, out;
  if (ArrayLength(&args[0]) != 16 || ArrayLength(&args[1]) != 16 || !ReadMatrix(&args[0], &a) ||
      !ReadMatrix(&args[1], &b))
    return Error_Raise("Illegal matrix expected array with 16 elements");
  Matrix_Multiply(&out, &a, &b);
  ReturnMatrix(result, out);
}

// A matrix shorter than 16 is refused: its missing elements are never read.
G3D_BUILTIN(F_MatrixTransformVertex) {
  Matrix44 m;
  if (!ReadMatrix(ArgAt(argc, args, 0), &m)) return Error_Raise("Illegal argument type");
  const float x = Float(argc, args, 1), y = Float(argc, args, 2), z = Float(argc, args, 3);
  const float* e = m.m;
  if (argc >= 5) {
    const float w = Arg_GetFloat(args, 4);
    const double out[4] = {x * e[0] + y * e[4] + z * e[8] + w * e[12], x * e[1] + y * e[5] + z * e[9] + w * e[13],
                           x * e[2] + y * e[6] + z * e[10] + w * e[14], x * e[3] + y * e[7] + z * e[11] + w * e[15]};
    return ReturnReals(result, out, 4);
  }
  const double out[3] = {x * e[0] + y * e[4] + z * e[8] + e[12], x * e[1] + y * e[5] + z * e[9] + e[13],
                         x * e[2] + y * e[6] + z * e[10] + e[14]};
  ReturnReals(result, out, 3);
}

// The argument is checked before the top moves, so a refused push leaves the stack as it was.
G3D_BUILTIN(F_StackPush) {
  (void)result;
  // Slot 50 is the last, so a push from there is refused before it could write past the array.
  if (s_top >= kStackSlots - 1) return Error_Raise("matrix_stack_push() - stack is full");
  Matrix44 m;
  if (argc >= 1) {
    if (ArrayLength(&args[0]) < 0) return Error_Raise("matrix_stack_push() - argument must be matrix");
    if (ArrayLength(&args[0]) != 16 || !ReadMatrix(&args[0], &m))
      return Error_Raise("matrix_stack_push() - matrix not valid");
  }
  ++s_top;
  if (argc >= 1)
    Matrix_Multiply(&s_stack[s_top], &m, &s_stack[s_top - 1]);
  else
    s_stack[s_top] = s_stack[s_top - 1];
}

G3D_BUILTIN(F_StackPop) {
  (void)result, (void)argc, (void)args;
  // Popping at the base takes the top to -1, and the reset brings it back to 0 with an identity. A
  // base matrix placed by matrix_stack_set is lost that way.
  if (--s_top < 0) MatrixStack_Reset();
}

G3D_BUILTIN(F_StackSet) {
  (void)result;
  if (argc != 1 || ArrayLength(&args[0]) < 0) return Error_Raise("matrix_stack_set() - expects matrix");
  Matrix44 m;
  if (ArrayLength(&args[0]) != 16 || !ReadMatrix(&args[0], &m))
    return Error_Raise("matrix_stack_set() - Illegal matrix");
  // Replaces the top matrix outright, without multiplying it with the one below.
  s_stack[s_top] = m;
}

G3D_BUILTIN(F_StackClear) { (void)result, (void)argc, (void)args; MatrixStack_Reset(); }
G3D_BUILTIN(F_StackTop) { (void)argc, (void)args; ReturnMatrix(result, s_stack[s_top]); }
// Looks at the depth alone: a base slot holding something other than the identity still counts as
// empty.
G3D_BUILTIN(F_StackIsEmpty) { (void)argc, (void)args; RValue_SetReal(&result, s_top == 0 ? 1 : 0); }

}  // namespace

// Slots above the base keep old values, which is harmless to the stack because a push writes its
// slot before it can be read.
void MatrixStack_Reset() {
  s_top = 0;
  s_stack[0] = Matrix44::Identity();
}

// The archive mode makes no difference to these rows, so the parameter has no name.
void RegisterMatrixBuiltins(bool) {
  Function_Add("matrix_get", F_MatrixGet, 1);
  Function_Add("matrix_set", F_MatrixSet, 2);
  Function_Add("matrix_build_identity", F_MatrixBuildIdentity, 0);
  Function_Add("matrix_build", F_MatrixBuild, 9);
  Function_Add("matrix_build_lookat", F_MatrixBuildLookAt, 9);
  Function_Add("matrix_build_projection_ortho", F_MatrixBuildOrtho, 4);
  Function_Add("matrix_build_projection_perspective", F_MatrixBuildPerspective, 4);
  Function_Add("matrix_build_projection_perspective_fov", F_MatrixBuildPerspectiveFov, 4);
  Function_Add("matrix_multiply", F_MatrixMultiply, 2);
  Function_Add("matrix_transform_vertex", F_MatrixTransformVertex, 4);
}

void RegisterMatrixStackBuiltins() {
  Function_Add("matrix_stack_push", F_StackPush, 0);
  Function_Add("matrix_stack_pop", F_StackPop, 0);
  Function_Add("matrix_stack_set", F_StackSet, 1);
  Function_Add("matrix_stack_clear", F_StackClear, 0);
  Function_Add("matrix_stack_top", F_StackTop, 0);
  Function_Add("matrix_stack_is_empty", F_StackIsEmpty, 0);
}

}  // namespace g3d
