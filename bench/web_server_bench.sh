#!/usr/bin/env bash
# Requests per second, p99 latency and CPU time per request of the local web server
# answering a 2 KB entry of a 500-entry encrypted archive (opened anew for every request),
# against nginx serving the same files unpacked from disk. Both on loopback, wrk with 64
# connections. Prints the figures and the ratios; it never fails on a figure.
#
# The archive holds two kinds of 2 KB script files, 250 of each: script text (deflates to
# about a third, as web content does) and base64 of random bytes (deflates hardly at all,
# so every request decrypts about 1.5 KB). Both kinds are measured.
#
#   bench/web_server_bench.sh <build folder> [seconds per run] [rounds]
#
# Needs: wrk, nginx, Info-ZIP zip, and <build>/bench/serve_archive (target serve_archive).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
rounds=${3:-2}
work=$(mktemp -d /tmp/vela-web-bench-XXXXXX)
# shellcheck source=lib.sh
source "$here/lib.sh"
bench_need wrk nginx zip python3
[[ -x $build/bench/serve_archive ]] || { echo "build the serve_archive target first" >&2; exit 2; }
password=$(bench_password "$build")

# 250 script files of 2048 bytes of script text, 250 of base64 of random bytes.
mkdir -p "$work/site/js" "$work/site/raw"
for i in $(seq 1 250); do
  awk -v i="$i" 'BEGIN { srand(i); s = "";
    for (j = 1; length(s) < 2048; j++) s = s sprintf("function f%d_%d(a,b){return a*%d+b;}\n", i, j, int(rand() * 1000));
    printf "%s", substr(s, 1, 2048) }' >"$work/site/js/f$i.js"
  head -c 1536 /dev/urandom | base64 -w 0 >"$work/site/raw/r$i.js"
done
(cd "$work/site" && zip -q -r -D -X -P "$password" "$work/UI.zip" .)
archive_bytes=$(stat -c %s "$work/UI.zip")
bench_start_ours "$build" "$work/UI.zip"
bench_start_nginx "$work/site"
base_ours=$ours_base
base_nginx=$nginx_base
server_pid=$ours_pid

# Both must serve the same bytes before anything is measured.
for entry in js/f125.js raw/r125.js; do
  [[ $(stat -c %s "$work/site/$entry") == 2048 ]] || { echo "fixture $entry is not 2048 bytes" >&2; exit 1; }
  cmp <(curl -fsS "$base_ours$entry") "$work/site/$entry"
  cmp <(curl -fsS "$base_nginx$entry") "$work/site/$entry"
done

# cpu_ticks <pid>... : user + system time of the processes' threads so far, in clock ticks.
cpu_ticks() {
  local pid task total=0 times
  for pid in "$@"; do
    for task in /proc/"$pid"/task/*/stat; do
      times=$(sed 's/.*) //' "$task" 2>/dev/null | awk '{print $12 + $13}') || continue
      total=$((total + ${times:-0}))
    done
  done
  echo "$total"
}
clock_ticks=$(getconf CLK_TCK)

# run_wrk <url> <server pids...> : requests/s, p99 in ms (wrk --latency: "Requests/sec: N"
# and the "99% X" line in us, ms or s) and the servers' CPU time per request in us.
run_wrk() {
  local url=$1 out before after
  shift
  before=$(cpu_ticks "$@")
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$url")
  after=$(cpu_ticks "$@")
  local rps p99 requests cpu
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  cpu=$(awk -v t=$((after - before)) -v hz="$clock_ticks" -v n="$requests" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }')
  echo "$rps $p99 $cpu"
}

echo "web server bench: 2 KB entry of a 500-entry encrypted archive, wrk -t2 -c64 -d${seconds}s, $(nproc) cores"
echo "archive: $archive_bytes bytes; server threads: default (one per core, at least 2)"
printf '%-12s %-6s %12s %12s %12s %12s %8s %8s %8s\n' entry round ours_req/s nginx_req/s ours_p99_ms nginx_p99_ms ratio \
  ours_cpu nginx_cpu
results=()
for entry in js/f125.js raw/r125.js; do
  # script text: at least nginx's rate; incompressible text: 0.8 of it
  goal_of=">= 1.00"
  [[ $entry == raw/* ]] && goal_of=">= 0.80"
  wrk -t2 -c64 -d2s "$base_ours$entry" >/dev/null
  wrk -t2 -c64 -d2s "$base_nginx$entry" >/dev/null
  for round in $(seq 1 "$rounds"); do
    # shellcheck disable=SC2046  # nginx's master and its workers
    read -r ours_rps ours_p99 ours_cpu < <(run_wrk "$base_ours$entry" "$server_pid")
    read -r nginx_rps nginx_p99 nginx_cpu < <(run_wrk "$base_nginx$entry" "$nginx_pid" $(pgrep -P "$nginx_pid"))
    ratio=$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
    printf '%-12s %-6s %12s %12s %12s %12s %8s %8s %8s\n' "$entry" "$round" "$ours_rps" "$nginx_rps" "$ours_p99" \
      "$nginx_p99" "${ratio}x" "$ours_cpu" "$nginx_cpu"
    results+=("$(printf 'RESULT\t%s\t%s\t%s\t%s\t%s' \
      "500 entries, $entry round $round, req/s (p99 ours $ours_p99 / nginx $nginx_p99 ms, CPU per request $ours_cpu / $nginx_cpu us)" "$ours_rps" "$nginx_rps" \
      "$ratio" "$goal_of")")
  done
done
printf '%s\n' "${results[@]}"
echo "goal: ours_req/s at least 1.0x nginx_req/s on script text, 0.8x on incompressible text"
echo "ours_cpu, nginx_cpu: CPU time (user + system) of the server's processes per request, in us"
