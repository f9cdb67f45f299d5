// JSON: script values, ds_maps and ds_lists to json-c trees and back, with the markers for
// NaN, the infinities and wide int64s; the json builtins.
#include "Files/Function/Function_Data_Structures_Json.h"

#include <json-c/json.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

namespace {

// Containers being converted: one that holds itself is written as null where it repeats.
// The open containers form a stack as deep as the nesting: a scan of it costs less than hashing.
thread_local std::vector<const void*> t_visiting;

struct Visit {
  bool fresh;
  explicit Visit(const void* k) : fresh(std::find(t_visiting.begin(), t_visiting.end(), k) == t_visiting.end()) {
    if (fresh) t_visiting.push_back(k);
  }
  ~Visit() {
    if (fresh) t_visiting.pop_back();
  }
};

std::string ValueText(const RValue* v) {
  TextBuffer tb{};
  TextBuffer_AppendValue(&tb, v);
  std::string s = tb.text ? std::string(tb.text, tb.length) : std::string();
  TextBuffer_Free(&tb);
  return s;
}

json_object* ListToObject(int32_t index) {
  CDS_List* list = g_DsLists.Get(index);
  if (!list) return nullptr;
  Visit visit(list);
  if (!visit.fresh) return nullptr;
  json_object* arr = json_object_new_array();
  for (int32_t i = 0; i < list->Size(); ++i) json_object_array_add(arr, Json_ValueToObject(list->GetItem(i)));
  return arr;
}

json_object* MarkedMapToObject(int32_t index) {
  CDS_Map* map = g_DsMaps.Get(index);
  return map ? Json_MapToObject(map) : nullptr;
}

// Calls fn(name, value, isAccessor) for every named member but unset values and methods,
// nearest level first.
template <class Fn>
void ForEachJsonMember(KvObjectBase* obj, Fn&& fn) {
  for (KvObjectBase* level = obj; level; level = level->m_prototype) {
    if (!level->m_members) continue;
    int32_t seen = 0;
    for (int32_t i = 0; i < level->m_members->m_curSize && seen < level->m_members->m_numUsed; ++i) {
      KvMemberMap::Element& e = level->m_members->m_elements[i];
      if (e.hash == 0) continue;
      ++seen;
      RValue* ev = (RValue*)e.value;
      const uint32_t kind = ev->kind & MASK_KIND_RVALUE;
      if (kind == VALUE_UNSET || (kind == VALUE_OBJECT && ev->pObj && ev->pObj->IsMethod())) continue;
      const char* name = KvObject_GetName(e.key);
      if (!name) continue;
      fn(name, ev, kind == VALUE_OBJECT && ev->pObj && ev->pObj->m_kind == OBJECT_KIND_ACCESSOR);
    }
  }
}

// Every member but unset values and methods, nearest level first; accessors read through
// their getter; a later name replaces an earlier one.
json_object* StructToObject(KvObjectBase* obj) {
  json_object* out = json_object_new_object();
  ForEachJsonMember(obj, [&](const char* name, RValue* ev, bool accessor) {
    if (accessor) {
      RValue r;
      RValue_InitUnset(&r);
      Accessor_CallGetter(obj, &r, ev);
      json_object_object_add(out, name, Json_ValueToObject(&r));
      RValue_FreeAny(&r);
    } else {
      json_object_object_add(out, name, Json_ValueToObject(ev));
    }
  });
  return out;
}

json_object* Int64ToObject(int64_t n) {
  if (n >= -2147483647 && n <= 2147483646) return json_object_new_int(int32_t(n));
  const double d = double(n);
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == n) return json_object_new_double(d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "@i64@%" PRIx64 "$i64$", uint64_t(n));
  return json_object_new_string(buf);
}

