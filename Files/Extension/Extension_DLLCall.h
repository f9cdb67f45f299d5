// The fixed call shapes of native functions, made by templates as ordinary typed calls:
// 0 to 4 arguments each a real or a text with a real or text result (62 shapes), and 5 to
// 16 reals with a real or text result. The result is stored into the value (a null text
// gives the empty string).
#pragma once

struct RValue;

// reals[i] is passed where position i is a real, texts[i] where it is a text (bit i of
// textMask). False for a shape that does not exist (nothing is called).
bool DLL_CallTyped(void* fn, int count, unsigned textMask, bool textResult, const double* reals,
                   void* const* texts, RValue* result);
bool DLL_CallReals(void* fn, int count, bool textResult, const double* reals, RValue* result);
