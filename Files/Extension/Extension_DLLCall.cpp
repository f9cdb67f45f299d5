// Call thunks for every shape a native function may have, chosen by table.
#include "Files/Extension/Extension_DLLCall.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

namespace {

using Thunk = void (*)(void* fn, const double* reals, void* const* texts, RValue* result);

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

template <unsigned Mask, bool TextResult, size_t... I>
void TypedCall(void* fn, const double* d, void* const* p, RValue* r, std::index_sequence<I...>) {
  using R = std::conditional_t<TextResult, const char*, double>;
  using F = R (*)(typename Position<(Mask >> I) & 1u>::Type...);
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
  return {&RealsThunk<N + 5, TextResult>...};
}
constexpr auto kRealsRealResult = RealsRow<false>(std::make_index_sequence<12>{});
constexpr auto kRealsTextResult = RealsRow<true>(std::make_index_sequence<12>{});

template <size_t N>
Thunk TypedFor(unsigned mask, bool text) {
  return text ? kTyped<N, true>[mask] : kTyped<N, false>[mask];
}

}  // namespace

bool DLL_CallTyped(void* fn, int count, unsigned mask, bool textResult, const double* reals, void* const* texts,
                   RValue* result) {
  if (count < 0 || count > 4 || mask >= (1u << count)) return false;
  Thunk t = nullptr;
  switch (count) {
    case 0: t = TypedFor<0>(mask, textResult); break;
    case 1: t = TypedFor<1>(mask, textResult); break;
    case 2: t = TypedFor<2>(mask, textResult); break;
    case 3: t = TypedFor<3>(mask, textResult); break;
    default: t = TypedFor<4>(mask, textResult); break;
  }
  t(fn, reals, texts, result);
  return true;
}

bool DLL_CallReals(void* fn, int count, bool textResult, const double* reals, RValue* result) {
  if (count < 5 || count > 16) return false;
  (textResult ? kRealsTextResult : kRealsRealResult)[count - 5](fn, reals, nullptr, result);
  return true;
}
