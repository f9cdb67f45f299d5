// The fixed call shapes of native functions, made by templates as ordinary typed calls:
// 0 to 4 arguments each a real or a text with a real or text result (62 shapes), and 5 to
// 16 reals with a real or text result. The result is stored into the value (a null text
// gives the empty string).
#pragma once

struct RValue;

using DLL_Thunk = void (*)(void* fn, const double* reals, void* const* texts, RValue* result);

// The thunk of a shape, looked up once when a function is defined; null for a shape that
// does not exist (more than 4 arguments with a text among them, more than 16).
DLL_Thunk DLL_FindThunk(int count, unsigned textMask, bool textResult);

// reals[i] is passed where position i is a real, texts[i] where it is a text (bit i of
// textMask). False for a shape that does not exist (nothing is called).
bool DLL_CallTyped(void* fn, int count, unsigned textMask, bool textResult, const double* reals,
                   void* const* texts, RValue* result);
bool DLL_CallReals(void* fn, int count, bool textResult, const double* reals, RValue* result);
