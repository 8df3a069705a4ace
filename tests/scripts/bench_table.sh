#!/bin/bash
# scripts/bench.sh --table on a log of made-up RESULT lines: each figure with a goal takes the
# median of the lines its pattern matches and gets the verdict of its floor and goal; a
# figure nobody measured says so, and one whose benchmark failed names that; every RESULT
# line also appears in the table of all figures.
#
#   bench_table.sh <source folder>
set -euo pipefail
src=$(cd "${1:?source folder}" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
{
  echo "== start-up"
  echo "some output of a benchmark that is not a result"
  printf 'RESULT\t%s\t%s\t%s\t%s\t%s\n' \
    "start to DOMContentLoaded (ms)" 700 700 1.00 "<= 1.00" \
    "peak RSS (VmHWM) of process (kb)" 180000 150000 1.20 "<= 1.10" \
    "packed demo (bytes)" 1190000 1000000 1.19 "< 1,000,000" \
    "random 2 KB entry of 20000, req/s (p99 ours 6 ms, nginx 5 ms)" 33000 40000 0.83 "as nginx" \
    "req/s at 20000 entries against 50 entries (ours)" 29000 50000 0.58 ">= 0.90" \
    "500 entries, js/f125.js round 1, req/s" 40000 40000 1.00 ">= 1.00" \
    "500 entries, js/f125.js round 2, req/s" 48000 40000 1.20 ">= 1.00" \
    "500 entries, js/f125.js round 3, req/s" 46000 40000 1.15 ">= 1.00"
  printf 'RESULT\t%s\tfailed (see log)\t-\t-\t-\n' "asset page"
} >"$log"

table=$(bash "$src/scripts/bench.sh" --table "$log")
echo "$table"

# figure (the start of its row) | what the row must show after it
cases=(
  "start-up to DOMContentLoaded|1.00 .*goal met"
  "peak RSS of the process|1.20 .*goal not met"
  "packed demo (bytes)|1,190,000 .*<= 1,184,957 .*BELOW FLOOR"
  "random 2 KB entries of 20,000|0.83 .*floor kept, goal not met"
  "req/s at 20,000 entries against our 50|0.58 .*floor kept, goal not met"
  "script text, req/s against nginx|1.15 \(median of 3\) .*goal met"
  "asset page, load event|failed \(see log\)"
  "whole stored entry read|not measured"
  "MP4 seek to 50 %|not measured"
  "300 MB app, first page|not measured"
)
failed=0
for row in "${cases[@]}"; do
  figure=${row%%|*}
  want=${row#*|}
  line=$(grep -F -- "$figure" <<<"$table" | head -n 1 || true)
  if ! grep -Eq -- "$want" <<<"$line"; then
    echo "FAIL: '$figure': row '$line' does not match '$want'" >&2
    failed=1
  fi
done
[[ $(grep -c 'js/f125.js round' <<<"$table") == 3 ]] || { echo "FAIL: the table of all figures lacks lines" >&2; failed=1; }
[[ $(grep -c '^RESULT' <<<"$table") == 0 ]] || { echo "FAIL: raw RESULT lines in the table" >&2; failed=1; }
((failed == 0)) && echo "bench table: ok"
exit $failed
