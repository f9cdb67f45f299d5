// The background, sprite and legacy tile element builtins: creation, destruction, finding by
// layer, the image-index rules, the tile region, and one field row per plain setter or getter.
#include <strings.h>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArrayValues.h"
#include "Files/Room/Builtins/Room_LayerBuiltinsCommon.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

using namespace layerbi;

namespace {

// Background fields live in a separate data block, so this accessor is the one in this group that
// can answer null: an element without its block lacks the field. The member pointer is a template
// argument, so each field gets a function of its own that fits the row's plain `at` pointer. The
// cast is not tested here; it relies on the row's kind being kB.
template <auto M>
void* Bg(CLayerElement* e) {
  LayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(e)->data;
  return d ? &(d->*M) : nullptr;
}
// Sprite fields sit in the element itself, so the address is never null for a found element. Pair
// it only with rows of kind kS, since the static_cast trusts the kind.
template <auto M>
void* Sp(CLayerElement* e) {
  return &(static_cast<CLayerSpriteElement*>(e)->*M);
}
// The tile counterpart of Sp, for rows of kind kT.
template <auto M>
void* Tl(CLayerElement* e) {
  return &(static_cast<CLayerTileElement*>(e)->*M);
}

using D = LayerBackgroundData;
using S = CLayerSpriteElement;
using T = CLayerTileElement;
// These fill the kind column of the rows, and that column is what makes the unchecked casts in the
// three accessors hold.
constexpr uint32_t kB = kElementBackground, kS = kElementSprite, kT = kElementTile;

// The accessors hand back a void pointer, so the Field value must match the member's real type or
// the wrong bytes are read or written. Setters fall back to -1; getters fall back to a value per
// field, so layer_sprite_get_xscale on an unknown id gives 1 and layer_sprite_get_alpha gives 0.
// Builtins that do more than move one field, such as layer_background_index with its wrap, have
// functions of their own below.
constexpr FieldRow kFields[] = {
    {"layer_background_visible", 2, kB, -1, true, Field::Bool, Bg<&D::visible>, nullptr, nullptr},
    {"layer_background_htiled", 2, kB, -1, true, Field::Bool, Bg<&D::htiled>, nullptr, nullptr},
    {"layer_background_vtiled", 2, kB, -1, true, Field::Bool, Bg<&D::vtiled>, nullptr, nullptr},
    {"layer_background_xscale", 2, kB, -1, true, Field::F32, Bg<&D::xscale>, nullptr, nullptr},
    {"layer_background_yscale", 2, kB, -1, true, Field::F32, Bg<&D::yscale>, nullptr, nullptr},
    {"layer_background_stretch", 2, kB, -1, true, Field::Bool, Bg<&D::stretch>, nullptr, nullptr},
    {"layer_background_blend", 2, kB, -1, true, Field::Blend, Bg<&D::blend>, nullptr, nullptr},
    {"layer_background_alpha", 2, kB, -1, true, Field::F32, Bg<&D::alpha>, nullptr, nullptr},
    {"layer_background_speed", 2, kB, -1, true, Field::F32, Bg<&D::imageSpeed>, nullptr, nullptr},
    {"layer_background_sprite", 2, kB, -1, true, Field::I32, Bg<&D::spriteIndex>, nullptr, nullptr},
    {"layer_background_get_visible", 1, kB, 1, false, Field::Bool, Bg<&D::visible>, nullptr, nullptr},
    {"layer_background_get_sprite", 1, kB, -1, false, Field::I32, Bg<&D::spriteIndex>, nullptr, nullptr},
    {"layer_background_get_htiled", 1, kB, 0, false, Field::Bool, Bg<&D::htiled>, nullptr, nullptr},
    {"layer_background_get_vtiled", 1, kB, 0, false, Field::Bool, Bg<&D::vtiled>, nullptr, nullptr},
    {"layer_background_get_xscale", 1, kB, 1, false, Field::F32, Bg<&D::xscale>, nullptr, nullptr},
    {"layer_background_get_yscale", 1, kB, 1, false, Field::F32, Bg<&D::yscale>, nullptr, nullptr},
    {"layer_background_get_stretch", 1, kB, 0, false, Field::Bool, Bg<&D::stretch>, nullptr, nullptr},
    {"layer_background_get_blend", 1, kB, 0, false, Field::Blend, Bg<&D::blend>, nullptr, nullptr},
    {"layer_background_get_alpha", 1, kB, 0, false, Field::F32, Bg<&D::alpha>, nullptr, nullptr},
    {"layer_background_get_index", 1, kB, -1, false, Field::F32, Bg<&D::imageIndex>, nullptr, nullptr},
    {"layer_background_get_speed", 1, kB, 0, false, Field::F32, Bg<&D::imageSpeed>, nullptr, nullptr},

    {"layer_sprite_change", 2, kS, -1, true, Field::I32, Sp<&S::spriteIndex>, nullptr, nullptr},
    {"layer_sprite_speed", 2, kS, -1, true, Field::F32, Sp<&S::imageSpeed>, nullptr, nullptr},
    {"layer_sprite_xscale", 2, kS, -1, true, Field::F32, Sp<&S::xscale>, nullptr, nullptr},
    {"layer_sprite_yscale", 2, kS, -1, true, Field::F32, Sp<&S::yscale>, nullptr, nullptr},
    {"layer_sprite_angle", 2, kS, -1, true, Field::F32, Sp<&S::angle>, nullptr, nullptr},
    {"layer_sprite_blend", 2, kS, -1, true, Field::Blend, Sp<&S::blend>, nullptr, nullptr},
    {"layer_sprite_alpha", 2, kS, -1, true, Field::F32, Sp<&S::alpha>, nullptr, nullptr},
    {"layer_sprite_x", 2, kS, -1, true, Field::F32, Sp<&S::x>, nullptr, nullptr},
    {"layer_sprite_y", 2, kS, -1, true, Field::F32, Sp<&S::y>, nullptr, nullptr},
    {"layer_sprite_get_sprite", 1, kS, -1, false, Field::I32, Sp<&S::spriteIndex>, nullptr, nullptr},
    {"layer_sprite_get_index", 1, kS, -1, false, Field::F32, Sp<&S::imageIndex>, nullptr, nullptr},
    {"layer_sprite_get_speed", 1, kS, 0, false, Field::F32, Sp<&S::imageSpeed>, nullptr, nullptr},
    {"layer_sprite_get_xscale", 1, kS, 1, false, Field::F32, Sp<&S::xscale>, nullptr, nullptr},
    {"layer_sprite_get_yscale", 1, kS, 1, false, Field::F32, Sp<&S::yscale>, nullptr, nullptr},
    {"layer_sprite_get_angle", 1, kS, 0, false, Field::F32, Sp<&S::angle>, nullptr, nullptr},
    {"layer_sprite_get_blend", 1, kS, 0, false, Field::Blend, Sp<&S::blend>, nullptr, nullptr},
    {"layer_sprite_get_alpha", 1, kS, 0, false, Field::F32, Sp<&S::alpha>, nullptr, nullptr},
    {"layer_sprite_get_x", 1, kS, 0, false, Field::F32, Sp<&S::x>, nullptr, nullptr},
    {"layer_sprite_get_y", 1, kS, 0, false, Field::F32, Sp<&S::y>, nullptr, nullptr},

    // The tile field rows name themselves in quotes in their count messages.
#define KV_TILE(name, argc, fallback, set, type, field) \
  {name, argc, kT, fallback, set, type, Tl<field>, "\"" name "\"() - wrong number of arguments", nullptr}
    KV_TILE("layer_tile_change", 2, -1, true, Field::I32, &T::background),
    KV_TILE("layer_tile_xscale", 2, -1, true, Field::F32, &T::xscale),
    KV_TILE("layer_tile_yscale", 2, -1, true, Field::F32, &T::yscale),
    KV_TILE("layer_tile_blend", 2, -1, true, Field::Blend, &T::blend),
    KV_TILE("layer_tile_alpha", 2, -1, true, Field::F32, &T::alpha),
    KV_TILE("layer_tile_x", 2, -1, true, Field::F32, &T::x),
    KV_TILE("layer_tile_y", 2, -1, true, Field::F32, &T::y),
    KV_TILE("layer_tile_visible", 2, -1, true, Field::U8NonZero, &T::visible),
    KV_TILE("layer_tile_get_sprite", 1, -1, false, Field::I32, &T::background),
    KV_TILE("layer_tile_get_xscale", 1, 1, false, Field::F32, &T::xscale),
    KV_TILE("layer_tile_get_yscale", 1, 1, false, Field::F32, &T::yscale),
    KV_TILE("layer_tile_get_blend", 1, 0, false, Field::Blend, &T::blend),
    KV_TILE("layer_tile_get_alpha", 1, 0, false, Field::F32, &T::alpha),
    KV_TILE("layer_tile_get_x", 1, 0, false, Field::F32, &T::x),
    KV_TILE("layer_tile_get_y", 1, 0, false, Field::F32, &T::y),
    KV_TILE("layer_tile_get_visible", 1, 0, false, Field::U8, &T::visible),
#undef KV_TILE
};
// Sizes the index sequence in Layer_AddElementRows, so a new row gets its thunk without a count to
// edit by hand.
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// 1 when the first element of the layer with the id of argument 1 is of the kind.
void ExistsOnLayer(const char* name, uint32_t kind, RValue& r, int argc, RValue* a) {
  // The result is 0 from here on, so a wrong count, a missing layer and a missing element need no
  // further write.
  CLayer* layer = LayerAfterCount(r, 0, name, argc, 2, a);
  if (!layer) return;
  // The first element with the id decides: if it is of another kind the answer stays 0 and the
  // list is not searched further.
  const CLayerElement* e = FirstWithId(layer, Arg_GetInt32(a, 1));
  if (e && e->kind == kind) SetReal(r, 1);
}

// The three destroyers remove an element of any kind (an instance element's instance lives).
void DestroyAny(const char* name, RValue& r, int argc, RValue* a) {
  // The result stays -1 after a successful destruction too, so a script cannot tell from it
  // whether anything was removed.
  SetReal(r, -1);
  if (!Count(name, argc, 1)) return;
  if (CRoom* room = Target()) Layer_DestroyElement(room, Arg_GetInt32(a, 0), true, false);
}

void F_BackgroundGetId(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // The first element that carries the layer's own name decides. If that one is not a background
  // the answer stays -1, even when a background of the same name follows it.
  const CLayerElement* e = NamedAsLayer(LayerAfterCount(r, -1, "layer_background_get_id", argc, 1, a));
  if (e && e->kind == kElementBackground) SetReal(r, e->id);
}
void F_BackgroundExists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  ExistsOnLayer("layer_background_exists", kElementBackground, r, argc, a);
}

