#!/usr/bin/env bash
# Runs the tests of the build folder it is started in. A test that fails
# fails the run, with one exception: a window test may lose a race with a
# loaded machine, so a window test (label gui) that fails is run once more,
# and the names of those that passed only then are printed at the end (and
# kept in Testing/second-runs.txt).
# Extra arguments go to every ctest call.
set -uo pipefail
failed_log=Testing/Temporary/LastTestsFailed.log
summary=Testing/second-runs.txt
status=0
rm -f "$summary"

ctest --output-on-failure -LE '^gui$' -j"$(nproc)" "$@" || status=1

# ctest keeps the last failure list when a run fails nothing, so start clean.
rm -f "$failed_log"
first_failed=()
if ! ctest --output-on-failure -L '^gui$' "$@"; then
  if [ -s "$failed_log" ]; then
    mapfile -t first_failed < <(cut -d: -f2- "$failed_log")
    echo "Running the failed window tests once more: ${first_failed[*]}"
    if ctest --output-on-failure -L '^gui$' --rerun-failed "$@"; then
      twice_failed=()
    else
      mapfile -t twice_failed < <(cut -d: -f2- "$failed_log")
      [ ${#twice_failed[@]} -gt 0 ] || twice_failed=("(ctest failed without a failure list)")
      status=1
    fi
  else
    echo "ctest failed without naming a failed window test" >&2
    status=1
  fi
fi

if [ ${#first_failed[@]} -gt 0 ]; then
  second_passed=()
  for t in "${first_failed[@]}"; do
    printf '%s\n' "${twice_failed[@]}" | grep -qxF -- "$t" || second_passed+=("$t")
  done
  {
    echo
    if [ ${#second_passed[@]} -gt 0 ]; then
      echo "Window tests that passed only on their second run:"
      printf '  %s\n' "${second_passed[@]}"
    fi
    if [ ${#twice_failed[@]} -gt 0 ]; then
      echo "Window tests that failed twice:"
      printf '  %s\n' "${twice_failed[@]}"
    fi
  } | tee "$summary"
fi
exit $status
