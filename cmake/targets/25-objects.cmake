# Script objects: object base and member maps, the collector, the object model and
# script exceptions; worker jobs.
kv_library(kv_objects SOURCES Files/Code/KvObject*.cpp Files/Code/GC*.cpp
           Files/Code/Script_Object*.cpp Files/Code/Exception*.cpp Platform/JobManager*.cpp
           DEPS kv_values)
pkg_check_modules(KV_JSONC REQUIRED IMPORTED_TARGET json-c)
target_link_libraries(kv_objects PUBLIC PkgConfig::KV_JSONC)
kv_test(objects_test SOURCES tests/Files/Code/Object*.cpp tests/Files/Code/GC*.cpp
        tests/Files/Code/Exception*.cpp DEPS kv_objects)
kv_test(objects_threads_test SOURCES tests/Files/Code/Threads/*.cpp tests/Platform/Jobs/*.cpp
        DEPS kv_objects TSAN)
kv_bench(objects_bench SOURCES bench/Code/GC*.cpp DEPS kv_objects)