void F_BackgroundCreate(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CRoom* room = nullptr;
  CLayer* layer = LayerAfterCount(r, -1, "layer_background_create", argc, 2, a, &room);
  // A null layer has two causes. A wrong count has already raised its error, so it leaves here,
  // and only a layer that was not found goes on to raise the next one.
  if (argc != 2) return;
  if (!layer) return Error_Raise("layer_background_create() - could not find specified layer in current room");
  // The kind asked for must match the cast, because the returned element is used as that class at
  // once.
  auto* e = static_cast<CLayerBackgroundElement*>(Layer_TakeElement(kElementBackground));
  // The block is made before any field is written; without it Bg answers null and
  // layer_background_index does nothing.
  e->data = new LayerBackgroundData();
  e->data->visible = true;
  e->data->spriteIndex = Arg_GetInt32(a, 1);
  // All bits are set. Blend fields are answered unsigned, so layer_background_get_blend gives
  // 4294967295 for a new background and not -1.
  e->data->blend = 0xFFFFFFFFu;
  // AddElement comes last because it also makes the run-time part in the running room, so the
  // fields should hold their values by then. It also gives out the id that becomes the result.
  SetReal(r, AddElement(room, layer, e));
}

void F_BackgroundDestroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  DestroyAny("layer_background_destroy", r, argc, a);
}

