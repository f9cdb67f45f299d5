// Fast forms of builtins for calls through Function_CallBuiltin (compiled code): the common
// case of a builtin done on the caller's arguments where they lie, without copying them,
// clearing the result first or making the builtin's name current.
#pragma once

#include "Files/Code/Code_Compiled.h"

struct RValue;
class KvObjectBase;

// What Function_CallBuiltin hands a call of a builtin with a fast form: its own arguments.
using BuiltinFastEntry = RValue* (*)(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                                     int index, RValue** args);

// The usual call of builtin `index` (a valid index, argc within the inline copy, profiler
// off, a result holding nothing to release), for what a fast form leaves.
RValue* Function_CallBuiltinCopied(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                                   int index, RValue** args);

// A fast form does the whole call and returns true, or changes nothing and returns false
// (the builtin then runs as usual). It raises no error and reads every argument before it
// writes the result (an argument may be the result slot), which it leaves as the builtin
// would.
template <bool (*Fast)(RValue* result, int argc, RValue* const* args)>
RValue* Function_FastEntry(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, int index,
                           RValue** args) {
  if (Fast(result, argc, args)) return result;
  return Function_CallBuiltinCopied(self, other, result, argc, index, args);
}

// Function_Add of a builtin with a fast form (Function_FastEntry<its fast form>).
// Function_Replace drops the fast form.
void Function_AddFast(const char* name, BuiltinFunction function, int argumentCount, BuiltinFastEntry fast);
