// The asset area's registration order, the asset lookups by name over every kind, the
// script-call builtins and asset_get_index / asset_get_type.
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_ResourcePaths.h"
#include "Files/Function/Function_ResourceTags.h"
#include "Files/Shader/EffectBuiltins.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Load.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"

namespace {

// Appends the asset builtins to the global table in a fixed order and keeps one lookup entry per
// asset kind, through which names become indices and indices become names. Function_Resource_Init
// runs both halves: it walks the row table, hands the room rows to the room area at their place,
// then registers lookups for five kinds. Asset_RegisterKind fills the shared g_Kinds array, which
// Asset_FindByName and Asset_GetName read, so a kind can be found only after its registration. The
// script-call builtins share CallById, which tells builtins from scripts by comparing the id with
// kScriptIdBase.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// Indexed by asset kind. The tileset slot stays unfilled because Asset_RegisterKind and
// Asset_GetName both redirect that kind to the background slot.
AssetKindLookup g_Kinds[kAssetParticleSystem + 1];

// ---- asset lookups of the kinds that exist now ------------------------------------------
int RoomFind(const char* name) {
  // Scans upward, so the lowest index wins when two rooms share a name. Room_Exists is asked
  // before Room_GetName, so gaps in the room table are passed over.
  for (int i = 0; i < Room_Count(); ++i) {
    const char* n = Room_Exists(i) ? Room_GetName(i) : nullptr;
    if (n && std::strcmp(n, name) == 0) return i;
  }
  return -1;
}
// Ids below kScriptIdBase belong to builtins in CallById, so they are refused here before the
// script table is asked.
bool ScriptExists(int id) { return id >= kScriptIdBase && Script_Exists(id); }

// ---- script calls --------------------------------------------------------------------------
BUILTIN(F_ScriptExists) {
  double id = argc > 0 ? Arg_GetReal(args, 0) : -1;
  // The range is tested while the id is still a double, because converting a double that does not
  // fit an int is undefined in C++. The upper limit is exclusive: 2147483647.5 passes and
  // truncates to 2147483647, while 2147483648 gives 0. NaN fails both comparisons and also gives
  // 0. A builtin's id gives 0 too, although script_execute accepts it.
  RValue_SetReal(&result, id >= kScriptIdBase && id < 2147483648.0 && Script_Exists(static_cast<int>(id)) ? 1 : 0);
}

BUILTIN(F_ScriptGetName) {
  if (argc < 1) return;
  // A method value carries no id, so its script is found through the compiled function it points
  // to. The m_kind test must come before the cast, since other objects are not CScriptRef. With no
  // compiled function or no named script behind it, result is left as the caller set it.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj && args[0].pObj->m_kind == OBJECT_KIND_METHOD) {
    auto* m = static_cast<CScriptRef*>(args[0].pObj);
    CScript* s = m->m_compiledFunction ? Script_FindByFunction(m->m_compiledFunction) : nullptr;
    if (s && s->name) RValue_SetString(&result, s->name);
    return;
  }
  int32_t id = Arg_GetInt32(args, 0);
  // The order of the tests matters: negative ids are gone before the table is indexed, and script
  // ids are taken out before the comparison with g_BuiltinCount. "<unknown>" is left for the gap
  // from g_BuiltinCount up to kScriptIdBase.
  const char* name = id < 0 ? "<undefined>"
                     : id >= kScriptIdBase ? Script_GetName(id)
                     : id < g_BuiltinCount ? g_BuiltinTable[id].name
                                           : "<unknown>";
  RValue_SetString(&result, name);
}

