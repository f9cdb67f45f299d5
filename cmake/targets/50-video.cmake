# Video: the media session over FFmpeg (Host/Media) and the clip writer that tests,
# benchmarks and the demo use to make their clips (nothing is checked in).
pkg_check_modules(KV_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
kv_library(kv_host_media SOURCES Host/Media/*.cpp DEPS PkgConfig::KV_FFMPEG)
kv_library(kv_clip_writer SOURCES tools/media/ClipWriter.cpp DEPS PkgConfig::KV_FFMPEG)
# The session's decode thread against the test's clock and sound output (also under TSan).
kv_test(media_test SOURCES tests/Host/Media/*.cpp DEPS kv_host_media kv_clip_writer TSAN)
