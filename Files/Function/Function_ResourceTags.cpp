// Asset tags: the interned tag texts, the per-asset lists, the TAGS chunk and the tag builtins.
#include "Files/Function/Function_ResourceTags.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Function/Function_Resource.h"
#include "Platform/Hash.h"

namespace {

// Texts live as long as the process: interned pointers stay valid across resets.
std::unordered_set<std::string>& Texts() {
  // The set stores each string in its own node, so a rehash does not move it and its c_str() stays
  // valid. The set is allocated once and not deleted, so no destructor can invalidate the pointers
  // at exit.
  static auto* texts = new std::unordered_set<std::string>();
  return *texts;
}
// Texts that are tags now (the set is emptied when a new TAGS chunk is read).
std::unordered_set<const char*>& Known() {
  // Holds addresses, not contents: this works because every pointer in it comes from Texts().
  static auto* known = new std::unordered_set<const char*>();
  return *known;
}
CHashMapIntPtr& Assets() {
  // Maps a packed key to a TagList that the map owns; whoever replaces or drops an entry must
  // delete the list.
  static auto* assets = new CHashMapIntPtr(128);
  return *assets;
}

// The type goes into the top 8 bits and the index into the low 24: type 2, index 5 gives
// 0x02000005. The shift is done unsigned, and types from 128 up make the key negative, so readers
// cast back to uint32_t before shifting down.
int32_t Key(int index, int type) { return static_cast<int32_t>((static_cast<uint32_t>(type) << 24) | (index & 0xFFFFFF)); }

TagList* ListOf(int index, int type) {
  // Null means that the asset never got a list; a list whose tags were cleared is still found.
  auto* e = Assets().Find(Key(index, type));
  return e ? static_cast<TagList*>(e->value) : nullptr;
}

const char* Intern(const char* text, bool add) {
  if (!text) return nullptr;
  auto it = Texts().find(text);
  // Being in Texts() is not enough, since a text from before a reset stays there; it counts as a
  // tag only if Known() has it too.
  if (it != Texts().end() && Known().count(it->c_str())) return it->c_str();
  // An empty text never becomes a tag. With add false, an unknown text gives null and nothing is
  // stored.
  if (!add || !*text) return nullptr;
  // insert returns the existing element if the text is already there, so a tag that comes back
  // after a reset gets its old pointer.
  const char* p = Texts().insert(text).first->c_str();
  Known().insert(p);
  return p;
}

// Comparing pointers is enough because equal tags share one interned pointer. A raw text must go
// through Intern first, or it will not match.
bool Holds(const TagList* l, const char* tag) { return std::find(l->items.begin(), l->items.end(), tag) != l->items.end(); }

}  // namespace

void Tags_Reset() {
  // The lists must be deleted while the map still holds their pointers, before Init sets it up
  // again.
  Assets().ForEach([](auto& e) { delete static_cast<TagList*>(e.value); });
  Assets().Init(128);
  Known().clear();
}

