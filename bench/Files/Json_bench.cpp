// json_parse and json_stringify over a 10 MB document, beside json-c parsing and printing the
// same text and tree alone (the reference the targets are set against).
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures_Json.h"
#include "tests/Files/Code/ObjectTestSupport.h"

namespace {

const std::string& Document() {
  static std::string doc;
  if (!doc.empty()) return doc;
  doc = "[";
  for (int i = 0; doc.size() < 10u * 1024 * 1024; ++i) {
    if (i) doc += ",";
    doc += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
           "\",\"tags\":[\"a\",\"b\",\"c\"],\"pos\":{\"x\":1.5,\"y\":-2.25},\"on\":true,\"n\":null}";
  }
  doc += "]";
  return doc;
}

void BM_JsonC_Parse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    json_object* o = json_tokener_parse(doc.c_str());
    benchmark::DoNotOptimize(o);
    json_object_put(o);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_JsonParse(benchmark::State& state) {
  objtest::Setup();
  const std::string& doc = Document();
  for (auto _ : state) {
    RValue v;
    RValue_InitUnset(&v);
    v.kind = VALUE_UNDEFINED;
    Json_ParseText(&v, doc.c_str());
    benchmark::DoNotOptimize(v);
    RValue_FreeAny(&v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}

void BM_JsonC_Print(benchmark::State& state) {
  const std::string& doc = Document();
  json_object* tree = json_tokener_parse(doc.c_str());
  size_t bytes = 0;
  for (auto _ : state) {
    // json-c renders the text anew on every call.
    const char* t = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN);
    bytes = std::string(t).size();
  }
  json_object_put(tree);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_JsonStringify(benchmark::State& state) {
  objtest::Setup();
  const std::string& doc = Document();
  RValue v;
  RValue_InitUnset(&v);
  v.kind = VALUE_UNDEFINED;
  Json_ParseText(&v, doc.c_str());
  size_t bytes = 0;
  RValue text;
  RValue_InitUnset(&text);
  for (auto _ : state) {
    // What json_stringify does for the plain form: the text as a new script string (json-c's
    // side above copies its text out of its print buffer likewise).
    Json_StringifyPlain(&text, &v);
    bytes = size_t(text.pRefString->Size());
  }
  RValue_FreeAny(&text);
  RValue_FreeAny(&v);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_JsonC_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonC_Print)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonStringify)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