// The image index wraps into the sprite's frames (a sprite with none keeps the value).
void F_BackgroundIndex(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // The answer is -1 whether or not the index was written.
  SetReal(r, -1);
  if (!Count("layer_background_index", argc, 2)) return;
  auto* e = static_cast<CLayerBackgroundElement*>(ElementArg(Target(), a, 0, kElementBackground));
  // Both the element and its data block may be absent, and either way nothing is written.
  if (!e || !e->data) return;
  const CSprite* sprite = Sprite_Get(e->data->spriteIndex);
  // The frame count comes from the sprite the background shows at this moment. A sprite index that
  // finds nothing counts as zero frames.
  const float frames = sprite ? static_cast<float>(sprite->frameCount) : 0.0f;
  // With 4 frames an argument of 5.5 is stored as 1.5. A later layer_background_sprite writes
  // spriteIndex alone and does not wrap the stored index again.
  e->data->imageIndex = Math_WrapFloat(Arg_GetFloat(a, 1), frames);
}

void F_SpriteGetId(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CLayer* layer = LayerAfterCount(r, -1, "layer_sprite_get_id", argc, 2, a);
  if (!layer) return;
  const char* name = Arg_GetString(a, 1);
  // Unlike layer_background_get_id this looks for the name in argument 1, in list order from the
  // head.
  for (CLayerElement* e = layer->head; e; e = e->next) {
    // Unnamed elements are passed over before the comparison, so an empty name argument matches
    // nothing.
    if (e->name.empty() || strcasecmp(e->name.c_str(), name) != 0) continue;
    // The first element with the name ends the search whatever its kind. A tile named "tree" ahead
    // of a sprite named "Tree" therefore leaves the answer at -1.
    if (e->kind == kElementSprite) SetReal(r, e->id);
    return;
  }
}
void F_SpriteExists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  ExistsOnLayer("layer_sprite_exists", kElementSprite, r, argc, a);
}

