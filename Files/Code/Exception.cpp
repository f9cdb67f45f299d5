// Script exceptions: the error-to-exception hook, the try builtins and the uncaught report.
#include "Files/Code/Exception.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Conversion.h"
#include "Files/Code/GC.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Platform/MemoryManager.h"

// Turns raised errors and thrown script values into C++ exceptions of one type, and reports those
// that nothing catches. An error arrives at ErrorHook, which builds an exception struct from the
// compiled call stack and throws it; F_Throw sends a script value the same way but records it as
// pending first. F_FinishCatch clears the pending flag, and F_FinishFinally throws the recorded
// value again while that flag is still set. The pending value and the handler are shared statics
// that own a reference, whereas an exception stopped at a C frame is kept per thread until
// Exception_RethrowCaptured.
CallStackFrame* (*g_ExceptionCallStackHead)() = nullptr;

namespace {
// While this is false ErrorHook simply returns, and the error stays with whoever called the hook.
bool s_scriptsCanCatch = false;
void (*s_exit)(int) = nullptr;
RValue s_pending = {{0}, 0, VALUE_UNDEFINED};
bool s_pendingFlag = false;
RValue s_handler = {{0}, 0, VALUE_UNDEFINED};
// Per thread, so an exception stopped in a callback is rethrown on the thread whose C call it
// interrupted.
thread_local std::exception_ptr t_captured;

uint32_t Kind(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }

// Recognises the struct by its class name, which KvTQLException_Create sets; the two strings must
// change together. The bracketed name belongs to the prototype and does not match.
bool IsExceptionStruct(const RValue* v) {
  return Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_className &&
         std::strcmp(v->pObj->m_className, "KvTQLException") == 0;
}

void ErrorHook(const char* message, const char* fullText) {
  if (s_scriptsCanCatch) Exception_ThrowFromError(message, fullText);
}

// Copies before it frees, because v may point at s_pending itself or at something only s_pending
// keeps alive. The plain assignment then moves the copy's reference, so copy must not be freed.
void ReplacePending(const RValue* v) {
  RValue copy;
  RValue_CopyTo(&copy, v);
  RValue_FreeAny(&s_pending);
  s_pending = copy;
  s_pendingFlag = true;
}

const char* const kBanner =
    "############################################################################################";
}  // namespace

KvTQLException::KvTQLException(const RValue& value) { RValue_CopyTo(&m_value, &value); }
KvTQLException::KvTQLException(const KvTQLException& other) { RValue_CopyTo(&m_value, &other.m_value); }
KvTQLException& KvTQLException::operator=(const KvTQLException& other) {
  if (this != &other) {
    // Taken before the old value is released, in case that value is what keeps the other one
    // alive.
    RValue copy;
    RValue_CopyTo(&copy, &other.m_value);
    RValue_FreeAny(&m_value);
    m_value = copy;
  }
  return *this;
}
KvTQLException::~KvTQLException() { RValue_FreeAny(&m_value); }

void KvTQLException_Create(RValue* out, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** texts, int32_t n) {
  KvObjectBase* proto = KvObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  proto->m_className = "[[KvTQLException]]";
  proto->m_getHook = JS_DefaultGetOwnProperty;
  // Nothing refers to the prototype yet, so it is rooted before the calls below allocate and could
  // start a collection.
  GC_PushRoot(proto);
  CScriptRef* toString = JS_CreateNativeFunction(F_ObjectToString, 0, false);
  proto->AddObject("toString", toString, MEMBER_CONFIGURABLE | MEMBER_WRITABLE);

  KvObjectBase* ex = JS_NewStruct();
  ex->m_className = "KvTQLException";
  ex->m_prototype = proto;
  // The prototype was stored by a plain pointer write, which the collector has to be told about.
  GC_WriteBarrier(ex, proto);
  GC_PushRoot(ex);
  ex->AddString("message", message ? message : "", 0);
  ex->AddString("longMessage", longMessage ? longMessage : "", 0);
  ex->AddString("script", script ? script : "unknown", 0);
  ex->AddReal("line", line, 0);
  RefDynamicArrayOfRValue* arr = Array_CreateSized(n);
  for (int32_t i = n - 1; i >= 0; --i) {
    RValue* e = &arr->m_Array[i];
    RValue_FreeAny(e);
    // A null texts array, or a null entry in it, gives an empty string, so the trace still has n
    // entries.
    RValue_InitString(e, texts && texts[i] ? texts[i] : "");
    // Only the texts are released here; the array that holds their pointers stays with the caller.
    if (texts) MemFree(texts[i]);
  }
  RValue arrValue;
  RValue_InitArray(&arrValue, arr);
  ex->AddValue("stacktrace", &arrValue, 0);
  RValue_FreeIfRef(&arrValue);
  // Matches the two pushes above; the number has to follow if another object is rooted here.
  GC_PopRoots(2);
  // Releases what out held, so it must arrive as a valid value; Exception_ThrowFromError sets it
  // to unset first.
  RValue_FreeAny(out);
  out->pObj = ex;
  out->flags = 0;
  out->kind = VALUE_OBJECT;
}

