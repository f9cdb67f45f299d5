# Input: the host's keyboard, mouse and gamepad services over SDL2, and the engine's input
# layer (keyboard and mouse state, gamepads, controller mappings, input builtins) in the shell.
kv_library(kv_host_input SOURCES Host/Input/*.cpp Host/Gamepad/*.cpp DEPS PkgConfig::KV_SHELL_SDL2)
file(GLOB KV_INPUT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Function/Function_Interaction*.cpp
     ${CMAKE_SOURCE_DIR}/Files/IO/Gamepad*.cpp)
target_sources(kv_shell PRIVATE ${KV_INPUT_SOURCES})
target_link_libraries(kv_shell PUBLIC kv_host_input)
kv_test(input_test SOURCES tests/Files/IO/Input/*.cpp DEPS kv_shell kv_archive_writer kv_demo_game PkgConfig::KV_SHELL_SDL2)
if(TARGET input_test)
  # The demo's player test runs the demo archive through the real program.
  target_compile_definitions(input_test PRIVATE KV_MAKE_ARCHIVE="$<TARGET_FILE:make_archive>"
                             KV_DEMO_JSON="${CMAKE_SOURCE_DIR}/tools/demo/demo.json")
  add_dependencies(input_test make_archive)
endif()
# The controller database's start-up cost beside SDL's own mapping reader.
kv_bench(input_bench SOURCES bench/Input/*.cpp DEPS kv_shell PkgConfig::KV_SHELL_SDL2)