// A JSON string as a value: the markers give NaN, the infinities and int64s.
void StringToValue(RValue* out, const char* s) {
  if (std::strcmp(s, "@@nan$$") == 0) return RValue_SetReal(out, std::nan(""));
  if (std::strcmp(s, "@@infinity$$") == 0) return RValue_SetReal(out, INFINITY);
  if (std::strcmp(s, "@@-infinity$$") == 0) return RValue_SetReal(out, -INFINITY);
  const size_t n = std::strlen(s);
  if (n > 10 && std::strncmp(s, "@i64@", 5) == 0 && std::strcmp(s + n - 5, "$i64$") == 0) {
    uint64_t bits = 0;
    bool ok = n - 10 <= 16;
    for (size_t i = 5; ok && i < n - 5; ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) ok = false;
      else bits = bits << 4 | uint64_t(d);
    }
    if (ok) return RValue_SetInt64(out, int64_t(bits));
  }
  RValue_SetString(out, s);
}

void IntToValue(RValue* out, json_object* o) {
  const int64_t n = json_object_get_int64(o);
  if (n >= -2147483647 && n <= 2147483647) RValue_SetReal(out, double(n));
  else RValue_SetInt64(out, n);
}

// A member or element stored in a ds_map or ds_list: objects and arrays become new marked
// maps and lists; ints as json_parse reads them (no 32-bit clamp).
void ToStored(RValue* out, json_object* o, bool inMap) {
  switch (json_object_get_type(o)) {
    case json_type_null: return inMap ? RValue_SetPtr(out, nullptr) : RValue_SetUndefined(out);
    case json_type_boolean: return RValue_SetReal(out, json_object_get_boolean(o) ? 1 : 0);
    case json_type_double: return RValue_SetReal(out, json_object_get_double(o));
    case json_type_int: return IntToValue(out, o);
    case json_type_string: return StringToValue(out, json_object_get_string(o));
    case json_type_object: {
      RValue_SetReal(out, Json_ObjectToNewMap(o));
      out->kind = VALUE_REAL | DS_MARK_MAP;
      return;
    }
    case json_type_array: {
      RValue_SetReal(out, Json_ArrayToNewList(o));
      out->kind = VALUE_REAL | DS_MARK_LIST;
      return;
    }
  }
}

std::string Printed(json_object* o, int flags) {
  const char* t = json_object_to_json_string_ext(o, flags);
  return t ? t : "null";
}

// The text's one JSON value (null for JSON null) in *out; false when it is no JSON (trailing
// text after the value included).
bool Parse(const char* text, json_object** out) {
  *out = nullptr;
  json_tokener* tok = json_tokener_new_ex(128);
  if (!tok) return false;
  json_object* o = json_tokener_parse_ex(tok, text, -1);   // -1: the text's zero ends the last value
  bool ok = json_tokener_get_error(tok) == json_tokener_success;
  if (ok) {
    // The end may count the terminating zero, which the tokener reads as the last byte.
    const char* rest = text + std::min(json_tokener_get_parse_end(tok), std::strlen(text));
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') ++rest;
    ok = *rest == 0;
  }
  json_tokener_free(tok);
  if (!ok) {
    json_object_put(o);
    return false;
  }
  *out = o;
  return true;
}


// ---- the plain form printed straight from values ---------------------------------------------
// Gives the text json-c prints for the tree Json_ValueToObject would build, without building it.

void PrintString(const char* t, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(t);
  for (;;) {
    // Copy the run of bytes that need no escape in one go.
    const unsigned char* run = p;
    while (*p >= 0x20 && *p != '"' && *p != '\\' && *p != '/') ++p;
    out->append(reinterpret_cast<const char*>(run), size_t(p - run));
    if (!*p) break;
    switch (*p) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '/': out->append("\\/"); break;
      case '\b': out->append("\\b"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\f': out->append("\\f"); break;
      default:
        out->append("\\u00");
        out->push_back(kHex[*p >> 4]);
        out->push_back(kHex[*p & 15]);
    }
    ++p;
  }
  out->push_back('"');
}