// Calls builtin or script `id` with `count` contiguous arguments into result.
void CallById(RValue& result, KvObjectBase* self, KvObjectBase* other, int32_t id, int count, RValue* passed) {
  if (count < 0) count = 0;  // a negative count passes no arguments
  // Both upper limits are needed: kScriptIdBase separates the two id ranges, and g_BuiltinCount
  // keeps the index inside the filled part of the table. A builtin writes straight into the
  // caller's result.
  if (id >= 0 && id < kScriptIdBase && id < g_BuiltinCount) {
    g_BuiltinTable[id].function(result, self, other, count, passed);
    return;
  }
  if (id >= kScriptIdBase && Script_Exists(id)) {
    // The script returns into a separate value, so result keeps its earlier content for as long as
    // the script runs.
    RValueScoped out;
    Script_Perform(id, self, other, count, out.get(), passed);
    // Ownership moves from out to result without a second copy. Setting out to unset keeps its
    // destructor from releasing the value result now holds, and the previous content is freed only
    // once result has been replaced. Dropping the InitUnset step would release the returned value
    // twice; dropping the free would leak the old one.
    RValue old = result;
    result = *out.get();
    RValue_InitUnset(out.get());
    RValue_FreeAny(&old);
    return;
  }
  // Reached by negative ids, by ids between the end of the builtin table and kScriptIdBase, and by
  // script ids that Script_Exists denies.
  Error_Raise("Trying to execute non-existing script.");
}

BUILTIN(F_ScriptExecute) {
  // A call without arguments uses id -1, which CallById answers with its error.
  int32_t id = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  // The remaining arguments already lie next to each other, so they are passed in place by
  // stepping over the id. For script_execute(s, 4, 5), argc is 3, count is 2 and the passed
  // pointer starts at the 4.
  CallById(result, self, other, id, argc > 0 ? argc - 1 : 0, argc > 0 ? args + 1 : args);
}

BUILTIN(F_ScriptExecuteExt) {
  RefDynamicArrayOfRValue* a = argc >= 2 && RValue_Kind(&args[1]) == VALUE_ARRAY ? args[1].pArray : nullptr;
  // Kept apart from a being null: an array value without storage is still an array and counts as
  // length 0, whereas a value of another kind must raise the error below.
  bool missing = !(argc >= 2 && RValue_Kind(&args[1]) == VALUE_ARRAY);
  int32_t length = a && a->m_Array ? a->m_length : 0;
  int32_t offset = 0;
  if (argc > 2) {
    offset = Arg_GetInt32(args, 2);
    // An offset equal to the length is allowed and passes no elements. This check runs before the
    // one for a missing array, so a non-array second argument with offset 1 is reported as out of
    // range 0..0.
    if (offset < 0 || offset > length)
      return Error_Raise("array base offset %d is out of range 0..%d", offset, length);
  }
  int32_t count = length - offset;
  // The requested count can only shorten the call. With length 5 and offset 2, three elements
  // remain: asking for 10 passes 3, asking for 2 passes 2, and asking for -1 stays negative until
  // CallById turns it into 0.
  if (argc > 3) count = std::min(Arg_GetInt32(args, 3), count);
  if (missing) return Error_Raise("script_execute_ext : argument 2 is not an array");
  // Reading args[0] needs no argc test here, because the check above has already ruled out calls
  // with fewer than two arguments.
  int32_t id = Arg_GetInt32(args, 0);
  // The elements are gathered in a block owned by this call, so the argument pointer does not
  // refer to the array's storage, which the called code may resize. The block has to outlive
  // CallById, hence its scope is the whole function.
  ValueList block;
  if (count > 0) {
    block.Reserve(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) block.Push(&a->m_Array[offset + k]);
  }
  CallById(result, self, other, id, count, block.Data());
}

// ---- assets -------------------------------------------------------------------------------
BUILTIN(F_AssetGetIndex) {
  // The kind is required by the lookup but dropped here. Indices are separate per kind, so the
  // number alone does not tell an object from a sprite; asset_get_type gives the other half.
  int type = -1;
  RValue_SetReal(&result, Asset_FindByName(argc > 0 ? Arg_GetString(args, 0) : "", &type));
}
BUILTIN(F_AssetGetType) {
  // Asset_FindByName writes the type only on a hit, so this starting value is what the builtin
  // returns for an unknown name.
  int type = -1;
  Asset_FindByName(argc > 0 ? Arg_GetString(args, 0) : "", &type);
  RValue_SetReal(&result, type);
}
// The shared no-op of the cache-size and texture-entry names.
BUILTIN(F_Zero) { RValue_SetReal(&result, 0); }

