// Native calls through the registry (values marshalled, result stored in a value) beside
// libffi's ffi_call on prepared call descriptions of the same exports.
#include <benchmark/benchmark.h>
#include <ffi.h>

#include <filesystem>
#include <string>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/IO/LoadSave.h"
#include "Host/Library/Host_Library.h"
#include "Platform/MemoryManager.h"

namespace {

// State shared by the benchmarks here: one copied library, reached both through the registry (add,
// join and pick are indices from DLL_Define) and through a directly opened module for the libffi
// side.
struct Setup {
  std::filesystem::path dir;
  LoadSaveRoots roots;
  int add = -1, join = -1, pick = -1;
  void* module = nullptr;
  Setup() {
    MemoryManager::Init();  // the pools, as the runner has them
    dir = std::filesystem::temp_directory_path() / "kv_extension_bench";
    // A directory left by an earlier run is removed first, because copy_file throws when its
    // destination already exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KV_TEST_NATIVE, dir / "native.so");
    roots.game = dir.string() + "/";
    roots.save = dir.string() + "/";
    // The roots point at dir before DLL_Define is given the bare name native.so. The struct lives
    // in a function static, so the address passed stays valid until exit.
    LoadSave_OverrideRoots(&roots);
    bool reals[2] = {false, false};
    // One flag per argument, true for text and false for a real; this order matches the calls
    // below: 1, "ab", 2, "cd".
    bool mixed[4] = {false, true, false, true};
    add = DLL_Define("native.so", "kv_test_add", 0, 2, reals, false);
    join = DLL_Define("native.so", "kv_test_join", 0, 4, mixed, true);
    pick = DLL_Define("native.so", "kv_test_pick", 0, 4, mixed, true);
    std::string error;
    module = Host_Library_Open((dir / "native.so").string(), &error);
  }
};
// Built on the first call and reused afterwards. The benchmarks call it ahead of their timing
// loops, so loading the library is not measured.
Setup& Get() {
  static Setup s;
  return s;
}

void BM_DLLCall_RealReal(benchmark::State& state) {
  Setup& s = Get();
  RValue args[2];
  RValue_InitUnset(&args[0]);
  RValue_InitUnset(&args[1]);
  RValue_SetReal(&args[0], 1.5);
  RValue_SetReal(&args[1], 2.25);
  RValueScoped result;
  for (auto _ : state) {
    DLL_Call(nullptr, nullptr, s.add, 2, args, result.get());
    benchmark::DoNotOptimize(result.get()->val);
  }
}
BENCHMARK(BM_DLLCall_RealReal);

void BM_FfiCall_RealReal(benchmark::State& state) {
  Setup& s = Get();
  void* fn = Host_Library_Symbol(s.module, "kv_test_add");
  ffi_cif cif;
  ffi_type* types[2] = {&ffi_type_double, &ffi_type_double};
  ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 2, &ffi_type_double, types);
  double a = 1.5, b = 2.25, r = 0;
  // libffi reads each argument through a pointer to its storage, so a and b must outlive the loop.
  // The call description is prepared once, which leaves only ffi_call inside the timing.
  void* values[2] = {&a, &b};
  for (auto _ : state) {
    ffi_call(&cif, FFI_FN(fn), &r, values);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FfiCall_RealReal);

// The join export formats a number and builds a string, which dominates both sides; the pick
// export returns one of its arguments, so the call mechanism itself is what is timed.
void BM_DLLCall_RealTextRealText(benchmark::State& state, bool pick) {
  Setup& s = Get();
  const int index = pick ? s.pick : s.join;
  RValue args[4];
  for (RValue& a : args) RValue_InitUnset(&a);
  RValue_SetReal(&args[0], 1);
  RValue_SetString(&args[1], "ab");
  RValue_SetReal(&args[2], 2);
  RValue_SetString(&args[3], "cd");
  RValueScoped result;
  for (auto _ : state) {
    DLL_Call(nullptr, nullptr, index, 4, args, result.get());
    benchmark::DoNotOptimize(result.get()->ptr);
  }
  // Two of the four values hold strings created by RValue_SetString, so the arguments are released
  // once the loop no longer passes them.
  for (RValue& a : args) RValue_FreeAny(&a);
}
BENCHMARK_CAPTURE(BM_DLLCall_RealTextRealText, join, false);
BENCHMARK_CAPTURE(BM_DLLCall_RealTextRealText, pick, true);

void BM_FfiCall_RealTextRealText(benchmark::State& state, const char* name) {
  Setup& s = Get();
  void* fn = Host_Library_Symbol(s.module, name);
  ffi_cif cif;
  ffi_type* types[4] = {&ffi_type_double, &ffi_type_pointer, &ffi_type_double, &ffi_type_pointer};
  ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 4, &ffi_type_pointer, types);
  double a = 1, c = 2;
  const char* b = "ab";
  const char* d = "cd";
  // For text the entry is the address of the char pointer, not the pointer itself:
  // ffi_type_pointer makes libffi load a pointer from &b and &d.
  void* values[4] = {&a, &b, &c, &d};
  const char* r = nullptr;
  for (auto _ : state) {
    ffi_call(&cif, FFI_FN(fn), &r, values);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK_CAPTURE(BM_FfiCall_RealTextRealText, join, "kv_test_join");
BENCHMARK_CAPTURE(BM_FfiCall_RealTextRealText, pick, "kv_test_pick");

}  // namespace

BENCHMARK_MAIN();
