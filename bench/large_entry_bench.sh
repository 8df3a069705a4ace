#!/usr/bin/env bash
# A 50 MiB entry (script-like text, deflated and encrypted by Info-ZIP) fetched from the
# local web server with curl: time to first byte and total time, against
# `unzip -p -P <password>` of the same entry into /dev/null. Medians of `runs` runs. Run it
# in a private network namespace (scripts/bench.sh does). Prints the figures and RESULT
# lines; it never fails on a figure.
#
#   bench/large_entry_bench.sh <build folder> [runs]
#
# Needs: curl, unzip, Info-ZIP zip, python3, and <build>/bench/serve_archive.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
work=$(mktemp -d /tmp/vela-large-bench-XXXXXX)
# shellcheck source=lib.sh
source "$here/lib.sh"
bench_need curl unzip zip python3
password=$(bench_password "$build")

mkdir -p "$work/site"
python3 - "$work/site/big.js" <<'PY'
import random, sys
rng = random.Random(50)
words = ["function", "return", "const", "let", "this", "value", "items", "index", "length", "render"]
with open(sys.argv[1], "w") as f:
    size = 0
    i = 0
    while size < 50 * 1048576:
        line = f"{rng.choice(words)} v{i % 9973} = {rng.choice(words)}({rng.randint(0, 99999)}, '{rng.choice(words)}');\n"
        f.write(line)
        size += len(line)
        i += 1
    f.truncate(50 * 1048576)
PY
(cd "$work/site" && zip -q -X -P "$password" "$work/UI.zip" big.js)
cp "$work/UI.zip" "$work/copy.zip"
echo "archive: $(stat -c %s "$work/UI.zip") bytes, entry big.js of $(stat -c %s "$work/site/big.js") bytes"
bench_start_ours "$build" "$work/UI.zip"
cmp <(curl -fsS "${ours_base}big.js") "$work/site/big.js"

: >"$work/ttfb"
: >"$work/total"
: >"$work/unzip"
for _ in $(seq 1 "$runs"); do
  read -r first total < <(curl -fsS -o /dev/null -w '%{time_starttransfer} %{time_total}\n' "${ours_base}big.js")
  echo "$first" >>"$work/ttfb"
  echo "$total" >>"$work/total"
  python3 - "$password" "$work/copy.zip" >>"$work/unzip" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
subprocess.run(["unzip", "-p", "-P", sys.argv[1], sys.argv[2], "big.js"], stdout=subprocess.DEVNULL, check=True)
print(f"{time.perf_counter() - start:.6f}")
PY
done
ttfb=$(bench_median <"$work/ttfb")
total=$(bench_median <"$work/total")
unzip_time=$(bench_median <"$work/unzip")
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
echo "50 MiB entry: first byte $(ms "$ttfb") ms, whole $(ms "$total") ms; unzip -p $(ms "$unzip_time") ms"
bench_result "50 MiB entry, first byte (ms)" "$(ms "$ttfb")" "-" "< 50 ms"
bench_result "50 MiB entry, whole (ms) vs unzip -p -P" "$(ms "$total")" "$(ms "$unzip_time")" "<= 0.80"
