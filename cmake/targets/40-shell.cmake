# The program shell: start-up and shutdown, frame loop, event dispatch, instances, objects, rooms.
kv_library(kv_shell
  SOURCES Files/Run/Run_Main*.cpp Files/Run/Run_Frame*.cpp Files/Run/Run_Event*.cpp
          Files/Run/Run_ErrorDialog*.cpp Files/Object/*.cpp Files/Room/*.cpp
  DEPS kv_platform)
kv_test(shell_test
  SOURCES tests/Files/Run/Frame*.cpp tests/Files/Run/Event*.cpp tests/Files/Run/Shell*.cpp tests/Files/Object/*.cpp
  DEPS kv_shell)
kv_bench(shell_bench SOURCES bench/Run/Frame*.cpp DEPS kv_shell)