bool Tags_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  // Old tags go first, so they are gone even if the chunk is then refused or has an unknown
  // version.
  Tags_Reset();
  // Offsets count from the start of the archive and are kept in 64 bits, so adding to a 32-bit
  // offset cannot wrap around and pass the range check.
  const uint64_t begin = static_cast<uint64_t>(body - archive), end = begin + size;
  auto refuse = [](const char* what, uint64_t at) {
    char text[160];
    std::snprintf(text, sizeof text, "TAGS: %s at offset %llu lies outside the chunk", what,
                  static_cast<unsigned long long>(at));
    return Archive_RefuseChunk(text);
  };
  // Reads a word only if all 4 of its bytes lie inside the chunk.
  auto word = [&](uint64_t at, uint32_t* out) { return at >= begin && at + 4 <= end && Archive_WordAt(archive, at, out); };
  uint32_t version = 0, count = 0;
  if (!word(begin, &version)) return refuse("version", begin);
  if (version != 1) {
    OutputConsoleOutput("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int>(version), 1);
    // An unknown version is not a failed load: it is reported, and the program goes on without
    // tags.
    return true;
  }
  // Only the word holding the offset must lie in the chunk; the text itself is fetched through
  // Archive_StringAt and may be elsewhere.
  auto text = [&](uint64_t at, const char** out) {
    uint32_t offset = 0;
    if (!word(at, &offset)) return false;
    *out = Archive_StringAt(offset);
    return *out != nullptr;
  };
  uint64_t at = begin + 4;
  // Each entry takes 4 bytes, so a count above size / 4 cannot be true: a chunk of 40 bytes has
  // room for at most 10. This bounds the loop before it starts.
  if (!word(at, &count) || count > size / 4) return refuse("tag count", at);
  for (uint32_t i = 0; i < count; ++i) {
    const char* t = nullptr;
    if (!text(at + 4 + 4ull * i, &t)) return refuse("tag text", at + 4 + 4ull * i);
    // The returned pointer is not needed: the call makes the text a known tag even if no asset
    // carries it.
    Intern(t, true);
  }
  // Steps over the count and its entries. With begin 1000 and 2 tags, the count is at 1004, the
  // text offsets at 1008 and 1012, and the asset count at 1016.
  at += 4 + 4ull * count;
  uint32_t assets = 0;
  if (!word(at, &assets) || assets > size / 4) return refuse("asset count", at);
  for (uint32_t i = 0; i < assets; ++i) {
    uint32_t rec = 0, key = 0, n = 0;
    // The table holds offsets of records; a record is the key, the number of tags n, then n text
    // offsets from rec + 8. The ull suffix widens the sum, as rec itself has only 32 bits.
    if (!word(at + 4 + 4ull * i, &rec) || !word(rec, &key) || !word(rec + 4ull, &n) || n > size / 4)
      return refuse("asset record", at + 4 + 4ull * i);
    auto* list = new TagList();
    for (uint32_t k = 0; k < n; ++k) {
      const char* t = nullptr;
      if (!text(rec + 8ull + 4ull * k, &t)) {
        // The list is not in the map yet, so Tags_Reset could not free it.
        delete list;
        return refuse("asset tag", rec + 8ull + 4ull * k);
      }
      // Intern gives null for an empty text, which is left out of the list.
      if (const char* p = Intern(t, true)) list->items.push_back(p);
    }
    // If a key occurs twice, the later record wins, and the earlier list is freed before its
    // pointer is overwritten. The key is stored in the packed form that Key builds.
    if (auto* old = Assets().Find(static_cast<int32_t>(key))) delete static_cast<TagList*>(old->value);
    Assets().Insert(static_cast<int32_t>(key), list);
  }
  return true;
}

// Replaces the texts by interned pointers in the caller's own array, packed to the front. With add
// false, {known, unknown, known} returns 2 and the first two slots hold the known tags; only that
// many slots may be used afterwards. written never passes i, so no unread entry is overwritten.
int Tags_Intern(const char** tags, int n, bool add) {
  int written = 0;
  for (int i = 0; i < n; ++i)
    if (const char* p = Intern(tags[i], add)) tags[written++] = p;
  return written;
}

bool Tag_AddAssetTags(int index, int type, const char** tags, int n) {
  // Key masks the index to 24 bits, so -1 would otherwise become the valid-looking index 0xFFFFFF.
  if (index < 0) return false;
  TagList* l = ListOf(index, type);
  if (!l) {
    l = new TagList();
    Assets().Insert(Key(index, type), l);
  }
  const int k = Tags_Intern(tags, n, true);
  bool added = false;
  // Holds sees the list as it grows, so a tag given twice in one call is added once.
  for (int i = 0; i < k; ++i)
    if (!Holds(l, tags[i])) {
      l->items.push_back(tags[i]);
      added = true;
    }
  return added;
}

bool Tag_AssetHasTags(int index, int type, const char** tags, int n, bool all) {
  const TagList* l = ListOf(index, type);
  if (!l) return false;
  const int k = Tags_Intern(tags, n, false);
  // A tag that was never interned is on no asset, so asking for all of 3 tags of which 2 are known
  // fails at once.
  if (all && k < n) return false;
  for (int i = 0; i < k; ++i) {
    const bool has = Holds(l, tags[i]);
    if (all && !has) return false;
    if (!all && has) return true;
  }
  // Getting here means that no tag was missing (all) or that none was found (any). An asset with a
  // list therefore has "all" of zero tags, but not "any" of them.
  return all;
}

// Hands out the live list, not a copy: later edits show in it, and Tags_Reset or a new load
// deletes it.
const TagList* Tag_GetAssetTags(int index, int type) { return ListOf(index, type); }

bool Tag_ClearAssetTags(int index, int type) {
  TagList* l = index >= 0 ? ListOf(index, type) : nullptr;
  if (!l) return false;
  // The emptied list stays in the map, so clearing a second time still returns true.
  l->items.clear();
  return true;
}

bool Tag_RemoveAssetTags(int index, int type, const char** tags, int n) {
  TagList* l = index >= 0 ? ListOf(index, type) : nullptr;
  if (!l) return false;
  const int k = Tags_Intern(tags, n, false);
  bool removed = false;
  for (int i = 0; i < k; ++i) {
    // The last tag fills the gap, which avoids shifting the rest but changes the order: removing a
    // from {a, b, c, d} leaves {d, b, c}.
    auto it = std::find(l->items.begin(), l->items.end(), tags[i]);
    if (it == l->items.end()) continue;
    *it = l->items.back();
    l->items.pop_back();
    removed = true;
  }
  return removed;
}

