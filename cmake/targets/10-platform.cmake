# Memory manager, hash maps, locks, clock and threads, random numbers; errors, consoles, CRC.
kv_library(kv_platform SOURCES Platform/*.cpp Files/Base/*.cpp DEPS kv_host_system)
kv_test(platform_test SOURCES tests/Platform/*.cpp tests/Files/Base/*.cpp DEPS kv_platform)
kv_bench(platform_bench SOURCES bench/Platform/*.cpp DEPS kv_platform)
