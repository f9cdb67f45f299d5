// The math area's registration order and its random, rounding, trigonometry, aggregate,
// geometry and epsilon builtins, with the entry points compiled code calls directly.
#include "Files/Function/Function_Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Function/Function_Registry.h"
#include "Platform/Random.h"
#include "Platform/Timing.h"

// Supplies the numeric builtins scripts call, and plain C++ entry points for some of the same
// operations. A typical body reads its arguments through R or Fl, computes, and stores a real with
// SetReal; a rejected argument raises an error instead. Function_Math_Init passes kMathRows to
// Function_AddRows, which registers the rows in table order and looks up each name's body in the
// supplied lists. The random builtins share one generator, and while this flag is set the seeding
// ones raise an error and leave it alone.
bool g_RollbackSeedLocked = false;

namespace {

constexpr double kPi = 3.141592653589793;
// Kept apart from kPi because a double constant would promote the float expressions below to
// double and change how their results round.
constexpr float kPiF = 3.14159265358979f;

#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// Overwrites kind and value without releasing what r held, so r must not own a string or array at
// this point.
void SetReal(RValue& r, double d) {
  r.kind = VALUE_REAL;
  r.val = d;
}

// A missing argument counts as 0, so the bodies below need no argc test of their own.
double R(RValue* args, int argc, int i) { return i < argc ? Arg_GetReal(args, i) : 0.0; }
float Fl(RValue* args, int argc, int i) { return i < argc ? Arg_GetFloat(args, i) : 0.0f; }

// ---- random ------------------------------------------------------------------------
// A non-negative 63-bit number from two draws: low word first.
uint64_t Draw63() {
  // The two draws are separate statements because the evaluation order inside one expression is
  // unspecified, and swapped words would change the sequence a seed produces.
  uint64_t lo = Random_Next();
  uint64_t hi = Random_Next();
  return ((hi << 32) | lo) & 0x7FFFFFFFFFFFFFFFull;
}

// Returns an integer from 0 towards m, excluding m and carrying its sign: m = 6 gives 0 to 5, m =
// -6 gives -5 to 0.
double RandomInteger(int64_t m) {
  // Drawn before the zero test, so a call with m == 0 still advances the generator by two draws,
  // as other calls do.
  uint64_t r = Draw63();
  if (m == 0) return 0.0;
  // |m| as unsigned so that INT64_MIN does not overflow.
  uint64_t span = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  uint64_t k = r % span;
  return m < 0 ? -static_cast<double>(k) : static_cast<double>(k);
}

// Raises the error itself and returns true, so a caller has only to return, leaving the generator
// untouched.
bool SeedLocked() {
  if (!g_RollbackSeedLocked) return false;
  Error_Raise("The random number seed is set to be read-only");
  return true;
}

BUILTIN(F_Random) { SetReal(result, R(args, argc, 0) * Random_Real(1.0)); }
BUILTIN(F_RandomRange) { SetReal(result, Math_RandomRange(R(args, argc, 0), R(args, argc, 1))); }
BUILTIN(F_IRandom) {
  int64_t n = argc > 0 ? Arg_GetInt64(args, 0) : 0;
  // The script's bound is inclusive, so m lies one step further from zero: n = 5 gives m = 6 and
  // results 0 to 5, n = -5 gives m = -6 and results -5 to 0. The two extreme values stay as they
  // are because the step would overflow.
  int64_t m = n >= 0 ? (n == INT64_MAX ? n : n + 1) : (n == INT64_MIN ? n : n - 1);
  SetReal(result, RandomInteger(m));
}
BUILTIN(F_IRandomRange) {
  int64_t a = argc > 0 ? Arg_GetInt64(args, 0) : 0;
  int64_t b = argc > 1 ? Arg_GetInt64(args, 1) : 0;
  int64_t lo = std::min(a, b);
  // Subtracted as unsigned because the signed difference of distant bounds overflows; INT64_MIN
  // and INT64_MAX give 2^64 - 1 here.
  uint64_t dist = static_cast<uint64_t>(std::max(a, b)) - static_cast<uint64_t>(lo);
  // A distance past the 63-bit range spans every draw.
  uint64_t r = Draw63();
  // The number of values with both ends included: bounds 3 and 7 give dist 4 and m 5, so k is 0 to
  // 4 and the result 3 to 7. For the full 64-bit range the addition wraps to 0, which the next
  // line tests before it divides.
  uint64_t m = dist + 1;
  uint64_t k = (m == 0 || m > 0x7FFFFFFFFFFFFFFFull) ? r : r % m;
  // Added as unsigned so that wrapping is defined, then read back as signed: lo = -3 and k = 5
  // give 2.
  SetReal(result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + k)));
}
BUILTIN(F_RandomSetSeed) {
  if (SeedLocked()) return;
  Random_SetSeed(argc > 0 ? Arg_GetUInt32(args, 0) : 0);
  SetReal(result, 0.0);
}
BUILTIN(F_RandomGetSeed) { SetReal(result, static_cast<double>(Random_GetSeed())); }
BUILTIN(F_Randomize) {
  if (SeedLocked()) return;
  uint64_t t = static_cast<uint64_t>(Timing_GetMicroseconds()) + static_cast<uint64_t>(Timing_GetStartReading());
  // Folds the 64-bit time into 32 bits: the halves are added, then bits 16 to 31 are mixed into
  // the low half and bits 0 to 15 into the high half, so the fast-changing low bits affect the
  // whole seed.
  uint32_t seed = (static_cast<uint32_t>(t >> 32) + static_cast<uint32_t>(t)) ^ static_cast<uint32_t>((t >> 16) & 0xFFFF) ^
                  static_cast<uint32_t>(t << 16);
  // Returns what Random_SetSeed reports, whereas random_set_seed returns 0.
  SetReal(result, static_cast<double>(Random_SetSeed(seed)));
}