void Exception_ThrowFromError(const char* message, const char* longMessage) {
  std::vector<char*> lines;
  const char* script = "unknown";
  int32_t line = 0;
  CallStackFrame* head = g_ExceptionCallStackHead ? g_ExceptionCallStackHead() : nullptr;
  if (head) {
    script = head->name ? head->name : "unknown";
    line = head->line;
  }
  for (CallStackFrame* f = head; f; f = f->previous) {
    const char* name = f->name ? f->name : "";
    // The 32 spare bytes cover the longest suffix: 7 for " (line ", up to 10 digits, the bracket
    // and the terminator make 19.
    size_t size = std::strlen(name) + 32;
    char* text = (char*)MemAlloc(size);
    if (f->line < 0) std::snprintf(text, size, "%s", name);
    else std::snprintf(text, size, "%s (line %d)", name, f->line);
    lines.push_back(text);
  }
  RValue ex;
  RValue_InitUnset(&ex);
  KvTQLException_Create(&ex, message, longMessage, script, line, lines.data(), (int32_t)lines.size());
  // Takes its own reference, so ex can be released before the throw; nothing after the throw would
  // run.
  KvTQLException native(ex);
  RValue_FreeAny(&ex);
  throw native;
}

void Exception_ThrowValue(const RValue* value) {
  // Recorded before the throw, so that F_FinishFinally finds the value if a finally block runs on
  // the way out.
  ReplacePending(value);
  // Compiled code has no interpreter frames to search: the value itself travels to the
  // nearest native catcher, which hands it to a catch block or to the uncaught report.
  throw KvTQLException(*value);
}

// Only args[0] is read, and only when argc is above 0; otherwise the message is empty.
void Error_CreateObject(const char* name, RValue* out, int argc, const RValue* args) {
  KvObjectBase* err = JS_NewStruct();
  err->m_prototype = nullptr;
  err->m_className = "Error";
  GC_PushRoot(err);
  err->AddString("message", argc > 0 ? RValue_GetCString(&args[0]) : "", 0);
  err->AddString("name", name, 0);
  err->AddString("callstack", "", 0);
  GC_PopRoots(1);
  RValue_FreeAny(out);
  out->pObj = err;
  out->flags = 0;
  out->kind = VALUE_OBJECT;
}

void Exception_ThrowReferenceError(const char* message) {
  RValue msg;
  RValue_InitString(&msg, message);
  RValue err;
  RValue_InitUnset(&err);
  Error_CreateObject("ReferenceError", &err, 1, &msg);
  RValue_FreeAny(&msg);
  KvTQLException native(err);
  // By now native and the pending slot each hold a reference, so the local one can go before the
  // throw.
  ReplacePending(&err);
  RValue_FreeAny(&err);
  throw native;
}

void Exception_InstallErrorHook() {
  // Reads the installed hooks first and changes one field, so the others survive being set again.
  ErrorHooks hooks = Error_GetHooks();
  hooks.throwAsScriptException = ErrorHook;
  Error_SetHooks(hooks);
}

