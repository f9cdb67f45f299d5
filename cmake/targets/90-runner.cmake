# The program: the shell's entry point linked with every engine area and the game's code; the
# game's data.win and "font" beside it (93-gamedata.cmake).
add_executable(runner Win32/Main.cpp)
target_include_directories(runner PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(runner PRIVATE kv_game kv_shell kv_code kv_archive kv_host_window kv_platform kv_host_system)
kv_whole_program(runner)
add_dependencies(runner kv_game_archive)
# The demo program, in a folder of its own with the demo's data.win and the files beside it.
add_executable(demo tools/demo/DemoMain.cpp)
target_include_directories(demo PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(demo PRIVATE kv_demo_game kv_shell kv_code kv_archive kv_host_window kv_platform kv_host_system)
set_target_properties(demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KV_DEMO_OUT})
kv_whole_program(demo)
add_dependencies(demo kv_demo_archive kv_demo_font)
# The shell tests also start the demo program itself (the demo data.win beside it), and close
# its window as an X client.
if(TARGET shell_test)
  target_compile_definitions(shell_test PRIVATE KV_RUNNER="$<TARGET_FILE:demo>")
  target_link_libraries(shell_test PRIVATE PkgConfig::KV_X11)
  add_dependencies(shell_test demo kv_demo_archive)
endif()
# The start-up bench spawns the runner on the game's archive and a program linked with the
# same libraries that does nothing, both from this build folder, and idles the demo program.
if(KV_BUILD_BENCH)
  add_executable(runner_empty bench/Run/Startup_empty.cpp)
  target_include_directories(runner_empty PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(runner_empty PRIVATE kv_game kv_shell kv_code kv_archive kv_host_window kv_platform kv_host_system)
  kv_whole_program(runner_empty)
  kv_bench(startup_bench SOURCES bench/Run/Startup_bench.cpp)
  target_compile_definitions(startup_bench PRIVATE KV_RUNNER_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(startup_bench runner runner_empty kv_game_archive demo kv_demo_archive)
endif()
