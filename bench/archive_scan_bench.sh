#!/usr/bin/env bash
# Requests per second for random entries of archives of 50, 5,000 and 20,000 entries of
# 2 KB random bytes (encrypted, stored), against nginx serving the same files from disk.
# wrk -t2 -c64 on loopback; run it in a private network namespace (scripts/bench.sh does).
# Prints the figures and RESULT lines; it never fails on a figure.
#
#   bench/archive_scan_bench.sh <build folder> [seconds per run] [entry counts...]
#
# Needs: wrk, nginx, Info-ZIP zip, python3, and <build>/bench/serve_archive.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(50 5000 20000)
work=$(mktemp -d /tmp/vela-scan-bench-XXXXXX)
# shellcheck source=lib.sh
source "$here/lib.sh"
bench_need wrk nginx zip python3
password=$(bench_password "$build")

declare -A ours_rps
for count in "${counts[@]}"; do
  site=$work/site$count
  python3 - "$site" "$count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(count)
for i in range(count):
    folder = os.path.join(root, f"d{i % 100}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i}.bin"), "wb") as f:
        f.write(rng.randbytes(2048))
PY
  (cd "$site" && zip -q -r -D -X -P "$password" "$work/UI.zip" .)
  bench_start_ours "$build" "$work/UI.zip"
  bench_start_nginx "$site"
  cmp <(curl -fsS "${ours_base}d7/f7.bin") "$site/d7/f7.bin"
  cmp <(curl -fsS "${nginx_base}d7/f7.bin") "$site/d7/f7.bin"
  export ENTRIES=$count
  wrk -t2 -c64 -d2s -s "$here/random_entry.lua" "$ours_base" >/dev/null
  wrk -t2 -c64 -d2s -s "$here/random_entry.lua" "$nginx_base" >/dev/null
  read -r o_rps o_p99 < <(bench_wrk "$ours_base" "$seconds" "$here/random_entry.lua")
  read -r n_rps n_p99 < <(bench_wrk "$nginx_base" "$seconds" "$here/random_entry.lua")
  echo "entries $count: ours $o_rps req/s (p99 $o_p99 ms), nginx $n_rps req/s (p99 $n_p99 ms)"
  bench_result "random 2 KB entry of $count, req/s (p99 ours ${o_p99} ms, nginx ${n_p99} ms)" "$o_rps" "$n_rps" \
    "as nginx"
  ours_rps[$count]=$o_rps
  # Stop both before the next archive.
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  bench_pids=()
  rm -rf "$site" "$work/ours" "$work/nginx"
done
first=${counts[0]}
last=${counts[${#counts[@]}-1]}
if [[ $first != "$last" ]]; then
  bench_result "req/s at $last entries against $first entries (ours)" "${ours_rps[$last]}" "${ours_rps[$first]}" \
    ">= 0.90"
fi
