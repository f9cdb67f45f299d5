// The math area of the builtin library (math, strings, arrays, types and methods) and the
// math entry points the game's compiled code calls directly.
#pragma once
#include <cstdint>

struct RValue;

// Registers the 177 builtins of the area in their fixed order ("Math..").
void Function_Math_Init();
// Number of rows Function_Math_Init appends.
constexpr int kMathBuiltinCount = 177;

// Set while a rollback session owns the random generator: seeding is then an error.
extern bool g_RollbackSeedLocked;

// Entry points: the same results as abs, sign, degtorad, random_range, lengthdir_x,
// lengthdir_y, point_direction, max, min and choose, on machine numbers.
double Math_Abs(double x);
double Math_Sign(double x);
double Math_DegToRad(double x);
double Math_RandomRange(double a, double b);
float Math_LengthDirX(float length, float direction);
float Math_LengthDirY(float length, float direction);
float Math_PointDirection(float x1, float y1, float x2, float y2);
RValue* Math_Max(RValue* result, int argc, RValue** args);
RValue* Math_Min(RValue* result, int argc, RValue** args);
RValue* Math_Choose(RValue* result, int argc, RValue** args);

// Replaces the {0}, {1}, ... of `format` by `texts` (a placeholder without a text stays).
// The result is a memory-manager text the caller frees with MemFree.
char* String_SubstitutePlaceholders(const char* format, const char* const* texts, int count);
// The widest search string_pos may use: 0 whatever the CPU has, 1 at most 256-bit vectors,
// 2 the plain byte search. The answers are the same; tests compare them.
void String_LimitSearch(int level);
