// Plain structs the collector frees go back to their pool with their small member map kept,
// emptied entry by entry, and with their class name left for the next taker to reset. A map
// that never held a counted value is left whole by the main thread's free and emptied by
// the taker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <json-c/json.h>

#include "Files/Code/Array.h"
#include "ObjectTestSupport.h"
#include "Platform/MemoryManager.h"

using namespace objtest;

namespace {

class GCReuseTest : public ::testing::Test {
 protected:
  void SetUp() override { objtest::SetupCollector(); }
  void TearDown() override {
    GC_StopThread();
    GC_SetThreaded(false);
    GC_SetScriptsMayRun(false);
  }
};

// Takes structs from the pool until the one at `wanted` comes back (others stay garbage).
KvObjectBase* TakeBack(KvObjectBase* wanted) {
  for (int i = 0; i < 64; ++i) {
    KvObjectBase* o = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    if (o == wanted) return o;
  }
  return nullptr;
}

// Every path a dead struct is freed by: the main thread's sweep, the collector thread, and the
// main thread again for one that a weak reference watches (the thread frees no such object).
// The taker sees no old member through a look-up, the map's entries, iteration, the text and
// JSON forms, nor after it adds members of its own; the old members' values were released at
// the free, not held until the memory is taken again.
TEST_F(GCReuseTest, ATakenBackStructSeesNoneOfItsOldMembers) {
  struct Case {
    const char* name;
    bool thread, watched;
  } cases[] = {{"main-thread sweep", false, false}, {"collector thread", true, false}, {"watched", true, true}};
  const char* names[] = {"reuse_a", "reuse_b", "reuse_c", "reuse_d", "reuse_e"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectFully(0);
    ObjectPool_ReleaseAll();
    GC_SetThreaded(c.thread);
    if (c.thread) GC_StartThread();

    RValue text, list;
    RValue_InitString(&text, "kept elsewhere");
    RValue_InitArray(&list, Array_CreateSized(3));
    KvObjectBase* dead = JS_NewStruct();
    dead->m_className = "Stale";
    dead->AddReal(names[0], 1);
    dead->AddValue(names[1], &text);
    dead->AddValue(names[2], &list);
    dead->AddObject(names[3], Global());
    dead->AddReal(names[4], 5);
    Global()->AddValue("reuse_keepText", &text);
    Global()->AddValue("reuse_keepList", &list);
    RefString* str = text.pRefString;
    RefDynamicArrayOfRValue* arr = list.pArray;
    RValue_FreeAny(&text);
    RValue_FreeAny(&list);
    KvMemberMap* map = dead->m_members;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Capacity(), 8) << "five members fit the small map that is kept";
    int32_t firstHalf = 0;
    for (const char* n : names) firstHalf += (map->FindIndex(KvObject_FindName(n)) < 4) ? 1 : 0;
    ASSERT_GT(firstHalf, 0);
    ASSERT_LT(firstHalf, 5) << "the members should lie on both halves of the entries";
    CWeakRef* w = c.watched ? Watch(dead, "reuse_w") : nullptr;
    ASSERT_EQ(str->m_refCount, 2);
    ASSERT_EQ(arr->m_refCount, 2);

    CollectFully(0);
    if (w) {
      EXPECT_EQ(w->m_target, nullptr);
    }
    EXPECT_EQ(str->m_refCount, 1) << "the dead struct's copy of the string was not released";
    EXPECT_EQ(arr->m_refCount, 1) << "the dead struct's count of the array was not released";

    KvObjectBase* o = TakeBack(dead);
    ASSERT_EQ(o, dead) << "the pool should hand the freed memory out";
    EXPECT_EQ(o->m_className, nullptr);
    EXPECT_EQ(o->m_prototype, nullptr);
    EXPECT_EQ(o->m_kind, (int32_t)OBJECT_KIND_STRUCT);
    EXPECT_EQ(o->m_weakRefs, nullptr);
    EXPECT_EQ(o->m_weakRefCount, 0u);
    EXPECT_EQ(o->m_flags, (uint32_t)KVOBJ_FLAG_EXTENSIBLE);
    ASSERT_EQ(o->m_members, map) << "the small map should have been kept";
    EXPECT_EQ(map->Count(), 0);
    for (int32_t i = 0; i < map->Capacity(); ++i) EXPECT_FALSE(map->IsUsed(i)) << "entry " << i;
    auto noOldMember = [&](int32_t except) {
      for (int32_t k = 0; k < 5; ++k) {
        if (k == except) continue;
        const int32_t id = KvObject_FindName(names[k]);
        EXPECT_EQ(o->FindVarRef(id), nullptr) << names[k];
        EXPECT_FALSE(o->HasMember(names[k])) << names[k];
        if (o->m_members) {
          EXPECT_EQ(MemberMap_Find(o->m_members, id), nullptr) << names[k];
        }
      }
    };
    noOldMember(-1);
    char* empty = Struct_ToText(o);
    EXPECT_STREQ(empty, "{  }");
    MemFree(empty);

    // The taker's own members, one of them under an old name, are all there is.
    o->AddReal(names[3], 7);
    o->AddReal("reuse_new", 8);
    noOldMember(3);
    ASSERT_NE(o->m_members, nullptr);
    EXPECT_EQ(o->m_members->Count(), 2);
    std::vector<std::string> seen;
    o->m_members->ForEach([&](KvMemberMap::Element& e) { seen.push_back(KvObject_GetName(e.key)); });
    EXPECT_EQ(seen.size(), 2u);
    for (const std::string& s : seen) EXPECT_TRUE(s == names[3] || s == "reuse_new") << s;
    EXPECT_EQ(o->FindVarRef(KvObject_FindName(names[3]))->val, 7);
    json_object* j = Struct_ToJson(o);
    EXPECT_EQ(json_object_object_length(j), 2) << json_object_to_json_string(j);
    json_object_put(j);

    GC_StopThread();
    RValue undef;
    RValue_InitUnset(&undef);
    Global()->AddValue("reuse_keepText", &undef);
    Global()->AddValue("reuse_keepList", &undef);
    if (w) Global()->AddValue("reuse_w", &undef);
  }
  CollectFully(3);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

// Leaves the struct unreachable and runs the main thread's sweep over it.
void FreeOnMainThread() {
  GC_SetThreaded(false);
  CollectFully(0);
}

// A struct whose members were all plain values (stored by the typed adders) goes to its pool
// with its map as it was; the records count as free all the while, and the taker, or the
// pool's release, empties the map before anything can see it.
TEST_F(GCReuseTest, APlainStructsMapIsLeftToItsTakerAndSeenByNoOne) {
  const char* names[] = {"plain_a", "plain_b", "plain_c", "plain_d", "plain_e"};
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "pool released" : "taken back");
    FreeOnMainThread();
    ObjectPool_ReleaseAll();
    const int64_t freeBefore = RValuePool_GetFreeBytes();
    KvObjectBase* dead = JS_NewStruct();
    int marker = 0;
    dead->AddReal(names[0], 1);
    dead->AddInt(names[1], 2);
    dead->AddBool(names[2], true);
    dead->AddInt64(names[3], 4);
    dead->AddPtr(names[4], &marker);
    EXPECT_EQ(dead->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u) << "no counted value was stored";
    KvMemberMap* map = dead->m_members;
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Capacity(), 8);
    EXPECT_EQ(RValuePool_GetFreeBytes(), freeBefore - 5 * 16);

    FreeOnMainThread();
    ASSERT_GE(ObjectPool_Count(OBJECT_KIND_STRUCT), 1) << "the dead struct should be in its pool";
    EXPECT_NE(dead->m_flags & KVOBJ_FLAG_MEMBERS_LEFT, 0u) << "the free should have left the map";
    EXPECT_EQ(map->Count(), 5);
    EXPECT_EQ(RValuePool_GetFreeBytes(), freeBefore) << "records left in a pooled map count as free";
    if (release) {
      ObjectPool_ReleaseAll();
      EXPECT_EQ(RValuePool_GetFreeBytes(), freeBefore);
      continue;
    }

    KvObjectBase* o = TakeBack(dead);
    ASSERT_EQ(o, dead);
    EXPECT_EQ(o->m_flags, (uint32_t)KVOBJ_FLAG_EXTENSIBLE);
    ASSERT_EQ(o->m_members, map) << "the small map should have been kept";
    EXPECT_EQ(map->Count(), 0);
    for (int32_t i = 0; i < map->Capacity(); ++i) EXPECT_FALSE(map->IsUsed(i)) << "entry " << i;
    EXPECT_EQ(RValuePool_GetFreeBytes(), freeBefore);
    for (const char* n : names) {
      EXPECT_EQ(o->FindVarRef(KvObject_FindName(n)), nullptr) << n;
      EXPECT_FALSE(o->HasMember(n)) << n;
    }
    char* text = Struct_ToText(o);
    EXPECT_STREQ(text, "{  }");
    MemFree(text);
    o->AddReal(names[2], 7);
    EXPECT_EQ(o->m_members->Count(), 1);
    json_object* j = Struct_ToJson(o);
    EXPECT_EQ(json_object_object_length(j), 1) << json_object_to_json_string(j);
    json_object_put(j);
  }
  FreeOnMainThread();
  ObjectPool_ReleaseAll();
  EXPECT_EQ(GC_CheckSlotTable(), 0);
}

