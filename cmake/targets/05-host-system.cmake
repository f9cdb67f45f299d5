# Host/System: our stand-in for the Windows system services (paths, environment, clock source).
kv_library(kv_host_system SOURCES Host/System/*.cpp)
