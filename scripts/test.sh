#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite
# under a virtual display, then the parts free of windows once more with
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# The display has a window manager, as a desktop does (scripts/desktop.sh). A session
# bus of its own, started on that display, lets the accessibility bus start for the
# screen-reader tests and press keys there.
# Only a window test that fails is run once more (scripts/ctest-once.sh).
# A failure does not stop the sanitizer run; the exit code tells of both.
status=0
(cd build && bash ../scripts/desktop.sh dbus-run-session -- bash ../scripts/ctest-once.sh) || status=1
BUILD_DIR=build-asan bash scripts/build.sh -DQS_GUI=OFF -DQS_BENCH=OFF -DQS_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j"$(nproc)") || status=1
# The window tests that needed a second run, once more where nobody misses them.
cat build/Testing/second-runs.txt 2>/dev/null || true
exit $status
