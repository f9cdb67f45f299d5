# Compiled-code interface, builtin function table, built-in variables and variable access.
kv_library(kv_code SOURCES Files/Code/Code_*.cpp Files/Code/Function_*.cpp Files/Variable/*.cpp DEPS kv_objects)
# A small hand-written compiled game that tests of several areas link.
kv_library(kv_test_game SOURCES tests/support/TestGame*.cpp DEPS kv_data kv_code)
kv_test(code_test SOURCES tests/Files/Code/Code*.cpp tests/Files/Code/Function*.cpp tests/Files/Variable/*.cpp DEPS kv_test_game kv_code)
kv_bench(code_bench SOURCES bench/Code/Call*.cpp DEPS kv_test_game kv_code)
