# libFuzzer targets over the archive loader and the text readers.
# libFuzzer target: configure a separate build with CC=clang CXX=clang++ -DKV_FUZZ=ON.
if(KV_FUZZ)
  # The archive fuzzer reaches every chunk loader, so the areas owning them are instrumented too.
  foreach(lib kv_archive kv_shell)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_executable(archive_fuzz ${CMAKE_SOURCE_DIR}/fuzz/archive_fuzz.cpp)
  target_include_directories(archive_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(archive_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(archive_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(archive_fuzz PRIVATE kv_shell kv_archive kv_archive_writer)
  add_executable(text_fuzz ${CMAKE_SOURCE_DIR}/fuzz/text_fuzz.cpp)
  target_include_directories(text_fuzz PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(text_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(text_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(text_fuzz PRIVATE kv_archive)
endif()