#undef BUILTIN

// Bodies written in this file. Function_Resource_Init passes this list first, and the first list
// naming a builtin wins, so an entry here takes precedence over one of the same name in the other
// lists.
const BuiltinBody kResourceBodies[] = {
    {"script_exists", F_ScriptExists},
    {"script_get_name", F_ScriptGetName},
    {"script_execute", F_ScriptExecute},
    {"script_execute_ext", F_ScriptExecuteExt},
    {"asset_get_index", F_AssetGetIndex},
    {"asset_get_type", F_AssetGetType},
    {"sprite_set_cache_size", F_Zero},
    {"sprite_set_cache_size_ext", F_Zero},
    {"font_set_cache_size", F_Zero},
    {"sprite_get_tpe", F_Zero},
};

// A newerOnly row takes no index at all in the older mode, so the rows after it move down. For
// example, sprite_get_nineslice is the 40th row, but the 37th registered when the three speed rows
// before it are left out.
struct ResourceRow {
  const char* name;
  int argumentCount;
  bool newerOnly;
};
// Row order decides the builtin indices, and CallById accepts those indices as ids, so inserting
// or moving a row renumbers everything after it. The rows from room_exists to room_set_camera are
// counted but not appended from here; those two names also mark where the room area's own
// registration goes, so they must stay first and last of their group.
const ResourceRow kResourceRows[] = {
    {"sprite_exists", 1, false},
    {"sprite_get_name", 1, false},
    {"sprite_get_number", 1, false},
    {"sprite_get_width", 1, false},
    {"sprite_get_height", 1, false},
    {"sprite_get_xoffset", 1, false},
    {"sprite_get_yoffset", 1, false},
    {"sprite_get_bbox_mode", 1, false},
    {"sprite_get_bbox_left", 1, false},
    {"sprite_get_bbox_right", 1, false},
    {"sprite_get_bbox_top", 1, false},
    {"sprite_get_bbox_bottom", 1, false},
    {"sprite_collision_mask", 9, false},
    {"sprite_set_cache_size", 2, false},
    {"sprite_set_cache_size_ext", 3, false},
    {"font_set_cache_size", 2, false},
    {"sprite_get_tpe", 2, false},
    {"sprite_set_offset", 3, false},
    {"sprite_set_bbox_mode", 2, false},
    {"sprite_set_bbox", 5, false},
    {"sprite_set_alpha_from_sprite", 2, false},
    {"sprite_add", 6, false},
    {"sprite_add_ext", 5, false},
    {"sprite_create_from_surface", 9, false},
    {"sprite_add_from_surface", 8, false},
    {"sprite_replace", 7, false},
    {"sprite_save_strip", 2, false},
    {"sprite_delete", 1, false},
    {"sprite_duplicate", 1, false},
    {"sprite_assign", 2, false},
    {"sprite_merge", 2, false},
    {"sprite_save", 3, false},
    {"sprite_prefetch", 1, false},
    {"sprite_prefetch_multi", 1, false},
    {"sprite_flush", 1, false},
    {"sprite_flush_multi", 1, false},
    {"sprite_set_speed", 3, true},
    {"sprite_get_speed_type", 1, true},
    {"sprite_get_speed", 1, true},
    {"sprite_get_nineslice", 1, false},
    {"sprite_set_nineslice", 2, false},
    {"sprite_nineslice_create", 0, false},
    {"texture_is_ready", 1, true},
    {"texture_prefetch", 1, true},
    {"texture_flush", 1, true},
    {"texturegroup_get_textures", 1, true},
    {"texturegroup_get_sprites", 1, true},
    {"texturegroup_get_fonts", 1, true},
    {"texturegroup_get_tilesets", 1, true},
    {"texturegroup_load", -1, true},
    {"texturegroup_unload", 1, true},
    {"texturegroup_get_status", 1, true},
    {"texturegroup_set_mode", -1, true},
    {"texture_debug_messages", 1, true},
    {"font_exists", 1, false},
    {"font_get_name", 1, false},
    {"font_get_fontname", 1, false},
    {"font_get_size", 1, false},
    {"font_get_bold", 1, false},
    {"font_get_italic", 1, false},
    {"font_get_first", 1, false},
    {"font_get_last", 1, false},
    {"font_add_enable_aa", 1, false},
    {"font_add_get_enable_aa", 0, false},
    {"font_add", 6, false},
    {"font_add_sprite", 4, false},
    {"font_add_sprite_ext", 4, false},
    {"font_replace_sprite", 5, false},
    {"font_replace_sprite_ext", 5, false},
    {"font_delete", 1, false},
    {"script_exists", 1, false},
    {"script_get_name", 1, false},
    {"script_execute", -1, false},
    {"script_execute_ext", -1, false},
    {"path_exists", 1, false},
    {"path_get_name", 1, false},
    {"path_get_length", 1, false},
    {"path_get_kind", 1, false},
    {"path_get_closed", 1, false},
    {"path_get_precision", 1, false},
    {"path_get_number", 1, false},
    {"path_get_point_x", 2, false},
    {"path_get_point_y", 2, false},
    {"path_get_point_speed", 2, false},
    {"path_get_x", 2, false},
    {"path_get_y", 2, false},
    {"path_get_speed", 2, false},
    {"path_set_kind", 2, false},
    {"path_set_closed", 2, false},
    {"path_set_precision", 2, false},
    {"path_add", 0, false},
    {"path_duplicate", 1, false},
    {"path_assign", 2, false},
    {"path_append", 2, false},
    {"path_delete", 1, false},
    {"path_add_point", 4, false},
    {"path_insert_point", 5, false},
    {"path_change_point", 5, false},
    {"path_delete_point", 2, false},
    {"path_clear_points", 1, false},
    {"path_reverse", 1, false},
    {"path_mirror", 1, false},
    {"path_flip", 1, false},
    {"path_rotate", 2, false},
    {"path_rescale", 3, false},
    {"path_shift", 3, false},
    {"timeline_exists", 1, false},
    {"timeline_get_name", 1, false},
    {"timeline_add", 0, false},
    {"timeline_delete", 1, false},
    {"timeline_moment_clear", 2, false},
    {"timeline_clear", 1, false},
    {"timeline_moment_add", 3, false},
    {"timeline_moment_add_script", 3, false},
    {"timeline_size", 1, false},
    {"timeline_max_moment", 1, false},
    {"object_exists", 1, false},
    {"object_get_name", 1, false},
    {"object_get_sprite", 1, false},
    {"object_get_solid", 1, false},
    {"object_get_visible", 1, false},
    {"object_get_persistent", 1, false},
    {"object_get_mask", 1, false},
    {"object_get_parent", 1, false},
    {"object_get_physics", 1, false},
    {"object_is_ancestor", 2, false},
    {"object_set_sprite", 2, false},
    {"object_set_solid", 2, false},
    {"object_set_visible", 2, false},
    {"object_set_persistent", 2, false},
    {"object_set_mask", 2, false},
    {"object_set_parent", 2, false},
    {"object_add", 0, false},
    {"object_delete", 1, false},
    {"object_event_clear", 3, false},
    {"object_event_add", 4, false},
    {"room_exists", 1, false},
    {"room_get_name", 1, false},
    {"room_set_width", 2, false},
    {"room_set_height", 2, false},
    {"room_set_caption", 2, false},
    {"room_set_persistent", 2, false},
    {"room_set_background_color", 3, false},
    {"room_set_background_colour", 3, false},
    {"room_set_viewport", 7, true},
    {"room_get_viewport", 2, true},
    {"room_set_view_enabled", 2, false},
    {"room_add", 0, false},
    {"room_duplicate", 1, false},
    {"room_assign", 2, false},
    {"room_instance_add", 4, false},
    {"room_instance_clear", 1, false},
    {"room_get_camera", 2, true},
    {"room_set_camera", 3, true},
    {"asset_get_index", 1, false},
    {"asset_get_type", 1, false},
    {"sequence_length", 2, true},
    {"sequence_fps", 2, true},
    {"sequence_loopmode", 2, true},
    {"sequence_name", 2, true},
    {"sequence_get_length", 1, true},
    {"sequence_get_fps", 1, true},
    {"sequence_get_loopmode", 1, true},
    {"sequence_get_name", 1, true},
    {"sequence_get_tracks", 1, true},
    {"sequence_track_get_name", 1, true},
    {"sequence_track_get_type", 1, true},
    {"sequence_track_get_animcurves", 1, true},
    {"sequence_track_get_numkeyframes", 1, true},
    {"sequence_track_get_keyframe", 2, true},
    {"sequence_track_get_tracks", 1, true},
    {"animcurve_get", 1, true},
    {"animcurve_get_channel", 2, true},
    {"animcurve_get_channel_index", 2, true},
    {"animcurve_channel_evaluate", 2, true},
    {"sequence_create", 0, true},
    {"sequence_destroy", 1, true},
    {"sequence_get", 1, true},
    {"sequence_exists", 1, true},
    {"animcurve_create", 0, true},
    {"animcurve_destroy", 1, true},
    {"animcurve_exists", 1, true},
    {"animcurve_channel_new", 0, true},
    {"animcurve_point_new", 0, true},
    {"sequence_keyframe_new", 1, true},
    {"sequence_keyframedata_new", 1, true},
    {"sequence_track_new", 1, true},
    {"sequence_get_objects", 1, true},
    {"sequence_instance_override_object", 3, true},
    {"fx_create", 1, true},
    {"fx_get_name", 1, true},
    {"fx_get_parameter_names", 1, true},
    {"fx_get_parameter", 2, true},
    {"fx_get_parameters", 1, true},
    {"fx_get_single_layer", 1, true},
    {"fx_set_parameter", -1, true},
    {"fx_set_parameters", 2, true},
    {"fx_set_single_layer", 2, true},
    {"layer_set_fx", 2, true},
    {"layer_get_fx", 1, true},
    {"layer_clear_fx", 1, true},
    {"layer_enable_fx", 2, true},
    {"layer_fx_is_enabled", 1, true},
    {"tag_get_asset_ids", 2, false},
    {"tag_get_assets", 1, false},
    {"asset_get_tags", 1, false},
    {"asset_add_tags", 2, false},
    {"asset_remove_tags", 2, false},
    {"asset_has_tags", 2, false},
    {"asset_has_any_tag", 2, false},
    {"asset_clear_tags", 1, false},
};
// Catches an added or lost row at build time. It does not notice swapped rows, a changed argument
// count or a changed newerOnly flag.
static_assert(sizeof(kResourceRows) / sizeof(kResourceRows[0]) == 211, "the asset area registers 211 names");

}  // namespace

