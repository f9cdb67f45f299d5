# Data structures and their text, streams, buffers, the asynchronous request list and
# their builtins.
pkg_check_modules(KV_ZLIB REQUIRED IMPORTED_TARGET zlib)
kv_library(kv_data
  SOURCES Files/Support/Support_Data_Structures*.cpp Files/Support/Support_Stream*.cpp Files/Function/Function_Data_Structures*.cpp
          Files/Buffer/*.cpp Files/IO/LoadSaveF*.cpp Files/IO/LoadSaveHttp*.cpp Files/Base/IniFile.cpp
  DEPS kv_code kv_archive_builtins kv_archive PkgConfig::KV_ZLIB PkgConfig::KV_JSONC kv_host_http)
kv_test(data_test SOURCES tests/Files/Support/DataStructures/*.cpp tests/Files/Buffer/*.cpp DEPS kv_data)
kv_bench(data_bench SOURCES bench/Data/*.cpp DEPS kv_data PkgConfig::KV_LUA)

kv_test(data_threads_test SOURCES tests/Files/Support/DataStructures/Threads/*.cpp DEPS kv_data TSAN)
