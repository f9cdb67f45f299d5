# Fonts and text: archive fonts (FONT), TrueType fonts through FreeType with their glyph cache,
# sprite fonts, the text state, line splitting, text drawing and layout, and the font and
# text builtins. Only this area, the dialog window and the archive writer's font rasteriser use FreeType.
pkg_check_modules(KV_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Fonts.cpp)
target_link_libraries(kv_archive_writer PUBLIC PkgConfig::KV_FREETYPE PkgConfig::KV_PNG)
kv_library(kv_font SOURCES Files/Font/*.cpp Files/Graphics/Graphics_Text.cpp Files/Graphics/Graphics_TextItem.cpp
           DEPS kv_graphics kv_archive kv_archive_builtins kv_code kv_host_system PkgConfig::KV_FREETYPE)
add_executable(make_builtin_font ${CMAKE_SOURCE_DIR}/tools/font/make_builtin_font.cpp)
target_include_directories(make_builtin_font PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(make_builtin_font PRIVATE kv_archive_writer)
kv_test(font_test SOURCES tests/Files/Font/*.cpp DEPS kv_font kv_shell kv_archive_writer kv_shader_assembler)
if(TARGET font_test)
  # The distance-field text shader is the demo's, assembled from its source.
  target_compile_definitions(font_test PRIVATE KV_DEMO_DIR="${CMAKE_SOURCE_DIR}/tools/demo")
endif()
if(KV_BUILD_BENCH)
  pkg_check_modules(KV_SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
  kv_bench(font_bench SOURCES bench/Font/*.cpp DEPS kv_font PkgConfig::KV_SDL2_TTF PkgConfig::KV_SDL2)
endif()
# The demo's TrueType face sits beside its data.win, where font_add looks first.
set(KV_DEMO_TTF /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
add_custom_command(OUTPUT ${KV_DEMO_OUT}/DejaVuSans.ttf
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEMO_OUT}
                   COMMAND ${CMAKE_COMMAND} -E copy ${KV_DEMO_TTF} ${KV_DEMO_OUT}/DejaVuSans.ttf
                   DEPENDS ${KV_DEMO_TTF} COMMENT "Placing the demo's TrueType face")
add_custom_target(kv_demo_font ALL DEPENDS ${KV_DEMO_OUT}/DejaVuSans.ttf)
