// A native library the extension tests load: an export of every call shape that records its
// arguments, the initialise export, builtin-shaped exports over the runner interface table,
// a callbacks receiver and a pre-graphics entry. Built by the test build as a module.
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Extension/KvRunnerInterface.h"

// Records how it was called so that a caller can check each argument arrived intact. The shape
// exports all pass through Result, which rewrites g_Log with the export's name and arguments and
// then hands back either the log's length or a copy of its text. The builtin-shaped functions work
// through the interface table that KvExtensionInitialise stores, and use fixed fallbacks while
// that pointer is null. The remaining entries keep counts or text in the same file-level state,
// which the kv_test_ query exports read back. Nothing here locks that state, so calls must not
// overlap.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))
// There is no extern "C" here, unlike KV_EXPORT, so these functions keep C++ linkage and their
// symbol names are mangled with the parameter types. A lookup by the plain name will not find
// them, and changing a parameter type changes the symbol.
#define KV_BUILTIN __attribute__((visibility("default")))

namespace {
// Rewritten by the shape exports only; the arithmetic, join, pick and builtin-shaped functions
// leave it alone, so it still describes the last shape call after them.
std::string g_Log;        // the last call: its name, then each argument
// Kept apart from g_Log so that a returned text survives a later shape call with a real result,
// which rewrites the log but not this string.
std::string g_Text;       // text results live here until the next call
// Borrowed, not copied: the table must stay alive for as long as the builtin-shaped functions may
// be called.
const KvRunnerInterface* g_Runner = nullptr;
size_t g_RunnerSize = 0;
// A count rather than a flag, so a second initialise call shows up as 2.
int g_Initialised = 0;
int g_CallbacksGiven = 0;
std::string g_PreGraphics;

// Writes six significant digits at most, so 0.5 becomes " 0.5" and 1234567 becomes " 1.23457e+06".
// Values that differ beyond that log the same. Both Add overloads must stand before Result,
// because name lookup for plain doubles and pointers does not reach declarations that follow the
// template.
void Add(double d) {
  char b[40];
  std::snprintf(b, sizeof b, " %g", d);
  g_Log += b;
}
// The brackets make an empty string, " []", distinct from a null pointer, " [(null)]", and show
// where a text with spaces begins and ends.
void Add(const char* s) { g_Log += std::string(" [") + (s ? s : "(null)") + "]"; }

// Declared without a body, so only the two specialisations below can be used as result types.
template <typename R>
R Finish();
// The real result is the length of the log, which depends on the name and on every argument. For
// t1_r_r(0.5) the log is "t1_r_r 0.5", so the result is 10.
template <>
double Finish<double>() { return static_cast<double>(g_Log.size()); }
// The caller gets a pointer into g_Text, which the next text-returning shape call or kv_test_join
// overwrites.
template <>
const char* Finish<const char*>() {
  // Copying happens after all arguments are logged, so an argument that points at the previous
  // text result is still intact when Add reads it.
  g_Text = g_Log;
  return g_Text.c_str();
}

// Common body of the shape exports. The comma fold runs Add from left to right, so the log keeps
// the argument order: t2_sr_s("a", 2) gives "t2_sr_s [a] 2". With no arguments the fold does
// nothing and the log is the bare name.
template <typename R, typename... A>
R Result(const char* name, A... a) {
  // Assigning rather than appending drops the previous call, so the log describes exactly one
  // call.
  g_Log = name;
  (Add(a), ...);
  // Must come last, since both specialisations read the finished log.
  return Finish<R>();
}
}  // namespace

