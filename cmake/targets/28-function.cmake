# The math area of the builtin library: math, strings, arrays, types and methods, with the
# registration order of its builtins, and the date builtins (the miscellaneous area registers them).
kv_library(kv_function_math
  SOURCES Files/Function/Function_Math*.cpp Files/Function/Function_String*.cpp Files/Function/Function_Array*.cpp
          Files/Function/Function_Type*.cpp Files/Function/Function_Date*.cpp
  DEPS kv_code kv_host_system)
kv_test(function_math_test SOURCES tests/Files/Function/Math*.cpp DEPS kv_function_math)
if(KV_BUILD_BENCH)
  kv_bench(function_bench SOURCES bench/Function/*.cpp DEPS kv_function_math PkgConfig::KV_LUA)
endif()
