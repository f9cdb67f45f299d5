# Beside the layers: cameras and the camera manager with the camera and view builtins, built
# into the shell (they follow instances and run scripts).
file(GLOB KV_CAMERA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Camera/*.cpp)
target_sources(kv_shell PRIVATE ${KV_CAMERA_SOURCES})
kv_test(camera_test SOURCES tests/Files/Camera/*.cpp DEPS kv_shell kv_archive_writer kv_test_game)
# The BGND writer sits beside the archive writer's other chunks.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Backgrounds.cpp)
# The TAGS writer likewise.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Tags.cpp)
# The layer builtins over running rooms and room definitions.
kv_test(layer_builtins_test SOURCES tests/Files/Room/Builtins/*.cpp DEPS kv_shell kv_archive_writer kv_test_game)
# Tilemap drawing through a view beside SDL2's software renderer.
kv_bench(tilemap_bench SOURCES bench/Room/Tilemap_bench.cpp DEPS kv_shell kv_archive_writer PkgConfig::KV_SHELL_SDL2)
# Layer effects: definitions (FEDS), the effects manager, effect instances and filter hosts,
# their passes and the fx builtins, built into the shell (they reach layers, rooms, surfaces
# and shaders). The FEDS writer sits beside the archive writer's other chunks.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Effects.cpp)
file(GLOB KV_EFFECT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Shader/*.cpp)
target_sources(kv_shell PRIVATE ${KV_EFFECT_SOURCES})
kv_test(effects_test SOURCES tests/Files/Shader/*.cpp DEPS kv_shell kv_archive_writer kv_shader_assembler kv_test_game)