// ---- rounding, powers, logarithms ------------------------------------------------------
double RoundEven(double x) {
  if (!std::isfinite(x)) return x;
  // From 2^52 on every double is an integer already (and may not fit 64 bits).
  if (std::fabs(x) >= 4503599627370496.0) return x;
  // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5
  // gives 4. The trip through int64_t turns a negative zero into plain 0, as for -0.4, and is
  // defined only because the tests above removed NaN, infinities and large values.
  return static_cast<double>(static_cast<int64_t>(std::nearbyint(x)));
}

BUILTIN(F_Abs) { SetReal(result, Math_Abs(R(args, argc, 0))); }
BUILTIN(F_Round) { SetReal(result, RoundEven(R(args, argc, 0))); }
BUILTIN(F_Floor) { SetReal(result, std::floor(R(args, argc, 0))); }
BUILTIN(F_Ceil) { SetReal(result, std::ceil(R(args, argc, 0))); }
BUILTIN(F_Sign) { SetReal(result, Math_Sign(R(args, argc, 0))); }
BUILTIN(F_Frac) {
  double x = R(args, argc, 0);
  // trunc rounds towards zero, so the fraction keeps the sign of x: -1.25 gives -0.25.
  SetReal(result, x - std::trunc(x));
}
BUILTIN(F_Sqrt) {
  double x = R(args, argc, 0);
  // NaN needs its own test because x < 0 is false for it, so it would pass the next check.
  if (std::isnan(x)) return Error_Raise("Cannot apply sqrt to NaN");
  if (x < 0) return Error_Raise("Cannot apply sqrt to negative number.");
  SetReal(result, std::sqrt(x));
}
BUILTIN(F_Sqr) {
  double x = R(args, argc, 0);
  SetReal(result, x * x);
}
BUILTIN(F_Exp) { SetReal(result, std::exp(R(args, argc, 0))); }
BUILTIN(F_Ln) { SetReal(result, std::log(R(args, argc, 0))); }
BUILTIN(F_Log2) { SetReal(result, std::log(R(args, argc, 0)) / std::log(2.0)); }
BUILTIN(F_Log10) { SetReal(result, std::log10(R(args, argc, 0))); }
BUILTIN(F_LogN) {
  double n = R(args, argc, 0);
  double x = R(args, argc, 1);
  // Change of base with the base as the first argument: logn(2, 8) gives about 3.
  SetReal(result, std::log(x) / std::log(n));
}
BUILTIN(F_Power) {
  double x = R(args, argc, 0);
  double n = R(args, argc, 1);
  SetReal(result, std::pow(x, n));
}

