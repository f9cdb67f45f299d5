# Compiled-code interface, builtin function table, built-in variables and variable access.
kv_library(kv_code SOURCES Files/Code/Code_*.cpp Files/Code/Function_*.cpp Files/Code/VM/*.cpp Files/Variable/*.cpp DEPS kv_objects kv_host_system)
# A small hand-written compiled game that tests of several areas link.
kv_library(kv_test_game SOURCES tests/support/TestGame*.cpp DEPS kv_data kv_code)
kv_test(code_test SOURCES tests/Files/Code/Code*.cpp tests/Files/Code/Function*.cpp tests/Files/Variable/*.cpp DEPS kv_test_game kv_code)
kv_bench(code_bench SOURCES bench/Code/Call*.cpp DEPS kv_test_game kv_code)
# The bytecode assembler (tests and fixtures write bytecode as text) and the interpreter's tests.
kv_library(kv_bytecode_asm SOURCES tools/bytecode/Assembler.cpp)
kv_test(vm_test SOURCES tests/Files/Code/VM/*.cpp DEPS kv_test_game kv_code kv_bytecode_asm)
if(KV_BUILD_BENCH)
  kv_bench(vm_bench SOURCES bench/VM/*.cpp DEPS kv_test_game kv_code kv_bytecode_asm PkgConfig::KV_LUA)
endif()
add_executable(bytecode_asm ${CMAKE_SOURCE_DIR}/tools/bytecode/bytecode_asm.cpp)
target_include_directories(bytecode_asm PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(bytecode_asm PRIVATE kv_bytecode_asm kv_code)