// "%.17g" plus ".0" when the text shows no fraction or exponent, as json-c prints doubles.
void PrintDouble(double d, std::string* out) {
  char buf[64];
  if (d == std::trunc(d) && std::fabs(d) < 1e17 && !(d == 0 && std::signbit(d))) {
    // An integral value below 1e17 has at most 17 digits: "%.17g" shows it whole, no exponent.
    char* end = std::to_chars(buf, buf + sizeof buf, int64_t(d)).ptr;
    out->append(buf, size_t(end - buf));
    out->append(".0");
    return;
  }
  // to_chars with a precision prints what printf does for "%.17g", without the locale work.
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17).ptr;
  out->append(buf, size_t(end - buf));
  if (!std::memchr(buf, '.', size_t(end - buf)) && !std::memchr(buf, 'e', size_t(end - buf)) && !std::isinf(d) && !std::isnan(d))
    out->append(".0");
}

bool PrintValue(const RValue* v, std::string* out);

bool IsAccessor(const RValue* v) {
  return (v->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

// True when a member of this level prints (or is read through a getter): unset values and
// methods never print.
bool LevelPrintsSomething(const KvObjectBase* level) {
  const KvMemberMap* members = level->m_members;
  if (!members) return false;
  int32_t seen = 0;
  for (int32_t i = 0; i < members->m_curSize && seen < members->m_numUsed; ++i) {
    const KvMemberMap::Element& e = members->m_elements[i];
    if (e.hash == 0) continue;
    ++seen;
    const RValue* ev = (const RValue*)e.value;
    const uint32_t kind = ev->kind & MASK_KIND_RVALUE;
    if (kind != VALUE_UNSET && !(kind == VALUE_OBJECT && ev->pObj && ev->pObj->IsMethod())) return true;
  }
  return false;
}

// True when nothing inherited prints (the common prototype holds only methods) and no own
// member is an accessor: a getter may change the struct or others while they are walked, so
// those keep the walk that copies every value first.
bool PrintsInPlace(const KvObjectBase* obj) {
  for (const KvObjectBase* level = obj->m_prototype; level; level = level->m_prototype)
    if (LevelPrintsSomething(level)) return false;
  const KvMemberMap* members = obj->m_members;
  if (!members) return true;
  int32_t seen = 0;
  for (int32_t i = 0; i < members->m_curSize && seen < members->m_numUsed; ++i) {
    const KvMemberMap::Element& e = members->m_elements[i];
    if (e.hash == 0) continue;
    ++seen;
    if (IsAccessor((const RValue*)e.value)) return false;
  }
  return true;
}

// A struct that PrintsInPlace: names cannot repeat on one level, so each member is printed
// where it lies, without copies. Same choice of members as the walk over levels.
bool PrintOwnMembers(KvObjectBase* obj, std::string* out) {
  out->push_back('{');
  bool first = true;
  if (KvMemberMap* members = obj->m_members) {
    const KvMemberMap::Element* elements = members->m_elements;
    int32_t seen = 0;
    for (int32_t i = 0; i < members->m_curSize && seen < members->m_numUsed; ++i) {
      const KvMemberMap::Element& e = elements[i];
      if (e.hash == 0) continue;
      ++seen;
      RValue* ev = (RValue*)e.value;
      const uint32_t kind = ev->kind & MASK_KIND_RVALUE;
      if (kind == VALUE_UNSET || (kind == VALUE_OBJECT && ev->pObj && ev->pObj->IsMethod())) continue;
      const char* name = KvObject_GetName(e.key);
      if (!name) continue;
      if (!first) out->push_back(',');
      first = false;
      PrintString(name, out);
      out->push_back(':');
      if (!PrintValue(ev, out)) out->append("null");
      // A getter further down may have grown this struct's table: never walk a freed one.
      if (obj->m_members != members || members->m_elements != elements) break;
    }
  }
  out->push_back('}');
  return true;
}

bool PrintMap(CDS_Map* map, std::string* out) {
  Visit visit(map);
  if (!visit.fresh) return false;
  // A repeated key (only printed text keys can repeat) keeps its first place: use the tree.
  bool first = true;
  out->push_back('{');
  map->ForEach([&](SDsMapEntry* e) {
    if (!first) out->push_back(',');
    first = false;
    PrintString((e->key.kind & MASK_KIND_RVALUE) == VALUE_STRING ? RValue_GetCString(&e->key) : ValueText(&e->key).c_str(), out);
    out->push_back(':');
    if (!PrintValue(&e->value, out)) out->append("null");
  });
  out->push_back('}');
  return true;
}

bool PrintValue(const RValue* v, std::string* out) {
  if (v->kind & DS_MARK_MAP) {
    CDS_Map* map = g_DsMaps.Get(RValue_ToInt32(v));
    return map && PrintMap(map, out);
  }
  if (v->kind & DS_MARK_LIST) {
    CDS_List* list = g_DsLists.Get(RValue_ToInt32(v));
    if (!list) return false;
    Visit visit(list);
    if (!visit.fresh) return false;
    out->push_back('[');
    for (int32_t i = 0; i < list->Size(); ++i) {
      if (i) out->push_back(',');
      if (!PrintValue(list->GetItem(i), out)) out->append("null");
    }
    out->push_back(']');
    return true;
  }
  switch (v->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
      if (std::isnan(v->val)) return PrintString("@@nan$$", out), true;
      if (std::isinf(v->val)) return PrintString(v->val > 0 ? "@@infinity$$" : "@@-infinity$$", out), true;
      PrintDouble(v->val, out);
      return true;
    case VALUE_STRING: PrintString(RValue_GetCString(v), out); return true;
    case VALUE_ARRAY: {
      RefDynamicArrayOfRValue* a = v->pArray;
      if (!a) return out->append("[]"), true;
      Visit visit(a);
      if (!visit.fresh) return false;
      out->push_back('[');
      for (int32_t i = 0; i < a->m_length; ++i) {
        if (i) out->push_back(',');
        if (!PrintValue(&a->m_Array[i], out)) out->append("null");
      }
      out->push_back(']');
      return true;
    }
    case VALUE_OBJECT: {
      if (!v->pObj) return false;
      Visit visit(v->pObj);
      if (!visit.fresh) return false;
      if (PrintsInPlace(v->pObj)) return PrintOwnMembers(v->pObj, out);
      // Members in tree order; a name met again on a later level takes the earlier place.
      std::vector<std::pair<const char*, RValue>> members;
      std::unordered_map<std::string_view, size_t> at;
      ForEachJsonMember(v->pObj, [&](const char* name, RValue* ev, bool accessor) {
        RValue value;
        RValue_InitUnset(&value);
        if (accessor) {
          Accessor_CallGetter(v->pObj, &value, ev);
        } else {
          RValue_CopyTo(&value, ev);
        }
        auto found = at.find(name);
        if (found != at.end()) {
          RValue_FreeAny(&members[found->second].second);
          members[found->second].second = value;
        } else {
          at.emplace(name, members.size());
          members.emplace_back(name, value);
        }
      });
      out->push_back('{');
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out->push_back(',');
        PrintString(members[i].first, out);
        out->push_back(':');
        if (!PrintValue(&members[i].second, out)) out->append("null");
        RValue_FreeAny(&members[i].second);
      }
      out->push_back('}');
      return true;
    }
    default: {
      json_object* o = Json_ValueToObject(v);
      if (!o) return false;
      out->append(Printed(o, JSON_C_TO_STRING_PLAIN));
      json_object_put(o);
      return true;
    }
  }
}
}  // namespace