// ---- trigonometry ----------------------------------------------------------------------
// The inverse sine and cosine accept the epsilon-widened range and clamp into -1 .. 1.
bool InverseArgument(double x, double* clamped) {
  double e = g_GMLMathEpsilon;
  // Written as a negated range test because comparisons with NaN are false, so NaN is refused too.
  // With an epsilon of 0.00001, an x of 1.000005 is accepted and clamped to 1, which keeps asin
  // and acos from returning NaN after small rounding errors.
  if (!(x >= (-1.0) - e && x <= e + 1.0)) return false;
  *clamped = std::min(std::max(x, -1.0), 1.0);
  return true;
}

BUILTIN(F_Sin) { SetReal(result, std::sin(R(args, argc, 0))); }
BUILTIN(F_Cos) { SetReal(result, std::cos(R(args, argc, 0))); }
BUILTIN(F_Tan) { SetReal(result, std::tan(R(args, argc, 0))); }
BUILTIN(F_ArcSin) {
  double x;
  // The argument is narrowed to float before the range test, unlike in arccos, so the last digits
  // reflect single precision.
  if (!InverseArgument(static_cast<double>(Fl(args, argc, 0)), &x)) return Error_Raise("Error in function arcsin().");
  SetReal(result, std::asin(x));
}
BUILTIN(F_ArcCos) {
  double x;
  if (!InverseArgument(R(args, argc, 0), &x)) return Error_Raise("Error in function arccos().");
  SetReal(result, std::acos(x));
}
BUILTIN(F_ArcTan) { SetReal(result, std::atan(R(args, argc, 0))); }
BUILTIN(F_ArcTan2) {
  double y = R(args, argc, 0);
  double x = R(args, argc, 1);
  SetReal(result, std::atan2(y, x));
}
// Degrees become radians in double precision; kPi is itself rounded, so dsin(180) comes out close
// to 0 but not necessarily equal to it.
BUILTIN(F_DSin) { SetReal(result, std::sin(R(args, argc, 0) * kPi / 180.0)); }
BUILTIN(F_DCos) { SetReal(result, std::cos(R(args, argc, 0) * kPi / 180.0)); }
BUILTIN(F_DTan) { SetReal(result, std::tan(R(args, argc, 0) * kPi / 180.0)); }
BUILTIN(F_DArcSin) {
  double x;
  if (!InverseArgument(R(args, argc, 0), &x)) return Error_Raise("Error in function arcsin().");
  SetReal(result, std::asin(x) * 180.0 / kPi);
}
BUILTIN(F_DArcCos) {
  double x;
  if (!InverseArgument(R(args, argc, 0), &x)) return Error_Raise("Error in function arccos().");
  SetReal(result, std::acos(x) * 180.0 / kPi);
}
BUILTIN(F_DArcTan) { SetReal(result, std::atan(R(args, argc, 0)) * 180.0 / kPi); }
BUILTIN(F_DArcTan2) {
  double y = R(args, argc, 0);
  double x = R(args, argc, 1);
  SetReal(result, std::atan2(y, x) * 180.0 / kPi);
}
BUILTIN(F_DegToRad) { SetReal(result, Math_DegToRad(R(args, argc, 0))); }
BUILTIN(F_RadToDeg) { SetReal(result, R(args, argc, 0) * 180.0 / kPi); }

