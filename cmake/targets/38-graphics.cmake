# The graphics layer over the software device: device, present and pacing, render states and
# state objects, textures and targets, the vertex batch, frames and views, pixels; texture
# pages, surfaces, colours, matrices, display modes, window operations and mouse-to-view.
# The window operations the layer needs sit beside the host window.
target_sources(kv_host_window PRIVATE ${CMAKE_SOURCE_DIR}/Host/Window/Host_WindowOps.cpp)
pkg_check_modules(KV_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(KV_GIF REQUIRED IMPORTED_TARGET libgif)
kv_library(kv_graphics
  SOURCES Files/Graphics_API/WinMetro/*.cpp Files/Graphics_API/Image/*.cpp Files/Graphics/*.cpp
          Files/Graphics/Builtins/*.cpp
  EXCLUDE "/Graphics_Text(Item)?\\.cpp$"
  DEPS kv_host_graphics kv_host_window kv_platform kv_archive kv_data PkgConfig::KV_PNG PkgConfig::KV_JPEG PkgConfig::KV_GIF bz2)
kv_test(graphics_test SOURCES tests/Files/Graphics/Graphics*.cpp DEPS kv_graphics)
# Pages from archives go through the runner's chunk registration.
kv_test(graphics_pages_test SOURCES tests/Files/Graphics/Pages*.cpp DEPS kv_shell kv_archive_writer bz2)
# Page files read and decoded on the job workers.
kv_test(graphics_pages_async_test SOURCES tests/Files/Graphics/Threads/*.cpp DEPS kv_shell kv_archive_writer bz2 TSAN)
kv_test(graphics_window_test SOURCES tests/Files/Graphics/Window*.cpp DEPS kv_graphics)
kv_bench(graphics_bench SOURCES bench/Graphics/*.cpp DEPS kv_graphics PkgConfig::KV_SDL2)
kv_test(graphics_shader_test SOURCES tests/Files/Graphics/Shader*.cpp DEPS kv_shell kv_archive_writer kv_shader_assembler)
if(TARGET graphics_shader_test)
  target_compile_definitions(graphics_shader_test PRIVATE KV_DEMO_DIR="${CMAKE_SOURCE_DIR}/tools/demo")
endif()
