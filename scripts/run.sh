#!/usr/bin/env bash
# Installs what is missing, builds, and starts a program: bankeditor or examclient.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-bankeditor}
case "$program" in bankeditor|examclient) ;; *) echo "usage: $0 bankeditor|examclient" >&2; exit 2;; esac
bash scripts/deps.sh
# Only the program and the sample it opens on (fillexambank makes the sample's exam bank).
bash scripts/build.sh "$program" fillexambank sample
# A first start opens on the sample; what is already there is kept.
bash scripts/install-sample.sh build/samples build/examrunner build/authoring
dir=authoring; [ "$program" = examclient ] && dir=examrunner
exec "build/$dir/$program"