// ---- aggregates ------------------------------------------------------------------------
// min/max: the chosen argument itself is copied, ties keep the earliest. The builtin path
// passes its contiguous arguments so that type messages number them.
RValue* PickExtreme(RValue* result, int argc, RValue* const* ptrs, RValue* contiguous, bool larger) {
  // With no arguments there is nothing to copy, so the result is a real 0.
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return result;
  }
  auto real = [&](int i) {
    // Indexing the real argument array keeps i as the argument number; the pointer form below has
    // to read a local copy as argument 0.
    if (contiguous) return Arg_GetReal(contiguous, i);
    RValue v = *ptrs[i];
    return Arg_GetReal(&v, 0);
  };
  double best = real(0);
  int chosen = 0;
  for (int i = 1; i < argc; ++i) {
    double d = real(i);
    // Strict comparison is what lets ties keep the earliest: min(3, 1, 1) chooses index 1.
    // Comparisons with NaN are false, so a later NaN is not chosen and a leading NaN is not
    // replaced.
    if (larger ? d > best : d < best) {
      best = d;
      chosen = i;
    }
  }
  RValue_Assign(result, contiguous ? &contiguous[chosen] : ptrs[chosen]);
  return result;
}

// The builtins pass args and no pointer array, while Math_Min and Math_Max do the opposite;
// PickExtreme needs exactly one of the two.
BUILTIN(F_Min) { PickExtreme(&result, argc, nullptr, args, false); }
BUILTIN(F_Max) { PickExtreme(&result, argc, nullptr, args, true); }
BUILTIN(F_Mean) {
  double sum = 0;
  for (int i = 0; i < argc; ++i) sum += Arg_GetReal(args, i);
  SetReal(result, argc > 0 ? sum / argc : 0.0);
}
BUILTIN(F_Median) {
  if (argc <= 0) return SetReal(result, 0.0);
  std::vector<double> v(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) v[static_cast<size_t>(i)] = Arg_GetReal(args, i);
  // NaN orders as greater than everything, so the order stays strict and weak.
  std::sort(v.begin(), v.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // For an even count this takes the upper of the two middle values without averaging: 1, 2, 3, 4
  // gives index 2, which is 3.
  SetReal(result, v[static_cast<size_t>(argc / 2)]);
}
BUILTIN(F_Choose) {
  std::vector<RValue*> p(static_cast<size_t>(std::max(argc, 0)));
  // Math_Choose takes an array of pointers, so the contiguous arguments are wrapped first; both
  // paths then share one selection.
  for (int i = 0; i < argc; ++i) p[static_cast<size_t>(i)] = &args[i];
  Math_Choose(&result, argc, p.data());
}
BUILTIN(F_Clamp) {
  double value = R(args, argc, 0), low = R(args, argc, 1), high = R(args, argc, 2);
  // The low bound is applied before the high one, so high wins when the bounds are reversed:
  // clamp(5, 10, 3) makes m 10 and returns 3.
  double m = low > value ? low : value;
  SetReal(result, high < m ? high : m);
}
BUILTIN(F_Lerp) {
  double a = R(args, argc, 0), b = R(args, argc, 1), t = R(args, argc, 2);
  // t is not limited to 0 to 1: lerp(10, 20, 0.25) gives 12.5 and t = 1.5 gives 25.
  SetReal(result, t * (b - a) + a);
}

// ---- geometry (single precision where the results show it) ---------------------------
BUILTIN(F_PointDistance) {
  // Both coordinates are narrowed to float before subtracting, so 16777217 already counts as
  // 16777216. Changing this to double would change script-visible results.
  float dx = Fl(args, argc, 2) - Fl(args, argc, 0);
  float dy = Fl(args, argc, 3) - Fl(args, argc, 1);
  SetReal(result, std::sqrt(dx * dx + dy * dy));
}
BUILTIN(F_PointDistance3D) {
  float dx = Fl(args, argc, 3) - Fl(args, argc, 0);
  float dy = Fl(args, argc, 4) - Fl(args, argc, 1);
  float dz = Fl(args, argc, 5) - Fl(args, argc, 2);
  SetReal(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}
BUILTIN(F_PointDirection) {
  SetReal(result, Math_PointDirection(Fl(args, argc, 0), Fl(args, argc, 1), Fl(args, argc, 2), Fl(args, argc, 3)));
}
BUILTIN(F_LengthDirX) { SetReal(result, Math_LengthDirX(Fl(args, argc, 0), Fl(args, argc, 1))); }
BUILTIN(F_LengthDirY) { SetReal(result, Math_LengthDirY(Fl(args, argc, 0), Fl(args, argc, 1))); }
BUILTIN(F_DotProduct) {
  SetReal(result, R(args, argc, 0) * R(args, argc, 2) + R(args, argc, 1) * R(args, argc, 3));
}
BUILTIN(F_DotProduct3D) {
  SetReal(result, R(args, argc, 0) * R(args, argc, 3) + R(args, argc, 1) * R(args, argc, 4) +
                      R(args, argc, 2) * R(args, argc, 5));
}
BUILTIN(F_DotProductNormalised) {
  float x1 = Fl(args, argc, 0), y1 = Fl(args, argc, 1), x2 = Fl(args, argc, 2), y2 = Fl(args, argc, 3);
  float dot = x1 * x2 + y1 * y2;
  // Divides by the product of both lengths: (3, 4) and (6, 8) give 50 / (10 * 5) = 1.
  SetReal(result, dot / (std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1)));
}
BUILTIN(F_DotProduct3DNormalised) {
  float x1 = Fl(args, argc, 0), y1 = Fl(args, argc, 1), z1 = Fl(args, argc, 2);
  float x2 = Fl(args, argc, 3), y2 = Fl(args, argc, 4), z2 = Fl(args, argc, 5);
  float dot = x1 * x2 + y1 * y2 + z1 * z2;
  SetReal(result, dot / (std::sqrt(x2 * x2 + y2 * y2 + z2 * z2) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1)));
}
BUILTIN(F_AngleDifference) {
  float a = Fl(args, argc, 0), b = Fl(args, argc, 1);
  // The inner fmod keeps the difference between -360 and 360, so adding 540 makes it positive and
  // the outer remainder lies from 0 up to 360. For a = 350 and b = 10: 340, then 880, then 160,
  // giving -20. A difference of exactly 180 gives -180.
  SetReal(result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}
BUILTIN(F_MathSetEpsilon) {
  // Out of range (and NaN) changes nothing; 0 becomes the smallest epsilon.
  RValue_SetEpsilon(R(args, argc, 0));
  (void)result;
}
BUILTIN(F_MathGetEpsilon) { SetReal(result, g_GMLMathEpsilon); }

#undef BUILTIN

// Looked up by name, so the order here is free and one body can serve several spellings, such as
// randomize and randomise.
const BuiltinBody kMathBodies[] = {
    {"random", F_Random}, {"random_range", F_RandomRange}, {"irandom", F_IRandom},
    {"irandom_range", F_IRandomRange}, {"random_set_seed", F_RandomSetSeed}, {"random_get_seed", F_RandomGetSeed},
    {"randomize", F_Randomize}, {"randomise", F_Randomize}, {"abs", F_Abs}, {"round", F_Round},
    {"floor", F_Floor}, {"ceil", F_Ceil}, {"sign", F_Sign}, {"frac", F_Frac}, {"sqrt", F_Sqrt}, {"sqr", F_Sqr},
    {"exp", F_Exp}, {"ln", F_Ln}, {"log2", F_Log2}, {"log10", F_Log10}, {"sin", F_Sin}, {"cos", F_Cos},
    {"tan", F_Tan}, {"arcsin", F_ArcSin}, {"arccos", F_ArcCos}, {"arctan", F_ArcTan}, {"arctan2", F_ArcTan2},
    {"dsin", F_DSin}, {"dcos", F_DCos}, {"dtan", F_DTan}, {"darcsin", F_DArcSin}, {"darccos", F_DArcCos},
    {"darctan", F_DArcTan}, {"darctan2", F_DArcTan2}, {"degtorad", F_DegToRad}, {"radtodeg", F_RadToDeg},
    {"power", F_Power}, {"logn", F_LogN}, {"min", F_Min}, {"max", F_Max}, {"mean", F_Mean},
    {"median", F_Median}, {"choose", F_Choose}, {"clamp", F_Clamp}, {"lerp", F_Lerp},
    {"point_distance", F_PointDistance}, {"point_direction", F_PointDirection}, {"lengthdir_x", F_LengthDirX},
    {"lengthdir_y", F_LengthDirY}, {"point_distance_3d", F_PointDistance3D}, {"dot_product", F_DotProduct},
    {"dot_product_normalised", F_DotProductNormalised}, {"dot_product_normalized", F_DotProductNormalised},
    {"dot_product_3d", F_DotProduct3D}, {"dot_product_3d_normalised", F_DotProduct3DNormalised},
    {"dot_product_3d_normalized", F_DotProduct3DNormalised}, {"math_set_epsilon", F_MathSetEpsilon},
    {"math_get_epsilon", F_MathGetEpsilon}, {"angle_difference", F_AngleDifference},
};

// The area's order; a name listed twice in a row shares one body.
const BuiltinRow kMathRows[] = {
    {"is_bool", 1}, {"is_real", 1}, {"is_numeric", 1}, {"is_string", 1}, {"is_array", 1}, {"is_undefined", 1},
    {"is_int32", 1}, {"is_int64", 1}, {"is_ptr", 1}, {"is_struct", 1}, {"is_callable", 1}, {"kvAsm", 1},
    {"method", 2}, {"method_get_index", 1}, {"method_get_self", 1}, {"method_call", -1}, {"is_method", 1},
    {"is_nan", 1}, {"is_infinity", 1}, {"typeof", 1}, {"instanceof", 1}, {"is_instanceof", 2},
    {"array_length", 1}, {"array_length_1d", 1}, {"array_length_2d", 2}, {"array_height_2d", 1},
    {"array_get", 2}, {"array_set", 3}, {"array_set_pre", 3}, {"array_set_post", 3}, {"array_get_2D", 2},
    {"array_set_2D", 3}, {"array_set_2D_pre", 3}, {"array_set_2D_post", 3}, {"array_equals", 2},
    {"array_create", -1}, {"array_copy", 5}, {"array_resize", 2}, {"array_push", -1}, {"array_pop", 1},
    {"array_shift", 1}, {"array_insert", -1}, {"array_delete", 3}, {"array_sort", 2}, {"array_shuffle", -1},
    {"array_shuffle_ext", -1}, {"array_first", 1}, {"array_last", 1}, {"array_create_ext", 2},
    {"array_find_index", -1}, {"array_get_index", -1}, {"array_contains", -1}, {"array_contains_ext", -1},
    {"array_any", -1}, {"array_all", -1}, {"array_foreach", -1}, {"array_reduce", -1}, {"array_filter", -1},
    {"array_filter_ext", -1}, {"array_map", -1}, {"array_map_ext", -1}, {"array_copy_while", -1},
    {"array_unique", -1}, {"array_unique_ext", -1}, {"array_reverse", -1}, {"array_reverse_ext", -1},
    {"array_concat", -1}, {"array_union", -1}, {"array_intersection", -1}, {"@@array_set_owner@@", 1},
    {"random", 1}, {"random_range", 2}, {"irandom", 1}, {"irandom_range", 2}, {"random_set_seed", 1},
    {"random_get_seed", 0}, {"randomize", 0}, {"randomise", 0}, {"abs", 1}, {"round", 1}, {"floor", 1},
    {"ceil", 1}, {"sign", 1}, {"frac", 1}, {"sqrt", 1}, {"sqr", 1}, {"exp", 1}, {"ln", 1}, {"log2", 1},
    {"log10", 1}, {"sin", 1}, {"cos", 1}, {"tan", 1}, {"arcsin", 1}, {"arccos", 1}, {"arctan", 1},
    {"arctan2", 2}, {"dsin", 1}, {"dcos", 1}, {"dtan", 1}, {"darcsin", 1}, {"darccos", 1}, {"darctan", 1},
    {"darctan2", 2}, {"degtorad", 1}, {"radtodeg", 1}, {"power", 2}, {"logn", 2}, {"min", -1}, {"max", -1},
    {"mean", -1}, {"median", -1}, {"choose", -1}, {"clamp", 3}, {"lerp", 3}, {"real", 1}, {"bool", 1},
    {"string", -1}, {"int64", 1}, {"ptr", 1}, {"string_format", 3}, {"chr", 1}, {"ansi_char", 1}, {"ord", 1},
    {"string_length", 1}, {"string_pos", 2}, {"string_pos_ext", 3}, {"string_last_pos", 2},
    {"string_last_pos_ext", 3}, {"string_copy", 3}, {"string_char_at", 2}, {"string_ord_at", 2},
    {"string_byte_length", 1}, {"string_byte_at", 2}, {"string_set_byte_at", 3}, {"string_delete", 3},
    {"string_insert", 3}, {"string_lower", 1}, {"string_upper", 1}, {"string_repeat", 2},
    {"string_letters", 1}, {"string_digits", 1}, {"string_lettersdigits", 1}, {"string_replace", 3},
    {"string_replace_all", 3}, {"string_count", 2}, {"string_hash_to_newline", 1}, {"string_ext", 2},
    {"string_trim_start", 1}, {"string_trim_end", 1}, {"string_trim", 1}, {"string_starts_with", 2},
    {"string_ends_with", 2}, {"string_split", -1}, {"string_split_ext", -1}, {"string_join", -1},
    {"string_join_ext", -1}, {"string_concat", -1}, {"string_concat_ext", -1}, {"string_foreach", -1},
    {"point_distance", 4}, {"point_direction", 4}, {"lengthdir_x", 2}, {"lengthdir_y", 2},
    {"point_distance_3d", 6}, {"dot_product", 4}, {"dot_product_normalised", 4}, {"dot_product_normalized", 4},
    {"dot_product_3d", 6}, {"dot_product_3d_normalised", 6}, {"dot_product_3d_normalized", 6},
    {"math_set_epsilon", 1}, {"math_get_epsilon", 0}, {"angle_difference", 1}, {"weak_ref_create", 1},
    {"weak_ref_alive", 1}, {"weak_ref_any_alive", -1},
};
// Adding or removing a row without updating kMathBuiltinCount stops the build here, so the count
// that Function_Math_Init passes cannot drift from the table.
static_assert(sizeof(kMathRows) / sizeof(kMathRows[0]) == kMathBuiltinCount, "the math area registers 177 names");

}  // namespace

