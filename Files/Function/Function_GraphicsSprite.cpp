// The sprite property and editing builtins of the asset area: their rows are registered in
// the asset area's order; the bodies here replace the placeholders once the sprite table exists.
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

CSprite* Arg0(RValue* args) { return Sprite_Get(Arg_GetInt32(args, 0)); }

// The getters answer -1 for a sprite that does not exist.
template <class Get>
void Getter(RValue& result, RValue* args, Get get) {
  const CSprite* s = Arg0(args);
  RValue_SetReal(&result, s ? get(*s) : -1.0);
}

BUILTIN(F_SpriteExists) { RValue_SetReal(&result, Sprite_IsValid(Arg_GetInt32(args, 0)) ? 1 : 0); }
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

BUILTIN(F_SpriteSetOffset) {
  CSprite* s = Arg0(args);
  if (!s) return;
  s->originX = Arg_GetInt32(args, 1);
  s->originY = Arg_GetInt32(args, 2);
  s->ComputeCullRadius();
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
  s->SetBBox(SpriteRect{Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4)});
  Sprite_InvalidateInstanceBBoxes(s->index);
}
BUILTIN(F_SpriteCollisionMask) {
  CSprite* s = Arg0(args);
  if (!s || s->frameCount <= 0) return;
  if (s->kind != kSpriteBitmap) {
    Error_Raise("sprite_collision_mask: not supported for vector sprites");
    return;
  }
  const bool separate = Arg_GetInt32(args, 1) > 0;
  const int mode = Arg_GetInt32(args, 2), kind = Arg_GetInt32(args, 7), tolerance = Arg_GetInt32(args, 8);
  const SpriteRect box{Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), Arg_GetFloat(args, 6)};
  s->precise = kind != kMaskRectangle;
  s->SetCollisionMask(separate, mode, box, kind, static_cast<uint32_t>(tolerance) << 24);
  Sprite_InvalidateInstanceBBoxes(s->index);
}
BUILTIN(F_SpriteSetSpeed) {
  CSprite* s = Arg0(args);
  if (!s) {
    DebugConsoleOutput("Sprite id %d not found\n", Arg_GetInt32(args, 0));
    return;
  }
  s->playbackSpeed = Arg_GetFloat(args, 1);
  s->speedType = Arg_GetInt32(args, 2);
}
BUILTIN(F_SpriteGetSpeed) {
  RValue_SetReal(&result, -1);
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
  RValue_SetReal(&result, Sprite_IsValid(index) ? (Sprite_Remove(index) ? 1 : 0) : -1);
}
BUILTIN(F_SpriteDuplicate) {
  const CSprite* s = Arg0(args);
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
  RValue_SetReal(&result, Sprite_Clone(s->index));
}
BUILTIN(F_SpriteAssign) {
  const int destination = Arg_GetInt32(args, 0), source = Arg_GetInt32(args, 1);
  const CSprite* d = Sprite_Get(destination);
  const CSprite* s = Sprite_Get(source);
  if (d && d->kind == kSpriteVector) {
    Error_Raise("sprite_assign: not supported for vector sprites - destination sprite is a vector sprite");
    return;
  }
  if (s && s->kind == kSpriteVector) {
    Error_Raise("sprite_assign: not supported for vector sprites - source sprite is a vector sprite");
    return;
  }
  if (Sprite_CopyInto(destination, source)) Sprite_InvalidateInstanceBBoxes(destination);
}

BUILTIN(F_SpriteAdd) {
  RValue_SetReal(&result, -1);
  const char* name = Arg_GetString(args, 0);
  const int frames = Arg_GetInt32(args, 1);
  const bool removeBackground = Arg_GetBool(args, 2), smooth = Arg_GetBool(args, 3);
  RValue_SetReal(&result, Sprite_AddFromFile(name, frames, false, removeBackground, smooth, Arg_GetInt32(args, 4),
                                             Arg_GetInt32(args, 5)));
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
    {"sprite_add", F_SpriteAdd},
};

}  // namespace

void Graphics_RegisterSpriteBuiltins() {
  int index = 0;
  for (const Row& r : kRows)
    if (Function_Find(r.name, &index)) Function_Replace(r.name, r.body);
}
