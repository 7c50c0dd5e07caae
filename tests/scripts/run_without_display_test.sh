#!/usr/bin/env bash
# scripts/run.sh without a desktop says so in one sentence, naming what is
# missing and screenshot.sh, and stops before anything is installed or built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
# An install or build step that ran would leave its name here.
for tool in dpkg apt-get sudo cmake; do
  printf '#!/bin/sh\necho %s >> "%s/ran"\nexit 1\n' "$tool" "$stubs" > "$stubs/$tool"
  chmod +x "$stubs/$tool"
done
for program in bankeditor examclient; do
  rc=0
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$stubs:$PATH" bash "$root/scripts/run.sh" "$program" 2>&1) || rc=$?
  fail() { echo "FAIL ($program): $*"; echo "output: $out"; exit 1; }
  [ "$rc" -ne 0 ] || fail "exit code 0"
  [ ! -e "$stubs/ran" ] || fail "ran $(tr '\n' ' ' < "$stubs/ran")"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "more than one line"
  for word in "$program" DISPLAY WAYLAND_DISPLAY "bash scripts/screenshot.sh $program"; do
    [[ "$out" == *"$word"* ]] || fail "does not name $word"
  done
done
echo "ok"
