#!/usr/bin/env bash
# Makes the sample question bank and its exam bank from samples/sample-bank.sql:
#   scripts/make-sample.sh SQL OUT_DIR FILLEXAMBANK
# gives OUT_DIR/sample.tk and OUT_DIR/sample.edb (with sample.EDT), the exam
# bank under the shared password of the suite.ini beside FILLEXAMBANK.
set -euo pipefail
sql=$1 out=$2 fill=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sqlite3 "$work/sample.tk" <"$sql"
# Question content is stored as GBK bytes; the SQL text is UTF-8.
for id in $(sqlite3 "$work/sample.tk" "select rowid from t_question order by rowid"); do
  sqlite3 "$work/sample.tk" "select writefile('$work/utf8', content) from t_question where rowid = $id" >/dev/null
  iconv -f UTF-8 -t GBK "$work/utf8" >"$work/gbk"
  sqlite3 "$work/sample.tk" "update t_question set content = readfile('$work/gbk') where rowid = $id"
done
"$fill" --force "$work/sample.tk" "$work/sample.edb" >/dev/null
for f in sample.tk sample.edb sample.EDT; do
  [ -f "$work/$f" ] && mv -f "$work/$f" "$out/$f"
done
