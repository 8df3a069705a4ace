#!/usr/bin/env bash
# Runs every benchmark once and prints two tables. The first holds the figures with goals
# (FIGURES below): each beside its floor (the figure measured before the work on it, which
# must not get worse) and its goal, with a verdict; the second every figure the benchmarks
# printed (ours, peer, ratio = ours / peer, the benchmark's own goal). The HTTP benchmarks
# run in a private network namespace on its loopback only; the start-up benchmark makes its
# own namespaces. Each benchmark's full output goes to the log named at the end. Figures are
# measured, never judged by the exit code: the script fails only when it cannot run at all.
#
#   scripts/bench.sh [build folder] [seconds per wrk run]
#   scripts/bench.sh --table <log>        the tables again, from the log of an earlier run
#
# BENCH_ONLY=<extended regular expression> runs only the benchmarks whose names (the
# "== name" lines) match; the figures of the others then read "not measured".
#
# A benchmark hands its figures over as lines of its standard output, tab-separated:
#   RESULT <figure> <ours> <peer> <ratio> <goal>
# (bench/lib.sh's bench_result writes them). A row of FIGURES takes the lines whose figure
# text matches its pattern, and of them the median of the column it names (ours or ratio).
#
# Needs root (network namespaces, as the end-to-end tests), the tools each benchmark names,
# and the build targets serve_archive, http_range_firstbyte, vela-pack, Vela_Run and
# bare_webkit (the Google Benchmark programs archive_read_bench and payload_extract_bench
# when libbenchmark is there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The figures with goals, tab-separated: a name; the pattern (extended regular expression)
# of the RESULT figures that carry it; which column is the figure (ours: the measured
# value; ratio: ours against the peer); the floor; the goal; the benchmark (its run name
# below) that measures it, whose failure the row then shows, or "-". A floor or goal is a
# comparison with a number ("<= 1.00", ">= 0.90", "< 1000000") or "-" where none is set.
# A benchmark added for one of these figures names its RESULT line so that the pattern
# matches (and its run name goes into the last field): its row then fills in.
FIGURES=$(cat <<'TSV'
start-up to DOMContentLoaded, against the bare engine	^start to DOMContentLoaded	ratio	<= 1.50	<= 1.00	start-up
peak RSS of the process, against the bare engine	^peak RSS \(VmHWM\)	ratio	-	<= 1.10	start-up
packed demo (bytes)	^packed demo	ours	<= 1184957	< 1000000	program size
300 MB app, first page against a 1 MB app's	^first page.*300 MB|300 MB.*first page	ratio	-	<= 1.20	-
300 MB app, per-user copy of the archive (bytes)	^per-user copy|300 MB.*copy	ours	<= 304000000	< 1000000	-
whole stored entry read (MB/s)	whole stored entry.*MB/s	ours	>= 87	>= 174	-
MP4 seek to 50 %, against nginx	seek to 50 ?%	ratio	<= 21.4	<= 2.00	-
random 2 KB entries of 20,000, req/s against nginx	^random 2 KB entry of 20,?000,	ratio	>= 0.72	>= 0.90	archive size scan
req/s at 20,000 entries against our 50 entries	^req/s at 20,?000 entries against 50 entries	ratio	>= 0.57	>= 0.90	archive size scan
script text, req/s against nginx	^500 entries, (js/|script text)	ratio	-	>= 1.10	web server, 500 entries
asset page, load event against nginx	^page of [0-9,]+ pictures	ratio	-	<= 0.90	asset page
TSV
)

# table <log> : prints both tables from the RESULT lines of a log.
table() {
  grep -a '^RESULT' "$1" | FIGURES=$FIGURES python3 -c '
import os, re, statistics, sys

def number(text):
    m = re.fullmatch(r"\s*(-?[0-9][0-9,]*(?:\.[0-9]+)?)\s*", text)
    return float(m.group(1).replace(",", "")) if m else None

def holds(value, bound):
    m = re.fullmatch(r"\s*(<=|>=|<|>)\s*(-?[0-9][0-9,]*(?:\.[0-9]+)?)\s*", bound)
    if not m:
        return None
    limit = float(m.group(2).replace(",", ""))
    return {"<=": value <= limit, ">=": value >= limit, "<": value < limit, ">": value > limit}[m.group(1)]

def shown(value, column="ours"):
    if column == "ours" and value == int(value):
        return f"{int(value):,}"
    return f"{value:.2f}"

def bound(text):
    m = re.fullmatch(r"\s*(<=|>=|<|>)\s*(-?[0-9][0-9,]*(?:\.[0-9]+)?)\s*", text)
    if not m:
        return text
    digits = m.group(2)
    if re.fullmatch(r"-?[0-9]{5,}", digits):
        digits = f"{int(digits):,}"
    return m.group(1) + " " + digits

results = []
for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")[1:]
    fields += ["-"] * (5 - len(fields))
    results.append(fields[:5])

rows = [("figure", "measured", "floor", "goal", "verdict")]
for row in os.environ["FIGURES"].splitlines():
    if not row.strip():
        continue
    name, pattern, column, floor, goal, bench = row.split("\t")
    matched = [r for r in results if re.search(pattern, r[0])]
    values = [number(r[1] if column == "ours" else r[3]) for r in matched]
    values = [v for v in values if v is not None]
    if not values:
        failed = [r for r in results if r[0] == bench and r[1].startswith(("failed", "not built"))]
        rows.append((name, failed[0][1] if failed else "not measured", bound(floor), bound(goal), "-"))
        continue
    value = statistics.median(values)
    measured = shown(value, column) + ("" if len(values) == 1 else f" (median of {len(values)})")
    if holds(value, goal):
        verdict = "goal met"
    elif holds(value, floor) is False:
        verdict = "BELOW FLOOR"
    elif holds(value, floor):
        verdict = "floor kept, goal not met"
    else:
        verdict = "goal not met"
    rows.append((name, measured, bound(floor), bound(goal), verdict))

def show(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())

show(rows)
print()
print("every figure the benchmarks printed:")
show([("figure", "ours", "peer", "ratio", "goal")] + [tuple(r) for r in results])
'
}

