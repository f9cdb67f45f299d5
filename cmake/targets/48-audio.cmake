# Audio engine: the audio layer (sources, buffers, devices, mixer), the bus graph and its
# effects, the capture ring, and the host's SDL2 sound devices. The sound assets and voices
# build on kv_audio in a library of their own.
kv_library(kv_host_audio SOURCES Host/Audio/*.cpp DEPS PkgConfig::KV_SHELL_SDL2 ${CMAKE_DL_LIBS})
kv_library(kv_audio
  SOURCES Files/Sound/KvOpenAL/*.cpp Files/Sound/Audio_Bus*.cpp Files/Sound/Audio_Effect*.cpp
          Files/Sound/Audio_Output*.cpp Files/Sound/Effects/*.cpp Platform/RingBuffer.cpp
  DEPS kv_objects kv_host_audio kv_platform)
# The overlay's audio panel is the draw pass's (Files/Draw/Draw_AudioPanel.cpp, in the shell).
target_link_libraries(kv_shell PUBLIC kv_audio)
kv_test(audio_test SOURCES tests/Files/Sound/Audio*.cpp DEPS kv_audio kv_code)
# Threaded cases (device threads mixing while the main thread changes things), also run
# under ThreadSanitizer.
kv_test(audio_threads_test SOURCES tests/Files/Sound/Threads/*.cpp DEPS kv_audio TSAN)
kv_bench(audio_bench SOURCES bench/Sound/*.cpp DEPS kv_audio)
# The overlay's audio panel on the headless device.
kv_test(audio_shell_test SOURCES tests/Files/Sound/Shell/*.cpp DEPS kv_shell kv_archive_writer)
