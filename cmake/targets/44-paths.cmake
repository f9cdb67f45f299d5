# Paths: the path record and table with the PATH loader, built into the shell (the instance
# path step and the path builtins read them); the PATH writer beside the archive writer.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Paths.cpp)
file(GLOB KV_PATH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Path/*.cpp)
target_sources(kv_shell PRIVATE ${KV_PATH_SOURCES})

# Timelines likewise, with the TMLN writer.
target_sources(kv_archive_writer PRIVATE ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveWriter_Timelines.cpp)
file(GLOB KV_TIMELINE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Files/Timeline/*.cpp)
target_sources(kv_shell PRIVATE ${KV_TIMELINE_SOURCES})
kv_test(path_test SOURCES tests/Files/Path/*.cpp tests/Files/Timeline/*.cpp DEPS kv_shell kv_archive_writer kv_test_game)
# The gesture layer seam the mouse phase calls (its stand-ins find no touch).
target_sources(kv_shell PRIVATE ${CMAKE_SOURCE_DIR}/Files/IO/IO_Gesture.cpp)
# GetPosition beside GSL's interpolation, call_later beside libuv's timers.
if(KV_BUILD_BENCH)
  pkg_check_modules(KV_GSL REQUIRED IMPORTED_TARGET gsl)
  pkg_check_modules(KV_LIBUV REQUIRED IMPORTED_TARGET libuv)
  kv_bench(path_bench SOURCES bench/Path/*.cpp DEPS kv_shell PkgConfig::KV_GSL)
  kv_bench(timesource_bench SOURCES bench/Run/TimeSource_bench.cpp DEPS kv_shell PkgConfig::KV_LIBUV)
endif()