json_object* Json_ValueToObject(const RValue* v) {
  if (v->kind & DS_MARK_MAP) return MarkedMapToObject(RValue_ToInt32(v));
  if (v->kind & DS_MARK_LIST) return ListToObject(RValue_ToInt32(v));
  switch (v->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
      if (std::isnan(v->val)) return json_object_new_string("@@nan$$");
      if (std::isinf(v->val)) return json_object_new_string(v->val > 0 ? "@@infinity$$" : "@@-infinity$$");
      return json_object_new_double(v->val);
    case VALUE_STRING: return json_object_new_string(RValue_GetCString(v));
    case VALUE_ARRAY: {
      RefDynamicArrayOfRValue* a = v->pArray;
      if (!a) return json_object_new_array();
      Visit visit(a);
      if (!visit.fresh) return nullptr;
      json_object* arr = json_object_new_array();
      for (int32_t i = 0; i < a->m_length; ++i) json_object_array_add(arr, Json_ValueToObject(&a->m_Array[i]));
      return arr;
    }
    case VALUE_PTR: {
      if (!v->ptr) return nullptr;
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", v->ptr);
      return json_object_new_string(buf);
    }
    case VALUE_OBJECT: {
      if (!v->pObj) return nullptr;
      Visit visit(v->pObj);
      return visit.fresh ? StructToObject(v->pObj) : nullptr;
    }
    case VALUE_INT32:
    case VALUE_REF: return json_object_new_int(v->v32);
    case VALUE_INT64: return Int64ToObject(v->v64);
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0);
    default: return nullptr;
  }
}

