# Host/Http: HTTP transfers over libcurl (our stand-in for the system's internet client).
pkg_check_modules(KV_CURL REQUIRED IMPORTED_TARGET libcurl)
kv_library(kv_host_http SOURCES Host/Http/*.cpp DEPS PkgConfig::KV_CURL)
