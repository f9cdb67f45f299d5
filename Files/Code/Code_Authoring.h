// Writing compiled game code by hand: values that free themselves, variables read and
// written by name reference, builtin, script and method calls, `with`, struct and array
// literals and the call-stack frame, so that an event reads close to its script:
//
//   KV_VAR(hp); KV_VAR(seen); KV_FUNC(instance_destroy);   // kvv_hp, kvv_seen, kvf_instance_destroy
//
//   KV_EVENT(obj_player, Step, 0) {
//     KV_LINE(3);
//     ctx[kvv_hp] -= 1;
//     if (ctx[kvv_hp] <= 0) kv::Call(kvf_instance_destroy, ctx);
//     KV_WITH(ctx, -3) { ctx[kvv_seen] += 1; }
//   }
//
//   KV_SCRIPT(add) { ctx.Return(ctx.Arg(0) + ctx.Arg(1)); }   // tql_Script_add
//   kv::Value sum = kv::CallScript(tql_Script_add, ctx, 2, 40);
//
// The descriptor lists the references (globals first) and the code table (KV_CODE_*);
// tests/support/TestGame.cpp is a complete small game.
//
// Name references (KV_VAR, KV_FUNC) are resolved once when the game links; every use
// reads the id stored in the reference, nothing is looked up by name at run time.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Code/RefString.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"

// ---- name references ---------------------------------------------------------------------
#define KV_VAR(name) NameRefEntry kvv_##name = {#name, -1, 0}
#define KV_FUNC(name) NameRefEntry kvf_##name = {#name, 0, 0}
#define KV_EXTERN_VAR(name) extern NameRefEntry kvv_##name
#define KV_EXTERN_FUNC(name) extern NameRefEntry kvf_##name

namespace kv {

// ---- values ----------------------------------------------------------------------------------
struct ValueSum;

// A value record that releases its reference when it goes out of scope. Same layout as
// RValue, so arrays of Value are argument arrays.
struct Value : RValue {
  Value() { RValue_InitUnset(this); }
  Value(double d) { v64 = 0; val = d; flags = 0; kind = VALUE_REAL; }
  Value(int n) : Value(static_cast<double>(n)) {}
  Value(int64_t n) { v64 = n; flags = 0; kind = VALUE_INT64; }
  Value(bool b) { v64 = 0; val = b ? 1.0 : 0.0; flags = 0; kind = VALUE_BOOL; }
  // Other integer types (unsigned, long long, sizes) are script numbers.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, int> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, int64_t>)
  Value(T n) : Value(static_cast<double>(n)) {}
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(const char* text) { RValue_InitString(this, text); }
  Value(const RValue& v) { RValue_CopyTo(this, &v); }
  Value(const Value& v) : RValue() { RValue_CopyTo(this, &v); }
  Value(Value&& v) noexcept : RValue(v) { RValue_InitUnset(&v); }
  // Releases from a copy of the record, forced inline: the clean-up on the unwinding path is
  // cold, and an out-of-line release there would take the local's address, which would keep
  // every local value in memory on the hot path too (a running total reloaded and stored on
  // each add).
  [[gnu::always_inline]] ~Value() {
    if (RValue_HoldsRelease(kind, flags)) RValue_FreeRecord(*this);
  }
  Value& operator=(const RValue& v) { RValue_Assign(this, &v); return *this; }
  Value& operator=(const Value& v) { RValue_Assign(this, &v); return *this; }
  // The record moves as one 16-byte unit; what this held is released after it is replaced.
  Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      RValue old = *this;
      RValue_MoveBits(this, &v);
      RValue_InitUnset(&v);
      FREE_RValue(&old);
    }
    return *this;
  }
  Value& operator=(ValueSum&& sum);
  static Value Undefined() { Value v; v.kind = VALUE_UNDEFINED; return v; }
  // A text that lives for the whole run (a literal of the game code): not copied.
  static Value Literal(const char* text) { Value v; RValue_InitConstString(&v, text); return v; }
  static Value Object(KvObjectBase* o) { Value v; v.pObj = o; v.kind = VALUE_OBJECT; return v; }

  uint32_t Kind() const { return RValue_Kind(this); }
  bool IsUndefined() const { return Kind() == VALUE_UNDEFINED; }
  double Real() const { return RValue_AsReal(this); }
  int32_t Int() const { return RValue_ToInt32(this); }
  int64_t Int64() const { return RValue_ToInt64(this); }
  bool Truthy() const { return RValue_ToBool(this); }
  explicit operator bool() const { return Truthy(); }
  const char* Text() const { return RValue_GetCString(this); }
  KvObjectBase* Obj() const { return Kind() == VALUE_OBJECT ? pObj : nullptr; }

  Value& operator+=(const RValue& b) { RValue_AddAssign(this, &b); return *this; }
  Value& operator-=(const RValue& b) { RValue_SubAssign(this, &b); return *this; }
  Value& operator*=(const RValue& b) { RValue_MulAssign(this, &b); return *this; }
  Value& operator/=(const RValue& b) { RValue_DivAssign(this, &b); return *this; }
  Value& operator%=(const RValue& b) { RValue_ModAssign(this, &b); return *this; }
  Value& operator++() { RValue_Increment(this); return *this; }
  Value& operator+=(double d) { RValue_AddAssignReal(this, d); return *this; }
  Value& operator-=(double d) { RValue_AddAssignReal(this, -d); return *this; }
  Value& operator--() { RValue_Decrement(this); return *this; }
};
static_assert(sizeof(Value) == sizeof(RValue), "Value must stay a bare value record");