void Exception_SetScriptsCanCatch(bool on) { s_scriptsCanCatch = on; }
void Exception_SetExitHook(void (*exitProcess)(int)) { s_exit = exitProcess; }
const RValue* Exception_GetUnhandledHandler() { return &s_handler; }
bool Exception_Pending() { return s_pendingFlag; }
void Exception_SetPending(const RValue* value) { ReplacePending(value); }
ExceptionTryHooks g_ExceptionTryHooks;
// F_FinishCatch clears only the flag, so an old value can still be here; Exception_Pending tells
// whether it counts.
const RValue* Exception_PendingValue() { return &s_pending; }

void Exception_ResetState() {
  RValue_FreeAny(&s_pending);
  s_pending = {{0}, 0, VALUE_UNDEFINED};
  s_pendingFlag = false;
  // The root goes while s_handler still names the object; after the release below the pointer
  // could no longer be used. The exit hook and the catch switch are not reset.
  if (Kind(&s_handler) == VALUE_OBJECT && s_handler.pObj) GC_RemoveRootObject(s_handler.pObj);
  RValue_FreeAny(&s_handler);
  s_handler = {{0}, 0, VALUE_UNDEFINED};
}

// ---- the uncaught report ----------------------------------------------------------------------
static std::string ValueText(const RValue* v) {
  std::string text;
  bool ok = false;
  // Turning a value into text can throw, and a throw here must not replace the report being
  // written.
  try {
    RValue s;
    RValue_InitUnset(&s);
    bool savedSuppressed = g_Error.suppressed;
    g_Error.suppressed = true;
    int status = JS_ToString(&s, v);
    g_Error.suppressed = savedSuppressed;
    if (status == JS_STATUS_OK && Kind(&s) == VALUE_STRING) {
      text = RValue_GetCString(&s);
      ok = true;
    }
    RValue_FreeAny(&s);
  } catch (const KvTQLException&) {
    ok = false;
  }
  // A value that cannot be turned into text is still reported.
  return ok ? text : std::string("<value that cannot be shown as text>");
}

// An exception struct prints its long message between two banners, then one line per trace entry.
// Any other value gets a single line, for example "Unable to find a handler for exception boom"
// for the string "boom", followed by its callstack member if that is a string.
std::string Exception_FormatReport(const RValue* value) {
  std::string out;
  if (IsExceptionStruct(value)) {
    KvObjectBase* ex = value->pObj;
    RValue* longMessage = ex->FindMember("longMessage");
    out += kBanner;
    out += "\n";
    out += longMessage ? RValue_GetCString(longMessage) : "";
    out += "\n";
    out += kBanner;
    out += "\n";
    RValue* trace = ex->FindMember("stacktrace");
    if (trace && Kind(trace) == VALUE_ARRAY && trace->pArray) {
      for (int32_t i = 0; i < trace->pArray->m_length; ++i) {
        out += RValue_GetCString(&trace->pArray->m_Array[i]);
        out += "\n";
      }
    }
    return out;
  }
  out = "Unable to find a handler for exception " + ValueText(value) + "\n";
  if (Kind(value) == VALUE_OBJECT && value->pObj) {
    RValue* cs = value->pObj->FindMember("callstack");
    if (cs && Kind(cs) == VALUE_STRING) {
      out += RValue_GetCString(cs);
      out += "\n";
    }
  }
  return out;
}

int Exception_ReportUncaught(const RValue* value) {
  int code = 1;
  bool handled = false;
  if (Kind(&s_handler) == VALUE_OBJECT && s_handler.pObj && s_handler.pObj->IsMethod()) {
    RValue result;
    result.val = 1.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
    RValue arg;
    // The handler receives its own counted copy, so the caller's value is still valid for the
    // report if the handler throws.
    RValue_CopyTo(&arg, value);
    KvObjectBase* global = ScriptObject_GetGlobal();
    try {
      Method_CallValueSelfOther(global, global, &result, &s_handler, 1, &arg);
      g_Error.suppressed = true;
      code = RValue_ToInt32(&result);
      // Set only after the conversion, so a throw while the result is turned into a number also
      // leads to the report.
      handled = true;
    } catch (const KvTQLException&) {
      handled = false;  // a handler that throws leaves the report to us
    }
    RValue_FreeAny(&arg);
    RValue_FreeAny(&result);
  }
  if (!handled) {
    std::string report = Exception_FormatReport(value);
    Error_Show(report.c_str(), true);
    code = 1;
  }
  // The hook may end the process; the return below serves callers when none is set or it comes
  // back.
  if (s_exit) s_exit(code);
  return code;
}

