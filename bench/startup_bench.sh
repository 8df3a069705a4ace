#!/usr/bin/env bash
# Start-up time and memory of the desktop shell running the packed demo, against a bare
# WebKitGTK program (bench/bare_webkit.c) showing the same page from disk. Prints the
# figures of every run, the medians and the ratios; it never fails on a figure.
#
#   bench/startup_bench.sh [build folder] [runs]      (default: build, 7 runs)
#
# With BARE_OVER_HTTP=1 the bare program loads the page from nginx on loopback instead of
# from disk, as the shell loads it from its own server (this splits the difference between
# the two into the shell's own work and the page's way over HTTP). With EXTRA_PAYLOAD_MB=300
# the packed demo carries a 300 MB video besides: the shell's first page of a large app
# against the same run's bare program (and so against a run without it).
#
# Needs: root (like the end-to-end tests: private network and mount namespaces, port 80 and
# a private /dev/shm in there), Xvfb, openbox, xdotool, dbus-daemon, and the targets vela-pack, Vela_Run
# and bare_webkit (configure with -DVELA_BUILD_GUI=ON -DVELA_BUILD_BENCH=ON).
#
# Time: from the wall clock just before the program is started to the page's
# DOMContentLoaded event. Both programs show the same page: the demo's index.html with one
# extra script that requests the missing entry "__dom_loaded__" at DOMContentLoaded. The
# shell's web server logs that request's failure with a time stamp (local time, ms) in
# log/<month>/[<program>]<day>(1).log beside the program; the bare program prints the time
# at which the event reached it (its request simply fails on a file: page).
# Phases (to see where the time goes, read without touching the programs): when the
# WebKit network and web processes were started, from their start times in /proc (10 ms
# steps, counted from the program's own process start), and for the shell when the payload
# had been extracted (modification time of the extracted UI.zip, where a build still makes
# one; the web server starts right after it).
# Memory: VmHWM (peak resident set) of the program's own process, read when the page has
# loaded and settled, just before the window closes; as extra information the resident
# set of the program together with its WebKit child processes, summed as RSS, as peaks
# (VmHWM) and as PSS (shared pages divided among the processes that map them).
#
# One warm-up run of each program comes first (it creates the browser profile and fills
# the page cache); the measured runs then alternate which program goes first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_arg=${1:-build}
runs=${2:-7}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "runs must be a positive number: $runs" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "run as root (private namespaces, as the end-to-end tests)" >&2; exit 2; }
[[ -x "$build_arg/bench/bare_webkit" ]] || {
  echo "build the bare_webkit target first (-DVELA_BUILD_GUI=ON -DVELA_BUILD_BENCH=ON)" >&2
  exit 2
}

# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
# shellcheck source=SCRIPTDIR/../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_begin "$build_arg" "$runs"
# Users get the stripped shell that vela-pack packs by default, not the build's copy with
# its debug information.
[[ -x $E2E_SHELL-template ]] && E2E_SHELL=$E2E_SHELL-template

bare=$E2E_BUILD/bench/bare_webkit
settle_seconds=2  # after DOMContentLoaded: images, the font and the first paints
timeout_seconds=60
program_name=VelaDemo
marker="__dom_loaded__"

# A wait without starting a process each time (the machine has few cores to spare).
exec {sleep_fd}<> <(:)
nap() { read -r -t "$1" -u "$sleep_fd" || true; }

# A session bus of the user, as a desktop session has one.
e2e_user_bus

# The bench copy of the demo: one extra script in the page's head.
web=$E2E_TMP/web
cp -r "$root/examples/demo/app" "$web"
script="<script>document.addEventListener(\"DOMContentLoaded\", function () { fetch(\"$marker\").catch(function () {}); });</script>"
sed -i "s|</head>|  $script\n</head>|" "$web/index.html"
grep -q "$marker" "$web/index.html" || e2e_fail "could not add the script to index.html"
# EXTRA_PAYLOAD_MB=<n>: a large app, the demo with a video of n MB of random bytes that
# the page does not load (stored, as packed media are), to compare its first page with the
# small app's.
if [[ ${EXTRA_PAYLOAD_MB:-0} =~ ^[1-9][0-9]*$ ]]; then
  head -c "$((EXTRA_PAYLOAD_MB * 1000 * 1000))" /dev/urandom >"$web/large.mp4"
