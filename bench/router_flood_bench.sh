#!/bin/bash
# What one user's flood costs the others at the port-80 router: the owner's page latency
# and a new user's registration while 65,536 ids of one subordinate range attack.
#
#   sudo bench/router_flood_bench.sh <build> [flood seconds, default 20] [attacking processes, default 4]
#
# Runs in private network and mount namespaces (loopback only, a private /run and a private
# /etc/subuid bound over the machine's): the real router started as an administrator would
# (its own sockets, the unit's descriptor limit, default limits), the owner's stand-in
# program (user 65534), and the attacker: user 65533 owning 300000-365535, whose processes
# go through all 65,536 ids again and again, each id opening an idle TCP connection to port
# 80 and a registration connection. Measured without and with the flood: curl's total time
# of the owner's page (median, 99th percentile, worst), a new user's program from start to
# registered, and the router's CPU time and resident memory.
#
# VELA_BENCH_NO_RANGE=1 leaves /etc/subuid empty: the same ids then count as a user each,
# as before the router counted ranges.
set -euo pipefail

BUILD=$(realpath "${1:?build folder}")
SECONDS_FLOOD=${2:-20}
WORKERS=${3:-4}
ROUTER=$BUILD/src/router/vela-http-router
CLIENT=$BUILD/tests/router/vela-router-test-client
OWNER=65534
ATTACKER=65533
NEWCOMER=65531
ROUTER_USER=65532
FIRST=300000
COUNT=65536

log() { echo "[router_flood] $*" >&2; }
[[ -x $ROUTER && -x $CLIENT ]] || { log "build vela-http-router and vela-router-test-client first"; exit 2; }
for tool in curl python3 setpriv unshare; do command -v "$tool" >/dev/null || { log "missing tool: $tool"; exit 2; }; done

if [[ -z ${VELA_FLOOD_IN_NAMESPACE:-} ]]; then
  [[ $(id -u) == 0 ]] || { log "needs root (namespaces, other users, port 80)"; exit 2; }
  [[ -e /etc/subuid ]] || { log "no /etc/subuid to bind a private one over"; exit 2; }
  exec unshare -n -m --propagation private env VELA_FLOOD_IN_NAMESPACE=1 bash "$0" "$@"
fi
ip link set lo up
mount -t tmpfs -o mode=755 tmpfs /run

work=$(mktemp -d /tmp/vela-router-flood-XXXXXX)
chmod 755 "$work"
install -m 755 "$ROUTER" "$CLIENT" "$work/"
ROUTER=$work/vela-http-router
CLIENT=$work/vela-router-test-client
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]:-}"; do [[ -n $pid ]] && kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [[ -n ${VELA_BENCH_NO_RANGE:-} ]]; then : >"$work/subuid"; else echo "$ATTACKER:$FIRST:$COUNT" >"$work/subuid"; fi
chmod 644 "$work/subuid"
mount --bind "$work/subuid" /etc/subuid

as_user() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"
}

# The router as the unit runs it: the unit's descriptor limit (or the most this machine
# allows), default limits.
FILES=$(ulimit -Hn)
[[ $FILES == unlimited || $FILES -gt 65536 ]] && FILES=65536
log "descriptor limit of the router: $FILES"
(ulimit -n "$FILES" && exec "$ROUTER" --user "$ROUTER_USER") >"$work/router.log" 2>&1 &
ROUTER_PID=$!
pids+=("$ROUTER_PID")
for _ in $(seq 1 50); do "$CLIENT" --probe && break; sleep 0.1; done
"$CLIENT" --probe || { log "the router did not start: $(cat "$work/router.log")"; exit 1; }

SEG=2025121805300000042
as_user "$OWNER" "$CLIENT" "$SEG" >"$work/owner.log" 2>&1 &
pids+=("$!")
for _ in $(seq 1 50); do grep -q "^registered" "$work/owner.log" && break; sleep 0.1; done
grep -q "^registered" "$work/owner.log" || { log "the owner's program did not register"; exit 1; }

router_cpu_ms() { awk '{ print int(($14 + $15) * 1000 / '"$(getconf CLK_TCK)"') }' "/proc/$ROUTER_PID/stat"; }
router_rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$ROUTER_PID/status"; }

