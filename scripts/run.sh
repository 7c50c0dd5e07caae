#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program: bankeditor or examclient.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-bankeditor}
case "$program" in bankeditor|examclient) ;; *) echo "usage: $0 bankeditor|examclient" >&2; exit 2;; esac
# Said before anything is installed or built: without a desktop GTK can only fail.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "$program is a desktop program and needs a desktop session (DISPLAY or WAYLAND_DISPLAY), which this shell has not; to look at it without one, run \"bash scripts/screenshot.sh $program\", which saves a picture of it on a virtual desktop." >&2
  exit 1
fi
bash scripts/deps.sh
# Only the program and the sample it opens on (fillexambank makes the sample's exam bank).
bash scripts/build.sh "$program" fillexambank sample
# A first start opens on the sample; what is already there is kept.
bash scripts/install-sample.sh build/samples build/examrunner build/authoring
dir=authoring; [ "$program" = examclient ] && dir=examrunner
exec "build/$dir/$program"
