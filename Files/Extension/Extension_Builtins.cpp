// extension_exists and the option readers; external_define, external_call, external_free.
#include "Files/Extension/Extension_Builtins.h"

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Extension/Extension_Package.h"

namespace {

// Checks and converts the script arguments of the extension_* readers and the external_* calls,
// then hands the work to the package and native-library functions. The readers share
// PackageArgument, which raises the argument count error and answers -2, and they leave the result
// untouched in that case. external_define gives the id that external_call takes, while
// external_free goes by library name. Extension_InstallBuiltins puts the bodies into the function
// table by name.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// The package named by the first argument, after the count check; -2 when the count is wrong.
int PackageArgument(const char* builtin, int argc, RValue* args, int wanted) {
  if (argc != wanted) {
    Error_Raise("%s() - requires %s to be passed in", builtin, wanted == 1 ? "one argument" : "two arguments");
    return -2;
  }
  return Extension_FindPackage(Arg_GetString(args, 0));
}

BUILTIN(F_ExtensionExists) {
  const int p = PackageArgument("extension_exists", argc, args, 1);
  // A negative index other than -2 still gets here and answers 0, so asking for an unknown package
  // is not an error.
  if (p != -2) RValue_SetReal(&result, p >= 0 ? 1 : 0);
}
BUILTIN(F_ExtensionGetVersion) {
  const int p = PackageArgument("extension_get_version", argc, args, 1);
  if (p != -2) Extension_GetVersion(p, &result);
}
BUILTIN(F_ExtensionGetOptionCount) {
  const int p = PackageArgument("extension_get_option_count", argc, args, 1);
  if (p != -2) Extension_GetOptionCount(p, &result);
}
BUILTIN(F_ExtensionGetOptionNames) {
  const int p = PackageArgument("extension_get_option_names", argc, args, 1);
  if (p != -2) Extension_GetOptionNames(p, &result);
}
BUILTIN(F_ExtensionGetOptions) {
  const int p = PackageArgument("extension_get_options", argc, args, 1);
  if (p != -2) Extension_GetOptions(p, &result);
}
BUILTIN(F_ExtensionGetOptionValue) {
  const int p = PackageArgument("extension_get_option_value", argc, args, 2);
  if (p != -2) Extension_GetOptionValue(p, Arg_GetString(args, 1), &result);
}

BUILTIN(F_ExternalDefine) {
  RValue_SetReal(&result, -1);
  const int n = argc >= 5 ? Arg_GetInt32(args, 4) : -1;
  // The five fixed arguments are library, name, calling kind, result type and argument count, and
  // one type per argument follows, so a function of 2 arguments needs argc 7. A negative count
  // fails here too, since argc would have to be below 5.
  if (argc < 5 || argc != n + 5) return Error_Raise("Wrong number of arguments to external_define()");
  if (n > kDLLMaxArguments) return Error_Raise("DLL functions can have at most 16 arguments");
  bool text[kDLLMaxArguments] = {};
  for (int i = 0; i < n; ++i) {
    const int type = Arg_GetInt32(args, 5 + i);
    // Type 1 is a text. With up to 4 arguments other values count as a real; beyond 4 anything but
    // 0 is refused.
    if (n > 4 && type != 0) return Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
    text[i] = type == 1;
  }
  const char* library = Arg_GetString(args, 0);
  const char* name = Arg_GetString(args, 1);
  const int id = DLL_Define(library, name, Arg_GetInt32(args, 2), n, text, Arg_GetInt32(args, 3) == 1);
  if (id < 0) return Error_Raise("Error defining an external function.");
  RValue_SetReal(&result, id);
}

BUILTIN(F_ExternalCall) {
  const int id = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  if (id < 0) return RValue_SetReal(&result, -1);
  // The id is dropped, so args[1] of the script call becomes the native function's first argument.
  DLL_Call(self, other, id, argc - 1, args + 1, &result);
}

BUILTIN(F_ExternalFree) {
  // Frees by library name; a number, such as an id from external_define, does nothing.
  if (argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING) DLL_Free(RValue_GetCString(&args[0]));
}

#undef BUILTIN

}  // namespace

void Extension_InstallBuiltins() {
  Function_Replace("extension_exists", F_ExtensionExists);
  Function_Replace("extension_get_version", F_ExtensionGetVersion);
  Function_Replace("extension_get_option_count", F_ExtensionGetOptionCount);
  Function_Replace("extension_get_option_names", F_ExtensionGetOptionNames);
  Function_Replace("extension_get_options", F_ExtensionGetOptions);
  Function_Replace("extension_get_option_value", F_ExtensionGetOptionValue);
  Function_Replace("external_define", F_ExternalDefine);
  Function_Replace("external_call", F_ExternalCall);
  Function_Replace("external_free", F_ExternalFree);
}
