#!/usr/bin/env bash
# Extracting a 200 MB payload from a packaged file, as the shell does at every start,
# against `cp` of a 200 MB file on the same file system. Prints the times and the ratio;
# the goal is at most 1.1. Never fails on the figure.
#   bench/payload_bench.sh [build folder] [folder for the 400 MB of test files]
#   (needs hyperfine, python3)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bench/payload_extract_bench
[ -x "$bin" ] || { echo "build the target payload_extract_bench first ($bin)" >&2; exit 2; }
work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/payload-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$bin" make "$work/program" 200
# The same 200 MB as a file of its own, for cp.
tail -c +$((1048576 + 1)) "$work/program" | head -c $((200 * 1048576)) > "$work/payload"
"$bin" extract "$work/program" "$work/UI.zip"
cmp "$work/payload" "$work/UI.zip" || { echo "extracted payload differs" >&2; exit 1; }
hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$work/times.json" \
  --prepare "rm -f $work/UI.zip $work/copy" \
  -n ours "$bin extract $work/program $work/UI.zip" \
  -n cp "cp $work/payload $work/copy"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, cp = r["ours"]["mean"], r["cp"]["mean"]
print(f"RESULT\t200 MB payload extraction vs cp (ms)\t{ours*1000:.1f}\t{cp*1000:.1f}\t{ours/cp:.2f}\t<= 1.10")
print(f"ours {ours*1000:.1f} ms, cp {cp*1000:.1f} ms, ratio {ours/cp:.2f} (goal <= 1.10)")
PY
