// The sprite property and editing builtins of the asset area: their rows are registered in
// the asset area's order; the bodies here replace the placeholders once the sprite table exists.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Code/Script_Object.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_WritePNG.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Implements the script-facing sprite calls as thin bodies over CSprite and the Sprite_ functions.
// A typical body turns argument 0 into a sprite pointer, refuses a missing sprite or an
// unsupported kind, does its work, and then marks the boxes of instances using the sprite as stale
// if its geometry changed. Editing and saving work on the pixel copies in bitmaps, which can be
// absent even when the sprite has frames. Graphics_RegisterSpriteBuiltins swaps the bodies into
// rows that must already be registered.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// The result has to be tested before use, because an index taken from a script may name no sprite.
CSprite* Arg0(RValue* args) { return Sprite_Get(Arg_GetInt32(args, 0)); }

// The getters answer -1 for a sprite that does not exist.
template <class Get>
void Getter(RValue& result, RValue* args, Get get) {
  // The caller's lambda runs only on a sprite that was found. A stored value of -1, such as an x
  // offset of -1, reads the same as a missing sprite, so sprite_exists is the call that settles
  // it.
  const CSprite* s = Arg0(args);
  RValue_SetReal(&result, s ? get(*s) : -1.0);
}

// Answers 0 for a missing sprite, not the -1 the property getters use.
BUILTIN(F_SpriteExists) { RValue_SetReal(&result, Sprite_IsValid(Arg_GetInt32(args, 0)) ? 1 : 0); }
// Passes the index on without a lookup, so the answer for a missing sprite is whatever
// Sprite_GetName gives.
BUILTIN(F_SpriteGetName) { RValue_SetString(&result, Sprite_GetName(Arg_GetInt32(args, 0))); }
BUILTIN(F_SpriteGetNumber) { Getter(result, args, [](const CSprite& s) { return double(s.frameCount); }); }
BUILTIN(F_SpriteGetWidth) { Getter(result, args, [](const CSprite& s) { return double(s.width); }); }
BUILTIN(F_SpriteGetHeight) { Getter(result, args, [](const CSprite& s) { return double(s.height); }); }
BUILTIN(F_SpriteGetXOffset) { Getter(result, args, [](const CSprite& s) { return double(s.originX); }); }
BUILTIN(F_SpriteGetYOffset) { Getter(result, args, [](const CSprite& s) { return double(s.originY); }); }
BUILTIN(F_SpriteGetBBoxMode) { Getter(result, args, [](const CSprite& s) { return double(s.bboxMode); }); }
BUILTIN(F_SpriteGetBBoxLeft) { Getter(result, args, [](const CSprite& s) { return double(s.bbox.left); }); }
BUILTIN(F_SpriteGetBBoxTop) { Getter(result, args, [](const CSprite& s) { return double(s.bbox.top); }); }
BUILTIN(F_SpriteGetBBoxRight) { Getter(result, args, [](const CSprite& s) { return double(s.bbox.right); }); }
BUILTIN(F_SpriteGetBBoxBottom) { Getter(result, args, [](const CSprite& s) { return double(s.bbox.bottom); }); }