if [[ ${1:-} == --table ]]; then
  [[ -f ${2:-} ]] || { echo "usage: scripts/bench.sh --table <log of an earlier run>" >&2; exit 2; }
  table "$2"
  exit 0
fi

build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-8}
[[ $(id -u) -eq 0 ]] || { echo "run as root (private network namespaces)" >&2; exit 2; }
log=$(mktemp /tmp/vela-bench-XXXXXX.log)

# Runs one benchmark, its output (RESULT lines among it) into the log; a benchmark that
# fails leaves a RESULT line saying so.
run() {
  local name=$1
  shift
  [[ -z ${BENCH_ONLY:-} || $name =~ $BENCH_ONLY ]] || return 0
  echo "== $name" | tee -a "$log" >&2
  if ! "$@" >>"$log" 2>&1; then
    printf 'RESULT\t%s\tfailed (see log)\t-\t-\t-\n' "$name" >>"$log"
  fi
}

# A private network namespace with only its loopback up.
in_netns() { unshare -n bash -c 'ip link set lo up && exec "$@"' bash "$@"; }

skip() {
  [[ -z ${BENCH_ONLY:-} || $1 =~ $BENCH_ONLY ]] || return 0
  printf 'RESULT\t%s\tnot built: %s\t-\t-\t-\n' "$1" "$2" >>"$log"
}

program_size() {
  local out
  out=$(mktemp -d)
  "$build/vela-pack" pack "$root/examples/demo/app" --options "$root/examples/demo/options.json" \
    --version 1.0.0.0 -o "$out/VelaDemo" >/dev/null
  local bytes
  bytes=$(stat -c %s "$out/VelaDemo")
  rm -rf "$out"
  echo "packed demo: $bytes bytes"
  printf 'RESULT\t%s\t%s\t%s\t%s\t%s\n' "packed demo (bytes)" "$bytes" 1000000 \
    "$(awk -v a="$bytes" 'BEGIN { printf "%.2f", a / 1000000 }')" "< 1,000,000"
}

run "program size" program_size
run "archive size scan" in_netns "$root/bench/archive_scan_bench.sh" "$build" "$seconds"
run "web server, 500 entries" in_netns "$root/bench/web_server_bench.sh" "$build" "$seconds" 1
run "large entry" in_netns "$root/bench/large_entry_bench.sh" "$build" 5
if [[ -x $build/bench/http_range_firstbyte ]]; then
  run "range first byte" in_netns "$build/bench/http_range_firstbyte" /tmp
else
  skip "range first byte" "http_range_firstbyte"
fi
if [[ -x $build/bench/archive_stream_read ]]; then
  run "entry stream read" "$build/bench/archive_stream_read" /tmp
else
  skip "entry stream read" "archive_stream_read"
fi
if [[ -x $build/bench/archive_read_bench ]]; then
  run "archive read" "$root/bench/archive_bench.sh" "$build"
else
  skip "archive read" "archive_read_bench (needs libbenchmark)"
fi
if [[ -x $build/bench/payload_extract_bench ]]; then
  run "payload extraction" "$root/bench/payload_bench.sh" "$build"
else
  skip "payload extraction" "payload_extract_bench (needs libbenchmark)"
fi
if [[ -x $build/bench/bare_webkit && -x $build/src/window/Vela_Run ]]; then
  run "start-up" "$root/bench/startup_bench.sh" "$build" 7
else
  skip "start-up" "bare_webkit or Vela_Run"
fi
if [[ -x $build/src/window/Vela_Run ]]; then
  run "media seek" "$root/bench/media_seek_bench.sh" "$build" 3
else
  skip "media seek" "Vela_Run"
fi
if [[ -x $build/src/window/Vela_Run ]]; then
  run "asset page" "$root/bench/asset_page_bench.sh" "$build" 5
else
  skip "asset page" "Vela_Run"
fi

echo
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$log"
table "$log"
echo "full output: $log"
