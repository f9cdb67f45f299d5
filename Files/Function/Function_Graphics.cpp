// The graphics builtins: the registrar of their 270 names in order, and the bodies of the
// display and window, colour and shape, sprite drawing, surface and texture builtins. The text
// rows are filled by the font area; the skeleton rows sit in Function_GraphicsSkeleton.cpp.
#include "Files/Function/Function_ResourcePaths.h"
#include "Files/IO/IO_Main.h"
#include "Files/Function/Function_Graphics.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/Graphics_API/Image/Image_WritePNG.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

namespace {

// Puts the engine's drawing, window, colour, sprite, surface and texture functions within reach of
// scripts. A builtin reads its arguments through the short converters below, checks the sprite or
// surface it names, calls the engine and stores the answer in result. kRows fixes names and
// argument counts, kBodies pairs names with functions, and Graphics_RegisterBuiltins joins them
// with the skeleton and path bodies. Compiled game code skips the argument array and calls the
// plain functions near the end, whose frame rules differ slightly. Drawing shares state: the
// current draw alpha, the surface target stack and g_DrawingInstance, which is set just around a
// draw.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

float F(RValue* a, int i) { return Arg_GetFloat(a, i); }
int32_t I(RValue* a, int i) { return Arg_GetInt32(a, i); }
// A colour is read as a signed integer and then reinterpreted, so -1 arrives as 0xFFFFFFFF and the
// top byte is kept for callers that need it.
uint32_t C(RValue* a, int i) { return static_cast<uint32_t>(Arg_GetInt32(a, i)); }
bool B(RValue* a, int i) { return Arg_GetBool(a, i); }

// Builds a new script array in result and copies n numbers into it, so the caller keeps ownership
// of v. With n equal to 0 the array is empty and v is not read, which lets F_WindowGetVisibleRects
// pass a null list.
void SetReals(RValue& result, const double* v, int n) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(n);
  RValue_InitArray(&result, a);
  for (int i = 0; i < n; ++i) RValue_SetReal(&a->m_Array[i], v[i]);
}

