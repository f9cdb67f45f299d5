// Script exceptions: the exception struct {message, longMessage, script, line, stacktrace},
// the native exception object that carries it through compiled code, the pending-exception
// state of the "@@" try builtins, the handler of uncaught exceptions and its report.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/RValue.h"

// Carries one counted copy of the thrown value (usually an exception struct).
class KvTQLException {
 public:
  explicit KvTQLException(const RValue& value);
  KvTQLException(const KvTQLException& other);
  KvTQLException& operator=(const KvTQLException& other);
  ~KvTQLException();
  const RValue& Value() const { return m_value; }

 private:
  RValue m_value;
};

// out becomes a new exception struct; the n texts (memory-manager blocks) are freed.
void KvTQLException_Create(RValue* out, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** texts, int32_t n);
// Builds the struct from the compiled call stack and throws it (the error path's hook).
[[noreturn]] void Exception_ThrowFromError(const char* message, const char* longMessage);
[[noreturn]] void Exception_ThrowValue(const RValue* value);
[[noreturn]] void Exception_ThrowReferenceError(const char* message);
void Error_CreateObject(const char* name, RValue* out, int argc, const RValue* args);

// Errors raised once the game is loaded become script exceptions.
void Exception_InstallErrorHook();
void Exception_SetScriptsCanCatch(bool on);
// The compiled call stack that exception structs record (the code area installs it).
extern CallStackFrame* (*g_ExceptionCallStackHead)();

// Uncaught exceptions: runs the handler set by "exception_unhandled_handler", or writes the
// report as a fatal error; then hands the exit code to the exit seam and returns it.
int Exception_ReportUncaught(const RValue* value);
std::string Exception_FormatReport(const RValue* value);  // the report text alone
void Exception_SetExitHook(void (*exitProcess)(int code));
const RValue* Exception_GetUnhandledHandler();
void Exception_ResetState();  // pending value, flags and handler back to their start

// Pending-exception state of the try builtins.
bool Exception_Pending();
// Makes a value the pending exception without throwing (the interpreter resuming at a catch).
void Exception_SetPending(const RValue* value);
// The interpreter's try records, installed by it: "@@try_hook@@" and "@@try_unhook@@" act
// on the innermost bytecode call; hasHandler tells whether any frame has an open one.
struct ExceptionTryHooks {
  void (*hook)(int32_t catchTarget, int32_t finallyTarget, KvObjectBase* self, KvObjectBase* other) = nullptr;
  void (*unhook)() = nullptr;
  bool (*hasHandler)() = nullptr;
};
extern ExceptionTryHooks g_ExceptionTryHooks;
const RValue* Exception_PendingValue();

// C frames (json-c, qsort, SDL, libffi callbacks) must not be unwound by a C++ exception:
// callbacks run their script part through Exception_Guard, which keeps the exception; the
// code that called into C rethrows it with Exception_RethrowCaptured once C has returned.
bool Exception_Guard(void (*fn)(void* ctx), void* ctx);
template <class F> bool Exception_GuardCall(F&& f) {
  return Exception_Guard([](void* c) { (*static_cast<F*>(c))(); }, &f);
}
bool Exception_HasCaptured();
void Exception_RethrowCaptured();

void F_TryHook(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_Throw(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
