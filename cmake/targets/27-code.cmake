# Compiled-code interface, builtin function table, built-in variables and variable access.
kv_library(kv_code SOURCES Files/Code/Code_*.cpp Files/Code/Function_*.cpp Files/Variable/*.cpp DEPS kv_objects)
