# Host/Graphics: software stand-in for the Direct3D 11 device and swap chain.
# Host/Window: the SDL2 window it presents into (and headless mode).
pkg_check_modules(KV_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(KV_PNG REQUIRED IMPORTED_TARGET libpng)
# Window tests close windows as an X client of their own X server would.
pkg_check_modules(KV_X11 REQUIRED IMPORTED_TARGET x11)

kv_library(kv_host_window SOURCES Host/Window/Host_Window.cpp DEPS PkgConfig::KV_SDL2)
kv_library(kv_host_graphics SOURCES Host/Graphics/*.cpp DEPS kv_host_window PkgConfig::KV_PNG)
# Rendering must be fast even in the sanitizer build's tests.
target_compile_options(kv_host_graphics PRIVATE -O2)
# The bytecode interpreter's lane loops (an instruction over a row of quads) are left to the
# vectoriser, which at -O2 only takes loops that need no check that their arrays overlap.
set_source_files_properties(Host/Graphics/Host_GraphicsDxbcRun.cpp PROPERTIES COMPILE_OPTIONS "-fvect-cost-model=dynamic")

kv_test(host_graphics_test SOURCES tests/Host/Graphics/*.cpp DEPS kv_host_graphics PkgConfig::KV_PNG TSAN)
kv_test(host_window_test SOURCES tests/Host/Window/*.cpp DEPS kv_host_graphics kv_host_window PkgConfig::KV_SDL2 PkgConfig::KV_X11)
kv_bench(host_graphics_bench SOURCES bench/Host/Graphics/*.cpp DEPS kv_host_graphics PkgConfig::KV_SDL2)
# The bytecode interpreter over programs the shader assembler writes.
kv_test(host_graphics_dxbc_test SOURCES tests/Host/Graphics/Interpreter/*.cpp DEPS kv_host_graphics kv_shader_assembler TSAN)
kv_bench(host_graphics_dxbc_bench SOURCES bench/Host/Graphics/Interpreter/*.cpp DEPS kv_host_graphics kv_shader_assembler)
