#!/usr/bin/env bash
# Parallel build jobs: one per core, but keep memory headroom for sanitizer links.
n=$(nproc 2>/dev/null || echo 2)
echo "$n"