// A map grown past the small size is given back at the free, plain members or not.
TEST_F(GCReuseTest, AGrownMapIsGivenBackAtTheFree) {
  FreeOnMainThread();
  ObjectPool_ReleaseAll();
  const int64_t freeBefore = RValuePool_GetFreeBytes();
  KvObjectBase* dead = JS_NewStruct();
  for (int i = 0; i < 9; ++i) dead->AddReal(("grown_" + std::to_string(i)).c_str(), i);
  ASSERT_GT(dead->m_members->Capacity(), 8);
  EXPECT_NE(dead->m_flags & KVOBJ_FLAG_MEMBERS_GROWN, 0u);
  FreeOnMainThread();
  ASSERT_GE(ObjectPool_Count(OBJECT_KIND_STRUCT), 1);
  EXPECT_EQ(dead->m_members, nullptr) << "a grown map is not kept";
  EXPECT_EQ(dead->m_flags & (KVOBJ_FLAG_MEMBERS_LEFT | KVOBJ_FLAG_MEMBERS_GROWN), 0u);
  EXPECT_EQ(RValuePool_GetFreeBytes(), freeBefore);
  ObjectPool_ReleaseAll();
}

// Every way a counted value can get into a struct's map marks it, and a marked map is walked
// by the free: the value is released there and then, and the map is empty in the pool. Once
// marked, a map stays marked until it is emptied, even when the counted value is gone again.
TEST_F(GCReuseTest, AMapThatEverHeldACountedValueIsReleasedAtTheFree) {
  struct Case {
    const char* name;
    void (*store)(KvObjectBase* o, int32_t id, const RValue* text);
    int held;  // 0: the struct holds no copy of the string when it dies, 1: it does, 2: an array in it does
  } cases[] = {
      {"AddString", [](KvObjectBase* o, int32_t id, const RValue*) { o->AddString(KvObject_GetName(id), "own"); }, 0},
      {"AddValue", [](KvObjectBase* o, int32_t id, const RValue* t) { o->AddValue(KvObject_GetName(id), t); }, 1},
      {"AddObject", [](KvObjectBase* o, int32_t id, const RValue*) { o->AddObject(KvObject_GetName(id), Global()); },
       0},
      {"TakeVarById",
       [](KvObjectBase* o, int32_t id, const RValue* t) {
         RValue copy;
         RValue_CopyTo(&copy, t);
         o->TakeVarById(id, &copy);
       },
       1},
      {"GetOwnVarRef", [](KvObjectBase* o, int32_t id, const RValue* t) { RValue_Assign(o->GetOwnVarRef(id), t); },
       1},
      {"FindVarRef of a plain member",
       [](KvObjectBase* o, int32_t id, const RValue* t) {
         o->AddReal(KvObject_GetName(id), 1);
         RValue_Assign(o->FindVarRef(id), t);
       },
       1},
      {"GetVarRef of a plain member",
       [](KvObjectBase* o, int32_t id, const RValue* t) {
         o->AddReal(KvObject_GetName(id), 1);
         RValue_Assign(o->GetVarRef(id), t);
       },
       1},
      {"element stored through an unmarked look-up",
       [](KvObjectBase* o, int32_t id, const RValue* t) {
         o->AddReal(KvObject_GetName(id), 1);
         RValue* slot = o->FindVarRefUnmarked(id);
         Array_SetValue(slot, t, o, 0);
         o->NoteMemberStored(slot);
       },
       2},
      {"string stored, then a real over it",
       [](KvObjectBase* o, int32_t id, const RValue* t) {
         o->AddValue(KvObject_GetName(id), t);
         o->AddReal(KvObject_GetName(id), 2);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeOnMainThread();
    ObjectPool_ReleaseAll();
    const int64_t freeBefore = RValuePool_GetFreeBytes();
    RValue text;
    RValue_InitString(&text, "counted");
    RefString* str = text.pRefString;
    KvObjectBase* dead = JS_NewStruct();
    dead->AddReal("counted_plain", 3);
    ASSERT_EQ(dead->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u);
    c.store(dead, FindOrAdd("counted_member"), &text);
    EXPECT_NE(dead->m_flags & KVOBJ_FLAG_MEMBERS_COUNTED, 0u) << "the store should mark the map";
    EXPECT_EQ(str->m_refCount, c.held != 0 ? 2 : 1);
    KvMemberMap* map = dead->m_members;

    FreeOnMainThread();
    ASSERT_GE(ObjectPool_Count(OBJECT_KIND_STRUCT), 1);
    // An array's elements go when a deep collection deletes the array, after the struct's free.
    if (c.held == 2) CollectFully(3);
    EXPECT_EQ(str->m_refCount, 1) << "the dead struct's copy should go at the free";
    EXPECT_EQ(dead->m_flags & (KVOBJ_FLAG_MEMBERS_LEFT | KVOBJ_FLAG_MEMBERS_COUNTED), 0u);
    ASSERT_EQ(dead->m_members, map);
    EXPECT_EQ(map->Count(), 0) << "a marked map should be emptied at the free";
    for (int32_t i = 0; i < map->Capacity(); ++i) EXPECT_FALSE(map->IsUsed(i)) << "entry " << i;
    EXPECT_EQ(RValuePool_GetFreeBytes(), freeBefore);
    RValue_FreeAny(&text);
  }
  FreeOnMainThread();
  ObjectPool_ReleaseAll();
}

}  // namespace
