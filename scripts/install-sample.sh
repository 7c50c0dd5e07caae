#!/usr/bin/env bash
# Lets a build start on the sample that scripts/make-sample.sh made: examclient
# gets settings that draw papers from the sample exam bank, and bankeditor's
# chooser (which opens in its program folder) finds the sample question bank
# as 样例题库.tk. A settings file or bank already there is never replaced.
#   scripts/install-sample.sh SAMPLE_DIR EXAMCLIENT_DIR [BANKEDITOR_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
samples=$(cd "$1" && pwd)
client=$2
editor=${3:-}

settings="$client/考试设置.ini"
if [ -f "$samples/sample.edb" ] && [ ! -e "$settings" ]; then
  text=$(<"$src/samples/exam-settings.ini")
  tmp=$(mktemp "$client/.settings.XXXXXX")
  # The settings file is GBK; a path GBK cannot spell is left to the user.
  if printf '%s' "${text//@SAMPLE_EXAM_BANK@/$samples/sample.edb}" | iconv -f UTF-8 -t GBK >"$tmp" 2>/dev/null; then
    chmod 644 "$tmp"
    mv -n "$tmp" "$settings"
  else
    echo "install-sample: $samples cannot be written in GBK; examclient keeps its default settings" >&2
  fi
  rm -f "$tmp"
fi

if [ -n "$editor" ] && [ -f "$samples/sample.tk" ] && [ ! -e "$editor/样例题库.tk" ]; then
  cp -n "$samples/sample.tk" "$editor/样例题库.tk"
fi
