// Fuzzes the string builtins with arbitrary bytes (broken UTF-8 included): every builtin
// that takes texts and positions runs on pieces of the input, and the ones whose results
// relate are checked against each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"

namespace {

// Feeds pieces of one fuzz input to the string builtins by name and traps, which the fuzzer
// reports as a crash, when a result breaks a checked rule. Each Arg owns one RValue and frees it;
// Call looks up the builtin, passes pointers to those values and hands back a result that the
// caller must free, as Real and Run do. The entry point registers the builtins once, suppresses
// errors for the run and resets the error state at the end.
struct Arg {
  RValue v;
  explicit Arg(const std::string& s) { RValue_InitString(&v, s.c_str()); }
  explicit Arg(double d) {
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
  }
  // The braced argument lists copy their elements into the vector, so each copy needs a value of
  // its own; a memberwise copy would let two destructors free the same one.
  Arg(const Arg& o) { RValue_CopyTo(&v, &o.v); }
  ~Arg() { RValue_FreeAny(&v); }
};

RValue Call(const char* name, std::vector<Arg> args) {
  int index = -1;
  // An unknown name traps, so a misspelt or unregistered builtin cannot pass as covered.
  if (!Function_Find(name, &index)) __builtin_trap();
  std::vector<RValue*> p;
  for (Arg& a : args) p.push_back(&a.v);
  RValue r;
  RValue_InitUnset(&r);
  Function_CallBuiltin(nullptr, nullptr, &r, static_cast<int>(p.size()), index, p.data());
  return r;
}
double Real(const char* name, std::vector<Arg> args) {
  RValue r = Call(name, std::move(args));
  // A result that is not a real becomes a negative number, which the range checks below turn into
  // a trap.
  double d = RValue_Kind(&r) == VALUE_REAL ? r.val : -12345;
  RValue_FreeAny(&r);
  return d;
}
void Run(const char* name, std::vector<Arg> args) {
  RValue r = Call(name, std::move(args));
  RValue_FreeAny(&r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    Function_Math_Init();
    return true;
  }();
  (void)registered;
  g_Error.suppressed = true;  // wrong arguments only record their error
  // Pieces: the input split at 0x01 bytes, zero bytes dropped (a text never holds one).
  std::vector<std::string> pieces(1);
  // The loop ends as soon as the fourth piece opens, so the bytes after the third 0x01 are not
  // used as text.
  for (size_t i = 0; i < size && pieces.size() < 4; ++i) {
    if (data[i] == 1) pieces.emplace_back();
    else if (data[i] != 0) pieces.back().push_back(static_cast<char>(data[i]));
  }
  while (pieces.size() < 4) pieces.emplace_back();
  const std::string& a = pieces[0];
  const std::string& b = pieces[1];
  const std::string& c = pieces[2];
  // The signed cast makes positions run from -128 to 127, so a first byte of 0xFF asks for
  // position -1.
  double n = static_cast<double>(static_cast<int8_t>(size ? data[0] : 0));
  double m = static_cast<double>(static_cast<int8_t>(size > 1 ? data[size - 1] : 0));

  double length = Real("string_length", {Arg(a)});
  if (length < 0 || length > static_cast<double>(a.size()) + 1) __builtin_trap();
  for (const char* name : {"ord", "string_length", "string_byte_length", "string_lower", "string_upper",
                           "string_letters", "string_digits", "string_lettersdigits", "string_hash_to_newline",
                           "string_trim", "string_trim_start", "string_trim_end", "string"})
    Run(name, {Arg(a)});
  // Only "string_repeat" has "re" at index 7; its count is masked to 0..7 (-1 becomes 7) to keep
  // the repeated text small.
  for (const char* name : {"string_char_at", "string_ord_at", "string_byte_at", "string_repeat"})
    Run(name, {Arg(a), Arg(name[7] == 'r' && name[8] == 'e' ? static_cast<double>(static_cast<int>(n) & 7) : n)});
  for (const char* name : {"string_copy", "string_delete"}) Run(name, {Arg(a), Arg(n), Arg(m)});
  Run("string_set_byte_at", {Arg(a), Arg(n), Arg(m)});
  Run("string_insert", {Arg(b), Arg(a), Arg(n)});
  for (const char* name : {"string_pos", "string_last_pos", "string_count"}) {
    double pos = Real(name, {Arg(b), Arg(a)});
    if (pos < 0 || pos > length + 1) __builtin_trap();
  }
  for (const char* name : {"string_pos_ext", "string_last_pos_ext"}) Run(name, {Arg(b), Arg(a), Arg(n)});
  for (const char* name : {"string_starts_with", "string_ends_with", "string_split", "string_join", "string_concat"})
    Run(name, {Arg(a), Arg(b)});
  Run("string_split", {Arg(a), Arg(b), Arg(1.0), Arg(n)});
  Run("string_replace", {Arg(a), Arg(b), Arg(c)});
  Run("string_replace_all", {Arg(a), Arg(b), Arg(c)});
  Run("string", {Arg(a), Arg(b), Arg(c)});
  Run("string_format", {Arg(n * 1000.5), Arg(static_cast<double>(static_cast<int>(m) & 31)), Arg(n / 8)});
  // The product reaches about 67 million either way, so chr also gets negative codes and codes
  // past the last Unicode code point.
  Run("chr", {Arg(n * m * 4099)});
  // The character walk and the counts agree: each character copied one by one rebuilds
  // the text's characters.
  std::string rebuilt;
  // Positions count from 1. Broken bytes must come back unchanged too, or the rebuilt text differs
  // from the input.
  for (int i = 1; i <= static_cast<int>(length); ++i) {
    RValue ch = Call("string_char_at", {Arg(a), Arg(static_cast<double>(i))});
    rebuilt += RValue_GetCString(&ch);
    RValue_FreeAny(&ch);
  }
  if (rebuilt != a) __builtin_trap();
  // This also clears the suppressed flag, which is why each run sets it again.
  g_Error = ErrorState{};
  return 0;
}