void F_SpriteCreate(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CRoom* room = nullptr;
  CLayer* layer = LayerAfterCount(r, -1, "layer_sprite_create", argc, 4, a, &room);
  // As in F_BackgroundCreate, this keeps a count error from being followed by a second error about
  // the layer.
  if (argc != 4) return;
  if (!layer) return Error_Raise("layer_sprite_create() - could not find specified layer in current room\n");
  auto* e = static_cast<CLayerSpriteElement*>(Layer_TakeElement(kElementSprite));
  // Position and sprite are the only fields set here; the others keep what Layer_TakeElement
  // handed out.
  e->x = Arg_GetFloat(a, 1);
  e->y = Arg_GetFloat(a, 2);
  e->spriteIndex = Arg_GetInt32(a, 3);
  SetReal(r, AddElement(room, layer, e));
}

void F_SpriteDestroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  DestroyAny("layer_sprite_destroy", r, argc, a);
}

// Sprites are not backed by sequences here, so the index is stored as given.
void F_SpriteIndex(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // This one answers 0, found or not, where layer_background_index answers -1.
  SetReal(r, 0);
  if (!Count("layer_sprite_index", argc, 2)) return;
  auto* e = static_cast<CLayerSpriteElement*>(ElementArg(Target(), a, 0, kElementSprite));
  if (e) e->imageIndex = Arg_GetFloat(a, 1);
}

void F_TileExists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, 0);
  // The count is tested by hand because two forms are accepted: an id alone, or a layer and an id.
  if (argc != 1 && argc != 2) return Error_Raise("layer_tile_exists() - takes one or two parameters");
  CRoom* room = Target();
  if (argc == 1) {
    // Kind 0 lets the one-argument form answer 1 for an element of any kind anywhere in the target
    // room.
    if (ElementArg(room, a, 0, 0)) SetReal(r, 1);
    return;
  }
  // The two-argument form is narrower: the element must be on the given layer and must be a tile.
  const CLayerElement* e = FirstWithId(LayerArg(room, a, 0), Arg_GetInt32(a, 1));
  if (e && e->kind == kElementTile) SetReal(r, 1);
}

