// The light builtins, the batch flushes, and the registration of every 3D builtin.
#include <cmath>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Graphics/Builtins/Graphics3D_Builtins.h"
#include "Files/Graphics/Builtins/Graphics3D_Private.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_Load.h"

namespace {

// Keeps the fixed-function lights in two copies: s_lights, which scripts and shaders read back,
// and g_GR_Lights, which the renderer uses. Each light setter reads its arguments, writes both
// copies and marks the light state dirty, so a new setter must do all three. The flush builtins
// push out batched vertices, and one of them also releases textures. Registration picks the set of
// 3D builtins by archive mode and, for newer archives, resets the matrix stack last.
Graphics3D_Lights s_lights;

#define G3D_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Colour bytes over 255 with alpha 1.
void ColourFloats(uint32_t colour, float out[4]) {
  // The lowest byte becomes the first float, so 0x0000FF gives 1, 0, 0, 1. The top byte is
  // ignored.
  out[0] = float(colour & 0xFF) / 255.0f;
  out[1] = float((colour >> 8) & 0xFF) / 255.0f;
  out[2] = float((colour >> 16) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}
bool LightIndex(int32_t index) {
  // The unsigned cast turns a negative index into a huge one, so a single comparison refuses both
  // ends.
  if (static_cast<uint32_t>(index) <= 7) return true;
  Error_Raise("Light index out of range - must be between 0 and 7 (inclusive)");
  return false;
}
void LightsChanged() { GR_D3D_MarkStatesDirty(SD_Lights); }

G3D_BUILTIN(F_DefineAmbient) {
  (void)result;
  // The whole word is kept for draw_light_get_ambient, while the renderer gets floats.
  s_lights.ambient = static_cast<uint32_t>(g3d::Int(argc, args, 0));
  ColourFloats(s_lights.ambient, g_GR_Lights.ambient);
  LightsChanged();
}

// The colour of a definition: always opaque.
void DefineColour(int index, uint32_t colour) {
  // Written to both copies from the same word, so what a script reads back agrees with what is
  // drawn.
  ColourFloats(colour | 0xFF000000u, s_lights.lights[index].colour);
  ColourFloats(colour | 0xFF000000u, g_GR_Lights.lights[index].colour);
}

// Scales the direction to length 1 and stores it with opposite signs in the two copies: (0, 3, 4)
// has length 5, so the renderer gets (0, 0.6, 0.8) and the record (0, -0.6, -0.8) with a fourth
// value of 1. The light's enabled flag isn't touched.
G3D_BUILTIN(F_DefineDirection) {
  (void)result;
  const int32_t index = g3d::Int(argc, args, 0);
  if (!LightIndex(index)) return;
  float dx = g3d::Float(argc, args, 1), dy = g3d::Float(argc, args, 2), dz = g3d::Float(argc, args, 3);
  const float k = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
  dx *= k, dy *= k, dz *= k;
  Graphics3D_LightRecord& r = s_lights.lights[index];
  r.kind = 0;
  r.direction[0] = -dx, r.direction[1] = -dy, r.direction[2] = -dz, r.direction[3] = 1.0f;
  // Clears what an earlier point definition of the same index left in the record.
  for (float& p : r.point) p = 0;
  GR_Light& c = g_GR_Lights.lights[index];
  c.point = false;
  c.x = dx, c.y = dy, c.z = dz;
  DefineColour(index, static_cast<uint32_t>(g3d::Int(argc, args, 4)));
  LightsChanged();
}

// Stores position and range unchanged in both copies and clears the record's direction, so a light
// redefined from directional to point keeps no old vector. Enabling remains a separate call.
G3D_BUILTIN(F_DefinePoint) {
  (void)result;
  const int32_t index = g3d::Int(argc, args, 0);
  if (!LightIndex(index)) return;
  const float x = g3d::Float(argc, args, 1), y = g3d::Float(argc, args, 2), z = g3d::Float(argc, args, 3),
              range = g3d::Float(argc, args, 4);
  Graphics3D_LightRecord& r = s_lights.lights[index];
  r.kind = 1;
  r.point[0] = x, r.point[1] = y, r.point[2] = z, r.point[3] = range;
  for (float& d : r.direction) d = 0;
  GR_Light& c = g_GR_Lights.lights[index];
  c.point = true;
  c.x = x, c.y = y, c.z = z, c.range = range;
  DefineColour(index, static_cast<uint32_t>(g3d::Int(argc, args, 5)));
  LightsChanged();
}

// Works before or after a definition, since defining a light leaves this flag as it was.
G3D_BUILTIN(F_LightEnable) {
  (void)result;
  const int32_t index = g3d::Int(argc, args, 0);
  if (!LightIndex(index)) return;
  const bool on = g3d::Bool(argc, args, 1);
  s_lights.lights[index].enabled = on ? 1.0f : 0.0f;
  g_GR_Lights.lights[index].enabled = on;
  LightsChanged();
}

G3D_BUILTIN(F_SetLighting) {
  (void)result;
  s_lights.lightingEnabled = g3d::Bool(argc, args, 0) ? 1 : 0;
  GR_SetLightingEnabled(s_lights.lightingEnabled != 0);
  LightsChanged();
}

G3D_BUILTIN(F_GetAmbient) { (void)argc, (void)args; RValue_SetReal(&result, s_lights.ambient); }
G3D_BUILTIN(F_GetLighting) { (void)argc, (void)args; RValue_SetReal(&result, s_lights.lightingEnabled ? 1 : 0); }

// Answers seven reals: enabled, kind, four vector values and the colour word. It makes its own
// index check so that the message names this builtin.
G3D_BUILTIN(F_LightGet) {
  if (argc != 1) return Error_Raise("draw_light_get() - wrong number of arguments - should take light index");
  const int32_t index = Arg_GetInt32(args, 0);
  if (static_cast<uint32_t>(index) > 7) return Error_Raise("draw_light_get() - light index out of range");
  const Graphics3D_LightRecord& r = s_lights.lights[index];
  // The kind picks the vector: the negated direction with 1, or the position with its range.
  const float* vec = r.kind == 0 ? r.direction : r.point;
  uint32_t word = 0;
  // Packs the first float into the lowest byte. A light defined with 0x0000FF reads back as
  // 0xFF0000FF, because definitions store alpha 1; a light not yet defined gives 0.
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(r.colour[i] * 255.0f) << (8 * i);
  const double out[7] = {r.enabled, double(r.kind), vec[0], vec[1], vec[2], vec[3], double(word)};
  g3d::ReturnReals(result, out, 7);
}

G3D_BUILTIN(F_DrawFlush) {
  (void)argc, (void)args;
  VertexBuilder_Flush();
  RValue_SetReal(&result, 0);
}

// Surfaces' render targets are never released here (their pixels would be lost).
G3D_BUILTIN(F_DrawTextureFlush) {
  (void)argc, (void)args;
  // Batched vertices go out first, while the textures they may use are still there.
  VertexBuilder_Flush();
  GR_Texture_ReleaseAllD3D(false);
  RValue_SetReal(&result, 0);
}

}  // namespace

const Graphics3D_Lights& Graphics3D_GetLights() { return s_lights; }

void Graphics3D_Reset() {
  s_lights = Graphics3D_Lights{};
  // Both copies are replaced together so that getters and renderer start out in agreement.
  g_GR_Lights = GR_Lights{};
  g3d::MatrixStack_Reset();
}

// Older archives get the matrix builtins and the two flushes and leave at the early return; the
// stack, state and light builtins are for newer ones.
void Graphics3D_RegisterFunctionsFor(bool newerArchive) {
  if (newerArchive) GR_Draw_SetColour(0xFFFFFFFFu);
  g3d::RegisterMatrixBuiltins(newerArchive);
  Function_Add("draw_texture_flush", F_DrawTextureFlush, 0);
  Function_Add("draw_flush", F_DrawFlush, 0);
  if (!newerArchive) return;
  g3d::RegisterMatrixStackBuiltins();
  g3d::RegisterStateBuiltins();
  Function_Add("draw_light_define_ambient", F_DefineAmbient, 1);
  // Five arguments are the index, three components and the colour; the point form adds a range
  // before the colour.
  Function_Add("draw_light_define_direction", F_DefineDirection, 5);
  Function_Add("draw_light_define_point", F_DefinePoint, 6);
  Function_Add("draw_light_enable", F_LightEnable, 2);
  Function_Add("draw_set_lighting", F_SetLighting, 1);
  Function_Add("draw_light_get_ambient", F_GetAmbient, 0);
  Function_Add("draw_light_get", F_LightGet, 1);
  Function_Add("draw_get_lighting", F_GetLighting, 0);
  // Puts an identity matrix in the base slot before a script can push onto it or read it.
  g3d::MatrixStack_Reset();
}

void Graphics3D_RegisterFunctions() { Graphics3D_RegisterFunctionsFor(g_Archive.header.secondGeneration); }
