// Shared set-up for the object, collector and exception tests: a member-name table, the
// object model, a global object and a minimal compiled call stack.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"

namespace objtest {

inline std::unordered_map<std::string, int32_t>& Names() {
  static std::unordered_map<std::string, int32_t> n;
  return n;
}
inline std::vector<std::string>& Ids() {
  static std::vector<std::string> v;
  return v;
}
inline int32_t FindOrAdd(const char* name) {
  auto it = Names().find(name);
  if (it != Names().end()) return it->second;
  int32_t id = 10000 + (int32_t)Ids().size();
  Ids().push_back(name);
  Names()[name] = id;
  return id;
}
inline int32_t Find(const char* name) {
  auto it = Names().find(name);
  return it == Names().end() ? -1 : it->second;
}
inline const char* GetName(int32_t id) {
  size_t i = (size_t)(id - 10000);
  return i < Ids().size() ? Ids()[i].c_str() : nullptr;
}

// The compiled call stack of these tests.
inline CallStackFrame*& Head() {
  static CallStackFrame* head = nullptr;
  return head;
}
struct Frame {
  CallStackFrame f;
  Frame(const char* name, int32_t line) : f{Head(), name, line} { Head() = &f; }
  ~Frame() { Head() = f.previous; }
};

inline KvObjectBase*& Global() {
  static KvObjectBase* g = nullptr;
  return g;
}
// The global object's members once set up; any other member is a test's.
inline std::vector<int32_t>& SetupMembers() {
  static std::vector<int32_t> ids;
  return ids;
}

// Once per process: names, object model, collector hooks, global object.
inline void Setup() {
  if (Global() != nullptr) return;
  g_KvObjectNames.findOrAdd = FindOrAdd;
  g_KvObjectNames.find = Find;
  g_KvObjectNames.getName = GetName;
  ScriptObject_Init();
  GC_InstallValueHooks();
  g_ExceptionCallStackHead = [] { return Head(); };
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  GC_SetAllocGeneration(4);
  KvObjectBase* g = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  g->m_className = "Global";
  GC_InitRoots(g);
  ScriptObject_SetGlobal(g);
  JS_GetObjectPrototype();
  Method_GetPrototype();
  GC_SetAllocGeneration(0);
  Global() = g;
  if (g->m_members) g->m_members->ForEach([](KvMemberMap::Element& e) { SetupMembers().push_back(e.key); });
}

inline RValue ObjectValue(KvObjectBase* o) {
  RValue v;
  v.pObj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}

// A value naming the array (no count taken).
inline RValue ArrayValue(RefDynamicArrayOfRValue* a) {
  RValue v;
  v.pArray = a;
  v.flags = 0;
  v.kind = VALUE_ARRAY;
  return v;
}

inline RValue Real(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// Members as scripts reach them: the accessor record lives on the class prototype, and an
// indexed read or write goes through the array rules (and their messages).
inline RValue* MemberRef(KvObjectBase* o, const char* name) {
  const int32_t id = FindOrAdd(name);
  for (KvObjectBase* p = o; p; p = p->m_prototype)
    if (RValue* v = p->FindVarRef(id)) return v;
  return nullptr;
}
inline RValue ReadMember(KvObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
  RValue out;
  RValue_InitUnset(&out);
  if (index == ARRAY_INDEX_NO_INDEX) RValue_CopyTo(&out, o->GetVarRef(FindOrAdd(name)));
  else Array_GetElement(&out, MemberRef(o, name), o, index, false, false);
  return out;
}
inline void WriteMember(KvObjectBase* o, const char* name, const RValue& v,
                        int32_t index = ARRAY_INDEX_NO_INDEX) {
  Array_SetValue(MemberRef(o, name), &v, o, index);
}

// A weak reference that the global object keeps alive, to watch a target's lifetime.
inline CWeakRef* Watch(KvObjectBase* target, const char* slotName) {
  CWeakRef* w = new CWeakRef(target);
  Global()->AddObject(slotName, w, 0);
  return w;
}

// Runs full collections (no budget) until nothing more happens.
inline void CollectFully(int depth = 0) {
  for (int i = 0; i < 3; ++i) GC_Collect(depth);
  GC_WaitForThread();
  GC_ProcessFreeLists();
}

// Drops what earlier tests left in the global object, frees it and lets go of the set storage
// their collections grew. CI runs each test in a process of its own; in one process, tens of
// thousands of leftovers and sets cleared whole as each collection begins made steps miss
// what the tests expect of a fresh collector.
inline void DropLeftovers() {
  std::vector<RValue*> left;
  if (Global()->m_members) Global()->m_members->ForEach([&](KvMemberMap::Element& e) {
    RValue* v = static_cast<RValue*>(e.value);
    if ((v->kind & MASK_KIND_RVALUE) == VALUE_UNSET) return;
    for (int32_t id : SetupMembers())
      if (id == e.key) return;
    left.push_back(v);
  });
  for (RValue* v : left) {  // unset, as a delete leaves it: the object model reads no member
    RValue_FreeAny(v);
    RValue_InitUnset(v);
  }
  CollectFully(4);
  GC_ShrinkRebuildSets();
}

// The collector as a running game has it: on, automatic, on the main thread, scripts may run;
// nothing left by earlier tests.
inline void SetupCollector() {
  Setup();
  GC_SetEnabled(true);
  GC_SetAutomatic(true);
  GC_SetThreaded(false);
  GC_SetScriptsMayRun(true);
  DropLeftovers();
}

}  // namespace objtest