// a + b and a - b of two values, computed where they are used. Assigned to their own left
// operand (`acc = acc + x`, as game code writes `x = x + hspeed`) they run in place as `+=`
// does, so a running total stays in registers, with the two-operand form's results and
// messages. The sum refers to its operands: it is converted at once (an lvalue of it does
// not convert, so `auto s = a + b;` cannot be read later).
struct ValueSum {
  const RValue& a;
  const RValue& b;
  bool minus;
  operator Value() && {
    Value r;
    if (minus) RValue_Sub(&r, &a, &b);
    else RValue_Add(&r, &a, &b);
    return r;
  }
};
KV_VALUE_INLINE Value& Value::operator=(ValueSum&& sum) {
  if (&sum.a != this) {
    // Two texts joined into a target that may own a text it can reuse (`t = a + b` in a loop).
    if (!sum.minus && &sum.b != this && RValue_Kind(&sum.a) == VALUE_STRING && RValue_Kind(&sum.b) == VALUE_STRING) {
      static_cast<RValue&>(*this) = RValue_ConcatOver(*this, sum.a, sum.b);
      return *this;
    }
    return *this = static_cast<Value>(std::move(sum));
  }
  if (RValue_BothReal(this, &sum.b)) [[likely]] {
    if (sum.minus) val -= sum.b.val;
    else val += sum.b.val;
    return *this;
  }
  RValue_StoreResult(this, sum.minus ? RValue_SubToNew(*this, sum.b) : RValue_AddToNew(*this, sum.b));
  return *this;
}
inline ValueSum operator+(const RValue& a, const RValue& b) { return {a, b, false}; }
inline ValueSum operator-(const RValue& a, const RValue& b) { return {a, b, true}; }
inline Value operator*(const RValue& a, const RValue& b) { Value r(a); r *= b; return r; }
inline Value operator/(const RValue& a, const RValue& b) { Value r(a); r /= b; return r; }
inline Value operator%(const RValue& a, const RValue& b) { Value r(a); r %= b; return r; }
// Numbers and texts mix with values directly: hp - 1, hp <= 0, name + "!".
template <class T>
concept Literal = std::is_arithmetic_v<T> || std::is_same_v<std::decay_t<T>, const char*> ||
                  std::is_same_v<std::decay_t<T>, char*>;
template <Literal T> inline Value operator+(const RValue& a, T b) { return a + Value(b); }
template <Literal T> inline Value operator-(const RValue& a, T b) { return a - Value(b); }
template <Literal T> inline Value operator*(const RValue& a, T b) { return a * Value(b); }
template <Literal T> inline Value operator/(const RValue& a, T b) { return a / Value(b); }
template <Literal T> inline Value operator%(const RValue& a, T b) { return a % Value(b); }

