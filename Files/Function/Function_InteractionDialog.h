// The dialog builtins' bodies; their rows stay in the interaction registrar's order.
#pragma once
#include "Files/Function/Function_Registry.h"

BuiltinBodies Dialog_Bodies();