namespace {
// The plain text goes to a buffer kept between calls, so a large text does not fault in fresh
// pages each time; a getter that prints while the buffer is busy gets a buffer of its own.
struct PlainBuffer {
  std::string text;
  bool busy = false;
};
thread_local PlainBuffer t_plain;
constexpr size_t kKeptPlainBytes = 16u << 20;

template <class Use>
void PrintPlain(const RValue* value, Use&& use) {
  std::lock_guard<DsLock> lock(DsMutex());
  std::string own;
  const bool shared = !t_plain.busy;
  std::string& out = shared ? t_plain.text : own;
  struct Hold {
    bool shared;
    std::string& out;
    Hold(bool s, std::string& o) : shared(s), out(o) { t_plain.busy = true; }
    ~Hold() {
      if (!shared) return;
      t_plain.busy = false;
      if (out.capacity() > kKeptPlainBytes) std::string().swap(out);
    }
  } hold(shared, out);
  out.clear();
  if (!PrintValue(value, &out)) out = "null";
  use(out);
}
}  // namespace

std::string Json_PrintPlain(const RValue* value) {
  std::string text;
  PrintPlain(value, [&](const std::string& out) { text = out; });
  return text;
}

void Json_StringifyPlain(RValue* result, const RValue* value) {
  PrintPlain(value, [&](const std::string& out) {
    RefString* r = RefString_NewWithLength(out.size());
    std::memcpy(const_cast<char*>(r->m_pText), out.data(), out.size());
    RValue_TakeString(result, r);
  });
}

json_object* Json_MapToObject(CDS_Map* map) {
  std::lock_guard<DsLock> lock(DsMutex());
  Visit visit(map);
  if (!visit.fresh) return nullptr;
  json_object* obj = json_object_new_object();
  map->ForEach([&](SDsMapEntry* e) {
    const std::string key = (e->key.kind & MASK_KIND_RVALUE) == VALUE_STRING ? RValue_GetCString(&e->key) : ValueText(&e->key);
    json_object_object_add(obj, key.c_str(), Json_ValueToObject(&e->value));
  });
  return obj;
}

bool Json_MapToText(int32_t index, std::string* out) {
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* map = g_DsMaps.Get(index);
  if (!map) return false;
  json_object* o = Json_MapToObject(map);
  *out = Printed(o, JSON_C_TO_STRING_SPACED);
  json_object_put(o);
  return true;
}