// A checked downcast: the kind must be tested before the cast, because self can also be an object
// that is not an instance. Null means there is no calling instance, and the frame rules below then
// leave the frame number as it was given.
CInstance* SelfInstance(KvObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

// Script-visible options kept beside the engine's own state. The getters answer from these copies,
// so a new setter for one of them has to update the copy as well as the engine.
bool s_cornerIds = false, s_swfAA = false, s_surfaceDepthDisabled = false;
float s_swfLevel = 1.0f;

// ---- display and window -------------------------------------------------------------------
BUILTIN(F_ReturnZero) { RValue_SetReal(&result, 0); }
// Accepts the call and leaves result untouched. Several window names share it, so scripts that
// call them still run.
BUILTIN(F_DoNothing) {}
BUILTIN(F_DisplayGetWidth) { RValue_SetReal(&result, GR_Display_GetWidth()); }
BUILTIN(F_DisplayGetHeight) { RValue_SetReal(&result, GR_Display_GetHeight()); }
BUILTIN(F_DisplayGetFrequency) { RValue_SetReal(&result, static_cast<double>(GetDisplayRefreshRate())); }
// Method 0 paces frames by sleeping, 1 by counting vertical blanks; others change nothing.
BUILTIN(F_DisplaySetTimingMethod) {
  const int32_t method = I(args, 0);
  // Other numbers fall through without an error and keep the current pacing.
  if (method == 0 || method == 1) GR_SetTimingMethodSleep(method == 0);
}
// The engine stores a sleep flag, so the number is the inverse of it: sleeping reads back as 0 and
// the other method as 1, matching the setter.
BUILTIN(F_DisplayGetTimingMethod) { RValue_SetReal(&result, GR_GetPacing().timingSleep ? 0 : 1); }
BUILTIN(F_DisplaySetSleepMargin) { Timing_SetSleepMargin(I(args, 0)); }
BUILTIN(F_DisplayGetSleepMargin) {
  // The margin passes through an unsigned 32-bit value before it becomes a real, so a stored -1
  // would read back as 4294967295.
  RValue_SetReal(&result, static_cast<double>(static_cast<uint32_t>(Timing_GetSleepMargin())));
}
BUILTIN(F_DisplayMouseGetX) { RValue_SetReal(&result, GR_Display_MouseGetX()); }
BUILTIN(F_DisplayMouseGetY) { RValue_SetReal(&result, GR_Display_MouseGetY()); }
BUILTIN(F_DisplayMouseSet) { GR_Display_MouseSet(I(args, 0), I(args, 1)); }
BUILTIN(F_WindowGetVisible) { RValue_SetReal(&result, IO_WindowVisible() ? 1 : 0); }
BUILTIN(F_WindowSetVisible) { IO_SetWindowVisible(B(args, 0)); }
BUILTIN(F_WindowSetFullscreen) { GR_Window_SetFullscreen(B(args, 0)); }
BUILTIN(F_WindowGetFullscreen) { RValue_SetReal(&result, GR_Window_GetFullscreen() ? 1 : 0); }
BUILTIN(F_WindowSetShowBorder) { GR_Window_SetShowBorder(B(args, 0)); }
BUILTIN(F_WindowGetShowBorder) { RValue_SetReal(&result, GR_Window_GetShowBorder() ? 1 : 0); }
BUILTIN(F_WindowSetCaption) { GR_Window_SetCaption(Arg_GetString(args, 0)); }
BUILTIN(F_WindowGetCaption) { RValue_SetString(&result, GR_Window_GetCaption().c_str()); }
BUILTIN(F_WindowSetCursor) { GR_Window_SetCursor(I(args, 0)); }
BUILTIN(F_WindowGetCursor) { RValue_SetReal(&result, GR_Window_GetCursor()); }
BUILTIN(F_WindowSetColour) { GR_Window_SetColour(C(args, 0)); }
// The mask drops the top byte, so scripts see the 24 colour bits alone: a stored 0xFF0080FF is
// returned as 0x0080FF.
BUILTIN(F_WindowGetColour) { RValue_SetReal(&result, GR_Window_GetColour() & 0xFFFFFFu); }
BUILTIN(F_WindowSetMinWidth) { GR_Window_SetMinWidth(I(args, 0)); }
BUILTIN(F_WindowSetMaxWidth) { GR_Window_SetMaxWidth(I(args, 0)); }
BUILTIN(F_WindowSetMinHeight) { GR_Window_SetMinHeight(I(args, 0)); }
BUILTIN(F_WindowSetMaxHeight) { GR_Window_SetMaxHeight(I(args, 0)); }
BUILTIN(F_WindowSetPosition) { GR_Window_SetPosition(I(args, 0), I(args, 1)); }
BUILTIN(F_WindowSetSize) { GR_Window_SetSize(I(args, 0), I(args, 1)); }
BUILTIN(F_WindowSetRectangle) { GR_Window_SetRectangle(I(args, 0), I(args, 1), I(args, 2), I(args, 3)); }
BUILTIN(F_WindowCenter) { GR_Window_Center(); }
BUILTIN(F_WindowGetX) { RValue_SetReal(&result, GR_Window_GetX()); }
BUILTIN(F_WindowGetY) { RValue_SetReal(&result, GR_Window_GetY()); }
BUILTIN(F_WindowGetWidth) { RValue_SetReal(&result, GR_Window_GetWidth()); }
BUILTIN(F_WindowGetHeight) { RValue_SetReal(&result, GR_Window_GetHeight()); }
BUILTIN(F_WindowMouseGetX) { RValue_SetReal(&result, GR_Window_MouseGetX()); }
BUILTIN(F_WindowMouseGetY) { RValue_SetReal(&result, GR_Window_MouseGetY()); }
BUILTIN(F_WindowMouseSet) { GR_Window_MouseSet(I(args, 0), I(args, 1)); }
BUILTIN(F_WindowViewMouseGetX) { RValue_SetReal(&result, GR_Window_ViewMouseGetX(I(args, 0))); }
BUILTIN(F_WindowViewMouseGetY) { RValue_SetReal(&result, GR_Window_ViewMouseGetY(I(args, 0))); }
BUILTIN(F_WindowViewsMouseGetX) { RValue_SetReal(&result, GR_Window_ViewsMouseGetX(0)); }
BUILTIN(F_WindowViewsMouseGetY) { RValue_SetReal(&result, GR_Window_ViewsMouseGetY(0)); }
BUILTIN(F_WindowGetVisibleRects) {
  // The engine allocates the list and this builtin has to free it. SetReals copies the numbers
  // first, so the free comes last.
  double* list = nullptr;
  const int n = GR_Window_GetVisibleRects(Arg_GetReal(args, 0), Arg_GetReal(args, 1), Arg_GetReal(args, 2),
                                          Arg_GetReal(args, 3), &list);
  // A rectangle takes eight numbers, so 3 rectangles give an array of 24. No rectangles or a null
  // list give an empty array instead of an error.
  SetReals(result, list, n > 0 && list ? 8 * n : 0);
  if (list) MemoryManager::Free(list);
}

// ---- colour -------------------------------------------------------------------------------
BUILTIN(F_DrawSetColour) { GR_Draw_SetColour(C(args, 0)); }
// As with the window colour, the top byte is masked off; the alpha has its own getter,
// F_DrawGetAlpha.
BUILTIN(F_DrawGetColour) { RValue_SetReal(&result, GR_Draw_GetColour() & 0xFFFFFFu); }
BUILTIN(F_DrawSetAlpha) { GR_Draw_SetAlpha(F(args, 0)); }
BUILTIN(F_DrawGetAlpha) { RValue_SetReal(&result, GR_Draw_GetAlpha()); }
BUILTIN(F_MakeColourRGB) {
  const int32_t r = I(args, 0), g = I(args, 1), b = I(args, 2);
  // Red sits in the low byte, green above it and blue on top: 255, 128, 0 gives (128 << 8) + 255 =
  // 33023. The channels are not clamped, so a red of 256 carries over and reads as green 1. The
  // unsigned casts keep the shifts well defined for negative input.
  RValue_SetReal(&result, static_cast<int32_t>(((static_cast<uint32_t>(b) << 8) + static_cast<uint32_t>(g)) << 8) + r);
}
BUILTIN(F_MakeColourHSV) {
  ColourHSV hsv;
  // The three numbers go through the same ColourHSV structure that the hue, saturation and value
  // getters fill from a colour.
  ColourHSV_Set(&hsv, F(args, 0), F(args, 1), F(args, 2));
  RValue_SetReal(&result, ColourHSV_ToRGB(hsv));
}
// Takes the low byte, the reverse of the packing in F_MakeColourRGB: 33023 is 0x80FF, so red is
// 255, green is 128 and blue is 0.
BUILTIN(F_ColourGetRed) { RValue_SetReal(&result, C(args, 0) & 0xFF); }
BUILTIN(F_ColourGetGreen) { RValue_SetReal(&result, (C(args, 0) >> 8) & 0xFF); }
BUILTIN(F_ColourGetBlue) { RValue_SetReal(&result, (C(args, 0) >> 16) & 0xFF); }
BUILTIN(F_ColourGetHue) {
  ColourHSV hsv;
  // The whole conversion is run to obtain one component, so reading hue, saturation and value of a
  // colour converts it three times.
  Colour_RGBToHSV(&hsv, C(args, 0));
  RValue_SetReal(&result, hsv.h);
}
BUILTIN(F_ColourGetSaturation) {
  ColourHSV hsv;
  Colour_RGBToHSV(&hsv, C(args, 0));
  RValue_SetReal(&result, hsv.s);
}
BUILTIN(F_ColourGetValue) {
  ColourHSV hsv;
  Colour_RGBToHSV(&hsv, C(args, 0));
  RValue_SetReal(&result, hsv.v);
}
// The amount is read as a double and handed on as given; no range is applied to it here.
BUILTIN(F_MergeColour) { RValue_SetReal(&result, Colour_Merge(C(args, 0), C(args, 1), Arg_GetReal(args, 2))); }

// ---- shapes -------------------------------------------------------------------------------
BUILTIN(F_DrawClear) { GR_Draw_Clear(C(args, 0) | 0xFF000000u); }
// The alpha comes from its own argument here, whereas F_DrawClear forces the colour's top byte to
// 255 and so clears opaque.
BUILTIN(F_DrawClearAlpha) { GR_Draw_ClearAlpha(C(args, 0), F(args, 1)); }
BUILTIN(F_DrawPoint) { GR_Draw_Point(F(args, 0), F(args, 1)); }
BUILTIN(F_DrawPointColour) { GR_Draw_Point_Colour(F(args, 0), F(args, 1), C(args, 2)); }
BUILTIN(F_DrawLine) { GR_Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }
BUILTIN(F_DrawLineColour) { GR_Draw_Line_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5)); }
BUILTIN(F_DrawLineWidth) { GR_Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)); }
// The two colours follow the width, so they are arguments 5 and 6 here but 4 and 5 in
// F_DrawLineColour.
BUILTIN(F_DrawLineWidthColour) {
  GR_Draw_LineWidth_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), C(args, 6));
}
BUILTIN(F_DrawRectangle) { GR_Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
BUILTIN(F_DrawRectangleColour) {
  GR_Draw_Rectangle_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), C(args, 6),
                           C(args, 7), B(args, 8));
}
// The short form fixes both corner sizes at 10. The Ext form takes them from the script in the
// same two parameters.
BUILTIN(F_DrawRoundrect) { GR_Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, B(args, 4)); }
BUILTIN(F_DrawRoundrectExt) {
  GR_Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Arg_GetReal(args, 6) > 0);
}
BUILTIN(F_DrawRoundrectColour) {
  GR_Draw_RoundRect_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, C(args, 4), C(args, 5), B(args, 6));
}
BUILTIN(F_DrawRoundrectColourExt) {
  GR_Draw_RoundRect_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                           C(args, 7), B(args, 8));
}
BUILTIN(F_DrawTriangle) {
  // The last flag is tested as a real above zero, not through Arg_GetBool as in F_DrawRectangle,
  // so 0.3 switches it on and -1 leaves it off.
  GR_Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), Arg_GetReal(args, 6) > 0);
}
BUILTIN(F_DrawTriangleColour) {
  GR_Draw_Triangle_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                          C(args, 7), C(args, 8), B(args, 9));
}
BUILTIN(F_DrawCircle) { GR_Draw_Circle(F(args, 0), F(args, 1), F(args, 2), B(args, 3)); }
BUILTIN(F_DrawCircleColour) {
  GR_Draw_Circle_Colour(F(args, 0), F(args, 1), F(args, 2), C(args, 3), C(args, 4), B(args, 5));
}
BUILTIN(F_DrawEllipse) { GR_Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
BUILTIN(F_DrawEllipseColour) {
  GR_Draw_Ellipse_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), B(args, 6));
}
BUILTIN(F_DrawArrow) { GR_Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)); }
BUILTIN(F_DrawButton) { GR_Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
BUILTIN(F_DrawHealthbar) {
  // The bar is given three colours but the script supplies two: the middle one is the half-way
  // blend of arguments 6 and 7. Argument 5 is passed on separately ahead of them.
  const uint32_t lo = C(args, 6), hi = C(args, 7);
  GR_Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), lo, Colour_Merge(lo, hi, 0.5),
                    hi, I(args, 8), B(args, 9), B(args, 10));
}
BUILTIN(F_DrawGetCirclePrecision) { RValue_SetReal(&result, GR_Draw_GetCirclePrecision()); }
BUILTIN(F_DrawSetCirclePrecision) { GR_Draw_SetCirclePrecision(I(args, 0)); }
// The -1 stands in the texture parameter and means no texture; F_PrimitiveBeginTexture fills the
// same parameter from the script.
BUILTIN(F_PrimitiveBegin) { GR_Draw_PrimitiveBegin(I(args, 0), -1); }
// The texture value may be a pointer, as F_SpriteGetTexture returns, or a plain number, so it is
// read in the form that accepts both.
BUILTIN(F_PrimitiveBeginTexture) { GR_Draw_PrimitiveBegin(I(args, 0), Arg_GetPtrOrNumber(args, 1)); }
BUILTIN(F_PrimitiveEnd) { GR_Draw_PrimitiveEnd(); }
BUILTIN(F_Vertex) { GR_Draw_Vertex(F(args, 0), F(args, 1)); }
// Colour and alpha belong to this vertex alone; they are arguments here and do not come from the
// current draw colour and alpha builtins.
BUILTIN(F_VertexColour) { GR_Draw_Vertex_Colour(F(args, 0), F(args, 1), C(args, 2), F(args, 3)); }
BUILTIN(F_VertexTexture) { GR_Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }
BUILTIN(F_VertexTextureColour) {
  GR_Draw_VertexTexture_Colour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}

// ---- options ------------------------------------------------------------------------------
BUILTIN(F_EnableDrawEvent) { g_Draw.drawEventEnabled = B(args, 0); }
BUILTIN(F_EnableCornerId) {
  // The option is stored and then pushed to the engine at once, so drawing code does not have to
  // look at this copy.
  s_cornerIds = B(args, 0);
  GR_SetCornerIdMode(s_cornerIds);
}
// Only the flag changes here. Code outside the builtins reads it through Graphics_SwfAntialias.
BUILTIN(F_EnableSwfAA) { s_swfAA = B(args, 0); }
// Uses the public setter so that the limits apply to scripts too: setting 3 makes F_GetSwfAALevel
// return 1.
BUILTIN(F_SetSwfAALevel) { Graphics_SetSwfAntialiasLevel(F(args, 0)); }
BUILTIN(F_GetSwfAALevel) { RValue_SetReal(&result, s_swfLevel); }

