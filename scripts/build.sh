#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $BUILD_DIR).
#   scripts/build.sh [-DOPTION=VALUE...] [TARGET...]
# Options go to the configuring; without targets everything is built
# (programs, tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
options=() targets=()
for a in "$@"; do
  case "$a" in -D*) options+=("$a") ;; *) targets+=(--target "$a") ;; esac
done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
