// Call thunks for every shape a native function may have, chosen by table.
#include "Files/Extension/Extension_DLLCall.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

namespace {

using Thunk = DLL_Thunk;

// Turns a text mask into an ordinary typed call. Position maps one mask bit to a parameter type
// and to the array it is read from; TypedCall expands that over the positions, while RealsCall
// needs doubles alone. The tables below hold one finished thunk per shape, and DLL_FindThunk picks
// from them by count, mask and result type, so a call itself makes no choice.
template <unsigned IsText>
struct Position;
template <>
struct Position<0> {
  using Type = double;
  static double Get(const double* d, void* const*, size_t i) { return d[i]; }
};
template <>
struct Position<1> {
  using Type = const char*;
  static const char* Get(const double*, void* const* p, size_t i) { return static_cast<const char*>(p[i]); }
};

void Store(double value, RValue* r) { RValue_SetReal(r, value); }
void Store(const char* value, RValue* r) { RValue_SetString(r, value ? value : ""); }

// A call with no arguments reads neither array.
template <unsigned Mask, bool TextResult, size_t... I>
void TypedCall(void* fn, [[maybe_unused]] const double* d, [[maybe_unused]] void* const* p, RValue* r,
               std::index_sequence<I...>) {
  using R = std::conditional_t<TextResult, const char*, double>;
  using F = R (*)(typename Position<(Mask >> I) & 1u>::Type...);
  // Both arrays use the same index, so argument 2 is d[2] or p[2] and the other slot is left
  // unread. Three arguments with mask 5 and a real result make the type double (*)(const char*,
  // double, const char*).
  Store(reinterpret_cast<F>(fn)(Position<(Mask >> I) & 1u>::Get(d, p, I)...), r);
}
template <size_t N, unsigned Mask, bool TextResult>
void TypedThunk(void* fn, const double* d, void* const* p, RValue* r) {
  TypedCall<Mask, TextResult>(fn, d, p, r, std::make_index_sequence<N>{});
}
template <size_t N, bool TextResult, unsigned... M>
constexpr std::array<Thunk, sizeof...(M)> TypedRow(std::integer_sequence<unsigned, M...>) {
  return {&TypedThunk<N, M, TextResult>...};
}
// Holds 2^N thunks placed so that the index is the mask: N = 2 gives masks 0 to 3.
template <size_t N, bool TextResult>
constexpr auto kTyped = TypedRow<N, TextResult>(std::make_integer_sequence<unsigned, (1u << N)>{});

template <size_t I>
using RealAt = double;
template <bool TextResult, size_t... I>
void RealsCall(void* fn, const double* d, void* const*, RValue* r, std::index_sequence<I...>) {
  using R = std::conditional_t<TextResult, const char*, double>;
  using F = R (*)(RealAt<I>...);
  Store(reinterpret_cast<F>(fn)(d[I]...), r);
}
template <size_t N, bool TextResult>
void RealsThunk(void* fn, const double* d, void* const* p, RValue* r) {
  RealsCall<TextResult>(fn, d, p, r, std::make_index_sequence<N>{});
}
template <bool TextResult, size_t... N>
constexpr std::array<Thunk, sizeof...(N)> RealsRow(std::index_sequence<N...>) {
  // Entry 0 takes 5 reals and entry 11 takes 16, which is why the lookup subtracts 5.
  return {&RealsThunk<N + 5, TextResult>...};
}
constexpr auto kRealsRealResult = RealsRow<false>(std::make_index_sequence<12>{});
constexpr auto kRealsTextResult = RealsRow<true>(std::make_index_sequence<12>{});

template <size_t N>
Thunk TypedFor(unsigned mask, bool text) {
  return text ? kTyped<N, true>[mask] : kTyped<N, false>[mask];
}

}  // namespace

DLL_Thunk DLL_FindThunk(int count, unsigned mask, bool textResult) {
  if (count < 0 || count > 16) return nullptr;
  if (count > 4) return mask != 0 ? nullptr : (textResult ? kRealsTextResult : kRealsRealResult)[count - 5];
  // Keeps the index inside the table: 2 arguments allow masks 0 to 3, and a bit for a third
  // position gives null.
  if (mask >= (1u << count)) return nullptr;
  switch (count) {
    case 0: return TypedFor<0>(mask, textResult);
    case 1: return TypedFor<1>(mask, textResult);
    case 2: return TypedFor<2>(mask, textResult);
    case 3: return TypedFor<3>(mask, textResult);
    default: return TypedFor<4>(mask, textResult);
  }
}

bool DLL_CallTyped(void* fn, int count, unsigned mask, bool textResult, const double* reals, void* const* texts,
                   RValue* result) {
  // Longer shapes do have thunks, but they are reached through DLL_CallReals, which takes no
  // texts.
  if (count > 4) return false;
  DLL_Thunk t = DLL_FindThunk(count, mask, textResult);
  if (!t) return false;
  t(fn, reals, texts, result);
  return true;
}

bool DLL_CallReals(void* fn, int count, bool textResult, const double* reals, RValue* result) {
  if (count < 5) return false;
  DLL_Thunk t = DLL_FindThunk(count, 0, textResult);
  if (!t) return false;
  // The text array can be null because these thunks read the reals alone.
  t(fn, reals, nullptr, result);
  return true;
}
