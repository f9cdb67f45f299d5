// The instance commands the shell installs for the instance area (the builtins are the
// "Game.." area's; the built-in instance variables are in Object_Variables.cpp).
#include "Files/Object/Builtins/Object_Builtins.h"

#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Variable/Variable_BuiltIn.h"

InstanceCommands g_InstanceCommands;
