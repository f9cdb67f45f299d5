#!/usr/bin/env bash
# Takes a profile to optimise a release build's drawing with (an opt-in step: ./run uses the
# newest one in build/release when there is one, and builds without otherwise; the gain is
# about a fifth of an idle frame). Builds the runner instrumented in <build>/profile-train,
# runs it on the game's archive with no window for a few seconds, and keeps the counts in a new
# <build>/profile-<time> (older ones are removed). Prints that folder, or nothing when no
# profile could be taken. Usage: scripts/profile.sh build/release, then ./run.
# A new folder name changes every compile command, so a tree given it recompiles with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:?usage: scripts/profile.sh <build folder>}"
mkdir -p "$build"
build="$(realpath "$build")"
train="$build/profile-train"
counts="$build/profile-counts"
rm -rf "$counts"
cmake -S . -B "$train" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF \
      -DKV_PROFILE_USE= -DKV_PROFILE_GENERATE="$counts" >/dev/null
cmake --build "$train" -j "$(scripts/jobs.sh)" --target runner kv_game_archive >&2
# The frames of the game's first room after its start; SIGTERM ends the runner as a closed
# window does, and the counts are written at its exit.
(cd "$train" && KV_HEADLESS=1 timeout -s TERM -k 10 12 ./runner -game data.win) >"$train/run.log" 2>&1 || true
if [ -z "$(find "$counts" -name '*.gcda' 2>/dev/null | head -n 1)" ]; then
  echo "profile.sh: the instrumented runner left no counts (see $train/run.log)" >&2
  exit 0
fi
out="$build/profile-$(date +%s)"
mv "$counts" "$out"
for old in "$build"/profile-[0-9]*; do [ "$old" = "$out" ] || rm -rf "$old"; done
echo "$out"
