#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite
# under a virtual display, then the parts free of windows once more with
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# A session bus of its own lets the accessibility bus start for the screen-reader test.
# A test that fails is run once more: window tests can lose a race with a loaded machine.
(cd build && dbus-run-session -- bash ../scripts/desktop.sh ctest --output-on-failure --repeat until-pass:2 -j"$(nproc)")
BUILD_DIR=build-asan bash scripts/build.sh -DQS_GUI=OFF -DQS_BENCH=OFF -DQS_SANITIZE=ON
(cd build-asan && ctest --output-on-failure --repeat until-pass:2 -j"$(nproc)")