// ---- C frame guard -------------------------------------------------------------------------------
bool Exception_Guard(void (*fn)(void* ctx), void* ctx) {
  try {
    fn(ctx);
    return true;
  } catch (...) {
    // The first exception wins. C code such as qsort may call back again after a failure, and a
    // later exception must not hide the one that started it.
    if (!t_captured) t_captured = std::current_exception();
    return false;
  }
}

bool Exception_HasCaptured() { return (bool)t_captured; }

void Exception_RethrowCaptured() {
  // Returns quietly when nothing was captured, so it can follow every call into C.
  if (!t_captured) return;
  std::exception_ptr e = t_captured;
  // Emptied before the rethrow, or Exception_Guard would refuse to store the next exception; e
  // keeps this one alive meanwhile.
  t_captured = nullptr;
  std::rethrow_exception(e);
}

// ---- builtins ------------------------------------------------------------------------------------
// There are no interpreter call records in this runtime: compiled try blocks are native.
void F_TryHook(RValue&, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args) {
  // The two arguments are the catch target and the finally target; with fewer the call does
  // nothing.
  if (!g_ExceptionTryHooks.hook || argc < 2) return;
  g_ExceptionTryHooks.hook(RValue_ToInt32(&args[0]), RValue_ToInt32(&args[1]), self, other);
}
void F_TryUnhook(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {
  if (g_ExceptionTryHooks.unhook) g_ExceptionTryHooks.unhook();
}

void F_Throw(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue undefined = {{0}, 0, VALUE_UNDEFINED};
  Exception_ThrowValue(argc > 0 ? &args[0] : &undefined);
}

void F_FinishCatch(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) { s_pendingFlag = false; }

void F_FinishFinally(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  // With nothing pending the finally block ends normally and execution goes on after it.
  if (!s_pendingFlag) return;
  RValue_FreeAny(&result);
  RValue_CopyTo(&result, &s_pending);
  // The flag stays set, so an enclosing finally block throws the value on as well, until a catch
  // clears it.
  throw KvTQLException(s_pending);
}

void F_ExceptionUnhandledHandler(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue h = argc > 0 ? args[0] : RValue{{0}, 0, VALUE_UNDEFINED};
  RValue made;
  RValue_InitUnset(&made);
  // Releases made on every way out, including a script exception thrown by Error_Raise.
  struct Free { RValue* v; ~Free() { RValue_FreeAny(v); } } freeMade{&made};
  if (RValue_IsNumberKind(h.kind)) {
    int32_t index = RValue_ToInt32(&h);
    bool valid = false;
    // Numbers below kScriptIdBase are builtin indices, and from there up they are scripts:
    // kScriptIdBase + 3 asks for script 3.
    if (index >= 0 && index < kScriptIdBase && g_ScriptObjectServices.builtinCount)
      valid = index < g_ScriptObjectServices.builtinCount();
    else if (index >= kScriptIdBase && g_ScriptObjectServices.scriptCodeName)
      valid = g_ScriptObjectServices.scriptCodeName(index - kScriptIdBase) != nullptr;
    if (!valid || !g_ScriptObjectServices.makeMethod || !g_ScriptObjectServices.makeMethod(&made, index)) {
      Error_Raise("attempting to call invalid function with script index %d", index);
      return;
    }
    h = made;
  } else if (Kind(&h) != VALUE_UNDEFINED && !JS_IsCallable(&h)) {
    Error_Raise("argument needs to be callable");
    return;
  }
  // The old root is removed before the new one is added, so setting the same handler again leaves
  // it rooted. An undefined argument adds no root and switches the handler off.
  if (Kind(&s_handler) == VALUE_OBJECT && s_handler.pObj) GC_RemoveRootObject(s_handler.pObj);
  if (Kind(&h) == VALUE_OBJECT && h.pObj) GC_AddRootObject(h.pObj);
  RValue_FreeAny(&result);
  result = s_handler;  // the previous handler's reference moves to the result
  // Takes a reference of its own, because h only borrows from the argument or from made, which is
  // released on return.
  RValue_CopyTo(&s_handler, &h);
}
