# Files: the save area, file handles, ini, JSON, HTTP and their builtins.
# The save area's rules live in kv_archive (every reader of game files links it); ini files and
# file handles in kv_data; the builtins in the shell, which registers them (45-function-shell).
kv_test(files_test SOURCES tests/Files/IO/Files/*.cpp DEPS kv_shell)
# The HTTP client's threads, also under ThreadSanitizer.
kv_test(http_client_test SOURCES tests/Files/IO/Http/*.cpp DEPS kv_data TSAN)
kv_bench(files_bench SOURCES bench/Files/*.cpp DEPS kv_data)
