# Memory manager, hash maps, locks, clock and threads, random numbers; errors, consoles, CRC.
# Listed by name: other Platform/ files (the job manager) belong to later libraries.
kv_library(kv_platform
  SOURCES Platform/MemoryManager.cpp Platform/MemoryPools.cpp Platform/Report.cpp Platform/Timing.cpp Platform/Thread.cpp
          Platform/Random.cpp Platform/TBitmap.cpp Files/Base/*.cpp
  EXCLUDE "Files/Base/IniFile" DEPS kv_host_system)
kv_test(platform_test SOURCES tests/Platform/*.cpp tests/Files/Base/*.cpp DEPS kv_platform)
# Threaded cases, also run under ThreadSanitizer.
kv_test(platform_threads_test SOURCES tests/Platform/Threads/*.cpp tests/Files/Base/Threads/*.cpp DEPS kv_platform TSAN)
kv_bench(platform_bench SOURCES bench/Platform/*.cpp DEPS kv_platform)