int Function_Resource_Count(bool newerMode) {
  int n = 0;
  // Each row adds 1 or 0: 211 in the newer mode, and 145 in the older one, where 66 rows are left
  // out. The room rows are included, so the total matches the table only while
  // Room_RegisterAssetBuiltins appends as many as are listed here.
  for (const ResourceRow& r : kResourceRows) n += newerMode || !r.newerOnly;
  return n;
}

void Function_Resource_Init() {
  // Read from the archive header, so the header has to be loaded before this runs; it decides
  // which rows get an index.
  bool newer = g_Archive.header.secondGeneration;
  std::vector<BuiltinRow> rows;
  // Appends the rows collected so far and empties the list, so that it can be used once before the
  // room group and once after it.
  auto flush = [&] {
    Function_AddRows(rows.data(), rows.size(), {BodiesOf(kResourceBodies), Texture_ResidencyBodies(), Tag_Bodies(),
                                                Resource_PathBodies(), Resource_TimelineBodies(), Resource_ObjectBodies(),
                                                Effect_Bodies()});
    rows.clear();
  };
  bool inRoomGroup = false;
  for (const ResourceRow& r : kResourceRows) {
    // The room group is the room area's own registration, in the same place and order.
    if (std::strcmp(r.name, "room_exists") == 0) {
      // The pending rows must go in first, otherwise the room builtins would take the indices of
      // the sprite, font, script, path, timeline and object rows listed before them.
      flush();
      Room_RegisterAssetBuiltins(newer);
      inRoomGroup = true;
    }
    if (inRoomGroup) {
      // The flag drops at room_set_camera, but the continue still skips that row, so
      // asset_get_index is the next one collected. This test comes before the newer-mode filter,
      // because room_set_camera is itself newerOnly and in the older mode the group would
      // otherwise never end.
      inRoomGroup = std::strcmp(r.name, "room_set_camera") != 0;
      continue;
    }
    if (newer || !r.newerOnly) rows.push_back(BuiltinRow{r.name, r.argumentCount});
  }
  // Registers the rows after the room group; without this call everything from asset_get_index on
  // would be missing.
  flush();
  AssetKindLookup objects;
  objects.find = Object_FindByName;
  objects.exists = Object_Exists;
  objects.name = Object_GetName;
  Asset_RegisterKind(kAssetObject, objects);
  AssetKindLookup scripts;
  scripts.find = Script_FindId;
  // Uses the local check rather than Script_Exists, so Asset_GetName returns null for ids below
  // kScriptIdBase.
  scripts.exists = ScriptExists;
  scripts.name = Script_GetName;
  Asset_RegisterKind(kAssetScript, scripts);
  AssetKindLookup rooms;
  rooms.find = RoomFind;
  rooms.exists = Room_Exists;
  rooms.name = Room_GetName;
  Asset_RegisterKind(kAssetRoom, rooms);
  AssetKindLookup paths;
  paths.find = Path_FindByName;
  paths.exists = Path_Exists;
  paths.name = Path_GetName;
  Asset_RegisterKind(kAssetPath, paths);
  AssetKindLookup timelines;
  timelines.find = TimeLine_FindByName;
  timelines.exists = TimeLine_Exists;
  timelines.name = TimeLine_GetName;
  Asset_RegisterKind(kAssetTimeline, timelines);
}