// Like the other plain setters here, a missing sprite is ignored without a message and result is
// left as the caller passed it.
BUILTIN(F_SpriteSetOffset) {
  CSprite* s = Arg0(args);
  if (!s) return;
  s->originX = Arg_GetInt32(args, 1);
  s->originY = Arg_GetInt32(args, 2);
  // Runs after both origin values are stored, so the radius is never computed from a new x and an
  // old y.
  s->ComputeCullRadius();
  // Instances keep boxes derived from the sprite; without this call they would go on using those
  // made with the old origin.
  Sprite_InvalidateInstanceBBoxes(s->index);
}
BUILTIN(F_SpriteSetBBoxMode) {
  CSprite* s = Arg0(args);
  if (!s) return;
  s->SetBBoxMode(Arg_GetInt32(args, 1));
  Sprite_InvalidateInstanceBBoxes(s->index);
}
BUILTIN(F_SpriteSetBBox) {
  CSprite* s = Arg0(args);
  if (!s) return;
  // The four edges are read as floats, so fractional boxes survive, and go through SetBBox instead
  // of being written to the field directly.
  s->SetBBox(SpriteRect{Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4)});
  Sprite_InvalidateInstanceBBoxes(s->index);
}
BUILTIN(F_SpriteCollisionMask) {
  CSprite* s = Arg0(args);
  // A sprite without frames leaves here quietly, before the kind test, so it raises no error even
  // when it is a vector sprite.
  if (!s || s->frameCount <= 0) return;
  // Anything but a bitmap sprite is refused, skeletal sprites included, although the message
  // speaks of vector sprites.
  if (s->kind != kSpriteBitmap) {
    Error_Raise("sprite_collision_mask: not supported for vector sprites");
    return;
  }
  const bool separate = Arg_GetInt32(args, 1) > 0;
  // The script's order is separate, mode, four box edges, kind, tolerance, which is why kind and
  // tolerance sit at 7 and 8, after the box.
  const int mode = Arg_GetInt32(args, 2), kind = Arg_GetInt32(args, 7), tolerance = Arg_GetInt32(args, 8);
  const SpriteRect box{Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), Arg_GetFloat(args, 6)};
  // Every kind but the plain rectangle turns on precise testing; sprite_get_info later reports
  // this flag as use_mask.
  s->precise = kind != kMaskRectangle;
  // The tolerance is moved into the top byte, where the pixels hold alpha: 63 becomes 0x3F000000.
  // The cast to unsigned comes first so that shifting into the top bit is well defined, and just
  // the low eight bits of the argument survive.
  s->SetCollisionMask(separate, mode, box, kind, static_cast<uint32_t>(tolerance) << 24);
  Sprite_InvalidateInstanceBBoxes(s->index);
}
BUILTIN(F_SpriteSetSpeed) {
  CSprite* s = Arg0(args);
  if (!s) {
    DebugConsoleOutput("Sprite id %d not found\n", Arg_GetInt32(args, 0));
    return;
  }
  // Speed and type are stored as given, with no range check, and no box is invalidated because
  // neither affects geometry.
  s->playbackSpeed = Arg_GetFloat(args, 1);
  s->speedType = Arg_GetInt32(args, 2);
}
BUILTIN(F_SpriteGetSpeed) {
  RValue_SetReal(&result, -1);
  // Returns the stored speed whether or not the sprite has a sequence; sprite_get_info differs and
  // answers 1 for a sprite without one.
  if (const CSprite* s = Arg0(args)) RValue_SetReal(&result, s->playbackSpeed);
  else DebugConsoleOutput("Sprite id %d not found\n", Arg_GetInt32(args, 0));
}
BUILTIN(F_SpriteGetSpeedType) {
  RValue_SetReal(&result, -1);
  if (const CSprite* s = Arg0(args)) RValue_SetReal(&result, s->speedType);
  else DebugConsoleOutput("Sprite id %d not found\n", Arg_GetInt32(args, 0));
}
BUILTIN(F_SpriteDelete) {
  const int index = Arg_GetInt32(args, 0);
  // Three answers: -1 for an index with no sprite, 0 when the removal fails, 1 when it succeeds.
  // Validity is tested first to keep the first two apart.
  RValue_SetReal(&result, Sprite_IsValid(index) ? (Sprite_Remove(index) ? 1 : 0) : -1);
}
BUILTIN(F_SpriteDuplicate) {
  const CSprite* s = Arg0(args);
  // A missing sprite is a quiet -1, while an unsupported kind below raises an error and leaves
  // result unset.
  if (!s) {
    RValue_SetReal(&result, -1);
    return;
  }
  if (s->kind == kSpriteVector) {
    Error_Raise("sprite_duplicate: not supported for vector sprites");
    return;
  }
  if (s->kind == kSpriteSkeletal) {
    Error_Raise("sprite_duplicate: not supported for skeleton based sprites");
    return;
  }
  // The answer is what Sprite_Clone returns for the copy; the source is only read.
  RValue_SetReal(&result, Sprite_Clone(s->index));
}
// assign and merge refuse in a fixed order: missing sprites, then vector and skeleton kinds,
// destination before source.
bool EditablePair(const char* verb, const CSprite* d, const CSprite* s) {
  // Has to come first, as the loop below reads kind through both pointers. The verb completes the
  // text, giving "Cannot assign to or from non-existing sprite".
  if (!d || !s) {
    Error_Raise("Cannot %s to or from non-existing sprite", verb);
    return false;
  }
  // The order of the entries decides which error is seen. With a skeleton destination and a vector
  // source, the second entry matches before the third, so the script is told about the vector
  // source.
  const struct {
    const CSprite* sprite;
    int kind;
    const char* what;
    const char* which;
  } checks[] = {{d, kSpriteVector, "vector sprites", "destination sprite is a vector sprite"},
                {s, kSpriteVector, "vector sprites", "source sprite is a vector sprite"},
                {d, kSpriteSkeletal, "skeleton based sprites", "destination sprite is a skeleton sprite"},
                {s, kSpriteSkeletal, "skeleton based sprites", "source sprite is a skeleton sprite"}};
  for (const auto& c : checks)
    if (c.sprite->kind == c.kind) {
      Error_Raise("sprite_%s: not supported for %s - %s", verb, c.what, c.which);
      return false;
    }
  return true;
}
BUILTIN(F_SpriteAssign) {
  const int destination = Arg_GetInt32(args, 0), source = Arg_GetInt32(args, 1);
  // The pointers serve only for the check; the copy itself works from the two indexes.
  if (!EditablePair("assign", Sprite_Get(destination), Sprite_Get(source))) return;
  // The destination's instances are invalidated only after a successful copy. A failed copy raises
  // an error, unlike a failed merge, which stays silent.
  if (Sprite_CopyInto(destination, source)) Sprite_InvalidateInstanceBBoxes(destination);
  else Error_Raise("Error assigning a sprite.");
}
BUILTIN(F_SpriteMerge) {
  CSprite* d = Sprite_Get(Arg_GetInt32(args, 0));
  const CSprite* s = Sprite_Get(Arg_GetInt32(args, 1));
  // The && keeps Merge from running on a null or refused pair, so d is known to be good when its
  // index is read.
  if (EditablePair("merge", d, s) && d->Merge(*s)) Sprite_InvalidateInstanceBBoxes(d->index);
}
BUILTIN(F_SpriteSetAlphaFromSprite) {
  CSprite* d = Sprite_Get(Arg_GetInt32(args, 0));
  const CSprite* s = Sprite_Get(Arg_GetInt32(args, 1));
  // Missing sprites are ignored here, whereas assign and merge raise an error for them.
  if (!d || !s) return;
  if (d->kind != kSpriteBitmap) {
    Error_Raise("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    return;
  }
  if (s->kind != kSpriteBitmap) {
    Error_Raise(
        "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a "
        "vector sprite");
    return;
  }
  // No boxes are invalidated by this body after the change of alpha.
  d->SetAlphaFromSprite(*s);
}
BUILTIN(F_SpriteAddExt) {
  // Holds while the arguments are read and the sprite is added; the value Sprite_AddExt returns
  // then replaces it.
  RValue_SetReal(&result, -1);
  RValue_SetReal(&result, Sprite_AddExt(Arg_GetString(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                        Arg_GetInt32(args, 3), Arg_GetBool(args, 4)));
}
BUILTIN(F_SpriteReplace) {
  const int index = Arg_GetInt32(args, 0);
  // Keeps the missing sprite (-1) distinct from a file that could not be used (0).
  if (!Sprite_IsValid(index)) {
    RValue_SetReal(&result, -1);
    return;
  }
  const bool ok = Sprite_ReplaceFromFile(index, Arg_GetString(args, 1), Arg_GetInt32(args, 2), false,
                                         Arg_GetInt32(args, 3) > 0, Arg_GetInt32(args, 4) > 0, Arg_GetInt32(args, 5),
                                         Arg_GetInt32(args, 6));
  RValue_SetReal(&result, ok ? 1 : 0);
}
// The new sprite exists (and is the result) even when the region cannot be read.
BUILTIN(F_SpriteCreateFromSurface) {
  // The slot is taken before the surface is read. A script therefore gets a valid index even on
  // failure, and still has to delete that empty sprite when it no longer wants it.
  const int index = Sprite_AddEmpty();
  RValue_SetReal(&result, index);
  SpriteBitmap b;
  const bool removeBackground = Arg_GetInt32(args, 5) > 0;
  if (!Sprite_BitmapFromSurface(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                Arg_GetInt32(args, 3), Arg_GetInt32(args, 4), removeBackground,
                                Arg_GetInt32(args, 6) > 0, &b))
    return;
  // Looked up by index now that there are pixels to store; the early return above never needs the
  // pointer.
  CSprite* s = Sprite_Get(index);
  std::vector<SpriteBitmap> frames;
  // The pixels are moved, not copied, so b must not be read after this line.
  frames.push_back(std::move(b));
  s->SetFramesFromBitmaps(std::move(frames), Arg_GetInt32(args, 7), Arg_GetInt32(args, 8));
  // Both flags are set after the frames are in place and record the same options that were used to
  // read the surface.
  s->transparent = removeBackground;
  s->smooth = Arg_GetInt32(args, 6) > 0;
}
BUILTIN(F_SpriteAddFromSurface) {
  CSprite* s = Arg0(args);
  if (!s) return;
  if (s->kind != kSpriteBitmap) {
    Error_Raise("sprite_add_from_surface: not supported with vector sprites");
    return;
  }
  // A new frame is appended to the pixel copies, so a sprite that has none, as the message hints
  // for one never duplicated, cannot be extended.
  if (s->bitmaps.empty()) {
    Error_Raise("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    return;
  }
  SpriteBitmap b;
  // The surface arguments start at 1 here, since 0 is the sprite; in sprite_create_from_surface
  // they start at 0. A region that cannot be read leaves the sprite unchanged and raises nothing.
  if (Sprite_BitmapFromSurface(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3),
                               Arg_GetInt32(args, 4), Arg_GetInt32(args, 5), Arg_GetInt32(args, 6) > 0,
                               Arg_GetInt32(args, 7) > 0, &b)) {
    s->AddFrameFromBitmap(std::move(b));
    Sprite_InvalidateInstanceBBoxes(s->index);
  }
}
BUILTIN(F_SpriteSave) {
  const CSprite* s = Arg0(args);
  if (!s) return;
  if (s->kind != kSpriteBitmap) {
    Error_Raise("sprite_save: not supported for vector sprites");
    return;
  }
  const int frame = Arg_GetInt32(args, 1);
  // Both limits matter. A sprite with 4 frames but no pixel copies accepts frame 2 by frameCount
  // and is then stopped by the size of bitmaps, before the indexing below could run past the end.
  if (frame < 0 || frame >= s->frameCount || frame >= static_cast<int>(s->bitmaps.size())) {
    DebugConsoleOutput("sprite_save() failed - no bitmap data available\n");
    return;
  }
  const SpriteBitmap& b = s->bitmaps[frame];
  write_png_file(Arg_GetString(args, 2), reinterpret_cast<const uint8_t*>(b.pixels.data()), b.width, b.height);
}
// The frames side by side on opaque black; nothing is written when a frame has no pixels.
BUILTIN(F_SpriteSaveStrip) {
  const CSprite* s = Arg0(args);
  const char* name = Arg_GetString(args, 1);
  // A null file name ends the call without a message, before anything is built.
  if (!s || !name) return;
  if (s->kind != kSpriteBitmap) {
    Error_Raise("sprite_save_strip: not supported for vector sprites");
    return;
  }
  if (s->frameCount <= 0) return;
  // One missing frame cancels the whole strip, so the copy loop can index bitmaps up to frameCount
  // without further checks.
  if (static_cast<int>(s->bitmaps.size()) < s->frameCount) {
    DebugConsoleOutput("sprite_save_strip() failed - Missing bitmap data\n");
    return;
  }
  // Three frames of 32 by 16 give a strip 96 wide and 16 high.
  const int w = s->width * s->frameCount, h = s->height;
  // Widening w before multiplying keeps the pixel count from being worked out in int.
  std::vector<uint32_t> strip(static_cast<size_t>(w) * h, 0xFF000000u);
  for (int f = 0; f < s->frameCount; ++f) {
    const SpriteBitmap& b = s->bitmaps[f];
    // The destination steps by the strip width and the source by the bitmap's own width. With the
    // 96-wide strip, row 5 of frame 2 starts at 5 * 96 + 2 * 32 = 544. The two minimums clip a
    // bitmap larger than the sprite, so it cannot spill into its neighbour, and leave black around
    // a smaller one. The final 4 turns pixels into bytes.
    for (int y = 0; y < std::min(h, b.height); ++y)
      std::memcpy(&strip[static_cast<size_t>(y) * w + static_cast<size_t>(f) * s->width],
                  &b.pixels[static_cast<size_t>(y) * b.width], static_cast<size_t>(std::min(b.width, s->width)) * 4);
  }
  write_png_file(name, reinterpret_cast<const uint8_t*>(strip.data()), w, h);
}

BUILTIN(F_SpriteAdd) {
  RValue_SetReal(&result, -1);
  const char* name = Arg_GetString(args, 0);
  const int frames = Arg_GetInt32(args, 1);
  const bool removeBackground = Arg_GetBool(args, 2), smooth = Arg_GetBool(args, 3);
  // The fixed false is the same one sprite_replace passes; scripts have no argument for it.
  RValue_SetReal(&result, Sprite_AddFromFile(name, frames, false, removeBackground, smooth, Arg_GetInt32(args, 4),
                                             Arg_GetInt32(args, 5)));
}

// A struct of the sprite's facts; its frames' page entries for bitmap sprites. No sequence
// or skeleton data is read by this runner, so the sequence members stay undefined.
BUILTIN(F_SpriteGetInfo) {
  // A missing sprite answers undefined, not -1, because the normal answer is a struct.
  RValue_SetUndefined(&result);
  const CSprite* sp = Arg0(args);
  if (!sp) return;
  KvObjectBase* s = JS_NewStruct();
  // The struct becomes the result before it is filled, so the lines below add members to the
  // object the script will receive.
  RValue_SetObject(&result, s);
  s->AddInt("width", sp->width);
  s->AddInt("height", sp->height);
  s->AddInt("xoffset", sp->originX);
  s->AddInt("yoffset", sp->originY);
  s->AddBool("transparent", sp->transparent);
  s->AddBool("smooth", sp->smooth);
  s->AddBool("preload", sp->preload);
  s->AddInt("type", sp->kind);
  s->AddReal("bbox_left", sp->bbox.left);
  s->AddReal("bbox_top", sp->bbox.top);
  s->AddReal("bbox_right", sp->bbox.right);
  s->AddReal("bbox_bottom", sp->bbox.bottom);
  // A null name is replaced by empty text, so the member is always a string.
  s->AddString("name", sp->name ? sp->name : "");
  s->AddInt("num_subimages", sp->frameCount);
  // The embedded sequence carries the playback speed; sprites without one answer 1 and -1.
  const bool sequence = sp->sequenceOffset != 0;
  // Speeds set by sprite_set_speed show up here only when the sprite has a sequence, though
  // sprite_get_speed reports them either way.
  s->AddReal("frame_speed", sequence ? sp->playbackSpeed : 1.0);
  s->AddInt("frame_type", sequence ? sp->speedType : -1);
  s->AddBool("use_mask", sp->precise);
  s->AddBool("rotated_bounds", sp->rotatedBounds);
  // Masks built at run time take the place of those from the archive: with 4 in the archive and 1
  // built since, the answer is 1.
  s->AddInt("num_masks", sp->runtimeMasks.empty() ? sp->archiveMaskCount : static_cast<int>(sp->runtimeMasks.size()));
  if (sp->kind == kSpriteBitmap) {
    // Names and values are paired by position, so a change to one list needs the same change in
    // the other and in the count 11.
    static const char* const kFields[11] = {"x",        "y",           "w",           "h",
                                            "x_offset", "y_offset",    "crop_width",  "crop_height",
                                            "original_width", "original_height", "texture"};
    // Sized to the number of page entries, which need not equal the number of pixel copies.
    RValue frames;
    RValue_InitUnset(&frames);
    RValue_InitArray(&frames, Array_CreateSized(static_cast<int32_t>(sp->frames.size())));
    for (size_t i = 0; i < sp->frames.size(); ++i) {
      KvObjectBase* f = JS_NewStruct();
      RValue_SetObject(&frames.pArray->m_Array[i], f);
      // An entry may be null; its struct then has zeros and a texture of -1, so the array
      // positions still match the frame numbers.
      const TexturePageEntry* e = sp->frames[i];
      // The typed zeros keep both sides of each choice int16_t. A plain 0 would make the choice an
      // int, which this braced list would reject as narrowing.
      const int16_t values[11] = {e ? e->sourceX : int16_t(0),      e ? e->sourceY : int16_t(0),
                                  e ? e->sourceWidth : int16_t(0),  e ? e->sourceHeight : int16_t(0),
                                  e ? e->targetX : int16_t(0),      e ? e->targetY : int16_t(0),
                                  e ? e->targetWidth : int16_t(0),  e ? e->targetHeight : int16_t(0),
                                  e ? e->boundWidth : int16_t(0),   e ? e->boundHeight : int16_t(0),
                                  e ? e->page : int16_t(-1)};
      for (int k = 0; k < 11; ++k) f->AddInt(kFields[k], values[k]);
    }
    s->AddValue("frames", &frames);
    // Freed after AddValue, and only once the loop has finished reaching the array through it.
    RValue_FreeAny(&frames);
  }
  RValue none;
  RValue_InitUnset(&none);
  // One undefined value is shared by the members that have nothing to report.
  RValue_SetUndefined(&none);
  // Asking for info does not create a nine-slice: without one the member is undefined.
  // sprite_get_nineslice does create it.
  if (sp->nineSlice) {
    sp->nineSlice->EnsureScriptClass();
    s->AddObject("nineslice", sp->nineSlice);
  } else {
    s->AddValue("nineslice", &none);
  }
  s->AddValue("frame_info", &none);
  s->AddValue("messages", &none);
}

BUILTIN(F_SpriteGetNineSlice) {
  // The count must be exact, and on a mismatch the error is raised with result left unset.
  if (argc != 1) {
    Error_Raise("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    return;
  }
  CSprite* s = Arg0(args);
  if (!s) {
    DebugConsoleOutput("Sprite id %d not found\n", Arg_GetInt32(args, 0));
    RValue_SetReal(&result, -1);
    return;
  }
  // Created on first request and attached to the sprite. The script gets that same object, not a
  // copy, so its changes act on the sprite's own data.
  if (!s->nineSlice) s->SetNineSlice(new CNineSliceData());
  // Has to come before the object is handed out, as a nine-slice just made with new has not been
  // through it.
  s->nineSlice->EnsureScriptClass();
  RValue_SetObject(&result, s->nineSlice);
}
BUILTIN(F_SpriteSetNineSlice) {
  // Stays the answer on success as well, so the value tells a script nothing about the outcome.
  RValue_SetReal(&result, -1);
  if (argc != 2) {
    Error_Raise("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    return;
  }
  CSprite* s = Arg0(args);
  if (!s) {
    DebugConsoleOutput("Sprite id %d not found\n", Arg_GetInt32(args, 0));
    return;
  }
  const bool isObject = (args[1].kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
  // The number -1 removes the nine-slice. The kind is tested first so that an object is never put
  // through the integer conversion.
  if (!isObject && Arg_GetInt32(args, 1) == -1) {
    s->SetNineSlice(nullptr);
  } else if (isObject && args[1].pObj && args[1].pObj->m_kind == OBJECT_KIND_NINESLICE) {
    s->SetNineSlice(static_cast<CNineSliceData*>(args[1].pObj));
  } else {
    DebugConsoleOutput("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
    // Skips the invalidation, since nothing about the sprite changed.
    return;
  }
  Sprite_InvalidateInstanceBBoxes(s->index);
}
// Makes a nine-slice that belongs to no sprite yet; a script fills it in and attaches it with
// sprite_set_nineslice.
BUILTIN(F_SpriteNineSliceCreate) {
  auto* n = new CNineSliceData();
  n->EnsureScriptClass();
  RValue_SetObject(&result, n);
}

#undef BUILTIN

struct Row {
  const char* name;
  BuiltinFunction body;
};
const Row kRows[] = {
    {"sprite_exists", F_SpriteExists},          {"sprite_get_name", F_SpriteGetName},
    {"sprite_get_number", F_SpriteGetNumber},   {"sprite_get_width", F_SpriteGetWidth},
    {"sprite_get_height", F_SpriteGetHeight},   {"sprite_get_xoffset", F_SpriteGetXOffset},
    {"sprite_get_yoffset", F_SpriteGetYOffset}, {"sprite_get_bbox_mode", F_SpriteGetBBoxMode},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft}, {"sprite_get_bbox_right", F_SpriteGetBBoxRight},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop}, {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom},
    {"sprite_collision_mask", F_SpriteCollisionMask}, {"sprite_set_offset", F_SpriteSetOffset},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode}, {"sprite_set_bbox", F_SpriteSetBBox},
    {"sprite_delete", F_SpriteDelete},          {"sprite_duplicate", F_SpriteDuplicate},
    {"sprite_assign", F_SpriteAssign},          {"sprite_set_speed", F_SpriteSetSpeed},
    {"sprite_get_speed_type", F_SpriteGetSpeedType}, {"sprite_get_speed", F_SpriteGetSpeed},
    {"sprite_add", F_SpriteAdd},                {"sprite_replace", F_SpriteReplace},
    {"sprite_add_ext", F_SpriteAddExt},
    {"sprite_merge", F_SpriteMerge},            {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface},
    {"sprite_add_from_surface", F_SpriteAddFromSurface}, {"sprite_save", F_SpriteSave},
    {"sprite_save_strip", F_SpriteSaveStrip},   {"sprite_get_info", F_SpriteGetInfo},
    {"sprite_get_nineslice", F_SpriteGetNineSlice}, {"sprite_set_nineslice", F_SpriteSetNineSlice},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate},
};

}  // namespace

// Must run after the rows have been registered. A name that is not found is skipped without a
// message, so a misspelt entry in kRows would leave its placeholder in force.
void Graphics_RegisterSpriteBuiltins() {
  int index = 0;
  for (const Row& r : kRows)
    if (Function_Find(r.name, &index)) Function_Replace(r.name, r.body);
}
