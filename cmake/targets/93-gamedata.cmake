# The game-data generator, game side: the code table, objects, rooms and the make_archive
# description; with the art and sound parts (92-gamedata-parts.cmake) the program `gamedata`.
kv_library(kv_gamedata SOURCES tools/gamedata/GameData_Source.cpp tools/gamedata/GameData_CodeTable.cpp
           tools/gamedata/GameData_Objects.cpp tools/gamedata/GameData_Rooms.cpp tools/gamedata/GameData_Description.cpp
           DEPS kv_gamedata_parts PkgConfig::KV_JSONC)
kv_test(gamedata_test SOURCES tests/tools/gamedata/*.cpp DEPS kv_gamedata)
add_executable(gamedata ${CMAKE_SOURCE_DIR}/tools/gamedata/GameData_Main.cpp)
target_include_directories(gamedata PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(gamedata PRIVATE kv_gamedata)
