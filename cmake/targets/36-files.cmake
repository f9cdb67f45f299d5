# Files: the save area's rules (in kv_archive, which every reader of game files links), file
# handles, ini, JSON, HTTP and their builtins.
kv_test(files_test SOURCES tests/Files/IO/*.cpp DEPS kv_data)