// ---- sprites ------------------------------------------------------------------------------
// Frame rule A: -1 is the calling instance's image_index.
float FrameA(RValue* args, int i, KvObjectBase* self) {
  // The frame is compared with a tolerance, since a computed -1 may be slightly off: -1.000001
  // still counts as -1. The fraction is kept, so an image_index of 2.75 is returned as 2.75, and
  // without a calling instance the -1 goes through unchanged.
  const float f = F(args, i);
  CInstance* inst = SelfInstance(self);
  return (inst && std::fabs(static_cast<double>(f) + 1.0) < 0.00001) ? inst->imageIndex : f;
}
// Frame rule B: exactly -1 is the floor of the calling instance's image_index.
int FrameB(RValue* args, int i, KvObjectBase* self) {
  const int f = I(args, i);
  CInstance* inst = SelfInstance(self);
  // The floor differs from a cast for negative values: an image_index of -0.5 gives -1, not 0. For
  // 2.75 the result is 2, where FrameA would return 2.75.
  return (f == -1 && inst) ? static_cast<int>(std::floor(inst->imageIndex)) : f;
}
// The sprite index is argument 0 in the builtins that use this. Callers must still test for null
// after the error has been raised.
const CSprite* SpriteOrRaise(RValue* args) {
  const CSprite* s = Sprite_Get(I(args, 0));
  if (!s) Error_Raise("Trying to draw non-existing sprite.");
  return s;
}
// Refuses kinds a builtin cannot draw (vector: 1, skeletal: 2); true when drawable.
bool KindAllowed(const CSprite* s, const char* name, bool vectorToo) {
  // The stretched and tiled builtins pass false for vectorToo, so vector sprites get through
  // there. The general, part and pos builtins pass true and refuse them.
  if (vectorToo && s->kind == kSpriteVector) {
    Error_Raise("%s: not supported for vector sprites", name);
    return false;
  }
  // This test does not depend on vectorToo: skeletal sprites are refused by each builtin that
  // calls this check. F_DrawSprite and F_DrawSpriteExt do not call it and so draw such sprites.
  if (s->kind == kSpriteSkeletal) {
    Error_Raise("%s: not supported for skeleton based sprites", name);
    return false;
  }
  return true;
}

