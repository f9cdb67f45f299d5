# Dialogs: the host's dialog providers (display, headless, scripted), the engine's modal and
# asynchronous dialogs and their builtins (the bodies' file is globbed with the interaction
# registrar's), built into the shell.
kv_library(kv_host_dialog SOURCES Host/Dialog/*.cpp DEPS kv_host_window kv_host_system PkgConfig::KV_SHELL_SDL2 PkgConfig::KV_FREETYPE)
target_sources(kv_shell PRIVATE ${CMAKE_SOURCE_DIR}/Files/Debug/InputQuery.cpp)
target_link_libraries(kv_shell PUBLIC kv_host_dialog)
kv_test(dialog_test SOURCES tests/Files/Debug/*.cpp tests/Host/Dialog/*.cpp DEPS kv_shell PkgConfig::KV_SHELL_SDL2)

# Touch gestures: touches, recognisers, dispatch and their builtins behind the seam the
# mouse phase calls (IO_Gesture.cpp, listed with the paths area).
file(GLOB KV_GESTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/IO/IO_Gesture[A-Z]*.cpp)
target_sources(kv_shell PRIVATE ${KV_GESTURE_SOURCES})
kv_test(gesture_test SOURCES tests/Files/IO/Gesture/*.cpp DEPS kv_shell)