void Json_ObjectToValue(RValue* out, json_object* o) {
  switch (o ? json_object_get_type(o) : json_type_null) {
    case json_type_null: return RValue_SetPtr(out, nullptr);
    case json_type_boolean: return RValue_SetReal(out, json_object_get_boolean(o) ? 1 : 0);
    case json_type_double: return RValue_SetReal(out, json_object_get_double(o));
    case json_type_int: return IntToValue(out, o);
    case json_type_string: return StringToValue(out, json_object_get_string(o));
    case json_type_object: {
      KvObjectBase* obj = JS_NewStruct();
      obj->m_className = "___struct___";
      RValue_SetObject(out, obj);
      json_object_object_foreach(o, key, member) {
        RValue v;
        RValue_InitUnset(&v);
        v.kind = VALUE_UNDEFINED;
        Json_ObjectToValue(&v, member);
        obj->AddValue(key, &v);
        RValue_FreeAny(&v);
      }
      return;
    }
    case json_type_array: {
      const int32_t n = int32_t(json_object_array_length(o));
      RefDynamicArrayOfRValue* arr = Array_CreateSized(n);
      RValue_FreeAny(out);
      RValue_InitArray(out, arr);
      for (int32_t i = n - 1; i >= 0; --i) {
        RValue v;
        RValue_InitUnset(&v);
        v.kind = VALUE_UNDEFINED;
        Json_ObjectToValue(&v, json_object_array_get_idx(o, size_t(i)));
        RValue_Assign(&arr->m_Array[i], &v);
        RValue_FreeAny(&v);
      }
      return;
    }
  }
}

bool Json_ParseText(RValue* out, const char* text) {
  RValue_SetUndefined(out);
  if (!text) return true;
  json_object* o = nullptr;
  if (!Parse(text, &o)) return false;
  Json_ObjectToValue(out, o);
  json_object_put(o);
  return true;
}

void Json_FillMap(json_object* o, CDS_Map* map) {
  json_object_object_foreach(o, key, member) {
    RValue k, v;
    RValue_InitString(&k, key);
    RValue_InitUnset(&v);
    v.kind = VALUE_UNDEFINED;
    ToStored(&v, member, true);
    // A name already present keeps its value; a map or list made for the new one goes.
    if (!map->Add(&k, &v) && (v.kind & DS_MARKS)) DS_DestroyMarked(&v);
    RValue_FreeAny(&k);
    RValue_FreeAny(&v);
  }
}

void Json_FillList(json_object* o, CDS_List* list) {
  const size_t n = json_object_array_length(o);
  for (size_t i = 0; i < n; ++i) {
    RValue v;
    RValue_InitUnset(&v);
    v.kind = VALUE_UNDEFINED;
    ToStored(&v, json_object_array_get_idx(o, i), false);
    list->Add(&v);
    RValue_FreeAny(&v);
  }
}

int32_t Json_ObjectToNewMap(json_object* o) {
  std::lock_guard<DsLock> lock(DsMutex());
  int32_t index = DsMap_Create();
  Json_FillMap(o, g_DsMaps.Get(index));
  return index;
}

int32_t Json_ArrayToNewList(json_object* o) {
  std::lock_guard<DsLock> lock(DsMutex());
  int32_t index = DsList_Create();
  Json_FillList(o, g_DsLists.Get(index));
  return index;
}

int32_t Json_LoadMap(const char* text, int32_t mapIndex) {
  json_object* o = nullptr;
  if (!text || !Parse(text, &o) || !o) return -1;
  int32_t result = -1;
  if (json_object_get_type(o) == json_type_object) {
    std::lock_guard<DsLock> lock(DsMutex());
    if (mapIndex < 0) {
      result = Json_ObjectToNewMap(o);
    } else if (CDS_Map* map = g_DsMaps.Get(mapIndex)) {
      Json_FillMap(o, map);
    }
  }
  json_object_put(o);
  return result;
}