// Runs the same function that compiled game code calls, so both routes draw and fail alike.
BUILTIN(F_DrawSelf) { Draw_SelfSprite(self); }
BUILTIN(F_DrawSprite) {
  // The frame is worked out before the sprite is looked up; rule A keeps a fractional frame for
  // DrawSimple.
  const float frame = FrameA(args, 1, self);
  if (const CSprite* s = SpriteOrRaise(args)) s->DrawSimple(frame, F(args, 2), F(args, 3));
}
BUILTIN(F_DrawSpriteExt) {
  const float frame = FrameA(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s) return;
  CInstance* inst = SelfInstance(self);
  // The instance is published for the draw only when it is drawing its own sprite; another sprite
  // is drawn with null. The earlier value is put back afterwards, so a draw nested inside another
  // does not disturb the outer one.
  CInstance* saved = g_DrawingInstance;
  g_DrawingInstance = inst && inst->spriteIndex == I(args, 0) ? inst : nullptr;
  s->Draw(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), C(args, 7), F(args, 8));
  g_DrawingInstance = saved;
}
BUILTIN(F_DrawSpriteGeneral) {
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_general", true)) return;
  // Arguments 11 to 14 are four separate colours, passed on in the order given, and the alpha
  // comes last.
  s->DrawGeneral(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9),
                 F(args, 10), C(args, 11), C(args, 12), C(args, 13), C(args, 14), F(args, 15));
}
BUILTIN(F_DrawSpritePart) {
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_part", true)) return;
  // Arguments 2 to 7 are left, top, width, height and then the position. The short form draws at
  // scale 1 in white, which leaves the sprite's colours unchanged, and takes its alpha from the
  // current draw state.
  s->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), 1, 1, 0xFFFFFF,
              GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSpritePartExt) {
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_part_ext", true)) return;
  // Same call as the short form, with scale, colour and alpha read from the script, so
  // draw_set_alpha has no part in it here.
  s->DrawPart(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9),
              C(args, 10), F(args, 11));
}
BUILTIN(F_DrawSpritePos) {
  // The frame is taken as given: neither frame rule is applied, so -1 is not replaced by the
  // instance's image_index.
  const int frame = I(args, 1);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_pos", true)) return;
  // Eight coordinates place the four corners one by one, so there is no scale or angle. The colour
  // is fixed, and only the alpha comes from the script.
  s->DrawPos(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7), F(args, 8), F(args, 9),
             0xFFFFFFFFu, F(args, 10));
}
BUILTIN(F_DrawSpriteStretched) {
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_stretched", false)) return;
  // Width and height are target sizes rather than scale factors. White and the current draw alpha
  // are the defaults that the Ext form replaces.
  s->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSpriteStretchedExt) {
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_stretched_ext", false)) return;
  s->DrawStretched(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6), F(args, 7));
}
BUILTIN(F_DrawSpriteTiled) {
  // The room gives the area to tile, so without a running room nothing is drawn. This test comes
  // first, which means that a missing sprite raises no error then.
  if (!g_RunRoom) return;
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_tiled", false)) return;
  // Both directions repeat, and the area runs from 0, 0 to the room's width and height. The
  // position arguments shift the pattern within it.
  s->DrawTiled(frame, F(args, 2), F(args, 3), 1, 1, true, true, 0, 0, static_cast<float>(g_RunRoom->width),
               static_cast<float>(g_RunRoom->height), 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSpriteTiledExt) {
  if (!g_RunRoom) return;
  const int frame = FrameB(args, 1, self);
  const CSprite* s = SpriteOrRaise(args);
  if (!s || !KindAllowed(s, "draw_sprite_tiled_ext", false)) return;
  // Same room-sized area as F_DrawSpriteTiled, but with the script's scale, colour and alpha.
  s->DrawTiled(frame, F(args, 2), F(args, 3), F(args, 4), F(args, 5), true, true, 0, 0,
               static_cast<float>(g_RunRoom->width), static_cast<float>(g_RunRoom->height), C(args, 6), F(args, 7));
}

// ---- sprite and texture information ---------------------------------------------------------
// The page entry a texture value names, when it is a live entry's address.
TexturePageEntry* EntryOf(int64_t handle) {
  void* p = reinterpret_cast<void*>(static_cast<intptr_t>(handle));
  // The address is checked against the live entries before it is used as one. A script can pass an
  // arbitrary number, and following it unchecked would read unrelated memory.
  return GR_TexturePageEntry_IsLive(p) ? static_cast<TexturePageEntry*>(p) : nullptr;
}
void UvsOf(const TexturePageEntry* e, double out[8]) {
  // These defaults mean the whole texture: corners 0, 0 to 1, 1, no offset and full size. They
  // stay in place when the entry is null or its page cannot be fetched.
  const double d[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  std::memcpy(out, d, sizeof d);
  TexturePage* page = e ? GR_Texture_Get(e->page, false, false, false, true) : nullptr;
  if (!page) return;
  // The page holds the reciprocal of its size, so this multiplication is a division: an entry at x
  // 256 and 64 wide on a page 1024 wide gives left 0.25 and right 320 / 1024 = 0.3125.
  out[0] = e->sourceX * page->rcpWidth;
  out[1] = e->sourceY * page->rcpHeight;
  out[2] = (e->sourceX + e->sourceWidth) * page->rcpWidth;
  out[3] = (e->sourceY + e->sourceHeight) * page->rcpHeight;
  // The offset is left in pixels, unlike the four coordinates above, which are fractions of the
  // page.
  out[4] = e->targetX;
  out[5] = e->targetY;
  // The share of the full image that the stored part covers: 48 of 64 pixels gives 0.75. A zero
  // bound size gives 1 instead of a division by zero.
  out[6] = e->boundWidth ? static_cast<double>(e->targetWidth) / e->boundWidth : 1;
  out[7] = e->boundHeight ? static_cast<double>(e->targetHeight) / e->boundHeight : 1;
}
BUILTIN(F_TextureGetUvs) {
  // Only a live entry is followed: any other number gives the default coordinates.
  double uv[8];
  UvsOf(EntryOf(Arg_GetPtrOrNumber(args, 0)), uv);
  SetReals(result, uv, 8);
}
BUILTIN(F_SpriteGetUvs) {
  const CSprite* s = Sprite_Get(I(args, 0));
  double uv[8];
  // A missing sprite ends as a null entry, so the script receives the default coordinates and no
  // error is raised.
  UvsOf(s ? EntryOf(s->GetTexture(I(args, 1))) : nullptr, uv);
  SetReals(result, uv, 8);
}
BUILTIN(F_SpriteGetTexture) {
  const CSprite* s = Sprite_Get(I(args, 0));
  if (!s) {
    Error_Raise("Trying to get texture from non-existing sprite.");
    return;
  }
  const int64_t t = s->GetTexture(I(args, 1));
  // The pointer is handed to the script only if it is a live entry, since other builtins take it
  // back as an address. Otherwise the script gets the number -1.
  if (EntryOf(t)) RValue_SetPtr(&result, reinterpret_cast<void*>(static_cast<intptr_t>(t)));
  else RValue_SetReal(&result, -1);
}
BUILTIN(F_TextureGetWidth) { RValue_SetReal(&result, GR_Texture_GetWidth(static_cast<int>(Arg_GetPtrOrNumber(args, 0)))); }
BUILTIN(F_TextureGetHeight) { RValue_SetReal(&result, GR_Texture_GetHeight(static_cast<int>(Arg_GetPtrOrNumber(args, 0)))); }

// ---- surfaces -----------------------------------------------------------------------------
bool SurfaceOrRaise(int id) {
  // Checks before drawing or reading, so that the callers can return early. Unlike SpriteOrRaise
  // it returns a flag, because surfaces are used by number and not by pointer.
  if (GR_Surface_Exists(id)) return true;
  Error_Raise("Trying to use non-existing surface.");
  return false;
}
BUILTIN(F_SurfaceCreate) {
  RValue_SetReal(&result, 0);
  const int w = I(args, 0), h = I(args, 1);
  // Both sizes are checked before the format, and a failure leaves the 0 that was stored at the
  // start.
  if (w <= 0 || h <= 0) {
    Error_Raise("Can't create a surface with either a width or height with a value less than or equal to zero");
    return;
  }
  // Format 6 is the default, named surface_rgba8unorm in the message of SaveSurface. The name is
  // registered with -1 arguments, so the third argument may be absent and argc has to be tested
  // before it is read.
  uint32_t format = 6;
  if (argc >= 3) {
    format = C(args, 2);
    // Two questions are asked in turn: whether the number is a known format, and then whether the
    // device supports it. They raise different messages, so a script author can tell a wrong
    // number from a missing capability.
    if (!GR_Surface_IsValidFormat(format)) {
      Error_Raise("Surface can't be created with format %d\n", static_cast<int>(format));
      return;
    }
    if (!GR_D3D_IsFormatSupported(format)) {
      Error_Raise("Platform doesn't support surface created with format %d\n", static_cast<int>(format));
      return;
    }
  }
  RValue_SetReal(&result, GR_Surface_Create(w, h, -1, format));
}
BUILTIN(F_SurfaceCreateExt) {
  // The call is refused in every case; -1 is stored first so that the result is defined.
  RValue_SetReal(&result, -1);
  Error_Raise("surface_create_ext() not supported");
}
BUILTIN(F_SurfaceFormatIsSupported) {
  const uint32_t f = C(args, 0);
  // The device is asked only about numbers that passed the first test, the same order as in
  // F_SurfaceCreate, so a 1 here means that its format checks pass.
  RValue_SetReal(&result, GR_Surface_IsValidFormat(f) && GR_D3D_IsFormatSupported(f) ? 1 : 0);
}
BUILTIN(F_SurfaceGetFormat) { RValue_SetReal(&result, GR_Surface_GetFormat(I(args, 0))); }
BUILTIN(F_SurfaceResize) {
  const int id = I(args, 0), w = I(args, 1), h = I(args, 2);
  // Both sizes must lie from 1 to 8192, so 8192 is accepted and 8193 raises. The check covers the
  // application surface too, since it runs before the two paths split.
  if (w < 1 || h < 1 || w > 8192 || h > 8192) {
    Error_Raise("Invalid surface dimensions");
    return;
  }
  // The application surface is not resized here: the new size is recorded with a pending flag for
  // later. The script gets 1 at once, although the surface still has its old size.
  if (id == g_ApplicationSurface) {
    g_Draw.pendingWidth = w;
    g_Draw.pendingHeight = h;
    g_Draw.resizePending = true;
    RValue_SetReal(&result, 1);
    return;
  }
  if (!GR_Surface_Exists(id)) {
    Error_Raise("Surface does not exist");
    return;
  }
  // Result is written only on success, so a resize that fails leaves whatever value it held before
  // the call.
  if (GR_Surface_Resize(id, w, h)) RValue_SetReal(&result, 1);
}
BUILTIN(F_SurfaceFree) {
  const int id = I(args, 0);
  // A negative number is ignored without an error, so a script can free a variable that still
  // holds -1.
  if (id < 0) return;
  // A surface on the target stack is still being drawn to or will be returned to, so it must be
  // removed with surface_reset_target first.
  if (GR_Surface_IsInStack(id)) {
    Error_Raise("Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
                "surface stack.");
    return;
  }
  GR_Surface_Free(id, false);
}
BUILTIN(F_SurfaceExists) { RValue_SetReal(&result, GR_Surface_Exists(I(args, 0)) ? 1 : 0); }
BUILTIN(F_SurfaceGetWidth) { RValue_SetReal(&result, GR_Surface_GetWidth(I(args, 0))); }
BUILTIN(F_SurfaceGetHeight) { RValue_SetReal(&result, GR_Surface_GetHeight(I(args, 0))); }
BUILTIN(F_SurfaceGetTexture) {
  // The texture number is wrapped as a pointer value, the form that Arg_GetPtrOrNumber reads back.
  // It is not an address of a page entry, which is why EntryOf checks before it follows a value.
  RValue_SetPtr(&result, reinterpret_cast<void*>(static_cast<intptr_t>(GR_Surface_GetTexture(I(args, 0)))));
}
BUILTIN(F_SurfaceGetTarget) { RValue_SetReal(&result, GR_Surface_GetTarget()); }
BUILTIN(F_SurfaceGetTargetExt) { RValue_SetReal(&result, GR_Surface_GetTargetExt(I(args, 0))); }
// Sets target 0, the one most scripts need; the Ext form takes the target number as its first
// argument. The result tells the script whether the surface could be set.
BUILTIN(F_SurfaceSetTarget) { RValue_SetReal(&result, GR_Surface_SetTarget(0, I(args, 0)) ? 1 : 0); }
BUILTIN(F_SurfaceSetTargetExt) { RValue_SetReal(&result, GR_Surface_SetTarget(I(args, 0), I(args, 1)) ? 1 : 0); }
BUILTIN(F_SurfaceResetTarget) { RValue_SetReal(&result, GR_Surface_ResetTarget() ? 1 : 0); }
BUILTIN(F_SurfaceDepthDisable) {
  s_surfaceDepthDisabled = B(args, 0);
  // The engine's switch has the opposite sense, so the flag is inverted on the way: disabling
  // depth passes false. The getter answers from the copy stored here.
  GR_Texture_SetSurfaceDepth(!s_surfaceDepthDisabled);
}
BUILTIN(F_SurfaceGetDepthDisable) { RValue_SetReal(&result, s_surfaceDepthDisabled ? 1 : 0); }
BUILTIN(F_DrawSurface) {
  if (SurfaceOrRaise(I(args, 0))) GR_Surface_Draw(I(args, 0), F(args, 1), F(args, 2));
}
BUILTIN(F_DrawSurfaceExt) {
  // Same order as the sprite form but without a frame: position, two scales, angle, colour and
  // alpha.
  if (SurfaceOrRaise(I(args, 0)))
    GR_Surface_DrawExt(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), I(args, 6), F(args, 7));
}
// The short surface forms follow the sprite ones: white as the colour and the current draw alpha,
// which the Ext forms replace with arguments.
BUILTIN(F_DrawSurfaceStretched) {
  if (SurfaceOrRaise(I(args, 0)))
    GR_Surface_DrawStretched(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSurfaceStretchedExt) {
  if (SurfaceOrRaise(I(args, 0)))
    GR_Surface_DrawStretched(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), I(args, 5), F(args, 6));
}
BUILTIN(F_DrawSurfacePart) {
  GR_Surface_DrawPart(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), 1, 1,
                      0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSurfacePartExt) {
  GR_Surface_DrawPart(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                      F(args, 8), I(args, 9), F(args, 10));
}
BUILTIN(F_DrawSurfaceGeneral) {
  if (SurfaceOrRaise(I(args, 0)))
    GR_Surface_DrawGeneral(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                           F(args, 7), F(args, 8), F(args, 9), I(args, 10), I(args, 11), I(args, 12), I(args, 13),
                           F(args, 14));
}
BUILTIN(F_DrawSurfaceTiled) {
  // The room test stands first, so a missing surface raises no error while no room is running.
  if (!g_RunRoom || !SurfaceOrRaise(I(args, 0))) return;
  GR_Surface_DrawTiled(I(args, 0), F(args, 1), F(args, 2), 1, 1, true, true, 0, 0, static_cast<float>(g_RunRoom->width),
                       static_cast<float>(g_RunRoom->height), 0xFFFFFF, GR_Draw_GetAlpha());
}
BUILTIN(F_DrawSurfaceTiledExt) {
  if (!g_RunRoom || !SurfaceOrRaise(I(args, 0))) return;
  GR_Surface_DrawTiled(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), true, true, 0, 0,
                       static_cast<float>(g_RunRoom->width), static_cast<float>(g_RunRoom->height), I(args, 5),
                       F(args, 6));
}
BUILTIN(F_SurfaceGetPixelExt) {
  RValue_SetReal(&result, 0);
  const int id = I(args, 0);
  if (!SurfaceOrRaise(id)) return;
  // A surface is read through its texture. If there is no texture, px stays null.
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id));
  const uint32_t format = GR_Surface_GetFormat(id);
  uint8_t* px = t ? GR_D3D_ReadTexturePixels(t, I(args, 1), I(args, 2), 1, 1) : nullptr;
  // A negative return means the format has no conversion. A null px returns 0 instead, so a pixel
  // that could not be read gives the script 0 and raises nothing.
  if (Surface_PixelToValue(&result, px, format) < 0)
    Error_Raise("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                GR_Surface_FormatName(format));
  // The read allocates the buffer, and its owner is this builtin.
  if (px) MemoryManager::Free(px);
}
// Declared ahead because F_SurfaceGetPixel uses it before its definition.
void DropAlpha(RValue& result);
BUILTIN(F_SurfaceGetPixel) {
  // Reads the full value first and strips the alpha afterwards, so both pixel builtins share their
  // checks and format handling.
  F_SurfaceGetPixelExt(result, self, other, argc, args);
  DropAlpha(result);
}