// Points straight into g_Log and records nothing itself, so reading the log does not disturb it.
// The pointer holds only until the next shape call; before the first one the text is empty.
KV_EXPORT const char* kv_test_log() { return g_Log.c_str(); }
KV_EXPORT double kv_test_state(double which) {
  if (which == 0) return static_cast<double>(g_RunnerSize);
  if (which == 1) return g_Initialised;
  if (which == 2) return g_CallbacksGiven;
  return -1;
}
// An empty text means that the entry has not run or was given an empty argument; a null argument
// reads back as "(null)".
KV_EXPORT const char* kv_test_pregraphics() { return g_PreGraphics.c_str(); }
KV_EXPORT double kv_test_add(double a, double b) { return a + b; }
// Mixes reals and texts so that a misplaced argument changes the result: (1, "x", 2, "y") gives
// "3xy". Null texts count as empty.
KV_EXPORT const char* kv_test_join(double a, const char* b, double c, const char* d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", a + c);
  // The right-hand side is built in full before the assignment, so b or d may point at g_Text
  // itself, as when one join's result is passed to the next.
  g_Text = std::string(buf) + (b ? b : "") + (d ? d : "");
  return g_Text.c_str();
}
// Gives a caller the case of a text result with no text at all, as opposed to an empty string.
KV_EXPORT const char* kv_test_null_text() { return nullptr; }
// For timing the call itself: picks one of its texts without building anything.
KV_EXPORT const char* kv_test_pick(double a, const char* b, double c, const char* d) { return a < c ? b : d; }

// Keeps the pointer and the size as given, without checking one against the other. Until this has
// run, the builtin-shaped functions return their fallbacks. A later call replaces both values and
// raises the count again.
KV_EXPORT void KvExtensionInitialise(const KvRunnerInterface* runner, size_t size) {
  g_Runner = runner;
  g_RunnerSize = size;
  ++g_Initialised;
}
// Only the number of non-null pointers is kept, not the pointers. Each comparison adds 0 or 1, so
// (p, null, q, null) stores 2, and a new registration replaces the count rather than adding to it.
KV_EXPORT void kv_test_RegisterCallbacks(void* a, void* b, void* c, void* d) {
  g_CallbacksGiven = (a != nullptr) + (b != nullptr) + (c != nullptr) + (d != nullptr);
}
// The text is copied, so the caller's buffer need not outlive the call.
KV_EXPORT void PreGraphicsInitialisation(const char* argument) { g_PreGraphics = argument ? argument : "(null)"; }

// Builtin-shaped: the result is "<self> <argc>: <each argument as a real>", or through the table.
KV_BUILTIN void kv_test_builtin(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
  // Reused for the header and then for each argument, which works because s takes a copy after
  // every write.
  char b[64];
  std::snprintf(b, sizeof b, "%s %d:", self ? "self" : "none", argc);
  std::string s = b;
  // With argc 0 the loop is skipped and the text is just the header, such as "none 0:".
  for (int i = 0; i < argc; ++i) {
    // Two arguments that read as 1 and 2.5, with a self, give "self 2: 1 2.5". Without a table
    // each argument shows as -1, so the count can still be checked.
    std::snprintf(b, sizeof b, " %g", g_Runner ? g_Runner->valueToReal(&args[i]) : -1.0);
    s += b;
  }
  // Without a table the result is left exactly as the caller passed it.
  if (g_Runner) g_Runner->valueSetString(&result, s.c_str());
}
// Needs at least one argument, since args[0] is used without looking at argc.
KV_BUILTIN void kv_test_length(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // -2 marks a missing table. The result's fields are set by hand here, so a value comes back with
  // or without one.
  result.val = g_Runner ? g_Runner->arrayLength(&args[0]) : -2;
  result.flags = 0;
  result.kind = 0;
}
// The format and its value 7 go to the table separately, so the finished message depends on the
// runner doing the formatting.
KV_BUILTIN void kv_test_raise(RValue& result, CInstance*, CInstance*, int, RValue*) {
  if (g_Runner) g_Runner->raiseError("raised from the library: %d", 7);
  // Reached when there is no table or when raiseError returns; a result of 5 therefore shows that
  // control came back here.
  result.val = 5;
  result.flags = 0;
  result.kind = 0;
}
// Asks the table to read argument 0 as a real, which lets a caller pass an argument of the wrong
// kind and watch what argReal does with it.
KV_BUILTIN void kv_test_bad_argument(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Read into a local first, so the result stays untouched if argReal does not return. -1 stands
  // for a missing table.
  const double r = g_Runner ? g_Runner->argReal(args, 0) : -1;
  result.val = r;
  result.flags = 0;
  result.kind = 0;
}

