# The include floors of docs/ARCHITECTURE.md, checked over the source tree.
kv_test(include_floors_test SOURCES tests/support/IncludeFloors*.cpp)
if(TARGET include_floors_test)
  target_compile_definitions(include_floors_test PRIVATE KV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
endif()
