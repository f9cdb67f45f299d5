# Game data generator parts: the art (palette, sprite strips, tileset sheets as PNG) and the
# sounds (the synthesiser, WAV effects, Ogg music) made from the text under game/data/.
kv_library(kv_gamedata_parts SOURCES tools/gamedata/GameData_Text.cpp tools/gamedata/GameData_Output.cpp
           tools/gamedata/GameData_Png.cpp tools/gamedata/GameData_Art.cpp tools/gamedata/GameData_Synth.cpp
           tools/gamedata/GameData_Sound.cpp
           DEPS kv_archive_writer PkgConfig::KV_PNG)
kv_test(gamedata_parts_test SOURCES tests/tools/gamedata/parts/*.cpp DEPS kv_gamedata_parts PkgConfig::KV_PNG PkgConfig::KV_VORBIS)
if(TARGET gamedata_parts_test)
  target_compile_definitions(gamedata_parts_test PRIVATE KV_GAME_DATA="${CMAKE_SOURCE_DIR}/game/data")
endif()