BuiltinBodies Function_MathBodies() { return BodiesOf(kMathBodies); }

// The body lists are searched in the order given, so a name present in two of them takes its body
// from the earlier list.
void Function_Math_Init() {
  Function_AddRows(kMathRows, kMathBuiltinCount,
                   {Function_TypeBodies(), Function_ArrayBodies(), Function_ArrayWalkBodies(), Function_MathBodies(),
                    Function_StringBodies()});
}

// ---- entry points --------------------------------------------------------------------
double Math_Abs(double x) { return std::fabs(x); }
// NaN fails both comparisons and so gives -1.
double Math_Sign(double x) { return x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0); }
double Math_DegToRad(double x) { return x * kPi / 180.0; }
// The bounds may come in either order: 5 and 2 give span 3 and base 2. Equal bounds give span 0
// and return that bound, but still take a draw.
double Math_RandomRange(double a, double b) {
  double span = b > a ? b - a : a - b;
  double base = b > a ? a : b;
  return Random_Real(1.0) * span + base;
}

namespace {
// Only fractions within 0.0001 of zero snap to the integer part.
float SnapNearInteger(float v) {
  // Truncation makes the snap one-sided: 5.00005 becomes 5 while 4.99995 stays. It removes the
  // residue of inexact angles, such as the tiny value length * cos leaves at 90 degrees.
  float i = std::trunc(v);
  return std::fabs(v - i) < 0.0001f ? i : v;
}
}  // namespace