void Asset_RegisterKind(int type, const AssetKindLookup& lookup) {
  // Tilesets and backgrounds share one slot, so registering either replaces the lookup of both. A
  // type outside the array is ignored without an error, and a later registration of the same kind
  // overwrites the earlier one.
  if (type == kAssetTileset) type = kAssetBackground;
  if (type >= 0 && type <= kAssetParticleSystem) g_Kinds[type] = lookup;
}

int Asset_FindByName(const char* name, int* type) {
  // The search order settles names used by more than one kind: if an object and a sprite are both
  // called "door", the object is returned. Tilesets are not listed because their lookup sits in
  // the background slot.
  static const int kOrder[] = {kAssetObject, kAssetSprite, kAssetSound,    kAssetBackground, kAssetPath,
                               kAssetFont,   kAssetTimeline, kAssetScript, kAssetRoom,       kAssetShader,
                               kAssetSequence, kAssetAnimCurve, kAssetParticleSystem};
  if (!name || !*name) return -1;
  for (int kind : kOrder) {
    // Kinds that nobody has registered are passed over, so a lookup made early misses their names
    // instead of calling an empty entry.
    if (!g_Kinds[kind].find) continue;
    int index = g_Kinds[kind].find(name);
    // Any negative index counts as not found, and the search goes on with the next kind.
    if (index < 0) continue;
    *type = kind == kAssetBackground && g_Archive.header.secondGeneration ? kAssetTileset : kind;
    return index;
  }
  // On failure *type is left untouched, so callers have to set it beforehand if they mean to read
  // it.
  return -1;
}

const char* Asset_GetName(int index, int type) {
  // The unsigned cast covers negative types with the same comparison: -1 becomes 4294967295 and is
  // rejected before g_Kinds is indexed.
  if (static_cast<unsigned>(type) > kAssetAnimCurve) return nullptr;
  if (type == kAssetTileset) type = kAssetBackground;
  const AssetKindLookup& k = g_Kinds[type];
  // Existence is checked before the name is requested, so the kind's name function sees only
  // indices its own exists function accepted. Callers must expect null for an unregistered kind or
  // a dead index.
  if (!k.exists || !k.name || !k.exists(index)) return nullptr;
  return k.name(index);
}
