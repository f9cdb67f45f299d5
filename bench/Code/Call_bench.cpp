// Costs of calls from compiled code: a script with two arguments, a builtin by index.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Authoring.h"
#include "tests/support/TestGame.h"

namespace {

struct Game {
  Game() {
    TestGame_Start();
    self = TestWorld_Add(kObjCounter);
  }
  ~Game() { TestGame_Stop(); }
  TestInstance* self;
};

// What compiled code does: argument pointers on the stack, a direct call.
void BM_ScriptCallTwoArgs(benchmark::State& state) {
  Game game;
  kv::Value a(2.0), b(40.0), result;
  RValue* args[] = {&a, &b};
  for (auto _ : state) {
    tql_Script_add(game.self, game.self, &result, 2, args);
    benchmark::DoNotOptimize(result.val);
  }
}
BENCHMARK(BM_ScriptCallTwoArgs);

// The same call through the authoring layer (result value made and released per call).
void BM_ScriptCallTwoArgsAuthoring(benchmark::State& state) {
  Game game;
  kv::Event ctx("bench", game.self, game.self);
  kv::Value a(2.0), b(40.0);
  for (auto _ : state) {
    kv::Value r = kv::CallScript(tql_Script_add, ctx, a, b);
    benchmark::DoNotOptimize(r.val);
  }
}
BENCHMARK(BM_ScriptCallTwoArgsAuthoring);

void BM_BuiltinCallByIndex(benchmark::State& state) {
  Game game;
  kv::Value a(2.0), b(40.0), result;
  RValue* args[] = {&a, &b};
  for (auto _ : state) {
    Function_CallBuiltin(game.self, game.self, &result, 2, kvf_test_add.id, args);
    benchmark::DoNotOptimize(result.val);
  }
}
BENCHMARK(BM_BuiltinCallByIndex);

void BM_BuiltinCallByIndexAuthoring(benchmark::State& state) {
  Game game;
  kv::Event ctx("bench", game.self, game.self);
  kv::Value a(2.0), b(40.0);
  for (auto _ : state) {
    kv::Value r = kv::Call(kvf_test_add, ctx, a, b);
    benchmark::DoNotOptimize(r.val);
  }
}
BENCHMARK(BM_BuiltinCallByIndexAuthoring);

// A bound script method called with two arguments (the method-value path).
void BM_MethodCallTwoArgs(benchmark::State& state) {
  Game game;
  kv::Value method = kv::Method(tql_Script_add, nullptr);
  kv::Value a(2.0), b(40.0), result;
  RValue* args[] = {&a, &b};
  for (auto _ : state) {
    Method_Call(game.self, game.self, &result, 2, &method, args);
    benchmark::DoNotOptimize(result.val);
  }
}
BENCHMARK(BM_MethodCallTwoArgs);

// Member read and write by name reference on an instance.
void BM_MemberReadWrite(benchmark::State& state) {
  Game game;
  kv::Event ctx("bench", game.self, game.self);
  ctx[kvv_hp] = kv::Value(0);
  for (auto _ : state) {
    ctx[kvv_hp] += kv::Value(1);
  }
  benchmark::DoNotOptimize(kv::Var(game.self, kvv_hp).Read().val);
}
BENCHMARK(BM_MemberReadWrite);

}  // namespace

BENCHMARK_MAIN();
