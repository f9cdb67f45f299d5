# Sounds: the sound assets (SOND, AUDO), audio groups (AGRP and their files, the loader
# thread), whole-sound decoding (WAV in place, Ogg Vorbis through vorbisfile), voices,
# properties, emitters and the listener, end-of-playback events and the audio builtins, on
# the audio layer. The archive writer makes the sound chunks, WAV tones and Ogg Vorbis.
pkg_check_modules(KV_VORBIS REQUIRED IMPORTED_TARGET vorbisfile vorbisenc vorbis ogg)
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Sounds.cpp)
target_link_libraries(kv_archive_writer PUBLIC PkgConfig::KV_VORBIS)
kv_library(kv_sound
  SOURCES Files/Sound/Audio_Main.cpp Files/Sound/Audio_Ogg.cpp Files/Sound/Audio_Group.cpp Files/Sound/Audio_Voice.cpp
          Files/Sound/Audio_Properties.cpp Files/Sound/Audio_Emitter.cpp Files/Sound/Audio_System.cpp
          Files/Sound/Audio_OggChannel.cpp Files/Sound/Audio_OggThread.cpp Files/Sound/Audio_OggSync.cpp
          Files/Sound/Audio_Queue.cpp Files/Sound/Audio_Record.cpp
          Files/Function/Function_Sound.cpp
  DEPS kv_audio kv_data kv_function_math kv_code kv_archive PkgConfig::KV_VORBIS)
target_link_libraries(kv_shell PUBLIC kv_sound)
kv_test(sound_test SOURCES tests/Files/Sound/Sound_*.cpp DEPS kv_sound kv_archive_writer)
# The group loader's thread beside scripts asking about its sounds.
kv_test(sound_threads_test SOURCES tests/Files/Sound/Groups/*.cpp DEPS kv_sound kv_archive_writer TSAN)
# Whole Ogg decoding beside a bare vorbisfile read loop.
kv_bench(sound_bench SOURCES bench/Decode/*.cpp DEPS kv_sound kv_archive_writer)
# Streamed and compressed sounds through the streaming threads (and main-thread polling).
kv_test(sound_stream_test SOURCES tests/Files/Sound/Streams/*.cpp DEPS kv_sound kv_archive_writer TSAN)