// The colour of a pixel value without its alpha: a number keeps its low 24 bits, an array its
// first three channels.
void DropAlpha(RValue& result) {
  if (RValue_Kind(&result) == VALUE_REAL) {
    // A packed pixel can exceed the signed 32-bit range, so the real goes through 64 bits before
    // the mask: 0xFF8040C0 becomes 0x8040C0.
    RValue_SetReal(&result, static_cast<int64_t>(RValue_AsReal(&result)) & 0xFFFFFF);
  } else if (RValue_Kind(&result) == VALUE_ARRAY && result.pArray) {
    // Formats that give four channels lose the last one: red, green, blue, alpha becomes red,
    // green, blue.
    Array_Resize(result.pArray, 3);
  }
}
BUILTIN(F_DrawGetPixelExt) {
  RValue_SetReal(&result, 0);
  int x = 0, y = 0;
  // The script's position is in the current view, while the read needs window pixels, so it is
  // mapped first. If the read fails, the 0 stored above remains.
  GR_Window_MapViewToWindow(g_Draw.viewCurrent, F(args, 0), F(args, 1), &x, &y);
  uint32_t value = 0;
  if (GR_Draw_GetPixelExt(x, y, &value)) RValue_SetReal(&result, value);
}
BUILTIN(F_DrawGetPixel) {
  F_DrawGetPixelExt(result, self, other, argc, args);
  DropAlpha(result);
}

// surface_copy and surface_copy_part: the source rectangle drawn into the destination at
// (x, y) with depth testing off.
void CopySurface(RValue* args, bool part) {
  // The destination comes first, followed by its x and y, and the source is argument 3. Arguments
  // 4 to 7 exist only in the part form, so they are read only when part is true.
  const int dst = I(args, 0), src = I(args, 3);
  if (!SurfaceOrRaise(dst) || !SurfaceOrRaise(src)) return;
  D3DTexture* from = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(src));
  const int sx = part ? I(args, 4) : 0, sy = part ? I(args, 5) : 0;
  const int w = part ? I(args, 6) : GR_Surface_GetWidth(src), h = part ? I(args, 7) : GR_Surface_GetHeight(src);
  // Both surfaces were checked before this point, so no return lies between setting the target and
  // resetting it. The target and the render states each need their matching undo, even when a
  // texture is missing and the copy is skipped.
  GR_Surface_SetTarget(0, dst);
  RenderStateManager::PushStates();
  RenderStateManager::SetRenderState(RS_ZTestEnable, 0);
  if (D3DTexture* to = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(dst)); to && from)
    GR_D3D_CopyTextureRect(to, I(args, 1), I(args, 2), from, sx, sy, w, h);
  RenderStateManager::PopStates(true);
  GR_Surface_ResetTarget();
}
BUILTIN(F_SurfaceCopy) { CopySurface(args, false); }
BUILTIN(F_SurfaceCopyPart) { CopySurface(args, true); }

// surface_save and surface_save_part: rgba8unorm surfaces only, alpha kept.
void SaveSurface(RValue* args, bool part, const char* who) {
  const int id = I(args, 0);
  if (!SurfaceOrRaise(id)) return;
  const uint32_t format = GR_Surface_GetFormat(id);
  // Other formats are refused because the pixels go to the PNG writer as they are read, with no
  // conversion in between.
  if (format != 6) {
    Error_Raise("%s: surface format is %s but must be %s", who, GR_Surface_FormatName(format), "surface_rgba8unorm");
    return;
  }
  const int x = part ? I(args, 2) : 0, y = part ? I(args, 3) : 0;
  const int w = part ? I(args, 4) : GR_Surface_GetWidth(id), h = part ? I(args, 5) : GR_Surface_GetHeight(id);
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id));
  // An empty rectangle or a missing texture gives no pixels, and the function then returns without
  // writing a file or raising an error.
  uint8_t* px = t && w > 0 && h > 0 ? GR_D3D_ReadTexturePixels(t, x, y, w, h) : nullptr;
  if (!px) return;
  write_png_file(Arg_GetString(args, 1), px, w, h);
  MemoryManager::Free(px);
}
BUILTIN(F_SurfaceSave) { SaveSurface(args, false, "F_SurfaceSave"); }
BUILTIN(F_SurfaceSavePart) { SaveSurface(args, true, "F_SurfaceSavePart"); }

// The back buffer's rectangle written opaque.
void SaveScreen(const char* fileName, int x, int y, int w, int h, const char* message) {
  uint32_t format = 0;
  // Width and height are passed by address, so the read may change them; the loop and the file
  // below use the values it leaves.
  uint8_t* px = GR_D3D_ReadBackbufferPixels(x, y, &w, &h, &format);
  if (!px) return;
  if (format != 6) {
    // The pixels are freed before the error is raised, because this path does not reach the free
    // at the end. The message must contain one %s for the format name.
    MemoryManager::Free(px);
    Error_Raise(message, GR_Surface_FormatName(format));
    return;
  }
  // A pixel has four bytes with alpha last, so a 2 by 1 image sets bytes 3 and 7. Widening w to
  // size_t first keeps the product out of int range trouble.
  for (size_t i = 3; i < static_cast<size_t>(w) * h * 4; i += 4) px[i] = 255;
  write_png_file(fileName, px, w, h);
  MemoryManager::Free(px);
}
BUILTIN(F_ScreenSave) {
  int l = 0, t = 0, r = 0, b = 0;
  // Saves the part of the window that the application surface occupies, not the borders around it.
  // Nothing is written when that rectangle is empty.
  GR_GetApplicationPosition(&l, &t, &r, &b);
  if (r - l > 0 && b - t > 0)
    SaveScreen(Arg_GetString(args, 0), l, t, r - l, b - t,
               "screen_save() trying to save screen from surface with unsupported format %s");
}
BUILTIN(F_ScreenSavePart) {
  int x = I(args, 1), y = I(args, 2), w = I(args, 3), h = I(args, 4);
  // The size must shrink before the corner moves to 0: x of -10 and w of 100 give w 90 and x 0. In
  // the other order the 10 lost pixels would stay in the width.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  // Cuts the far edge at the window: with a width of 640, x 600 and w 90 leave 40. A start beyond
  // the window gives a negative size, which the test below turns into no file.
  w = std::min(w, GR_Window_GetWidth() - x);
  h = std::min(h, GR_Window_GetHeight() - y);
  if (w > 0 && h > 0)
    SaveScreen(Arg_GetString(args, 0), x, y, w, h,
               "screen_save_part() trying to save screen from surface with unsupported format %s");
}

