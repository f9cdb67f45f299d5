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
