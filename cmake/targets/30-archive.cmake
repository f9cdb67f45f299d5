# Game archive: the writer (a project tool), the runner's archive loader, command line,
# options, language table, shell paths and support routines; the demo data.win.
kv_library(kv_archive_writer SOURCES tools/archive/ArchiveWriter.cpp tools/archive/ArchiveWriter_Assets.cpp
          tools/archive/ArchiveWriter_Shaders.cpp tools/archive/ArchiveWriter_Code.cpp
          tools/archive/ArchiveWriter_Textures.cpp)
kv_library(kv_archive SOURCES Files/Archive/*.cpp Files/Run/Run_Load*.cpp Files/Run/Run_CommandLine*.cpp Files/Option/*.cpp
           Files/Language/*.cpp Files/Support/*.cpp Files/IO/LoadSave.cpp
           EXCLUDE "Support_Data_Structures" "Support_Stream" DEPS kv_platform kv_host_system kv_values)

# The shader assembler: assembly text to bytecode containers and SHDR stage blobs.
kv_library(kv_shader_assembler SOURCES tools/shader/ShaderAssembler.cpp DEPS kv_archive_writer kv_host_graphics)
add_executable(assemble_shader ${CMAKE_SOURCE_DIR}/tools/shader/assemble_shader.cpp)
target_include_directories(assemble_shader PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(assemble_shader PRIVATE kv_shader_assembler)
# Assembled bytecode into archives (CODE, FUNC and VARI chains, the debug companion).
kv_library(kv_bytecode_archive SOURCES tools/bytecode/BytecodeArchive.cpp DEPS kv_archive_writer kv_bytecode_asm)

pkg_check_modules(KV_JSONC REQUIRED IMPORTED_TARGET json-c)
add_executable(make_archive ${CMAKE_SOURCE_DIR}/tools/archive/make_archive.cpp
               ${CMAKE_SOURCE_DIR}/tools/archive/MakeArchive_Json.cpp
               ${CMAKE_SOURCE_DIR}/tools/archive/MakeArchive_Assets.cpp)
target_include_directories(make_archive PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(make_archive PRIVATE kv_archive_writer kv_shader_assembler kv_bytecode_archive PkgConfig::KV_JSONC)

# The demo archive lands next to the demo program, in a folder of its own (the game's
# data.win is the runner's).
set(KV_DEMO_OUT ${CMAKE_BINARY_DIR}/demo)
file(GLOB KV_DEMO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/demo/*)
add_custom_command(OUTPUT ${KV_DEMO_OUT}/data.win
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEMO_OUT}
                   COMMAND make_archive ${CMAKE_SOURCE_DIR}/tools/demo/demo.json ${KV_DEMO_OUT}/data.win
                   DEPENDS make_archive ${KV_DEMO_FILES}
                   COMMENT "Writing the demo data.win")
add_custom_target(kv_demo_archive ALL DEPENDS ${KV_DEMO_OUT}/data.win)

kv_test(archive_test SOURCES tests/Files/Run/Archive*.cpp tests/Files/Run/CommandLine*.cpp tests/Files/Support/*.cpp
        tests/tools/*.cpp DEPS kv_shell kv_archive kv_archive_writer kv_bytecode_archive)
if(TARGET archive_test)
  target_compile_definitions(archive_test PRIVATE KV_MAKE_ARCHIVE="$<TARGET_FILE:make_archive>"
                             KV_DEMO_JSON="${CMAKE_SOURCE_DIR}/tools/demo/demo.json")
  add_dependencies(archive_test make_archive)
endif()
kv_bench(archive_bench SOURCES bench/Run/Archive*.cpp DEPS kv_shell kv_archive kv_archive_writer)

# The encoding and hashing builtins sit on the builtin table; Runner_RegisterBuiltins calls
# Support_RegisterEncodingBuiltins.
kv_library(kv_archive_builtins SOURCES Files/Support/Builtins/*.cpp DEPS kv_archive kv_code)
kv_test(archive_builtins_test SOURCES tests/Files/Support/Builtins/*.cpp DEPS kv_archive_builtins)
# The demo game's compiled code, linked into the runner beside the demo archive.
kv_library(kv_demo_game SOURCES tools/demo/DemoGame.cpp DEPS kv_code)