fi
chmod -R a+rX "$web"
bare_page=$web/index.html
if [[ ${BARE_OVER_HTTP:-} == 1 ]]; then
  nginx_port=$(bench_free_port)
  bench_nginx "$E2E_TMP/nginx" "$web" "$nginx_port" || e2e_fail "nginx did not start"
  E2E_PIDS+=("$nginx_pid")
  bare_page=http://127.0.0.1:$nginx_port/index.html
fi
program=$(e2e_pack "$web" "$(cat "$root/examples/demo/options.json")" "$program_name")
log_root=$E2E_APPS/log

# descendants <pid> : the pids of all processes below <pid>, one a line.
descendants() {
  ps -e -o pid=,ppid= | awk -v top="$1" '
    { parent[$1] = $2 }
    END {
      want[top] = 1
      do {
        added = 0
        for (p in parent) if (!(p in want) && (parent[p] in want)) { want[p] = 1; added = 1 }
      } while (added)
      for (p in want) if (p != top) print p
    }'
}

# status_kb <pid> <field> : a field of /proc/<pid>/status in kB (0 when gone).
status_kb() {
  awk -v f="$2:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/status" 2>/dev/null || echo 0
}

clock_ticks=$(getconf CLK_TCK)
# start_ticks <pid> : the process's start time in clock ticks since boot.
start_ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }'; }

pss_kb() {
  awk '$1 == "Pss:" { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}

# measure_memory <pid> : sets MAIN_HWM, TOTAL_RSS, TOTAL_HWM, TOTAL_PSS (kB), CHILD_TEXT,
# CHILD_PIDS, and NET_MS / WEB_MS (start of the WebKit network / web process after the
# program's process start; empty when not found).
measure_memory() {
  local pid=$1 child name rss main_ticks offset
  MAIN_HWM=$(status_kb "$pid" VmHWM)
  TOTAL_RSS=$(status_kb "$pid" VmRSS)
  TOTAL_HWM=$MAIN_HWM
  TOTAL_PSS=$(pss_kb "$pid")
  CHILD_TEXT=""
  CHILD_PIDS=$(descendants "$pid" | tr '\n' ' ')
  NET_MS=""
  WEB_MS=""
  main_ticks=$(start_ticks "$pid")
  for child in $CHILD_PIDS; do
    name=$(cat "/proc/$child/comm" 2>/dev/null || echo gone)
    offset=$((($(start_ticks "$child") - main_ticks) * 1000 / clock_ticks))
    case $name in
      WebKitNetworkPr*) NET_MS=$offset ;;
      WebKitWebProces*) WEB_MS=$offset ;;
    esac
    rss=$(status_kb "$child" VmRSS)
    TOTAL_RSS=$((TOTAL_RSS + rss))
    TOTAL_HWM=$((TOTAL_HWM + $(status_kb "$child" VmHWM)))
    TOTAL_PSS=$((TOTAL_PSS + $(pss_kb "$child")))
    CHILD_TEXT+=" $name=$((rss / 1024))MiB"
  done
}

# web_processes <pid> : how many WebKit web processes run below <pid>. Read at
# DOMContentLoaded: a page that the engine moved to a new web process at its first answer
# (a browsing-context group switch) shows as two, the one it left ending soon after.
web_processes() {
  local child count=0
  for child in $(descendants "$1"); do
    [[ $(cat "/proc/$child/comm" 2>/dev/null) == WebKitWebProces* ]] && count=$((count + 1))
  done
  echo "$count"
}

