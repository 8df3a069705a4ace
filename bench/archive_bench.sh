#!/usr/bin/env bash
# Reading one 50 MB deflated, encrypted entry as the web server does (open, read the whole
# entry, close) against `unzip -p -P` of the same entry. Prints the times and the ratio;
# the goal is at most 1.2. Never fails on the figure.
#   bench/archive_bench.sh [build folder]   (needs hyperfine, unzip, python3)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bench/archive_read_bench
[ -x "$bin" ] || { echo "build the target archive_read_bench first ($bin)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=Vp9Lk2Qw7Xz4Mn
"$bin" make "$work/a.zip" 50 "$password"
echo "archive: $(stat -c %s "$work/a.zip") bytes, entry big.bin of 52428800 bytes"
hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$work/times.json" \
  -n ours "$bin read $work/a.zip big.bin $password" \
  -n unzip "unzip -p -P $password $work/a.zip big.bin > /dev/null"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, unzip = r["ours"]["mean"], r["unzip"]["mean"]
print(f"RESULT\t50 MB entry read in-process vs unzip -p (ms)\t{ours*1000:.1f}\t{unzip*1000:.1f}\t{ours/unzip:.2f}\t<= 1.20")
print(f"ours {ours*1000:.1f} ms, unzip -p {unzip*1000:.1f} ms, ratio {ours/unzip:.2f} (goal <= 1.20)")
PY
