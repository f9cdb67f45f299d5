// The variable and struct builtins.
#include "Files/Function/Function_Registry.h"

namespace {
const BuiltinBody kVariableBodies[] = {{"", nullptr}};
}  // namespace

BuiltinBodies Function_VariableBodies() { return BuiltinBodies{kVariableBodies, 0}; }
