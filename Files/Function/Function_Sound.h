// The audio builtins (116, in their fixed order) and the two conversions they use.
#pragma once

void Function_Sound_Init();
// Name of the i-th audio builtin in registration order (tests); null past the end.
const char* Function_Sound_Name(int i);
double Audio_LinToDb(double x);
double Audio_DbToLin(double x);
