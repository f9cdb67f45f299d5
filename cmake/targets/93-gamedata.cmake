# The game-data generator, game side: the code table, objects, rooms and the make_archive
# description; with the art and sound parts (92-gamedata-parts.cmake) the program `gamedata`.
kv_library(kv_gamedata SOURCES tools/gamedata/GameData_Source.cpp tools/gamedata/GameData_CodeTable.cpp
           tools/gamedata/GameData_Objects.cpp tools/gamedata/GameData_Rooms.cpp tools/gamedata/GameData_Description.cpp
           DEPS kv_gamedata_parts PkgConfig::KV_JSONC)
kv_test(gamedata_test SOURCES tests/tools/gamedata/*.cpp DEPS kv_gamedata)
add_executable(gamedata ${CMAKE_SOURCE_DIR}/tools/gamedata/GameData_Main.cpp)
target_include_directories(gamedata PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(gamedata PRIVATE kv_gamedata)

# Every build makes the game's data from game/data/: the generator's outputs in game/,
# then data.win and the TrueType face "font" beside the runner.
set(KV_GAME_OUT ${CMAKE_BINARY_DIR}/game)
file(GLOB_RECURSE KV_GAME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/game/data/*)
add_custom_command(OUTPUT ${KV_GAME_OUT}/game.json ${KV_GAME_OUT}/GameCodeTable.inc
                   COMMAND gamedata ${CMAKE_SOURCE_DIR}/game/data ${KV_GAME_OUT}
                   DEPENDS gamedata ${KV_GAME_SOURCES}
                   COMMENT "Making the game's art, sounds and archive description")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/data.win
                   COMMAND make_archive ${KV_GAME_OUT}/game.json ${CMAKE_BINARY_DIR}/data.win
                   DEPENDS make_archive ${KV_GAME_OUT}/game.json
                   COMMENT "Writing the game's data.win")
set(KV_GAME_TTF /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/font
                   COMMAND ${CMAKE_COMMAND} -E copy ${KV_GAME_TTF} ${CMAKE_BINARY_DIR}/font
                   DEPENDS ${KV_GAME_TTF} COMMENT "Placing the game's TrueType face")
add_custom_target(kv_game_archive ALL DEPENDS ${CMAKE_BINARY_DIR}/data.win ${CMAKE_BINARY_DIR}/font)
add_custom_target(kv_game_code_table DEPENDS ${KV_GAME_OUT}/GameCodeTable.inc)

# The game's compiled code over the generated code table.
kv_library(kv_game SOURCES game/*.cpp DEPS kv_code)
target_include_directories(kv_game PRIVATE ${KV_GAME_OUT})
add_dependencies(kv_game kv_game_code_table)

# The game's tests: its archive through the engine's loaders, and the game driven headless.
kv_test(game_test SOURCES tests/game/*.cpp DEPS kv_game kv_shell kv_code kv_archive kv_host_window kv_platform kv_host_system)
if(TARGET game_test)
  target_compile_definitions(game_test PRIVATE KV_GAME_ARCHIVE="${CMAKE_BINARY_DIR}/data.win")
  add_dependencies(game_test kv_game_archive)
endif()
if(TARGET gamedata_test)
  target_compile_definitions(gamedata_test PRIVATE KV_GAME_DATA="${CMAKE_SOURCE_DIR}/game/data")
endif()
if(TARGET gamedata_test)
  target_compile_definitions(gamedata_test PRIVATE KV_GAMEDATA="$<TARGET_FILE:gamedata>")
  add_dependencies(gamedata_test gamedata)
endif()
