# The builtin areas that reach into the shell (events, instances, objects, rooms, scripts):
# the miscellaneous and asset areas, built into the shell that registers them.
file(GLOB KV_FUNCTION_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Function/Function_Misc*.cpp
     ${CMAKE_SOURCE_DIR}/Files/Function/Function_Varn*.cpp
     ${CMAKE_SOURCE_DIR}/Files/Function/Function_Resource*.cpp ${CMAKE_SOURCE_DIR}/Files/Function/Function_Variable*.cpp
     ${CMAKE_SOURCE_DIR}/Files/Function/Function_File*.cpp)
target_sources(kv_shell PRIVATE ${KV_FUNCTION_SHELL_SOURCES})
target_link_libraries(kv_shell PUBLIC kv_function_math)
kv_test(function_shell_test SOURCES tests/Files/Function/Shell*.cpp DEPS kv_shell kv_archive_writer kv_test_game)
