# The game-data generator: game/data/ becomes art (PNG strips), sounds (WAV, Ogg), the
# make_archive description and the code-table include.
kv_library(kv_gamedata SOURCES tools/gamedata/GameData_*.cpp EXCLUDE "GameData_Main"
           DEPS kv_archive_writer PkgConfig::KV_JSONC)
kv_test(gamedata_test SOURCES tests/tools/gamedata/*.cpp DEPS kv_gamedata)
# The program needs the art and sound builders as well as the game side.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/gamedata/GameData_Art.cpp AND EXISTS ${CMAKE_SOURCE_DIR}/tools/gamedata/GameData_Sound.cpp)
  add_executable(gamedata ${CMAKE_SOURCE_DIR}/tools/gamedata/GameData_Main.cpp)
  target_include_directories(gamedata PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(gamedata PRIVATE kv_gamedata)
endif()
