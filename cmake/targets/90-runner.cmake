# The program: the shell's entry point linked with every engine area.
add_executable(runner Win32/Main.cpp)
target_include_directories(runner PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(runner PRIVATE kv_demo_game kv_shell kv_code kv_archive kv_host_window kv_platform kv_host_system)