float Math_LengthDirX(float length, float direction) {
  return SnapNearInteger(length * std::cos(direction * kPiF / 180.0f));
}
// The sine is negated so that angles turn towards decreasing y: length 10 and direction 90 give
// -10.
float Math_LengthDirY(float length, float direction) {
  return SnapNearInteger(-(length * std::sin(direction * kPiF / 180.0f)));
}
float Math_PointDirection(float x1, float y1, float x2, float y2) {
  float dx = x2 - x1;
  float dy = y2 - y1;
  // A vertical line is answered directly, which gives exact 90 and 270 without atan2 rounding; two
  // equal points give 0.
  if (dx == 0.0f) return dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
  float a = std::atan2(dy, dx) * 180.0f / kPiF;
  // Flips the atan2 angle to match Math_LengthDirY and moves it into 0 up to 360: dx = 1, dy = -1
  // gives a = -45 and returns 45, while dx = 1, dy = 1 gives a = 45 and returns 315.
  return a <= 0 ? -a : 360.0f - a;
}
RValue* Math_Max(RValue* result, int argc, RValue** args) { return PickExtreme(result, argc, args, nullptr, true); }
RValue* Math_Min(RValue* result, int argc, RValue** args) { return PickExtreme(result, argc, args, nullptr, false); }
RValue* Math_Choose(RValue* result, int argc, RValue** args) {
  // Returns before drawing, so an empty choice leaves the random sequence where it was.
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return result;
  }
  int k = static_cast<int>(std::floor(static_cast<float>(Random_Int(argc))));
  // Keeps k a valid index: if the draw or its rounding to float reached argc, the last argument is
  // taken instead of reading past the array.
  if (k > argc - 1) k = argc - 1;
  RValue_Assign(result, args[k]);
  return result;
}

// ---- registration ------------------------------------------------------------------
void F_NotAvailable(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {
  // Also serves as the no-body-found marker in Function_AddRows. A row without a body is still
  // registered, keeping its place in the order, and the error appears when a script calls it.
  Error_Raise("%s: not available yet", g_CurrentBuiltinName);
}

// The rows decide which names exist and in what order; the bodies only supply code. A body whose
// name has no row is therefore not registered.
void Function_AddRows(const BuiltinRow* rows, size_t count, std::initializer_list<BuiltinBodies> bodies) {
  for (size_t i = 0; i < count; ++i) {
    BuiltinFunction fn = F_NotAvailable;
    for (const BuiltinBodies& list : bodies) {
      // The search stops as soon as fn changes, so the first matching entry wins within a list,
      // and the break below extends that to the lists.
      for (size_t j = 0; j < list.count && fn == F_NotAvailable; ++j)
        if (std::strcmp(list.rows[j].name, rows[i].name) == 0) fn = list.rows[j].function;
      if (fn != F_NotAvailable) break;
    }
    Function_Add(rows[i].name, fn, rows[i].argumentCount);
  }
}