inline int Compare(const RValue& a, const RValue& b) { return RValue_Compare(&a, &b, g_GMLMathEpsilon, true); }
inline bool operator==(const RValue& a, const RValue& b) { return RValue_Equal(&a, &b); }
inline bool operator<(const RValue& a, const RValue& b) { return RValue_LessThan(&a, &b, g_GMLMathEpsilon); }
inline bool operator>(const RValue& a, const RValue& b) { return RValue_GreaterThan(&a, &b, g_GMLMathEpsilon); }
inline bool operator<=(const RValue& a, const RValue& b) { return RValue_AtMost(&a, &b, g_GMLMathEpsilon); }
inline bool operator>=(const RValue& a, const RValue& b) { return RValue_AtLeast(&a, &b, g_GMLMathEpsilon); }

template <Literal T> inline bool operator==(const RValue& a, T b) { return a == Value(b); }
template <Literal T> inline bool operator<(const RValue& a, T b) { return a < Value(b); }
template <Literal T> inline bool operator>(const RValue& a, T b) { return a > Value(b); }
template <Literal T> inline bool operator<=(const RValue& a, T b) { return a <= Value(b); }
template <Literal T> inline bool operator>=(const RValue& a, T b) { return a >= Value(b); }

// The shared undefined that missing arguments read; never written.
extern const Value kUndefined;

// ---- the running function ---------------------------------------------------------------------
// Frame of a compiled event or room creation code: self, other and the call-stack frame.
class Event {
 public:
  Event(const char* name, KvObjectBase* s, KvObjectBase* o) noexcept : self(s), other(o), m_frame(name, s) {}
  KvObjectBase* self;
  KvObjectBase* other;
  void Line(int32_t line) noexcept { m_frame.Line(line); }
  const CallStackFrame& Frame() const { return m_frame.Frame(); }
  class VarProxy operator[](const NameRefEntry& ref);

 private:
  CodeFrame m_frame;
};

// Frame of a compiled script: arguments, and the result set undefined at entry.
class Script : public Event {
 public:
  Script(const char* name, KvObjectBase* s, KvObjectBase* o, RValue* res, int n, RValue** a) noexcept
      : Event(name, s, o), result(res), argc(n), args(a), m_savedArgs(g_ScriptArguments) {
    FREE_RValue(res);
    res->v64 = 0;
    res->flags = 0;
    res->kind = VALUE_UNDEFINED;
    g_ScriptArguments = {a, n};
  }
  ~Script() { g_ScriptArguments = m_savedArgs; }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
  RValue* result;
  int argc;
  RValue** args;
  const Value& Arg(int i) const {
    return i >= 0 && i < argc ? static_cast<const Value&>(*args[i]) : kUndefined;
  }
  void Return(const RValue& v) { RValue_Assign(result, &v); }

 private:
  ScriptArguments m_savedArgs;
};