namespace {
// Walks the asset map in its own order, calling fn(key) for each list holding a known tag.
template <class Fn>
void WalkTagged(const char** tags, int k, Fn fn) {
  Assets().ForEach([&](auto& e) {
    const auto* l = static_cast<const TagList*>(e.value);
    for (int i = 0; i < k; ++i)
      if (Holds(l, tags[i])) {
        // The return below leaves only the lambda for this entry, so an asset with several of the
        // tags is reported once and the walk goes on.
        fn(e.key);
        return;
      }
  });
}
}  // namespace

std::vector<const char*> Tag_GetAssets(const char** tags, int n) {
  std::vector<const char*> out;
  const int k = Tags_Intern(tags, n, false);
  if (k == 0) return out;
  WalkTagged(tags, k, [&](int32_t key) {
    // Unpacks what Key packed: 0x02000005 gives index 5, type 2. Assets without a name are left
    // out, so the result can be shorter than the list of ids.
    if (const char* name = Asset_GetName(key & 0xFFFFFF, static_cast<uint32_t>(key) >> 24)) out.push_back(name);
  });
  return out;
}

std::vector<int> Tag_GetAssetIds(const char** tags, int type, int n) {
  std::vector<int> out;
  const int k = Tags_Intern(tags, n, false);
  if (k == 0) return out;
  WalkTagged(tags, k, [&](int32_t key) {
    // Type -1 accepts every type; the type is then lost, so the same number can appear for assets
    // of different types.
    if (type == -1 || static_cast<int>(static_cast<uint32_t>(key) >> 24) == type) out.push_back(key & 0xFFFFFF);
  });
  return out;
}

// ---- builtins ----------------------------------------------------------------------------