BUILTIN(F_TexturePreload) {
  // The page is fetched only after the load has succeeded; a failed load ends quietly.
  if (GR_Texture_EnsureLoaded(I(args, 0), false, false, false, true)) GR_Texture_Get(I(args, 0), false, true, false, true);
}
BUILTIN(F_TextureSetPriority) { GR_Texture_Get(I(args, 0), false, false, false, true); }
BUILTIN(F_TextureGlobalScale) {
  const int scale = I(args, 0);
  // A power of two has a single bit set, so ANDing it with one less gives 0: 8 & 7 is 0, but 6 & 5
  // is 4 and raises. Zero would pass that test, so it is excluded first.
  if (scale <= 0 || (scale & (scale - 1)) != 0) {
    Error_Raise("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    return;
  }
  Image_SetGlobalTextureScale(scale);
}

#undef BUILTIN

// Decodes a 16-bit float: one sign bit, five exponent bits and ten fraction bits. 0x3C00 has
// exponent 15 and fraction 0, giving 1024 * 2^-10 = 1, and 0xC000 gives -2.
double HalfToFloat(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  // Exponent 0 holds zero and the smallest numbers, which lack the implied leading bit, so 1024 is
  // not added: 0x0001 is 2^-24.
  if (e == 0) return sign * std::ldexp(m, -24);
  // Exponent 31 is reserved: a zero fraction means infinity with the sign, and another fraction
  // means not a number.
  if (e == 31) return m ? NAN : sign * INFINITY;
  return sign * std::ldexp(m + 1024, e - 25);
}

// A row holds a script name and its argument count, with -1 for a variable count. The color and
// colour spellings need a row each. A row has no function of its own, and some names get theirs
// from the lists that Graphics_RegisterBuiltins adds to kBodies.
const BuiltinRow kRows[] = {
    {"display_get_width", 0},
    {"display_get_height", 0},
    {"display_get_frequency", 0},
    {"display_get_orientation", 0},
    {"display_reset", 1},
    {"display_mouse_get_x", 0},
    {"display_mouse_get_y", 0},
    {"display_mouse_set", 2},
    {"draw_enable_drawevent", 1},
    {"display_set_windows_alternate_sync", 1},
    {"display_set_ui_visibility", 1},
    {"display_set_timing_method", 1},
    {"display_get_timing_method", 0},
    {"display_set_sleep_margin", 1},
    {"display_get_sleep_margin", 0},
    {"window_set_visible", 1},
    {"window_get_visible", 0},
    {"window_set_fullscreen", 1},
    {"window_get_fullscreen", 0},
    {"window_set_showicons", 1},
    {"window_get_showicons", 0},
    {"window_set_stayontop", 1},
    {"window_get_stayontop", 0},
    {"window_set_sizeable", 1},
    {"window_get_sizeable", 0},
    {"window_set_showborder", 1},
    {"window_get_showborder", 0},
    {"window_set_caption", 1},
    {"window_get_caption", 0},
    {"window_set_cursor", 1},
    {"window_get_cursor", 0},
    {"window_set_color", 1},
    {"window_set_colour", 1},
    {"window_get_color", 0},
    {"window_get_colour", 0},
    {"window_set_min_width", 1},
    {"window_set_max_width", 1},
    {"window_set_min_height", 1},
    {"window_set_max_height", 1},
    {"window_set_position", 2},
    {"window_set_size", 2},
    {"window_set_rectangle", 4},
    {"window_center", 0},
    {"window_default", 0},
    {"window_get_x", 0},
    {"window_get_y", 0},
    {"window_get_width", 0},
    {"window_get_height", 0},
    {"window_get_visible_rects", 4},
    {"window_mouse_get_x", 0},
    {"window_mouse_get_y", 0},
    {"window_mouse_set", 2},
    {"window_view_mouse_get_x", 1},
    {"window_view_mouse_get_y", 1},
    {"window_view_mouse_set", 3},
    {"window_views_mouse_get_x", 0},
    {"window_views_mouse_get_y", 0},
    {"window_views_mouse_set", 2},
    {"screen_save", 1},
    {"screen_save_part", 5},
    {"draw_getpixel", 2},
    {"draw_getpixel_ext", 2},
    {"draw_set_color", 1},
    {"draw_set_colour", 1},
    {"draw_set_alpha", 1},
    {"draw_get_color", 0},
    {"draw_get_colour", 0},
    {"draw_get_alpha", 0},
    {"make_color_rgb", 3},
    {"make_colour_rgb", 3},
    {"make_color_hsv", 3},
    {"make_colour_hsv", 3},
    {"color_get_red", 1},
    {"colour_get_red", 1},
    {"color_get_green", 1},
    {"colour_get_green", 1},
    {"color_get_blue", 1},
    {"colour_get_blue", 1},
    {"color_get_hue", 1},
    {"colour_get_hue", 1},
    {"color_get_saturation", 1},
    {"colour_get_saturation", 1},
    {"color_get_value", 1},
    {"colour_get_value", 1},
    {"merge_color", 3},
    {"merge_colour", 3},
    {"draw_clear", 1},
    {"draw_clear_alpha", 2},
    {"draw_point", 2},
    {"draw_line", 4},
    {"draw_line_width", 5},
    {"draw_rectangle", 5},
    {"draw_roundrect", 5},
    {"draw_roundrect_ext", 5},
    {"draw_triangle", 7},
    {"draw_circle", 4},
    {"draw_ellipse", 5},
    {"draw_arrow", 5},
    {"draw_button", 5},
    {"draw_healthbar", 11},
    {"draw_path", 4},
    {"draw_point_color", 3},
    {"draw_point_colour", 3},
    {"draw_line_color", 6},
    {"draw_line_colour", 6},
    {"draw_line_width_color", 7},
    {"draw_line_width_colour", 7},
    {"draw_rectangle_color", 9},
    {"draw_rectangle_colour", 9},
    {"draw_roundrect_color", 7},
    {"draw_roundrect_colour", 7},
    {"draw_roundrect_color_ext", 7},
    {"draw_roundrect_colour_ext", 7},
    {"draw_triangle_color", 10},
    {"draw_triangle_colour", 10},
    {"draw_circle_color", 6},
    {"draw_circle_colour", 6},
    {"draw_ellipse_color", 7},
    {"draw_ellipse_colour", 7},
    {"draw_get_circle_precision", 0},
    {"draw_set_circle_precision", 1},
    {"draw_primitive_begin", 1},
    {"draw_primitive_begin_texture", 2},
    {"draw_primitive_end", 0},
    {"draw_vertex", 2},
    {"draw_vertex_color", 4},
    {"draw_vertex_colour", 4},
    {"draw_vertex_texture", 4},
    {"draw_vertex_texture_color", 6},
    {"draw_vertex_texture_colour", 6},
    {"sprite_get_uvs", 2},
    {"font_get_uvs", 2},
    {"font_get_info", 1},
    {"font_cache_glyph", 2},
    {"sprite_get_texture", 2},
    {"sprite_get_info", 1},
    {"font_get_texture", 1},
    {"font_enable_sdf", 2},
    {"font_get_sdf_enabled", 1},
    {"font_sdf_spread", 2},
    {"font_get_sdf_spread", 1},
    {"texture_get_width", 1},
    {"texture_get_height", 1},
    {"texture_preload", 1},
    {"texture_set_priority", 2},
    {"texture_global_scale", 1},
    {"texture_get_uvs", 1},
    {"draw_get_font", 0},
    {"draw_set_font", 1},
    {"draw_get_halign", 0},
    {"draw_set_halign", 1},
    {"draw_get_valign", 0},
    {"draw_set_valign", 1},
    {"string_width", 1},
    {"string_height", 1},
    {"string_width_ext", 3},
    {"string_height_ext", 3},
    {"draw_text", 3},
    {"draw_text_ext", 5},
    {"draw_text_transformed", 6},
    {"draw_text_ext_transformed", 8},
    {"draw_text_color", 8},
    {"draw_text_colour", 8},
    {"draw_text_transformed_color", 11},
    {"draw_text_transformed_colour", 11},
    {"draw_text_ext_color", 10},
    {"draw_text_ext_colour", 10},
    {"draw_text_ext_transformed_color", 13},
    {"draw_text_ext_transformed_colour", 13},
    {"draw_self", 0},
    {"draw_sprite", 4},
    {"draw_sprite_ext", 9},
    {"draw_sprite_pos", 11},
    {"draw_sprite_stretched", 6},
    {"draw_sprite_stretched_ext", 8},
    {"draw_sprite_part", 8},
    {"draw_sprite_part_ext", 12},
    {"draw_sprite_general", 16},
    {"draw_sprite_tiled", 4},
    {"draw_sprite_tiled_ext", 8},
    {"shader_enable_corner_id", 1},
    {"surface_create", -1},
    {"surface_create_ext", 3},
    {"surface_format_is_supported", 1},
    {"surface_get_format", 1},
    {"surface_resize", 3},
    {"surface_free", 1},
    {"surface_exists", 1},
    {"surface_get_width", 1},
    {"surface_get_height", 1},
    {"surface_get_texture", 1},
    {"surface_get_target", 0},
    {"surface_set_target", 1},
    {"surface_get_target_ext", 1},
    {"surface_set_target_ext", 2},
    {"surface_reset_target", 0},
    {"surface_depth_disable", 1},
    {"surface_get_depth_disable", 0},
    {"draw_surface", 3},
    {"draw_surface_ext", 8},
    {"draw_surface_stretched", 5},
    {"draw_surface_stretched_ext", 7},
    {"draw_surface_part", 7},
    {"draw_surface_part_ext", 11},
    {"draw_surface_general", 15},
    {"draw_surface_tiled", 3},
    {"draw_surface_tiled_ext", 7},
    {"surface_save", 2},
    {"surface_save_part", 6},
    {"surface_getpixel", 3},
    {"surface_getpixel_ext", 3},
    {"surface_copy", 4},
    {"surface_copy_part", 8},
    {"skeleton_animation_set", 1},
    {"skeleton_animation_get", 0},
    {"skeleton_animation_mix", 3},
    {"skeleton_animation_set_ext", 2},
    {"skeleton_animation_get_ext", 1},
    {"skeleton_animation_get_duration", 1},
    {"skeleton_animation_get_frames", 1},
    {"skeleton_animation_clear", 1},
    {"skeleton_skin_set", 2},
    {"skeleton_skin_get", 2},
    {"skeleton_skin_create", 2},
    {"skeleton_attachment_set", 2},
    {"skeleton_attachment_get", 2},
    {"skeleton_attachment_create", 8},
    {"skeleton_attachment_create_colour", 10},
    {"skeleton_attachment_create_color", 10},
    {"skeleton_attachment_replace", 8},
    {"skeleton_attachment_replace_colour", 10},
    {"skeleton_attachment_replace_color", 10},
    {"skeleton_attachment_destroy", 1},
    {"skeleton_attachment_exists", 1},
    {"skeleton_collision_draw_set", 1},
    {"skeleton_bone_data_get", 2},
    {"skeleton_bone_data_set", 2},
    {"skeleton_bone_state_get", 2},
    {"skeleton_bone_state_set", 2},
    {"draw_skeleton", 11},
    {"draw_skeleton_time", 11},
    {"draw_skeleton_instance", 4},
    {"draw_skeleton_collision", 9},
    {"draw_enable_skeleton_blendmodes", 1},
    {"draw_get_enable_skeleton_blendmodes", 0},
    {"skeleton_animation_list", 2},
    {"skeleton_skin_list", 2},
    {"skeleton_bone_list", 2},
    {"skeleton_slot_list", 2},
    {"skeleton_slot_data", 2},
    {"skeleton_slot_data_instance", 1},
    {"skeleton_slot_colour_set", 3},
    {"skeleton_slot_color_set", 3},
    {"skeleton_slot_colour_get", 1},
    {"skeleton_slot_color_get", 1},
    {"skeleton_slot_alpha_get", 1},
    {"skeleton_animation_get_frame", 1},
    {"skeleton_animation_set_frame", 2},
    {"skeleton_animation_is_looping", 1},
    {"skeleton_animation_is_finished", 1},
    {"skeleton_animation_get_position", 1},
    {"skeleton_animation_set_position", 2},
    {"skeleton_animation_get_event_frames", 2},
    {"skeleton_get_minmax", 0},
    {"skeleton_get_num_bounds", 0},
    {"skeleton_get_bounds", 1},
    {"skeleton_find_slot", 3},
    {"draw_enable_swf_aa", 1},
    {"draw_set_swf_aa_level", 1},
    {"draw_get_swf_aa_level", 0},
};

// Pairs names with functions. Its order differs from kRows, so the name is the link and must be
// spelled the same in both. Several names may share a body, as the two colour spellings do.
const BuiltinBody kBodies[] = {
    {"display_get_width", F_DisplayGetWidth}, {"display_get_height", F_DisplayGetHeight},
    {"display_get_frequency", F_DisplayGetFrequency}, {"display_get_orientation", F_ReturnZero}, {"display_mouse_get_x", F_DisplayMouseGetX},
    {"display_mouse_get_y", F_DisplayMouseGetY}, {"display_mouse_set", F_DisplayMouseSet},
    {"draw_enable_drawevent", F_EnableDrawEvent},
    {"display_set_windows_alternate_sync", F_ReturnZero}, {"display_set_ui_visibility", F_ReturnZero},
    {"display_set_timing_method", F_DisplaySetTimingMethod}, {"display_get_timing_method", F_DisplayGetTimingMethod},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin}, {"display_get_sleep_margin", F_DisplayGetSleepMargin},
    {"window_set_visible", F_WindowSetVisible}, {"window_get_visible", F_WindowGetVisible},
    {"window_set_fullscreen", F_WindowSetFullscreen}, {"window_get_fullscreen", F_WindowGetFullscreen},
    {"window_set_showicons", F_DoNothing}, {"window_get_showicons", F_ReturnZero},
    {"window_set_stayontop", F_DoNothing}, {"window_get_stayontop", F_ReturnZero},
    {"window_set_sizeable", F_DoNothing}, {"window_get_sizeable", F_ReturnZero},
    {"window_set_showborder", F_WindowSetShowBorder}, {"window_get_showborder", F_WindowGetShowBorder},
    {"window_set_caption", F_WindowSetCaption}, {"window_get_caption", F_WindowGetCaption},
    {"window_set_cursor", F_WindowSetCursor}, {"window_get_cursor", F_WindowGetCursor},
    {"window_set_color", F_WindowSetColour}, {"window_set_colour", F_WindowSetColour},
    {"window_get_color", F_WindowGetColour}, {"window_get_colour", F_WindowGetColour},
    {"window_set_min_width", F_WindowSetMinWidth}, {"window_set_max_width", F_WindowSetMaxWidth},
    {"window_set_min_height", F_WindowSetMinHeight}, {"window_set_max_height", F_WindowSetMaxHeight},
    {"window_set_position", F_WindowSetPosition}, {"window_set_size", F_WindowSetSize},
    {"window_set_rectangle", F_WindowSetRectangle}, {"window_center", F_WindowCenter},
    {"window_default", F_DoNothing}, {"window_get_x", F_WindowGetX}, {"window_get_y", F_WindowGetY},
    {"window_get_width", F_WindowGetWidth}, {"window_get_height", F_WindowGetHeight},
    {"window_get_visible_rects", F_WindowGetVisibleRects}, {"window_mouse_get_x", F_WindowMouseGetX},
    {"window_mouse_get_y", F_WindowMouseGetY}, {"window_mouse_set", F_WindowMouseSet},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX}, {"window_view_mouse_get_y", F_WindowViewMouseGetY},
    {"window_view_mouse_set", F_DoNothing}, {"window_views_mouse_get_x", F_WindowViewsMouseGetX},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY}, {"window_views_mouse_set", F_DoNothing},
    {"draw_set_color", F_DrawSetColour}, {"draw_set_colour", F_DrawSetColour}, {"draw_set_alpha", F_DrawSetAlpha},
    {"draw_get_color", F_DrawGetColour}, {"draw_get_colour", F_DrawGetColour}, {"draw_get_alpha", F_DrawGetAlpha},
    {"make_color_rgb", F_MakeColourRGB}, {"make_colour_rgb", F_MakeColourRGB},
    {"make_color_hsv", F_MakeColourHSV}, {"make_colour_hsv", F_MakeColourHSV},
    {"color_get_red", F_ColourGetRed}, {"colour_get_red", F_ColourGetRed},
    {"color_get_green", F_ColourGetGreen}, {"colour_get_green", F_ColourGetGreen},
    {"color_get_blue", F_ColourGetBlue}, {"colour_get_blue", F_ColourGetBlue},
    {"color_get_hue", F_ColourGetHue}, {"colour_get_hue", F_ColourGetHue},
    {"color_get_saturation", F_ColourGetSaturation}, {"colour_get_saturation", F_ColourGetSaturation},
    {"color_get_value", F_ColourGetValue}, {"colour_get_value", F_ColourGetValue},
    {"merge_color", F_MergeColour}, {"merge_colour", F_MergeColour},
    {"draw_clear", F_DrawClear}, {"draw_clear_alpha", F_DrawClearAlpha}, {"draw_point", F_DrawPoint},
    {"draw_line", F_DrawLine}, {"draw_line_width", F_DrawLineWidth}, {"draw_rectangle", F_DrawRectangle},
    {"draw_roundrect", F_DrawRoundrect}, {"draw_roundrect_ext", F_DrawRoundrectExt},
    {"draw_triangle", F_DrawTriangle}, {"draw_circle", F_DrawCircle}, {"draw_ellipse", F_DrawEllipse},
    {"draw_arrow", F_DrawArrow}, {"draw_button", F_DrawButton}, {"draw_healthbar", F_DrawHealthbar},
    {"draw_point_color", F_DrawPointColour}, {"draw_point_colour", F_DrawPointColour},
    {"draw_line_color", F_DrawLineColour}, {"draw_line_colour", F_DrawLineColour},
    {"draw_line_width_color", F_DrawLineWidthColour}, {"draw_line_width_colour", F_DrawLineWidthColour},
    {"draw_rectangle_color", F_DrawRectangleColour}, {"draw_rectangle_colour", F_DrawRectangleColour},
    {"draw_roundrect_color", F_DrawRoundrectColour}, {"draw_roundrect_colour", F_DrawRoundrectColour},
    {"draw_roundrect_color_ext", F_DrawRoundrectColourExt}, {"draw_roundrect_colour_ext", F_DrawRoundrectColourExt},
    {"draw_triangle_color", F_DrawTriangleColour}, {"draw_triangle_colour", F_DrawTriangleColour},
    {"draw_circle_color", F_DrawCircleColour}, {"draw_circle_colour", F_DrawCircleColour},
    {"draw_ellipse_color", F_DrawEllipseColour}, {"draw_ellipse_colour", F_DrawEllipseColour},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision}, {"draw_set_circle_precision", F_DrawSetCirclePrecision},
    {"draw_primitive_begin", F_PrimitiveBegin}, {"draw_primitive_begin_texture", F_PrimitiveBeginTexture},
    {"draw_primitive_end", F_PrimitiveEnd}, {"draw_vertex", F_Vertex},
    {"draw_vertex_color", F_VertexColour}, {"draw_vertex_colour", F_VertexColour},
    {"draw_vertex_texture", F_VertexTexture}, {"draw_vertex_texture_color", F_VertexTextureColour},
    {"draw_vertex_texture_colour", F_VertexTextureColour},
    {"sprite_get_uvs", F_SpriteGetUvs}, {"sprite_get_texture", F_SpriteGetTexture},
    {"texture_get_width", F_TextureGetWidth}, {"texture_get_height", F_TextureGetHeight},
    {"texture_get_uvs", F_TextureGetUvs},
    {"draw_self", F_DrawSelf}, {"draw_sprite", F_DrawSprite}, {"draw_sprite_ext", F_DrawSpriteExt},
    {"draw_sprite_pos", F_DrawSpritePos}, {"draw_sprite_stretched", F_DrawSpriteStretched},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt}, {"draw_sprite_part", F_DrawSpritePart},
    {"draw_sprite_part_ext", F_DrawSpritePartExt}, {"draw_sprite_general", F_DrawSpriteGeneral},
    {"draw_sprite_tiled", F_DrawSpriteTiled}, {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt},
    {"shader_enable_corner_id", F_EnableCornerId},
    {"surface_create", F_SurfaceCreate}, {"surface_create_ext", F_SurfaceCreateExt},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported}, {"surface_get_format", F_SurfaceGetFormat},
    {"surface_resize", F_SurfaceResize}, {"surface_free", F_SurfaceFree}, {"surface_exists", F_SurfaceExists},
    {"surface_get_width", F_SurfaceGetWidth}, {"surface_get_height", F_SurfaceGetHeight},
    {"surface_get_texture", F_SurfaceGetTexture}, {"surface_get_target", F_SurfaceGetTarget},
    {"surface_set_target", F_SurfaceSetTarget}, {"surface_get_target_ext", F_SurfaceGetTargetExt},
    {"surface_set_target_ext", F_SurfaceSetTargetExt}, {"surface_reset_target", F_SurfaceResetTarget},
    {"surface_depth_disable", F_SurfaceDepthDisable}, {"surface_get_depth_disable", F_SurfaceGetDepthDisable},
    {"draw_surface", F_DrawSurface}, {"draw_surface_ext", F_DrawSurfaceExt},
    {"draw_surface_stretched", F_DrawSurfaceStretched}, {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt},
    {"draw_surface_part", F_DrawSurfacePart}, {"draw_surface_part_ext", F_DrawSurfacePartExt},
    {"draw_surface_general", F_DrawSurfaceGeneral}, {"draw_surface_tiled", F_DrawSurfaceTiled},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt}, {"surface_getpixel", F_SurfaceGetPixel},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt}, {"surface_copy", F_SurfaceCopy},
    {"surface_copy_part", F_SurfaceCopyPart}, {"surface_save", F_SurfaceSave}, {"surface_save_part", F_SurfaceSavePart},
    {"screen_save", F_ScreenSave}, {"screen_save_part", F_ScreenSavePart}, {"draw_getpixel", F_DrawGetPixel},
    {"draw_getpixel_ext", F_DrawGetPixelExt}, {"texture_preload", F_TexturePreload},
    {"texture_set_priority", F_TextureSetPriority}, {"texture_global_scale", F_TextureGlobalScale},
    {"draw_enable_swf_aa", F_EnableSwfAA}, {"draw_set_swf_aa_level", F_SetSwfAALevel},
    {"draw_get_swf_aa_level", F_GetSwfAALevel},
};

}  // namespace

