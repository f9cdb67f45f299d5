# Extensions: native library calls over Host/Library (dlopen), extension packages and the
# runner interface table handed to their libraries, the extension builtins; in the shell.
kv_library(kv_host_library SOURCES Host/Library/*.cpp DEPS ${CMAKE_DL_LIBS})
file(GLOB KV_EXTENSION_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Extension/*.cpp)
target_sources(kv_shell PRIVATE ${KV_EXTENSION_SOURCES})
target_link_libraries(kv_shell PUBLIC kv_host_library)
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Extensions.cpp)
# make_archive writes option values Base64-encoded.
target_link_libraries(make_archive PRIVATE kv_archive)
kv_test(extension_test SOURCES tests/Files/Extension/*.cpp DEPS kv_shell kv_archive_writer)
if(TARGET extension_test OR KV_BUILD_BENCH)
  # The library the tests and the benchmark load is made here, never checked in.
  add_library(kv_test_native MODULE tests/Files/Extension/support/TestNative.cpp)
  target_include_directories(kv_test_native PRIVATE ${CMAKE_SOURCE_DIR})
endif()
if(TARGET extension_test)
  target_compile_definitions(extension_test PRIVATE KV_TEST_NATIVE="$<TARGET_FILE:kv_test_native>")
  add_dependencies(extension_test kv_test_native)
endif()
# DLL_Call beside libffi's ffi_call on the same exports.
pkg_check_modules(KV_FFI IMPORTED_TARGET libffi)
if(KV_BUILD_BENCH AND KV_FFI_FOUND)
  kv_bench(extension_bench SOURCES bench/Extension/*.cpp DEPS kv_shell PkgConfig::KV_FFI)
  target_compile_definitions(extension_bench PRIVATE KV_TEST_NATIVE="$<TARGET_FILE:kv_test_native>")
  add_dependencies(extension_bench kv_test_native)
endif()
# The demo's native library, beside the demo archive.
add_library(kv_demo_native MODULE tools/demo/DemoNative.cpp)
target_include_directories(kv_demo_native PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(kv_demo_native PROPERTIES PREFIX "" OUTPUT_NAME demo_native LIBRARY_OUTPUT_DIRECTORY ${KV_DEMO_OUT})
add_dependencies(kv_demo_archive kv_demo_native)