// ---- variables ----------------------------------------------------------------------------------
// Built-in variables go through their getters and setters (a global one such as `room`
// whatever self is); every other id is a member reached through the object's value slot.
inline bool IsGlobalBuiltin(int32_t id) { return id >= g_BuiltinVariableInstanceMark && id < g_BuiltinVariableCount; }
inline void GetElement(KvObjectBase* obj, int32_t id, int32_t index, RValue* out) {
  if (IsGlobalBuiltin(id)) Variable_BuiltIn_Get(obj, id, index, out);
  else Variable_GetValue(obj, id, index, out, false, false);
}
inline void SetElement(KvObjectBase* obj, int32_t id, int32_t index, const RValue& v) {
  if (!IsGlobalBuiltin(id)) {
    Variable_SetValue(obj, id, index, &v);
  } else if (!g_BuiltinVariables[id].writable) {
    Error_Raise("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
  } else {
    Variable_BuiltIn_Set(obj, id, index, const_cast<RValue*>(&v));
  }
}
inline Value Get(KvObjectBase* obj, const NameRefEntry& ref) {
  int32_t id = ref.id;
  if (id < kBuiltinVariableIdLimit) {
    Value v;
    GetElement(obj, id, kArrayIndexWhole, &v);
    return v;
  }
  return Value(*obj->GetVarRefUnmarked(id));  // copied out, never written
}
inline void Set(KvObjectBase* obj, const NameRefEntry& ref, const RValue& v) {
  int32_t id = ref.id;
  if (id < kBuiltinVariableIdLimit) {
    SetElement(obj, id, kArrayIndexWhole, v);
    return;
  }
  RValue* slot = obj->GetVarRefByIdUnmarked(id);
  RValue_Assign(slot, &v);
  obj->NoteMemberStored(slot);
  // The holder may be older than the stored struct or array: without the barrier a
  // collection of the younger generation would not see it through the holder and free it.
  uint32_t kind = RValue_Kind(&v);
  if (kind == VALUE_OBJECT || kind == VALUE_ARRAY || kind == VALUE_ACCESSOR) GC_WriteBarrierValue(obj, &v);
}

// self[v] / global[v]: read with conversion to Value, write with =, update with op=.
class VarProxy {
 public:
  VarProxy(KvObjectBase* obj, const NameRefEntry& ref) : m_obj(obj), m_ref(ref) {}
  operator Value() const { return Get(m_obj, m_ref); }
  Value Read() const { return Get(m_obj, m_ref); }
  VarProxy& operator=(const RValue& v) { Set(m_obj, m_ref, v); return *this; }
  VarProxy& operator=(const VarProxy& p) { Set(m_obj, m_ref, p.Read()); return *this; }
  VarProxy& operator+=(const RValue& v) { Value r = Read(); r += v; Set(m_obj, m_ref, r); return *this; }
  VarProxy& operator-=(const RValue& v) { Value r = Read(); r -= v; Set(m_obj, m_ref, r); return *this; }
  VarProxy& operator*=(const RValue& v) { Value r = Read(); r *= v; Set(m_obj, m_ref, r); return *this; }
  template <Literal T> VarProxy& operator=(T v) { return *this = Value(v); }
  template <Literal T> VarProxy& operator+=(T v) { return *this += Value(v); }
  template <Literal T> VarProxy& operator-=(T v) { return *this -= Value(v); }
  template <Literal T> VarProxy& operator*=(T v) { return *this *= Value(v); }
  // a[i] of the variable; reads raise the bounds errors of the array layer.
  Value At(int32_t i) const {
    Value v;
    GetElement(m_obj, m_ref.id, i, &v);
    return v;
  }
  void SetAt(int32_t i, const RValue& v) { SetElement(m_obj, m_ref.id, i, v); }

 private:
  KvObjectBase* m_obj;
  const NameRefEntry& m_ref;
};
inline VarProxy Event::operator[](const NameRefEntry& ref) { return VarProxy(self, ref); }
inline VarProxy Var(KvObjectBase* obj, const NameRefEntry& ref) { return VarProxy(obj, ref); }
inline VarProxy Global(const NameRefEntry& ref) { return VarProxy(Variable_Global_Object(), ref); }

// target.v for a number target (instance id, object index, -1/-2/-3) or a struct value.
inline Value GetOn(Event& ctx, const RValue& target, const NameRefEntry& ref) {
  Value v;
  Variable_GetOnTarget(&target, ref.id, kArrayIndexWhole, &v, ctx.self, ctx.other);
  return v;
}
inline void SetOn(const RValue& target, const NameRefEntry& ref, const RValue& v) {
  Variable_SetOnTarget(&target, ref.id, kArrayIndexWhole, &v);
}

// ---- calls ----------------------------------------------------------------------------------------
// Values are passed as they are; raw records, variables and literals become temporaries
// that live until the call returns.
inline const Value& AsArg(const Value& v) { return v; }
inline Value AsArg(const VarProxy& p) { return p.Read(); }
template <class T>
  requires(!std::is_base_of_v<Value, std::decay_t<T>> && !std::is_same_v<std::decay_t<T>, VarProxy>)
inline Value AsArg(T&& v) { return Value(std::forward<T>(v)); }

namespace detail {
template <class... V>
inline Value CallBuiltin(int32_t id, Event& ctx, const V&... v) {
  Value r;
  RValue* ptrs[sizeof...(V) + 1] = {const_cast<Value*>(&v)...};
  Function_CallBuiltin(ctx.self, ctx.other, &r, static_cast<int>(sizeof...(V)), id, ptrs);
  return r;
}
template <class... V>
inline Value CallScript(CompiledScriptFunction fn, Event& ctx, const V&... v) {
  Value r;
  RValue* ptrs[sizeof...(V) + 1] = {const_cast<Value*>(&v)...};
  fn(ctx.self, ctx.other, &r, static_cast<int>(sizeof...(V)), ptrs);
  return r;
}
template <class... V>
inline Value CallMethod(Event& ctx, const RValue& method, const V&... v) {
  Value r;
  RValue* ptrs[sizeof...(V) + 1] = {const_cast<Value*>(&v)...};
  Method_Call(ctx.self, ctx.other, &r, static_cast<int>(sizeof...(V)), &method, ptrs);
  return r;
}
}  // namespace detail

// A builtin by its function reference (index fixed at link time).
template <class... A>
inline Value Call(const NameRefEntry& fn, Event& ctx, A&&... a) {
  return detail::CallBuiltin(fn.id, ctx, AsArg(std::forward<A>(a))...);
}
// A compiled script, called directly.
template <class... A>
inline Value CallScript(CompiledScriptFunction fn, Event& ctx, A&&... a) {
  return detail::CallScript(fn, ctx, AsArg(std::forward<A>(a))...);
}
// A method value (or a builtin/script number).
template <class... A>
inline Value CallMethod(Event& ctx, const RValue& method, A&&... a) {
  return detail::CallMethod(ctx, method, AsArg(std::forward<A>(a))...);
}

// ---- literals ---------------------------------------------------------------------------------------
struct Member {
  const NameRefEntry& ref;
  Value value;
};
inline Value Struct(std::initializer_list<Member> members) {
  Value s;
  Struct_Create(&s);
  GC_PushRoot(s.pObj);
  for (const Member& m : members) {
    RValue* slot = s.pObj->GetVarRefByIdUnmarked(m.ref.id);
    RValue_Assign(slot, &m.value);
    s.pObj->NoteMemberStored(slot);
  }
  GC_PopRoots(1);
  return s;
}
inline Value Array(std::initializer_list<Value> items) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(items.size()));
  a->m_Owner = g_CurrentArrayOwner;
  int32_t i = 0;
  for (const Value& v : items) {
    RValue* element = &a->m_Array[i++];
    RValue_CopyTo(element, &v);
    // As any element store: the collector learns that the array's owner holds the object.
    uint32_t k = RValue_Kind(element);
    if ((k == VALUE_OBJECT || k == VALUE_ARRAY) && g_RValueCollectorHooks.arrayStore)
      g_RValueCollectorHooks.arrayStore(a, element);
  }
  Value r;
  RValue_InitArray(&r, a);
  return r;
}
// A method value bound to self (or unbound with null).
inline Value Method(CompiledScriptFunction fn, KvObjectBase* boundSelf) {
  Value v;
  Method_Create(&v, fn, boundSelf);
  return v;
}