// Every call shape.
KV_EXPORT double t0__r() { return Result<double>("t0__r"); }
// The letters between the underscores give the arguments in order, r for a double and s for a
// text, and the last letter gives the result. Here the list is empty. The string passed to Result
// must match the export's name, because the log is how a caller knows which function ran.
KV_EXPORT const char* t0__s() { return Result<const char*>("t0__s"); }
KV_EXPORT double t1_r_r(double a0) { return Result<double>("t1_r_r", a0); }
KV_EXPORT const char* t1_r_s(double a0) { return Result<const char*>("t1_r_s", a0); }
// A null argument gives "t1_s_r [(null)]" and so 15, while an empty string gives "t1_s_r []" and
// 9.
KV_EXPORT double t1_s_r(const char* a0) { return Result<double>("t1_s_r", a0); }
KV_EXPORT const char* t1_s_s(const char* a0) { return Result<const char*>("t1_s_s", a0); }
// For (1, 2) the log is "t2_rr_r 1 2", so the result is 11.
KV_EXPORT double t2_rr_r(double a0, double a1) { return Result<double>("t2_rr_r", a0, a1); }
KV_EXPORT const char* t2_rr_s(double a0, double a1) { return Result<const char*>("t2_rr_s", a0, a1); }
KV_EXPORT double t2_sr_r(const char* a0, double a1) { return Result<double>("t2_sr_r", a0, a1); }
KV_EXPORT const char* t2_sr_s(const char* a0, double a1) { return Result<const char*>("t2_sr_s", a0, a1); }
// Under calling conventions that pass doubles and pointers in separate registers, such as System V
// x86-64, this shape receives its arguments in the same places as t2_sr_r. The lengths match too:
// 1 and "a" give 13 in both. Only the log, "t2_rs_r 1 [a]" against "t2_sr_r [a] 1", tells them
// apart.
KV_EXPORT double t2_rs_r(double a0, const char* a1) { return Result<double>("t2_rs_r", a0, a1); }
KV_EXPORT const char* t2_rs_s(double a0, const char* a1) { return Result<const char*>("t2_rs_s", a0, a1); }
KV_EXPORT double t2_ss_r(const char* a0, const char* a1) { return Result<double>("t2_ss_r", a0, a1); }
KV_EXPORT const char* t2_ss_s(const char* a0, const char* a1) { return Result<const char*>("t2_ss_s", a0, a1); }
// Three arguments give eight mixes of r and s, each with both result kinds; the first argument's
// kind changes fastest down the list.
KV_EXPORT double t3_rrr_r(double a0, double a1, double a2) { return Result<double>("t3_rrr_r", a0, a1, a2); }
KV_EXPORT const char* t3_rrr_s(double a0, double a1, double a2) { return Result<const char*>("t3_rrr_s", a0, a1, a2); }
KV_EXPORT double t3_srr_r(const char* a0, double a1, double a2) { return Result<double>("t3_srr_r", a0, a1, a2); }
KV_EXPORT const char* t3_srr_s(const char* a0, double a1, double a2) { return Result<const char*>("t3_srr_s", a0, a1, a2); }
KV_EXPORT double t3_rsr_r(double a0, const char* a1, double a2) { return Result<double>("t3_rsr_r", a0, a1, a2); }
KV_EXPORT const char* t3_rsr_s(double a0, const char* a1, double a2) { return Result<const char*>("t3_rsr_s", a0, a1, a2); }
KV_EXPORT double t3_ssr_r(const char* a0, const char* a1, double a2) { return Result<double>("t3_ssr_r", a0, a1, a2); }
KV_EXPORT const char* t3_ssr_s(const char* a0, const char* a1, double a2) { return Result<const char*>("t3_ssr_s", a0, a1, a2); }
KV_EXPORT double t3_rrs_r(double a0, double a1, const char* a2) { return Result<double>("t3_rrs_r", a0, a1, a2); }
KV_EXPORT const char* t3_rrs_s(double a0, double a1, const char* a2) { return Result<const char*>("t3_rrs_s", a0, a1, a2); }
KV_EXPORT double t3_srs_r(const char* a0, double a1, const char* a2) { return Result<double>("t3_srs_r", a0, a1, a2); }
KV_EXPORT const char* t3_srs_s(const char* a0, double a1, const char* a2) { return Result<const char*>("t3_srs_s", a0, a1, a2); }
KV_EXPORT double t3_rss_r(double a0, const char* a1, const char* a2) { return Result<double>("t3_rss_r", a0, a1, a2); }
KV_EXPORT const char* t3_rss_s(double a0, const char* a1, const char* a2) { return Result<const char*>("t3_rss_s", a0, a1, a2); }
KV_EXPORT double t3_sss_r(const char* a0, const char* a1, const char* a2) { return Result<double>("t3_sss_r", a0, a1, a2); }
KV_EXPORT const char* t3_sss_s(const char* a0, const char* a1, const char* a2) { return Result<const char*>("t3_sss_s", a0, a1, a2); }
// Four arguments give sixteen mixes, in the same order as the shorter lists. A new shape needs its
// signature, name string and argument order kept in step.
KV_EXPORT double t4_rrrr_r(double a0, double a1, double a2, double a3) { return Result<double>("t4_rrrr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rrrr_s(double a0, double a1, double a2, double a3) { return Result<const char*>("t4_rrrr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_srrr_r(const char* a0, double a1, double a2, double a3) { return Result<double>("t4_srrr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_srrr_s(const char* a0, double a1, double a2, double a3) { return Result<const char*>("t4_srrr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rsrr_r(double a0, const char* a1, double a2, double a3) { return Result<double>("t4_rsrr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rsrr_s(double a0, const char* a1, double a2, double a3) { return Result<const char*>("t4_rsrr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_ssrr_r(const char* a0, const char* a1, double a2, double a3) { return Result<double>("t4_ssrr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_ssrr_s(const char* a0, const char* a1, double a2, double a3) { return Result<const char*>("t4_ssrr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rrsr_r(double a0, double a1, const char* a2, double a3) { return Result<double>("t4_rrsr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rrsr_s(double a0, double a1, const char* a2, double a3) { return Result<const char*>("t4_rrsr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_srsr_r(const char* a0, double a1, const char* a2, double a3) { return Result<double>("t4_srsr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_srsr_s(const char* a0, double a1, const char* a2, double a3) { return Result<const char*>("t4_srsr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rssr_r(double a0, const char* a1, const char* a2, double a3) { return Result<double>("t4_rssr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rssr_s(double a0, const char* a1, const char* a2, double a3) { return Result<const char*>("t4_rssr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_sssr_r(const char* a0, const char* a1, const char* a2, double a3) { return Result<double>("t4_sssr_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_sssr_s(const char* a0, const char* a1, const char* a2, double a3) { return Result<const char*>("t4_sssr_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rrrs_r(double a0, double a1, double a2, const char* a3) { return Result<double>("t4_rrrs_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rrrs_s(double a0, double a1, double a2, const char* a3) { return Result<const char*>("t4_rrrs_s", a0, a1, a2, a3); }
KV_EXPORT double t4_srrs_r(const char* a0, double a1, double a2, const char* a3) { return Result<double>("t4_srrs_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_srrs_s(const char* a0, double a1, double a2, const char* a3) { return Result<const char*>("t4_srrs_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rsrs_r(double a0, const char* a1, double a2, const char* a3) { return Result<double>("t4_rsrs_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rsrs_s(double a0, const char* a1, double a2, const char* a3) { return Result<const char*>("t4_rsrs_s", a0, a1, a2, a3); }
KV_EXPORT double t4_ssrs_r(const char* a0, const char* a1, double a2, const char* a3) { return Result<double>("t4_ssrs_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_ssrs_s(const char* a0, const char* a1, double a2, const char* a3) { return Result<const char*>("t4_ssrs_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rrss_r(double a0, double a1, const char* a2, const char* a3) { return Result<double>("t4_rrss_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rrss_s(double a0, double a1, const char* a2, const char* a3) { return Result<const char*>("t4_rrss_s", a0, a1, a2, a3); }
KV_EXPORT double t4_srss_r(const char* a0, double a1, const char* a2, const char* a3) { return Result<double>("t4_srss_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_srss_s(const char* a0, double a1, const char* a2, const char* a3) { return Result<const char*>("t4_srss_s", a0, a1, a2, a3); }
KV_EXPORT double t4_rsss_r(double a0, const char* a1, const char* a2, const char* a3) { return Result<double>("t4_rsss_r", a0, a1, a2, a3); }
KV_EXPORT const char* t4_rsss_s(double a0, const char* a1, const char* a2, const char* a3) { return Result<const char*>("t4_rsss_s", a0, a1, a2, a3); }
KV_EXPORT double t4_ssss_r(const char* a0, const char* a1, const char* a2, const char* a3) { return Result<double>("t4_ssss_r", a0, a1, a2, a3); }
// A call with null, "", "a" and "b" returns "t4_ssss_s [(null)] [] [a] [b]".
KV_EXPORT const char* t4_ssss_s(const char* a0, const char* a1, const char* a2, const char* a3) { return Result<const char*>("t4_ssss_s", a0, a1, a2, a3); }
// From five arguments up to sixteen the shapes take doubles only, so the name carries just the
// count and the result kind. For 1 to 5 the log is "r5_r 1 2 3 4 5", 14 characters long.
KV_EXPORT double r5_r(double a0, double a1, double a2, double a3, double a4) { return Result<double>("r5_r", a0, a1, a2, a3, a4); }
KV_EXPORT const char* r5_s(double a0, double a1, double a2, double a3, double a4) { return Result<const char*>("r5_s", a0, a1, a2, a3, a4); }
KV_EXPORT double r6_r(double a0, double a1, double a2, double a3, double a4, double a5) { return Result<double>("r6_r", a0, a1, a2, a3, a4, a5); }
KV_EXPORT const char* r6_s(double a0, double a1, double a2, double a3, double a4, double a5) { return Result<const char*>("r6_s", a0, a1, a2, a3, a4, a5); }
KV_EXPORT double r7_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6) { return Result<double>("r7_r", a0, a1, a2, a3, a4, a5, a6); }
KV_EXPORT const char* r7_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6) { return Result<const char*>("r7_s", a0, a1, a2, a3, a4, a5, a6); }
KV_EXPORT double r8_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) { return Result<double>("r8_r", a0, a1, a2, a3, a4, a5, a6, a7); }
KV_EXPORT const char* r8_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) { return Result<const char*>("r8_s", a0, a1, a2, a3, a4, a5, a6, a7); }
// System V x86-64 and AArch64 pass the first eight doubles in registers, so a8 is the first
// argument here to travel on the stack.
KV_EXPORT double r9_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) { return Result<double>("r9_r", a0, a1, a2, a3, a4, a5, a6, a7, a8); }
KV_EXPORT const char* r9_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) { return Result<const char*>("r9_s", a0, a1, a2, a3, a4, a5, a6, a7, a8); }
// For 1 to 10 the result is 26: five characters of name, nine arguments of two characters and one
// of three.
KV_EXPORT double r10_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) { return Result<double>("r10_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
KV_EXPORT const char* r10_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) { return Result<const char*>("r10_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9); }
KV_EXPORT double r11_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) { return Result<double>("r11_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
KV_EXPORT const char* r11_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) { return Result<const char*>("r11_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10); }
KV_EXPORT double r12_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) { return Result<double>("r12_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11); }
KV_EXPORT const char* r12_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) { return Result<const char*>("r12_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11); }
KV_EXPORT double r13_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) { return Result<double>("r13_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12); }
KV_EXPORT const char* r13_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) { return Result<const char*>("r13_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12); }
KV_EXPORT double r14_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) { return Result<double>("r14_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13); }
KV_EXPORT const char* r14_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) { return Result<const char*>("r14_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13); }
KV_EXPORT double r15_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) { return Result<double>("r15_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14); }
KV_EXPORT const char* r15_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) { return Result<const char*>("r15_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14); }
// The longest shape. Under the conventions named at r9_r, half of its arguments are on the stack.
// For 1 to 16 the result is 5 + 9 x 2 + 7 x 3 = 44.
KV_EXPORT double r16_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) { return Result<double>("r16_r", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15); }
KV_EXPORT const char* r16_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) { return Result<const char*>("r16_s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15); }
