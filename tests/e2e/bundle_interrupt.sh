#!/bin/bash
# An interrupted `vela-pack bundle` leaves nothing behind:
#  1. SIGTERM, SIGINT or SIGHUP while a packaging tool runs (a stand-in that announces itself,
#     writes part of the package and starts a process of its own, then waits) ends the tool
#     and everything it started, removes the scratch folder and the partial package, and
#     vela-pack ends by that signal;
#  2. the same while the real dpkg-deb writes the package of a large program;
#  3. a run killed with SIGKILL (no clean-up possible) leaves its scratch folder and partial
#     package; the next run keeps them while a tool of the killed run still holds them, and
#     removes them once it has ended.
# Nothing outside this test's temporary folder is touched; no root needed.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
name=$(basename "$0" .sh)
log() { echo "[$name] $*" >&2; }
fail() {
  log "FAIL: $*"
  for f in "$tmp"/*.log; do [[ -s "$f" ]] && { log "--- $f"; tail -n 20 "$f" >&2; }; done
  exit 1
}
for tool in dpkg-deb dpkg-shlibdeps objcopy; do
  command -v "$tool" >/dev/null || {
    echo "skipped: $tool missing (scripts/install-deps.sh)"
    exit 77
  }
done
have_rpm=0
command -v rpmbuild >/dev/null && have_rpm=1
pack="$build/vela-pack"
[[ -x "$pack" ]] || fail "build vela-pack first"
tmp=$(mktemp -d /tmp/vela-bundle-interrupt-XXXXXX)
started=()
cleanup() {
  local pid
  for pid in "${started[@]:-}"; do [[ -n "$pid" ]] && kill -KILL -- "-$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
export TMPDIR="$tmp/scratch" DEBFULLNAME="Test" DEBEMAIL="test@example.org"
mkdir -p "$TMPDIR"

# A packaged program of `size` MB of incompressible data, with /bin/true as its shell.
make_program() {
  local out=$1 size=$2
  mkdir -p "$tmp/web-$size"
  echo '<!DOCTYPE html><title>t</title>' >"$tmp/web-$size/index.html"
  head -c "${size}M" /dev/urandom >"$tmp/web-$size/media.bin"
  echo '{"EX_SoftName": "Interrupted"}' >"$tmp/options.json"
  cp /bin/true "$tmp/shell"
  "$pack" pack "$tmp/web-$size" --options "$tmp/options.json" --template "$tmp/shell" --version 1.0.0.0 \
    -o "$out" >"$tmp/pack.log" 2>&1 || fail "pack: $(cat "$tmp/pack.log")"
}
make_program "$tmp/Small" 1
make_program "$tmp/Large" 150

# Stand-ins: the tool named by STAND_IN announces its process and a child of its own in
# $STAND_IN_MARK, writes a part of the package dpkg-deb would write, and waits; every other
# tool is the real one.
mkdir -p "$tmp/stand-ins"
for tool in dpkg-deb dpkg-shlibdeps rpmbuild; do
  real=$(command -v "$tool" || echo "/usr/bin/$tool")
  cat >"$tmp/stand-ins/$tool" <<EOF
#!/bin/bash
if [[ "\${STAND_IN:-}" == "$tool" ]]; then
  [[ "$tool" == dpkg-deb ]] && head -c 1000000 /dev/zero >"\${@: -1}"
  sleep 600 &
  echo "\$\$ \$!" >"\$STAND_IN_MARK.tmp"
  mv "\$STAND_IN_MARK.tmp" "\$STAND_IN_MARK"
  wait
  exit 0
fi
exec "$real" "\$@"
EOF
  chmod +x "$tmp/stand-ins/$tool"
done

# wait_for <seconds> <test command...> : true once the command succeeds.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
scratch_empty() { [[ -z "$(ls -A "$TMPDIR")" ]]; }

# start_bundle <program> <format> <out folder> [<STAND_IN tool>]: sets pid (its own process
# group, as a shell's job would be).
start_bundle() {
  local program=$1 format=$2 out=$3 stand_in=${4:-}
  rm -f "$tmp/mark"
  STAND_IN="$stand_in" STAND_IN_MARK="$tmp/mark" PATH="$tmp/stand-ins:$PATH" \
    setsid "$pack" bundle "$program" --format "$format" -o "$out" >"$tmp/bundle.out" 2>"$tmp/bundle.log" &
  pid=$!
  started+=("$pid")
}

# --- 1. A signal while a packaging tool runs -----------------------------------------------
declare -A signal_numbers=([TERM]=15 [INT]=2 [HUP]=1)
rows=("deb TERM dpkg-deb" "deb INT dpkg-shlibdeps" "deb HUP dpkg-deb")
((have_rpm)) && rows+=("rpm TERM rpmbuild" "rpm INT rpmbuild")
((have_rpm)) || log "rpmbuild missing: the rpm rows are left out"
for row in "${rows[@]}"; do
  read -r format signal tool <<<"$row"
  out="$tmp/out-$format-$signal-$tool"
  start_bundle "$tmp/Small" "$format" "$out" "$tool"
  wait_for 120 test -s "$tmp/mark" || fail "[$row] the stand-in $tool never ran"
  read -r tool_pid child_pid <"$tmp/mark"
  # The point: the tool runs, its scratch folder exists, dpkg-deb's partial package too.
  [[ -n "$(ls -A "$TMPDIR")" ]] || fail "[$row] no scratch folder while $tool runs"
  [[ $tool != dpkg-deb ]] || ls -A "$out" | grep -q '\.part$' || fail "[$row] no partial package while dpkg-deb runs"
  kill -"$signal" "$pid"
  rc=0
  wait "$pid" || rc=$?
  [[ $rc -eq $((128 + signal_numbers[$signal])) ]] || fail "[$row] vela-pack ended with $rc: $(cat "$tmp/bundle.log")"
  grep -q "interrupted by SIG$signal" "$tmp/bundle.log" || fail "[$row] no word of the interruption: $(cat "$tmp/bundle.log")"
  wait_for 10 gone "$tool_pid" || fail "[$row] $tool still runs"
  wait_for 10 gone "$child_pid" || fail "[$row] the process $tool started still runs"
  scratch_empty || fail "[$row] left in the scratch folder: $(ls -A "$TMPDIR")"
  [[ ! -d "$out" || -z "$(ls -A "$out")" ]] || fail "[$row] left in the output folder: $(ls -A "$out")"
  log "[$row] ok"
done

# --- 2. SIGTERM while the real dpkg-deb writes a large package -----------------------------
out="$tmp/out-large"
start_bundle "$tmp/Large" deb "$out"
partial_grows() { [[ -n "$(find "$out" -maxdepth 1 -name '.*.part' -size +1k 2>/dev/null)" ]]; }
wait_for 240 partial_grows || fail "dpkg-deb never wrote its partial package: $(cat "$tmp/bundle.log")"
deb_pids=$(pgrep -g "$(pgrep -P "$pid" | head -n 1)" || true)
alive "$pid" || fail "vela-pack had ended before the signal: $(cat "$tmp/bundle.log")"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
[[ $rc -eq 143 ]] || fail "large: vela-pack ended with $rc: $(cat "$tmp/bundle.log")"
for p in $deb_pids; do wait_for 10 gone "$p" || fail "large: a process of dpkg-deb still runs: $(ps -o pid,args -p "$p")"; done
scratch_empty || fail "large: left in the scratch folder: $(ls -A "$TMPDIR")"
[[ -z "$(ls -A "$out")" ]] || fail "large: left in the output folder: $(ls -A "$out")"
log "[large deb TERM] ok"

# --- 3. Leftovers of a killed run ----------------------------------------------------------
out="$tmp/out-killed"
start_bundle "$tmp/Small" deb "$out" dpkg-deb
wait_for 120 test -s "$tmp/mark" || fail "killed: the stand-in dpkg-deb never ran"
read -r tool_pid child_pid <"$tmp/mark"
kill -KILL "$pid"
wait "$pid" || true
left_scratch=$(ls -A "$TMPDIR")
left_part=$(ls -A "$out")
[[ -n "$left_scratch" && "$left_part" == *.part ]] || fail "killed: expected leftovers, saw '$left_scratch' '$left_part'"
# While the killed run's dpkg-deb still writes, the next run leaves its files alone.
"$pack" bundle "$tmp/Small" --format deb -o "$tmp/out-next" >"$tmp/next.out" 2>"$tmp/next.log" ||
  fail "the next run failed: $(cat "$tmp/next.log")"
[[ -d "$TMPDIR/$left_scratch" && -f "$out/$left_part" ]] || fail "the next run removed what a live tool holds"
# Once it has ended, the next run removes them and says so.
kill -KILL "$tool_pid" "$child_pid"
wait_for 10 gone "$tool_pid" || fail "the stand-in did not end"
"$pack" bundle "$tmp/Small" --format deb -o "$tmp/out-next" >"$tmp/next.out" 2>"$tmp/next.log" ||
  fail "the run after failed: $(cat "$tmp/next.log")"
[[ ! -e "$TMPDIR/$left_scratch" ]] || fail "the killed run's scratch folder is still there"
[[ ! -e "$out/$left_part" ]] || fail "the killed run's partial package is still there"
grep -q "left by an interrupted run" "$tmp/next.log" || fail "the run did not say what it removed: $(cat "$tmp/next.log")"
scratch_empty || fail "left in the scratch folder after a whole run: $(ls -A "$TMPDIR")"
log "[killed run's leftovers] ok"
log "ok"
