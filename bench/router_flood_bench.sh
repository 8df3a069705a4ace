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
# 80 and, in a first flood, a registration connection that sends nothing, in a second, every
# fourth id a registration of a segment of its own. Measured without and with the flood: curl's total time
# of the owner's page (median, 99th percentile, worst), a new user's program from start to
# registered, and the router's CPU time and resident memory.
#
# VELA_BENCH_NO_RANGE=1 leaves /etc/subuid empty: the same ids then count as a user each,
# as before the router counted ranges. VELA_BENCH_CONNECTIONS_ONLY=1 runs the first flood
# only.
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

# as_user <uid> <command>... : in place of the calling (sub)shell, so a background job's
# process id is the command's own.
as_user() {
  local uid=$1
  shift
  exec setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"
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
    (as_user "$OWNER" curl -s -m 10 -o /dev/null -w '%{http_code} %{time_total}\n' \
      "http://127.0.0.1/PAGEHOST/$SEG/index.html") || true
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
    [[ $verdict == ok ]] || cp "$out" "$work/newcomer-refused.log"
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
# an idle TCP connection, and either as each id a registration connection that sends
# nothing (of both, the newest 4,000 kept open) or as every <every>th id a registration of
# a segment of its own (the newest 1,500 kept: together more than all the router's
# channels).
cat >"$work/flood.py" <<'PY'
import collections, os, socket, sys, time
first, count, part, parts, seconds, every = map(int, sys.argv[1:7])
end = time.time() + seconds
tcp, unix = collections.deque(), collections.deque()
ids = range(first + part, first + count, parts)
opened = registrations = rounds = 0
def open_one(family, address, line=None):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setblocking(False)
    if s.connect_ex(address) not in (0, 115) or (line and s.send(line) != len(line)):
        s.close()
        return None
    return s
while time.time() < end:
    for n, uid in enumerate(ids):
        if n % 256 == 0 and time.time() >= end:
            break
        os.seteuid(uid)
        try:
            s = open_one(socket.AF_INET, ("127.0.0.1", 80))
            if s:
                tcp.append(s)
                opened += 1
            if every == 0 or n % every == 0:
                line = b"REGISTER %d\n" % (uid * 10 + rounds % 10) if every else None
                s = open_one(socket.AF_UNIX, "/run/vela-run/http.sock", line)
                if s:
                    # Registrations are kept apart, so that the idle connections' turnover
                    # does not end them.
                    (unix if every else tcp).append(s)
                    registrations += 1
        except OSError:
            pass
        os.seteuid(0)
        while len(tcp) > 4000:
            tcp.popleft().close()
        while len(unix) > 1500:
            unix.popleft().close()
    rounds += 1
print("opened %d connections and %d registrations, %d rounds through %d ids" % (opened, registrations, rounds, len(ids)), flush=True)
PY
# flood <name> <every> : a flood of the range's ids, measured; <every> 0: a registration
# connection as each id that sends nothing, else a registration as every <every>th id.
flood() {
  local name=$1 every=$2 cpu0 part flooders=()
  log "flood ($name): $WORKERS processes through the ids $FIRST-$((FIRST + COUNT - 1)) for $SECONDS_FLOOD s"
  cpu0=$(router_cpu_ms)
  for part in $(seq 0 $((WORKERS - 1))); do
    (ulimit -n "$FILES" && exec python3 "$work/flood.py" "$FIRST" "$COUNT" "$part" "$WORKERS" "$SECONDS_FLOOD" "$every") \
      >"$work/flood-$part.log" 2>&1 &
    flooders+=("$!")
    pids+=("$!")
  done
  sleep 2  # the flood under way before the first measurement
  rm -f "$work/newcomer-refused.log"
  log "  owner's page: $(page_latency 200)"
  log "  new user's program: $(newcomer 10)"
  [[ -s $work/newcomer-refused.log ]] && log "  a refused one said: $(head -c 200 "$work/newcomer-refused.log")"
  log "  router resident $(router_rss_kib) KiB"
  wait "${flooders[@]}" || true
  log "  router CPU over the flood: $(($(router_cpu_ms) - cpu0)) ms in ${SECONDS_FLOOD} s"
  for part in $(seq 0 $((WORKERS - 1))); do log "  attacker $part: $(cat "$work/flood-$part.log")"; done
  kill -0 "$ROUTER_PID" || { log "the router ended: $(cat "$work/router.log")"; exit 1; }
  sleep 6  # what the flood left waits out the router's deadlines
  log "  after the flood: owner's page: $(page_latency 50)"
}
flood "connections" 0
[[ -n ${VELA_BENCH_CONNECTIONS_ONLY:-} ]] || flood "registrations" 4
