#!/usr/bin/env bash
# Runs a command on a virtual display with a window manager (openbox), as on
# a student's or a teacher's desktop, and exits with the command's code:
#   scripts/desktop.sh [--screen WxHxD] CMD [ARG...]
# A window manager changes when and in which order windows get their size
# and show events, so windows are tried and pictured under one.
set -euo pipefail
screen=1280x1024x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--screen WxHxD] CMD [ARG...]" >&2; exit 2; }

if [ -z "${QS_DESKTOP_DISPLAY:-}" ]; then
  exec env QS_DESKTOP_DISPLAY=1 xvfb-run -a -s "-screen 0 $screen" bash "$0" --screen "$screen" "$@"
fi

# On the virtual display now: the window manager first, and the command only
# once it manages the screen (it then names its check window on the root).
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
ready=0
for _ in $(seq 1 400); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    ready=1
    break
  fi
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.025
done
if [ "$ready" -ne 1 ]; then
  echo "desktop.sh: the window manager did not start" >&2
  kill "$wm" 2>/dev/null || true
  exit 1
fi

rc=0
"$@" || rc=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$rc"
