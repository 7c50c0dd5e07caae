#!/usr/bin/env bash
# Starts a program on a virtual desktop (Xvfb with openbox), waits, and saves
# a PNG of the screen: scripts/screenshot.sh bankeditor [out.png] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-bankeditor}
out=${2:-screenshots/$program.png}
wait_s=${3:-4}
bash scripts/deps.sh imagemagick
bash scripts/build.sh "$program" fillexambank sample
# The same first start as run.sh: on the sample unless settings are already there.
bash scripts/install-sample.sh build/samples build/examrunner build/authoring
dir=authoring; [ "$program" = examclient ] && dir=examrunner
mkdir -p "$(dirname "$out")"
# On a virtual desktop with a window manager, as a user sees the program.
bash scripts/desktop.sh --screen 1280x800x24 bash -c '
  "$1" & pid=$!
  sleep "$2"
  import -window root "$3"
  kill $pid 2>/dev/null || true
' _ "build/$dir/$program" "$wait_s" "$out"
echo "saved $out"