# close_program <pid> <child pids> : closes the window through the window manager (as a
# user does), TERM if that does not end it, then waits for the WebKit children to go.
close_program() {
  local pid=$1 children=$2 id child i
  id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
  if [[ -n $id ]]; then e2e_close "$id" "$pid"; else E2E_RC=timeout; fi
  if [[ $E2E_RC == timeout ]]; then
    e2e_log "window of $pid did not close; sending TERM"
    kill -TERM "$pid" 2>/dev/null || true
    e2e_wait_exit "$pid" 15
    [[ $E2E_RC == timeout ]] && { kill -KILL "$pid" 2>/dev/null || true; e2e_wait_exit "$pid" 5; }
  fi
  for child in $children; do
    for ((i = 0; i < 100; i++)); do
      kill -0 "$child" 2>/dev/null || break
      nap 0.1
    done
    kill -0 "$child" 2>/dev/null && { e2e_log "child $child still running; sending TERM"; kill -TERM "$child" || true; }
  done
  return 0
}

# log_epoch_ms <log file> <hh:mm:ss:zzz> : the time stamp as ms since the epoch; the day
# comes from the log file's name, the time zone is the machine's (as the program's).
log_epoch_ms() {
  local file=$1 stamp=$2 day seconds
  day=$(basename "$file" | sed -n 's/.*\]\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)(.*/\1/p')
  seconds=$(env -u TZ date -d "$day ${stamp%:*}" +%s)
  echo $((seconds * 1000 + 10#${stamp##*:}))
}

# run_shell <run name> : sets DOM_MS (start to DOMContentLoaded) and the memory figures.
run_shell() {
  local name=$1 start i file line stamp="" files
  rm -rf "$log_root"
  nap 1  # the previous program's files and processes are gone; let the machine settle
  start=$(date +%s%3N)
  e2e_start "$name" "$program"
  local pid=$E2E_PID
  for ((i = 0; i < timeout_seconds * 50; i++)); do
    files=("$log_root"/*/"[$program_name]"*.log)
    for file in "${files[@]}"; do
      [[ -f $file ]] || continue
      while IFS= read -r line; do
        if [[ $line == *"The specified file was not found"* && $line =~ ^\[([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3})\] ]]; then
          stamp=${BASH_REMATCH[1]}
          break 2
        fi
      done <"$file"
    done
    [[ -n $stamp ]] && break
    nap 0.02
  done
  [[ -n $stamp ]] || e2e_fail "$name: no \"$marker\" request in the shell's log within ${timeout_seconds}s"
  WEB_AT_DOM=$(web_processes "$pid")
  DOM_MS=$(($(log_epoch_ms "$file" "$stamp") - start))
  # A shell that still copies its archive out leaves a UI.zip; one that reads it inside the
  # program file leaves none, and this phase has no mark.
  local archive
  EXTRACT_MS=""
  for archive in "$E2E_HOME"/.config/*/temp/*/UI.zip; do :; done
  [[ -f $archive ]] && EXTRACT_MS=$(($(stat -c %.3Y "$archive" | tr -d .) - start))
  nap "$settle_seconds"
  measure_memory "$pid"
  close_program "$pid" "$CHILD_PIDS"
}

# run_bare <run name> : as run_shell, for the bare program.
run_bare() {
  local name=$1 start i line loaded=""
  nap 1
  start=$(date +%s%3N)
  e2e_start "$name" "$bare" "$bare_page"
  local pid=$E2E_PID
  for ((i = 0; i < timeout_seconds * 50; i++)); do
    [[ -f $E2E_TMP/$name.log ]] && while IFS= read -r line; do
      [[ $line =~ ^dom-content-loaded\ ([0-9]+)$ ]] && { loaded=${BASH_REMATCH[1]}; break; }
    done <"$E2E_TMP/$name.log"
    [[ -n $loaded ]] && break
    nap 0.02
  done
  [[ -n $loaded ]] || e2e_fail "$name: the bare program reported no DOMContentLoaded within ${timeout_seconds}s"
  WEB_AT_DOM=$(web_processes "$pid")
  DOM_MS=$((loaded - start))
  EXTRACT_MS=""
  nap "$settle_seconds"
  measure_memory "$pid"
  close_program "$pid" "$CHILD_PIDS"
}

declare -A figures=()
record() {
  local who=$1 run=$2
  figures[$who.dom]+="$DOM_MS "
  figures[$who.hwm]+="$MAIN_HWM "
  figures[$who.rss]+="$TOTAL_RSS "
  figures[$who.thwm]+="$TOTAL_HWM "
  figures[$who.pss]+="$TOTAL_PSS "
  figures[$who.extract]+="$EXTRACT_MS "
  figures[$who.net]+="$NET_MS "
  figures[$who.web]+="$WEB_MS "
  figures[$who.webs]+="$WEB_AT_DOM "
  printf '%-5s run %-2s DOMContentLoaded %5d ms (payload %s, network process %s, web process %s ms; %s web processes)\n' \
    "$who" "$run" "$DOM_MS" "${EXTRACT_MS:--}" "${NET_MS:-?}" "${WEB_MS:-?}" "$WEB_AT_DOM"
  printf '             VmHWM %4d MiB, with children: RSS %4d MiB, peaks %4d MiB, PSS %4d MiB;%s\n' \
    $((MAIN_HWM / 1024)) $((TOTAL_RSS / 1024)) $((TOTAL_HWM / 1024)) $((TOTAL_PSS / 1024)) "$CHILD_TEXT"
}

median() { tr ' ' '\n' <<<"$1" | { grep . || echo 0; } | sort -n | awk '{ v[NR] = $1 } END {
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
echo "WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'), packed program $(stat -c %s "$program") bytes"
run_shell warmup-shell
echo "warm-up shell: DOMContentLoaded ${DOM_MS} ms"
run_bare warmup-bare
echo "warm-up bare:  DOMContentLoaded ${DOM_MS} ms"
for ((run = 1; run <= runs; run++)); do
  if ((run % 2)); then
    run_shell "shell-$run"; record shell "$run"
    run_bare "bare-$run"; record bare "$run"
  else
    run_bare "bare-$run"; record bare "$run"
    run_shell "shell-$run"; record shell "$run"
  fi
done

echo
printf '%-28s %12s %12s %6s  %s\n' "medians of $runs runs" shell bare ratio goal
line() {
  local label=$1 key=$2 unit=$3 goal=$4 s b
  s=$(median "${figures[shell.$key]}")
  b=$(median "${figures[bare.$key]}")
  # A row of scripts/bench.sh's table for each figure with a goal.
  if [[ -n $goal ]]; then
    printf 'RESULT\t%s\t%s\t%s\t%s\t%s\n' "$label ($unit)" "$s" "$b" "$(ratio "$s" "$b")" "$goal" >>"$result_file"
  fi
  if [[ $unit == ms ]]; then
    printf '%-28s %9s ms %9s ms %6s  %s\n' "$label" "$s" "$b" "$(ratio "$s" "$b")" "$goal"
  else
    printf '%-28s %12s %12s %6s  %s\n' "$label" "$(mib "$s")" "$(mib "$b")" "$(ratio "$s" "$b")" "$goal"
  fi
}
result_file=$(mktemp)
line "start to DOMContentLoaded" dom ms "<= 1.00"
line "peak RSS (VmHWM) of process" hwm kb "<= 1.10"
line "RSS with WebKit children" rss kb ""
line "peak RSS with children" thwm kb ""
line "PSS with children" pss kb ""
echo
echo "phases (medians, ms after start)  shell         bare"
printf '%-32s %5s ms %9s\n' "payload extracted, server next" "$(median "${figures[shell.extract]}")" "-"
printf '%-32s %5s ms %9s ms  (after the process start, 10 ms steps)\n' "WebKit network process started" \
  "$(median "${figures[shell.net]}")" "$(median "${figures[bare.net]}")"
printf '%-32s %5s ms %9s ms  (after the process start, 10 ms steps)\n' "WebKit web process started" \
  "$(median "${figures[shell.web]}")" "$(median "${figures[bare.web]}")"
printf '%-32s %5s ms %9s ms\n' "DOMContentLoaded" "$(median "${figures[shell.dom]}")" "$(median "${figures[bare.dom]}")"
printf '%-32s %5s %12s  (2: the first page moved to a new web process)\n' "web processes at DOMContentLoaded" \
  "$(median "${figures[shell.webs]}")" "$(median "${figures[bare.webs]}")"
echo "machine after the runs: load average $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$result_file"
rm -f "$result_file"