namespace {

#define JSON_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

JSON_BUILTIN(F_JsonStringify) {
  if (argc < 1) {
    Error_Raise("json_stringify expects a parameter");
    return;
  }
  const bool pretty = argc > 1 && Arg_GetBool(args, 1);
  if (!pretty) return Json_StringifyPlain(&result, &args[0]);
  std::string text;
  {
    std::lock_guard<DsLock> lock(DsMutex());
    json_object* o = Json_ValueToObject(&args[0]);
    text = Printed(o, JSON_C_TO_STRING_PRETTY);
    json_object_put(o);
  }
  RValue_SetString(&result, text.c_str());
}

JSON_BUILTIN(F_JsonParse) {
  RValue_SetUndefined(&result);
  if (argc < 1 || (args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
    Error_Raise("json_parse : expects a string argument");
    return;
  }
  const char* text = RValue_GetCString(&args[0]);
  if (!text || !*text) return;
  if (!Json_ParseText(&result, text)) Error_Raise("JSON parse error");
}

JSON_BUILTIN(F_JsonEncode) {
  RValue_SetString(&result, "");
  const int32_t index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  const bool pretty = argc > 1 && Arg_GetBool(args, 1);
  std::string text;
  {
    std::lock_guard<DsLock> lock(DsMutex());
    CDS_Map* map = g_DsMaps.Get(index);
    if (!map) return;
    json_object* o = Json_MapToObject(map);
    text = Printed(o, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
    json_object_put(o);
  }
  RValue_SetString(&result, text.c_str());
}

// A map holding the text under "default": the text is stored as it is, never spliced into
// JSON, so quotes in it cannot add members.
int32_t DefaultMap(const char* text) {
  std::lock_guard<DsLock> lock(DsMutex());
  int32_t index = DsMap_Create();
  RValue k, v;
  RValue_InitString(&k, "default");
  RValue_InitString(&v, text);
  g_DsMaps.Get(index)->Add(&k, &v);
  RValue_FreeAny(&k);
  RValue_FreeAny(&v);
  return index;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

JSON_BUILTIN(F_JsonDecode) {
  RValue_SetReal(&result, -1);
  if (argc < 1) return;
  if ((args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", RValue_ToReal(&args[0]));
    RValue_SetReal(&result, DefaultMap(buf));
    return;
  }
  const char* text = RValue_GetCString(&args[0]);
  if (!text || !*text) return;
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  size_t first = 0, last = std::strlen(text);
  while (text[first] && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  const char a = text[first], z = last > first ? text[last - 1] : 0;
  if ((a == '{' && z == '}') || (a == '[' && z == ']')) {
    json_object* o = nullptr;
    if (Parse(text, &o) && o) {
      int32_t index = -1;
      if (json_object_get_type(o) == json_type_object) {
        index = Json_ObjectToNewMap(o);
      } else if (json_object_get_type(o) == json_type_array) {
        std::lock_guard<DsLock> lock(DsMutex());
        index = DsMap_Create();
        RValue k, v;
        RValue_InitString(&k, "default");
        RValue_InitUnset(&v);
        RValue_SetReal(&v, Json_ArrayToNewList(o));
        v.kind = VALUE_REAL | DS_MARK_LIST;
        g_DsMaps.Get(index)->Add(&k, &v);
        RValue_FreeAny(&k);
      }
      json_object_put(o);
      if (index >= 0) {
        RValue_SetReal(&result, index);
        return;
      }
    }
  }
  RValue_SetReal(&result, DefaultMap(text));
}

}  // namespace

void File_RegisterJsonBuiltins() {
  Function_Add("json_stringify", F_JsonStringify, -1);
  Function_Add("json_parse", F_JsonParse, 1);
  Function_Add("json_encode", F_JsonEncode, -1);
  Function_Add("json_decode", F_JsonDecode, 1);
}
