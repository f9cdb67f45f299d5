# Video: the media session over FFmpeg (Host/Media) and the clip writer that tests,
# benchmarks and the demo use to make their clips (nothing is checked in).
pkg_check_modules(KV_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
kv_library(kv_host_media SOURCES Host/Media/*.cpp DEPS PkgConfig::KV_FFMPEG)
kv_library(kv_clip_writer SOURCES tools/media/ClipWriter.cpp DEPS PkgConfig::KV_FFMPEG)
# The session's decode thread against the test's clock and sound output (also under TSan).
kv_test(media_test SOURCES tests/Host/Media/*.cpp DEPS kv_host_media kv_clip_writer TSAN)
# The video player, its sound on the mixer and the video builtins.
kv_library(kv_video SOURCES Files/Sound/Video_*.cpp Files/Function/Function_Video.cpp
  DEPS kv_audio kv_data kv_graphics kv_function_math kv_host_media)
target_link_libraries(kv_shell PUBLIC kv_video)
# The player with its builtins: pictures read back from surfaces, sound from the memory
# device, events; the decode thread runs throughout, so also under TSan.
kv_test(video_test SOURCES tests/Files/Sound/Video/*.cpp DEPS kv_shell kv_clip_writer TSAN)
# The session playing a 10-s 720p clip flat out beside bare FFmpeg decoding plus sws_scale.
kv_bench(media_bench SOURCES bench/Media/*.cpp DEPS kv_host_media kv_clip_writer)
# The demo's clip, written at build time beside the demo data.win (never checked in).
add_executable(write_demo_clip ${CMAKE_SOURCE_DIR}/tools/demo/write_demo_clip.cpp)
target_include_directories(write_demo_clip PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(write_demo_clip PRIVATE kv_clip_writer)
add_custom_command(OUTPUT ${KV_DEMO_OUT}/demo_clip.mkv
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_DEMO_OUT}
                   COMMAND write_demo_clip ${KV_DEMO_OUT}/demo_clip.mkv
                   DEPENDS write_demo_clip
                   COMMENT "Writing the demo clip")
add_custom_target(kv_demo_clip ALL DEPENDS ${KV_DEMO_OUT}/demo_clip.mkv)
add_dependencies(kv_demo_archive kv_demo_clip)
# The demo run presses V with the clip written beside its data.win.
if(TARGET shell_test)
  target_link_libraries(shell_test PRIVATE kv_clip_writer)
endif()
