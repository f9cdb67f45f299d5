# Values: the value record, operators and comparison, strings and UTF-8, arrays and the
# script conversions.
pkg_check_modules(KV_ICU REQUIRED IMPORTED_TARGET icu-uc)
kv_library(kv_values
  SOURCES Files/Code/RValue*.cpp Files/Code/RefString*.cpp Files/Code/Array*.cpp Files/Code/Conversion*.cpp
  DEPS kv_platform PkgConfig::KV_ICU)
kv_test(values_test SOURCES tests/Files/Code/Value*.cpp DEPS kv_values)
if(KV_BUILD_BENCH)
  pkg_check_modules(KV_LUA REQUIRED IMPORTED_TARGET lua5.4)
  # kv_code for the authoring layer, through which compiled game code adds.
  kv_bench(values_bench SOURCES bench/Code/Value*.cpp DEPS kv_values kv_code PkgConfig::KV_LUA)
endif()
kv_test(values_threads_test SOURCES tests/Files/Code/ValueThreads/*.cpp DEPS kv_values TSAN)