namespace {

// The texts of a tag argument (one string or an array of strings); false after the console
// line for anything else.
bool ParseTags(RValue* args, int position, const char* builtin, std::vector<const char*>* out) {
  // Position is not checked against argc here; callers run ArgCount first. Messages count
  // parameters from 1, hence position + 1.
  const RValue* v = &args[position];
  if (RValue_Kind(v) == VALUE_STRING) {
    out->push_back(RValue_GetCString(v));
    return true;
  }
  if (RValue_Kind(v) == VALUE_ARRAY) {
    const RefDynamicArrayOfRValue* a = v->pArray;
    if (!a || !a->m_Array) {
      DebugConsoleOutput("%s: array parameter %d invalid\n", builtin, position + 1);
      return false;
    }
    // Elements that are not strings are skipped without a message, so {"a", 5} yields one text.
    for (int i = 0; i < a->m_length; ++i)
      if (RValue_Kind(&a->m_Array[i]) == VALUE_STRING) out->push_back(RValue_GetCString(&a->m_Array[i]));
    return true;
  }
  DebugConsoleOutput("%s: parameter %d should be string or array of strings\n", builtin, position + 1);
  return false;
}

// The asset named by argument 0: a name, or an index with the type at typeArg. False after
// the "asset type argument is required" error.
bool AssetArg(RValue* args, int argc, int typeArg, const char* builtin, int* index, int* type) {
  if (RValue_Kind(&args[0]) == VALUE_STRING) {
    *type = -1;
    *index = Asset_FindByName(RValue_GetCString(&args[0]), type);
    // An unknown name still returns true: the caller goes on with index -1, and the tag functions
    // then find nothing to change.
    if (*index < 0) *type = -1;
    return true;
  }
  // The type is needed only with an index, since a name search supplies it. With typeArg 2 the
  // call must have at least 3 arguments.
  if (argc <= typeArg) {
    Error_Raise("%s() - asset type argument is required", builtin);
    return false;
  }
  *index = Arg_GetInt32(args, 0);
  *type = Arg_GetInt32(args, typeArg);
  return true;
}

bool ArgCount(int argc, int low, int high, const char* name) {
  // Both limits are inclusive, so equal limits demand an exact count.
  if (argc >= low && argc <= high) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// add, remove and the two has forms: asset, tags, [type].
template <int Op>
void F_TagsOp(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  static constexpr const char* kNames[] = {"asset_add_tags", "asset_remove_tags", "asset_has_tags", "asset_has_any_tag"};
  // Stored first, so that each early return below answers 0.
  RValue_SetReal(&r, 0);
  const char* countName = Op == 2 ? "asset_has_tag" : kNames[Op];
  if (!ArgCount(argc, 2, 3, countName)) return;
  int index = -1, type = -1;
  if (!AssetArg(a, argc, 2, Op == 2 ? "asset_has_tag" : kNames[Op], &index, &type)) return;
  std::vector<const char*> tags;
  // The vector holds only pointers, so when Tags_Intern rewrites it in place the script's own
  // strings stay as they are.
  if (!ParseTags(a, 1, Op >= 2 ? "asset_has_tag" : kNames[Op], &tags)) return;
  const int n = static_cast<int>(tags.size());
  bool result = false;
  // Op is fixed at compile time: 0 adds, 1 removes, 2 asks for all tags and 3 for any. The numbers
  // must agree with kNames and with the rows of kTagBodies.
  switch (Op) {
    case 0: result = Tag_AddAssetTags(index, type, tags.data(), n); break;
    case 1: result = Tag_RemoveAssetTags(index, type, tags.data(), n); break;
    case 2: result = Tag_AssetHasTags(index, type, tags.data(), n, true); break;
    default: result = Tag_AssetHasTags(index, type, tags.data(), n, false); break;
  }
  RValue_SetReal(&r, result ? 1 : 0);
}

void F_ClearTags(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RValue_SetReal(&r, 0);
  int index = -1, type = -1;
  // ArgCount has to run first, because AssetArg reads argument 0 at once. There is no tags
  // argument, so the type stands at position 1.
  if (!ArgCount(argc, 1, 2, "asset_clear_tags") || !AssetArg(a, argc, 1, "asset_clear_tags", &index, &type)) return;
  RValue_SetReal(&r, Tag_ClearAssetTags(index, type) ? 1 : 0);
}

void NewArray(RValue& r, size_t n, RefDynamicArrayOfRValue** out) {
  *out = Array_CreateSized(static_cast<int32_t>(n));
  (*out)->m_Owner = nullptr;
  // Callers use this twice on the same result, so the earlier empty array must be released before
  // the new one takes its place.
  FREE_RValue(&r);
  RValue_InitArray(&r, *out);
}

void F_GetTags(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RefDynamicArrayOfRValue* arr = nullptr;
  // Starting with an empty array means that errors and untagged assets still hand the script an
  // array.
  NewArray(r, 0, &arr);
  int index = -1, type = -1;
  if (!ArgCount(argc, 1, 2, "tag_get_assets") || !AssetArg(a, argc, 1, "asset_get_tags", &index, &type)) return;
  const TagList* l = Tag_GetAssetTags(index, type);
  if (!l || l->items.empty()) return;
  NewArray(r, l->items.size(), &arr);
  for (size_t i = 0; i < l->items.size(); ++i) RValue_SetString(&arr->m_Array[i], l->items[i]);
}

void F_GetAssetIds(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RefDynamicArrayOfRValue* arr = nullptr;
  NewArray(r, 0, &arr);
  std::vector<const char*> tags;
  if (!ArgCount(argc, 2, 2, "tag_get_asset_ids") || !ParseTags(a, 0, "tag_get_asset_ids", &tags)) return;
  // The texts are interned inside Tag_GetAssetIds; tags that are not known simply match nothing.
  const std::vector<int> ids = Tag_GetAssetIds(tags.data(), Arg_GetInt32(a, 1), static_cast<int>(tags.size()));
  NewArray(r, ids.size(), &arr);
  for (size_t i = 0; i < ids.size(); ++i) RValue_SetReal(&arr->m_Array[i], ids[i]);
}

void F_GetAssets(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RefDynamicArrayOfRValue* arr = nullptr;
  NewArray(r, 0, &arr);
  std::vector<const char*> tags;
  if (!ArgCount(argc, 1, 1, "tag_get_assets") || !ParseTags(a, 0, "tag_get_assets", &tags)) return;
  const std::vector<const char*> names = Tag_GetAssets(tags.data(), static_cast<int>(tags.size()));
  // Sized by the names really found, so every element gets filled by the loop.
  NewArray(r, names.size(), &arr);
  for (size_t i = 0; i < names.size(); ++i) RValue_SetString(&arr->m_Array[i], names[i]);
}

const BuiltinBody kTagBodies[] = {
    {"tag_get_asset_ids", F_GetAssetIds}, {"tag_get_assets", F_GetAssets},     {"asset_get_tags", F_GetTags},
    {"asset_add_tags", F_TagsOp<0>},      {"asset_remove_tags", F_TagsOp<1>},  {"asset_has_tags", F_TagsOp<2>},
    {"asset_has_any_tag", F_TagsOp<3>},   {"asset_clear_tags", F_ClearTags},
};

}  // namespace

BuiltinBodies Tag_Bodies() { return BodiesOf(kTagBodies); }