# page_latency <count> : median, 99th percentile and worst of the owner's page, in ms, and
# how many were not answered 200.
page_latency() {
  local i
  for i in $(seq 1 "$1"); do
    as_user "$OWNER" curl -s -m 10 -o /dev/null -w '%{http_code} %{time_total}\n' \
      "http://127.0.0.1/PAGEHOST/$SEG/index.html" || echo "000 10"
  done | python3 -c '
import sys
rows = [line.split() for line in sys.stdin if line.strip()]
ms = sorted(float(t) * 1000 for _, t in rows)
bad = sum(1 for code, _ in rows if code != "200")
pick = lambda q: ms[min(len(ms) - 1, int(q * len(ms)))]
print("median %.1f ms, p99 %.1f ms, worst %.1f ms, failed %d of %d" % (pick(0.5), pick(0.99), ms[-1], bad, len(ms)))'
}

# newcomer <count> : a new user's program from start to registered (median and worst, ms),
# and how many were refused.
newcomer() {
  local i start took verdict pid out
  for i in $(seq 1 "$1"); do
    out=$work/newcomer-$i.log
    start=$(date +%s%N)
    as_user "$NEWCOMER" "$CLIENT" "7$i" >"$out" 2>&1 &
    pid=$!
    verdict=refused
    for _ in $(seq 1 2000); do
      grep -q '^registered' "$out" && { verdict=ok; break; }
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.005
    done
    took=$((($(date +%s%N) - start) / 1000000))
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$verdict $took"
  done | python3 -c '
import sys
rows = [line.split() for line in sys.stdin if line.strip()]
ms = sorted(int(t) for _, t in rows)
bad = sum(1 for verdict, _ in rows if verdict != "ok")
print("median %d ms, worst %d ms, refused %d of %d" % (ms[len(ms) // 2], ms[-1], bad, len(ms)))'
}

log "router: $(grep subordinate "$work/router.log" | tail -n 1)"
log "without a flood"
cpu0=$(router_cpu_ms)
log "  owner's page: $(page_latency 200)"
log "  new user's program: $(newcomer 10)"
log "  router CPU: $(($(router_cpu_ms) - cpu0)) ms, resident $(router_rss_kib) KiB"

# The attacker: each process goes through its share of the range's ids, opening as each id
# an idle TCP connection and a registration connection, and keeps the newest 4,000 open.
cat >"$work/flood.py" <<'PY'
import collections, os, socket, sys, time
first, count, part, parts, seconds = map(int, sys.argv[1:6])
end = time.time() + seconds
held = collections.deque()
ids = range(first + part, first + count, parts)
opened = rounds = 0
while time.time() < end:
    for uid in ids:
        if opened % 256 == 0 and time.time() >= end:
            break
        os.seteuid(uid)
        for family, address in ((socket.AF_INET, ("127.0.0.1", 80)), (socket.AF_UNIX, "/run/vela-run/http.sock")):
            try:
                s = socket.socket(family, socket.SOCK_STREAM)
                s.setblocking(False)
                s.connect_ex(address)
                held.append(s)
                opened += 1
            except OSError:
                pass
        os.seteuid(0)
        while len(held) > 4000:
            held.popleft().close()
    rounds += 1
print("opened %d connections, %d rounds through %d ids" % (opened, rounds, len(ids)), flush=True)
PY
log "flood: $WORKERS processes through the ids $FIRST-$((FIRST + COUNT - 1)) for $SECONDS_FLOOD s"
cpu0=$(router_cpu_ms)
flooders=()
for part in $(seq 0 $((WORKERS - 1))); do
  (ulimit -n "$FILES" && exec python3 "$work/flood.py" "$FIRST" "$COUNT" "$part" "$WORKERS" "$SECONDS_FLOOD") \
    >"$work/flood-$part.log" 2>&1 &
  flooders+=("$!")
  pids+=("$!")
done
sleep 2  # the flood under way before the first measurement
log "with the flood"
log "  owner's page: $(page_latency 200)"
log "  new user's program: $(newcomer 10)"
log "  router resident $(router_rss_kib) KiB"
wait "${flooders[@]}" || true
log "  router CPU over the flood: $(($(router_cpu_ms) - cpu0)) ms in ${SECONDS_FLOOD} s"
for part in $(seq 0 $((WORKERS - 1))); do log "  attacker $part: $(cat "$work/flood-$part.log")"; done
kill -0 "$ROUTER_PID" || { log "the router ended: $(cat "$work/router.log")"; exit 1; }
log "after the flood: owner's page: $(page_latency 50)"
