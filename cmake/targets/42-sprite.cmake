# Sprites: the sprite table and SPRT, masks, collision tests, drawing, nine-slice; the
# graphics builtins and the frame's draw pass. Built into the shell (they reach instances and
# rooms); the archive writer's SPRT chunk and texture packer sit beside its other chunks.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Sprites.cpp
               ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Vector.cpp)
file(GLOB KV_SPRITE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Sprite/*.cpp ${CMAKE_SOURCE_DIR}/Files/Draw/*.cpp
     ${CMAKE_SOURCE_DIR}/Files/Function/Function_Graphics*.cpp)
target_sources(kv_shell PRIVATE ${KV_SPRITE_SOURCES})
kv_test(sprite_test SOURCES tests/Files/Sprite/*.cpp DEPS kv_shell kv_archive_writer)
kv_bench(sprite_bench SOURCES bench/Sprite/*.cpp DEPS kv_shell kv_archive_writer PkgConfig::KV_SHELL_SDL2)
# Background sprite loads decode on the job workers: also run under TSan.
kv_test(sprite_async_test SOURCES tests/Files/Sprite/Threads/*.cpp DEPS kv_shell kv_archive_writer TSAN)