void F_TileCreate(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CRoom* room = nullptr;
  CLayer* layer = LayerAfterCount(r, -1, "layer_tile_create", argc, 8, a, &room);
  if (argc != 8) return;
  // A missing layer is only printed on the console here, while the background and sprite creators
  // raise an error. The result is still -1.
  if (!layer) return Console("layer_tile_create() - could not find specified layer in current room\n");
  auto* e = static_cast<CLayerTileElement*>(Layer_TakeElement(kElementTile));
  e->x = Arg_GetFloat(a, 1);
  e->y = Arg_GetFloat(a, 2);
  e->background = Arg_GetInt32(a, 3);
  // Arguments 4 to 7 are the source rectangle in the order that layer_tile_region and
  // layer_tile_get_region also use.
  e->sourceX = Arg_GetInt32(a, 4);
  e->sourceY = Arg_GetInt32(a, 5);
  e->width = Arg_GetInt32(a, 6);
  e->height = Arg_GetInt32(a, 7);
  // The flag is one byte, not a bool, which is why its field rows use the U8 types.
  e->visible = 1;
  SetReal(r, AddElement(room, layer, e));
}

void F_TileDestroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  DestroyAny("layer_tile_destroy", r, argc, a);
}

void F_TileRegion(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_tile_region", argc, 5)) return;
  auto* e = static_cast<CLayerTileElement*>(ElementArg(Target(), a, 0, kElementTile));
  if (!e) return;
  // The four numbers are stored as given, with no test against the size of the background. The
  // result remains -1 on success.
  e->sourceX = Arg_GetInt32(a, 1);
  e->sourceY = Arg_GetInt32(a, 2);
  e->width = Arg_GetInt32(a, 3);
  e->height = Arg_GetInt32(a, 4);
}

void F_TileGetRegion(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_tile_get_region", argc, 1)) return;
  // The values come back in the setter's order: after layer_tile_region(id, 16, 32, 8, 8) this
  // gives [16, 32, 8, 8]. The leading 4 must equal the number of values that follow it.
  if (auto* e = static_cast<CLayerTileElement*>(ElementArg(Target(), a, 0, kElementTile)))
    Array_CreateReals(&r, 4, double(e->sourceX), double(e->sourceY), double(e->width), double(e->height));
}

}  // namespace

void Layer_AddElementRows(std::vector<LayerBuiltinRow>& out) {
  // kFields is a template argument here, so it has to stay a constant with static storage; each
  // index becomes one thunk bound to its row.
  AppendFieldRows<kFields>(out, std::make_index_sequence<kFieldCount>{});
  // The number in each row is what gets registered, while the test itself is made inside the
  // function. layer_tile_exists is listed with 2 although F_TileExists also takes 1.
  const LayerBuiltinRow rows[] = {
      {"layer_background_get_id", F_BackgroundGetId, 1}, {"layer_background_exists", F_BackgroundExists, 2},
      {"layer_background_create", F_BackgroundCreate, 2}, {"layer_background_destroy", F_BackgroundDestroy, 1},
      {"layer_background_index", F_BackgroundIndex, 2}, {"layer_sprite_get_id", F_SpriteGetId, 2},
      {"layer_sprite_exists", F_SpriteExists, 2}, {"layer_sprite_create", F_SpriteCreate, 4},
      {"layer_sprite_destroy", F_SpriteDestroy, 1}, {"layer_sprite_index", F_SpriteIndex, 2},
      {"layer_tile_exists", F_TileExists, 2}, {"layer_tile_create", F_TileCreate, 8},
      {"layer_tile_destroy", F_TileDestroy, 1}, {"layer_tile_region", F_TileRegion, 5},
      {"layer_tile_get_region", F_TileGetRegion, 1},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}