// Opens the coordinate calculation to code that already holds an entry. A null entry gives the
// default coordinates, and out must have room for eight numbers.
void Graphics_EntryUvs(const TexturePageEntry* entry, double out[8]) { UvsOf(entry, out); }

// ---- entries the compiled game code calls directly --------------------------------------
void Draw_SelfSprite(KvObjectBase* self) {
  CInstance* inst = SelfInstance(self);
  // Without a calling instance there is no sprite to look up, so that case ends in the same error
  // as a missing sprite.
  const CSprite* s = inst ? Sprite_Get(inst->spriteIndex) : nullptr;
  if (!s) {
    Error_Raise("Trying to draw non-existing sprite.");
    return;
  }
  // The instance is drawing its own sprite here, so it is published without the comparison that
  // F_DrawSpriteExt makes. Position, scale, angle, blend and alpha come from the instance and not
  // from the draw state.
  g_DrawingInstance = inst;
  s->Draw(inst->imageIndex, inst->x, inst->y, inst->imageXScale, inst->imageYScale, inst->imageAngle, inst->imageBlend,
          inst->imageAlpha);
  g_DrawingInstance = nullptr;
}

namespace {
// Frame rule of the entries: a negative frame is the caller's image_index truncated.
int EntryFrame(KvObjectBase* self, float frame) {
  CInstance* inst = SelfInstance(self);
  // Any negative frame selects the instance's image_index, not just -1. The cast cuts towards
  // zero, so 2.75 gives 2; without an instance a -1 stays -1.
  return frame < 0 && inst ? static_cast<int>(inst->imageIndex) : static_cast<int>(frame);
}
const CSprite* EntrySprite(int sprite) {
  const CSprite* s = Sprite_Get(sprite);
  // A missing sprite is reported on the console and the draw is skipped, while the builtins raise
  // an error for it.
  if (!s) DebugConsoleOutput("Unable to render sprite %d\n", sprite);
  return s;
}
}  // namespace

