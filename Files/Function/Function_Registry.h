// How the builtin areas register: ordered rows of names and counts, bodies looked up by
// name, and the placeholder body for names whose owning area has not landed.
#pragma once
#include <cstddef>
#include <initializer_list>

#include "Files/Code/Code_Compiled.h"

struct BuiltinRow {
  const char* name;
  int argumentCount;  // -1: any number
};
struct BuiltinBody {
  const char* name;
  BuiltinFunction function;
};
struct BuiltinBodies {
  const BuiltinBody* rows;
  size_t count;
};
template <size_t N>
constexpr BuiltinBodies BodiesOf(const BuiltinBody (&rows)[N]) {
  return BuiltinBodies{rows, N};
}

// Appends every row in order: its body from the first list naming it, else the placeholder.
// Indices are fixed here; the owner installs its body later with Function_Replace.
void Function_AddRows(const BuiltinRow* rows, size_t count, std::initializer_list<BuiltinBodies> bodies);

// Raises "<name>: not available yet" for the builtin being called.
void F_NotAvailable(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);

// Bodies of the math area's families, in Function_Math*.cpp, Function_String.cpp,
// Function_Array*.cpp and Function_Type.cpp.
BuiltinBodies Function_MathBodies();
BuiltinBodies Function_StringBodies();
BuiltinBodies Function_ArrayBodies();
BuiltinBodies Function_ArrayWalkBodies();
BuiltinBodies Function_TypeBodies();
// Families of the miscellaneous area that need no shell: dates (Function_Date.cpp).
BuiltinBodies Function_DateBodies();
// Variable and struct builtins (Function_Variable.cpp).
BuiltinBodies Function_VariableBodies();
