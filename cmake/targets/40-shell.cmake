# The program shell: start-up and shutdown, main window messages, frame loop, event dispatch,
# instances, objects, rooms, and the least of the input layer the window needs.
# The script table's chunk writer sits beside the archive writer's other chunks.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Scripts.cpp)
pkg_check_modules(KV_SHELL_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(KV_SHELL_ZIP REQUIRED IMPORTED_TARGET libzip)
kv_library(kv_shell
  SOURCES Files/Run/Run_Main*.cpp Files/Run/Run_Frame*.cpp Files/Run/Run_Event*.cpp Files/Run/Run_Command*.cpp
          Files/Run/Run_TimeSource*.cpp Files/Run/Run_Profiler*.cpp
          Files/Run/Run_ErrorDialog*.cpp Files/Object/*.cpp Files/Room/*.cpp Files/IO/IO_Main*.cpp
          Files/Run/Run_Chunks.cpp Files/Run/Run_GameSave*.cpp Files/Run/Run_Score*.cpp Files/Run/Builtins/*.cpp Files/Object/Builtins/*.cpp Files/Room/Builtins/*.cpp
          Win32/Win32_*.cpp Win32/WinMain.cpp Host/Window/Host_Messages*.cpp Files/Script/*.cpp Files/Motion/*.cpp
  DEPS kv_data kv_archive_builtins kv_archive kv_code kv_font kv_graphics kv_host_graphics kv_host_window kv_platform kv_host_system PkgConfig::KV_SHELL_SDL2 PkgConfig::KV_SHELL_ZIP)
kv_test(shell_test
  SOURCES tests/Files/Run/Frame*.cpp tests/Files/Run/Event*.cpp tests/Files/Run/Command*.cpp tests/Files/Run/Shell*.cpp tests/Files/Object/*.cpp
          tests/Win32/*.cpp tests/Files/Script/*.cpp tests/Files/Room/*.cpp tests/Files/Motion/*.cpp
  DEPS kv_shell kv_archive_writer kv_bytecode_archive kv_demo_game PkgConfig::KV_JSONC)
if(TARGET shell_test)
  target_compile_definitions(shell_test PRIVATE KV_MAKE_ARCHIVE="$<TARGET_FILE:make_archive>"
                             KV_DEMO_JSON="${CMAKE_SOURCE_DIR}/tools/demo/demo.json"
                             KV_DOCS_EXAMPLE="${CMAKE_SOURCE_DIR}/docs/example/game.json")
  add_dependencies(shell_test make_archive)
endif()
kv_bench(shell_bench SOURCES bench/Run/Frame*.cpp DEPS kv_shell)
# The frame loop linked as the runner is (one program, link-time optimised).
if(TARGET shell_bench)
  kv_whole_program(shell_bench)
endif()
kv_bench(room_bench SOURCES bench/Run/RoomStart*.cpp DEPS kv_shell)
# The collision paths beside Box2D's broad phase (the reference the targets are set against).
kv_bench(collision_bench SOURCES bench/Run/Collision_bench.cpp DEPS kv_shell box2d)
# Game save and load beside json-c, and the grid path beside a bare search.
kv_bench(save_bench SOURCES bench/Run/GameSave*.cpp DEPS kv_shell PkgConfig::KV_JSONC)
