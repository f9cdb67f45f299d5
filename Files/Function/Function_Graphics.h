// The graphics area of the builtin library: display and window, drawing and colour, sprite
// drawing, surfaces and textures, in one registrar of 270 names in their fixed order.
#pragma once
#include <cstdint>

struct RValue;

// Registers the 270 names ("Graphic.."); rows whose area has not landed (text, skeletons)
// raise "<name>: not available yet" until their owner replaces the body.
void Graphics_RegisterBuiltins();
int Graphics_BuiltinCount();
// One pixel of a surface format as a script value: 1 converted, 0 no pixel, -1 unknown format.
int Surface_PixelToValue(RValue* result, const uint8_t* pixel, uint32_t format);
// The eight texture values of a page entry: left, top, right, bottom, x and y offset, width and
// height scale of the trimmed image; [0, 0, 1, 1, 0, 0, 1, 1] without an entry or its page.
struct TexturePageEntry;
void Graphics_EntryUvs(const TexturePageEntry* entry, double out[8]);
// Installs the sprite property and editing bodies in the asset area's rows (after it registered).
void Graphics_RegisterSpriteBuiltins();