// The function object of a script (the holder of its static variables), by its own
// reference; fetched on first use rather than on every call.
inline KvObjectBase* Statics(const NameRefEntry& ownRef) { return Script_GetMethodObject(ownRef.id); }

// ---- with ----------------------------------------------------------------------------------------------
// Runs the loop body once per target instance with ctx.self switched; self and other are
// restored however the loop is left (break, return, exception).
class WithLoop {
 public:
  WithLoop(Event& ctx, const RValue& target) : m_ctx(ctx) {
    m_count = With_Begin(&m_state, &ctx.self, &ctx.other, &target);
  }
  // A number literal target (-3, an object index, an instance id).
  WithLoop(Event& ctx, const Value& target) : WithLoop(ctx, static_cast<const RValue&>(target)) {}
  ~WithLoop() { With_End(&m_state, &m_ctx.self, &m_ctx.other); }
  WithLoop(const WithLoop&) = delete;
  WithLoop& operator=(const WithLoop&) = delete;
  bool Next() {
    if (m_first) {
      m_first = false;
      return m_count > 0;
    }
    return With_Next(&m_state, &m_ctx.self);
  }

 private:
  Event& m_ctx;
  WithState m_state;
  int m_count = 0;
  bool m_first = true;
};

}  // namespace kv

// ---- definitions ---------------------------------------------------------------------------------------
// KV_SCRIPT(name) { ... ctx.Arg(0) ... ctx.Return(v); }  defines tql_Script_<name>.
#define KV_SCRIPT(name)                                                                             \
  static void kv_body_tql_Script_##name(kv::Script& ctx);                                           \
  RValue* tql_Script_##name(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,      \
                            RValue** args) {                                                        \
    kv::Script ctx("tql_Script_" #name, self, other, result, argc, args);                           \
    kv_body_tql_Script_##name(ctx);                                                                 \
    return result;                                                                                  \
  }                                                                                                 \
  static void kv_body_tql_Script_##name(kv::Script& ctx)

// KV_EVENT(object, Event, sub) { ... }  defines tql_Object_<object>_<Event>_<sub>.
#define KV_EVENT(object, event, sub)                                                                \
  static void kv_body_tql_Object_##object##_##event##_##sub(kv::Event& ctx);                        \
  void tql_Object_##object##_##event##_##sub(KvObjectBase* self, KvObjectBase* other) {             \
    kv::Event ctx("tql_Object_" #object "_" #event "_" #sub, self, other);                          \
    kv_body_tql_Object_##object##_##event##_##sub(ctx);                                             \
  }                                                                                                 \
  static void kv_body_tql_Object_##object##_##event##_##sub(kv::Event& ctx)

// KV_ROOM_CC(room, n) { ... }  defines tql_RoomCC_<room>_<n>_Create.
#define KV_ROOM_CC(room, n)                                                                         \
  static void kv_body_tql_RoomCC_##room##_##n(kv::Event& ctx);                                      \
  void tql_RoomCC_##room##_##n##_Create(KvObjectBase* self, KvObjectBase* other) {                  \
    kv::Event ctx("tql_RoomCC_" #room "_" #n "_Create", self, other);                               \
    kv_body_tql_RoomCC_##room##_##n(ctx);                                                           \
  }                                                                                                 \
  static void kv_body_tql_RoomCC_##room##_##n(kv::Event& ctx)

// KV_MOMENT(timeline, time) { ... }  defines tql_Timeline_<timeline>_<time>.
#define KV_MOMENT(timeline, time)                                                                   \
  static void kv_body_tql_Timeline_##timeline##_##time(kv::Event& ctx);                             \
  void tql_Timeline_##timeline##_##time(KvObjectBase* self, KvObjectBase* other) {                  \
    kv::Event ctx("tql_Timeline_" #timeline "_" #time, self, other);                                \
    kv_body_tql_Timeline_##timeline##_##time(ctx);                                                  \
  }                                                                                                 \
  static void kv_body_tql_Timeline_##timeline##_##time(kv::Event& ctx)

#define KV_LINE(n) ctx.Line(n)
#define KV_WITH(ctx, target) for (kv::WithLoop kv_with_((ctx), (target)); kv_with_.Next();)

// Code-table entries of the conventions.
#define KV_CODE_SCRIPT(name) \
  { "tql_Script_" #name, reinterpret_cast<CompiledFunctionPtr>(&tql_Script_##name), nullptr }
#define KV_CODE_EVENT(object, event, sub)                                                        \
  { "tql_Object_" #object "_" #event "_" #sub,                                                 \
    reinterpret_cast<CompiledFunctionPtr>(&tql_Object_##object##_##event##_##sub), nullptr }
#define KV_CODE_MOMENT(timeline, time) \
  { "tql_Timeline_" #timeline "_" #time, reinterpret_cast<CompiledFunctionPtr>(&tql_Timeline_##timeline##_##time), nullptr }
#define KV_CODE_ROOM_CC(room, n) \
  { "tql_RoomCC_" #room "_" #n "_Create", reinterpret_cast<CompiledFunctionPtr>(&tql_RoomCC_##room##_##n##_Create), nullptr }
