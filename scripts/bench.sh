#!/usr/bin/env bash
# Runs every benchmark once and prints one table: figure, ours, peer, ratio (ours / peer),
# goal. The HTTP benchmarks run in a private network namespace on its loopback only; the
# start-up benchmark makes its own namespaces. Each benchmark's full output goes to the log
# named at the end. Figures are measured, never judged: the script fails only when a
# benchmark cannot run.
#
#   scripts/bench.sh [build folder] [seconds per wrk run]
#
# Needs root (network namespaces, as the end-to-end tests), the tools each benchmark names,
# and the build targets serve_archive, http_range_firstbyte, vela-pack, Vela_Run and
# bare_webkit (the Google Benchmark programs archive_read_bench and payload_extract_bench
# when libbenchmark is there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-8}
[[ $(id -u) -eq 0 ]] || { echo "run as root (private network namespaces)" >&2; exit 2; }
log=$(mktemp /tmp/vela-bench-XXXXXX.log)
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# Runs one benchmark, keeping its output in the log and its RESULT lines for the table.
run() {
  local name=$1
  shift
  echo "== $name" | tee -a "$log" >&2
  if ! "$@" >>"$log" 2>&1; then
    printf 'RESULT\t%s\tfailed (see log)\t-\t-\t-\n' "$name" >>"$results"
    return
  fi
  sed -n '/^== '"$name"'$/,$p' "$log" | grep '^RESULT' >>"$results" || true
}

# A private network namespace with only its loopback up.
in_netns() { unshare -n bash -c 'ip link set lo up && exec "$@"' bash "$@"; }

skip() { printf 'RESULT\t%s\tnot built: %s\t-\t-\t-\n' "$1" "$2" >>"$results"; }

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
{
  printf 'figure\tours\tpeer\tratio\tgoal\n'
  cut -f2- "$results"
} | column -t -s $'\t'
echo "full output: $log"