void Draw_SpriteAt(KvObjectBase* self, int sprite, float frame, float x, float y) {
  const int f = EntryFrame(self, frame);
  // The frame was reduced to a whole number, so a given 1.9 is drawn as 1, whereas F_DrawSprite
  // passes the fraction on.
  if (const CSprite* s = EntrySprite(sprite)) s->DrawSimple(static_cast<float>(f), x, y);
}
void Draw_SpriteExt(KvObjectBase* self, int sprite, float frame, float x, float y, float xscale, float yscale,
                    float angle, int colour, float alpha) {
  const int f = EntryFrame(self, frame);
  const CSprite* s = EntrySprite(sprite);
  if (!s) return;
  CInstance* inst = SelfInstance(self);
  CInstance* saved = g_DrawingInstance;
  // Follows the rule of F_DrawSpriteExt: the instance counts only while it draws its own sprite,
  // and the earlier value is restored after the draw.
  g_DrawingInstance = inst && inst->spriteIndex == sprite ? inst : nullptr;
  // The colour is cut to its 24 bits here, so -1 becomes white 0xFFFFFF and the opacity comes from
  // alpha.
  s->Draw(static_cast<float>(f), x, y, xscale, yscale, angle, static_cast<uint32_t>(colour) & 0xFFFFFFu, alpha);
  g_DrawingInstance = saved;
}
void Draw_SpritePart(KvObjectBase* self, int sprite, int frame, float left, float top, float width, float height,
                     float x, float y) {
  // The whole-number frame is widened to float so that the same rule for negative frames applies.
  const int f = EntryFrame(self, static_cast<float>(frame));
  if (const CSprite* s = EntrySprite(sprite))
    s->DrawPart(f, left, top, width, height, x, y, 1, 1, 0xFFFFFF, GR_Draw_GetAlpha());
}
void Draw_SetFont(int font) { Text_SetFont(font); }
void Draw_SetHalign(int align) { Text_SetHalign(align); }
// Uses the byte order of the colour builtins, red lowest. The mask also makes a negative colour
// work: -1 gives 255 for each channel.
int Colour_GetRed(int colour) { return colour & 255; }
int Colour_GetGreen(int colour) { return (colour >> 8) & 255; }
int Colour_GetBlue(int colour) { return (colour >> 16) & 255; }
int Colour_MakeRGB(int red, int green, int blue) {
  // Same packing as F_MakeColourRGB: 255, 128, 0 gives 128 * 256 + 255 = 33023. The sum is
  // unsigned, so large channels wrap instead of overflowing a signed integer.
  return static_cast<int>((static_cast<uint32_t>(blue) << 16) + static_cast<uint32_t>(green) * 256u +
                          static_cast<uint32_t>(red));
}

// Converts one raw pixel into a script value. It returns 1 when converted, 0 when p is null and -1
// for a format it does not know. The result is set to 0 first, so the script gets a number in the
// last two cases. The bytes behind p must cover one pixel of the given format.
int Surface_PixelToValue(RValue* result, const uint8_t* p, uint32_t format) {
  RValue_SetReal(result, 0);
  if (!p) return 0;
  switch (format) {
    case 6:
      // Four bytes are packed with red lowest: bytes 0x40, 0x80, 0xC0, 0xFF give 0xFFC08040. Alpha
      // is shifted as unsigned, because as a signed integer a value of 128 or more would turn the
      // number negative.
      RValue_SetReal(result, static_cast<double>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)));
      return 1;
    case 9: {
      // One half float fills the first element and the rest are 0, so scripts get an array of four
      // as with the four-channel format.
      const double v[4] = {HalfToFloat(static_cast<uint16_t>(p[0] | (p[1] << 8))), 0, 0, 0};
      SetReals(*result, v, 4);
      return 1;
    }
    case 14: {
      double v[4];
      // Channel i takes bytes 2i and 2i + 1, low byte first, so the pixel is eight bytes long and
      // channel 3 uses bytes 6 and 7.
      for (int i = 0; i < 4; ++i) v[i] = HalfToFloat(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
      SetReals(*result, v, 4);
      return 1;
    }
    case 10: {
      float r;
      // The bytes are copied instead of read through a float pointer, since p carries no promise
      // of alignment.
      std::memcpy(&r, p, 4);
      const double v[4] = {r, 0, 0, 0};
      SetReals(*result, v, 4);
      return 1;
    }
    case 11: {
      const uint16_t w = static_cast<uint16_t>(p[0] | (p[1] << 8));
      // Stretches four bits to eight, so 0 stays 0 and 15 becomes 255.
      auto ch = [](uint32_t n) { return std::min<uint32_t>(255, static_cast<uint32_t>(n / 15.0f * 255.0f)); };
      // Blue is in the lowest four bits here, then green, red and alpha, so the channels are
      // reordered to put red lowest: 0xF00F has blue and alpha full and gives 0xFFFF0000.
      const uint32_t b = ch(w & 15), g = ch((w >> 4) & 15), r = ch((w >> 8) & 15), a = ch(w >> 12);
      RValue_SetReal(result, static_cast<double>((a << 24) | (b << 16) | (g << 8) | r));
      return 1;
    }
    case 12:
      // A single byte is returned as a plain number from 0 to 255, not as an array.
      RValue_SetReal(result, p[0]);
      return 1;
    case 13:
      // Two bytes form one number, low byte first: 16 and 2 give 16 + 512 = 528.
      RValue_SetReal(result, p[0] + p[1] * 256.0);
      return 1;
    case 15: {
      float v[4];
      std::memcpy(v, p, 16);
      // Each float is widened to a double, because SetReals takes doubles.
      const double d[4] = {v[0], v[1], v[2], v[3]};
      SetReals(*result, d, 4);
      return 1;
    }
    default:
      // The caller turns this into an error message that names the format.
      return -1;
  }
}

bool Graphics_SwfAntialias() { return s_swfAA; }
void Graphics_SetSwfAntialias(bool on) { s_swfAA = on; }
// Keeps the level from 0 to 1: 1.5 becomes 1 and -2 becomes 0. A value that is not a number
// becomes 0, because fmax returns its other operand then.
void Graphics_SetSwfAntialiasLevel(float level) { s_swfLevel = std::fmin(1.0f, std::fmax(0.0f, level)); }
float Graphics_SwfAntialiasLevel() { return s_swfLevel; }

void Graphics_RegisterBuiltins() {
  // The rows go in with three lists of bodies, so the skeleton names and draw_path take their
  // functions from outside kBodies. A name added to one of those lists also needs its row in
  // kRows.
  Function_AddRows(kRows, std::size(kRows), {BodiesOf(kBodies), Graphics_SkeletonBodies(), Resource_DrawPathBodies()});
}
// Counts rows and not bodies, so names whose functions come from other lists are included.
int Graphics_BuiltinCount() { return static_cast<int>(std::size(kRows)); }
