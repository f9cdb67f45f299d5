// The graphics area of the builtin library: display and window, drawing and colour, sprite
// drawing, surfaces and textures, in one registrar of 270 names in their fixed order.
#pragma once
#include <cstdint>

struct RValue;

// Registers the 270 names ("Graphic.."); the text rows raise "<name>: not available yet"
// until the font area replaces their bodies.
void Graphics_RegisterBuiltins();
int Graphics_BuiltinCount();
// One pixel of a surface format as a script value: 1 converted, 0 no pixel, -1 unknown format.
int Surface_PixelToValue(RValue* result, const uint8_t* pixel, uint32_t format);
// Graphics_EntryUvs: Graphics_TexturePages.h. Graphics_SwfAntialias, Graphics_SwfAntialiasLevel:
// Graphics_DrawState.h.
// The skeleton rows (Function_GraphicsSkeleton.cpp): without a skeletal runtime every one
// answers as for an instance or sprite without a skeleton. The blend-modes option they keep.
struct BuiltinBodies;
BuiltinBodies Graphics_SkeletonBodies();
bool Graphics_SkeletonBlendModes();
// Vector sprite antialiasing: draw_enable_swf_aa and draw_set_swf_aa_level.
void Graphics_SetSwfAntialias(bool on);
void Graphics_SetSwfAntialiasLevel(float level);   // clamped to 0..1
// Entries the compiled game code calls directly (self: the calling instance or null): frames
// below 0 are the caller's image_index truncated, a missing sprite is a debug-console line.
class KvObjectBase;
void Draw_SelfSprite(KvObjectBase* self);   // exactly draw_self
void Draw_SpriteAt(KvObjectBase* self, int sprite, float frame, float x, float y);
void Draw_SpriteExt(KvObjectBase* self, int sprite, float frame, float x, float y, float xscale, float yscale,
                    float angle, int colour, float alpha);
void Draw_SpritePart(KvObjectBase* self, int sprite, int frame, float left, float top, float width, float height,
                     float x, float y);
void Draw_SetFont(int font);
void Draw_SetHalign(int align);
int Colour_GetRed(int colour);
int Colour_GetGreen(int colour);
int Colour_GetBlue(int colour);
int Colour_MakeRGB(int red, int green, int blue);
// Installs the sprite property and editing bodies in the asset area's rows (after it registered).
void Graphics_RegisterSpriteBuiltins();
