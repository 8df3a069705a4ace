#!/bin/bash
# The router under a real systemd: a Debian container booted with systemd-nspawn (private
# network, nothing of the machine's changed), the units installed and enabled inside, then:
# - registrations survive a restart of the router, and the same user's squatter racing the
#   restart for a registered segment gets nothing;
# - the watchdog ends a frozen router (SIGSTOP) and starts it again, registrations kept;
# - the address rules on the .socket unit count for the router's traffic;
# - the offline and the running security ratings of the service agree.
#
#   router_systemd.sh <vela-http-router> <vela-router-test-client> <folder of the units>
#
# The container's root is made once by nspawn_root.sh (the ctest fixture router.nspawn_root)
# and kept between runs in $VELA_NSPAWN_ROOT (default /var/tmp/vela-nspawn-root); each run
# boots it with a throw-away overlay. Exit code 77 (skipped) when the machine cannot do
# this: not root, no systemd-nspawn, or no root.
set -euo pipefail

ROUTER=$(realpath "${1:?router}")
CLIENT=$(realpath "${2:?test client}")
UNITS=$(realpath "${3:?units folder}")
CACHE=${VELA_NSPAWN_ROOT:-/var/tmp/vela-nspawn-root}

log() { echo "[router_systemd] $*" >&2; }
skip() {
  log "SKIP: $*"
  exit 77
}
fail() {
  log "FAIL: $*"
  exit 1
}

[[ $(id -u) == 0 ]] || skip "needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (systemd-container)"

# The root is made by the router.nspawn_root test, which ctest runs first.
[[ -x "$CACHE/lib/systemd/systemd" || -x "$CACHE/usr/lib/systemd/systemd" ]] ||
  skip "no container root at $CACHE (router.nspawn_root makes it)"

TMP=$(mktemp -d /tmp/vela-router-systemd-XXXXXX)
chmod 755 "$TMP"
NSPAWN_PID=
cleanup() {
  local rc=$?
  if [[ -n "$NSPAWN_PID" ]] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
    [[ -n "${INNER:-}" ]] && inside systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do kill -0 "$NSPAWN_PID" 2>/dev/null || break; sleep 0.1; done
    kill "$NSPAWN_PID" 2>/dev/null || true
    wait "$NSPAWN_PID" 2>/dev/null || true
  fi
  [[ $rc -ne 0 && -s "$TMP/nspawn.log" ]] && { log "--- container console"; tail -n 30 "$TMP/nspawn.log" >&2; }
  rm -rf "$TMP"
  exit $rc
}
trap cleanup EXIT

# What the container gets: the router, the stand-in program and the units, read-only.
mkdir -m 755 "$TMP/payload"
install -m 755 "$ROUTER" "$TMP/payload/vela-http-router"
install -m 755 "$CLIENT" "$TMP/payload/vela-router-test-client"
install -m 644 "$UNITS/vela-http-router.socket" "$UNITS/vela-http-router.service" "$TMP/payload/"

# Boots with a throw-away overlay over the kept root; the BPF capability and system call
# let systemd apply the address rules.
systemd-nspawn -D "$CACHE" --volatile=overlay --boot --register=no --keep-unit --private-network \
  --capability=CAP_BPF --system-call-filter=bpf --bind-ro="$TMP/payload:/payload" \
  --machine="vela-router-$$" >"$TMP/nspawn.log" 2>&1 </dev/null &
NSPAWN_PID=$!

# The container's systemd: the process named systemd whose ancestors include nspawn.
INNER=
for _ in $(seq 1 300); do
  for pid in $(pgrep -x systemd || true); do
    p=$pid
    while [[ $p -gt 1 ]]; do
      [[ $p == "$NSPAWN_PID" ]] && { INNER=$pid; break 2; }
      p=$(awk '{print $4}' "/proc/$p/stat" 2>/dev/null || echo 1)
    done
  done
  kill -0 "$NSPAWN_PID" 2>/dev/null || fail "the container did not boot"
  sleep 0.1
done
[[ -n "$INNER" ]] || fail "the container's systemd did not start"
inside() { nsenter -t "$INNER" -m -u -i -n -p -C -r -w env -i PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
state=$(timeout 90 nsenter -t "$INNER" -m -u -i -n -p -C -r -w systemctl is-system-running --wait 2>/dev/null || true)
log "container up ($state)"

log "installing the router's units inside"
inside sh -c 'install -D -m 755 /payload/vela-http-router /usr/local/libexec/vela-run/vela-http-router &&
  install -m 644 /payload/vela-http-router.socket /payload/vela-http-router.service /etc/systemd/system/ &&
  install -m 755 /payload/vela-router-test-client /usr/local/bin/ &&
  systemctl daemon-reload && systemctl enable --now vela-http-router.socket' || fail "installing the units"

SEG=2025121517000000042
# The owner's program (root's), kept running inside; its output in the container's /run.
inside sh -c "setsid vela-router-test-client $SEG >/run/program.log 2>&1 </dev/null &"
for _ in $(seq 1 100); do inside grep -q "^registered $SEG" /run/program.log 2>/dev/null && break; sleep 0.1; done
inside grep -q "^registered $SEG" /run/program.log || fail "the program did not register: $(inside cat /run/program.log)"

# Another user's program of the same segment, beside the owner's: each user's registration
# is its own, and each is kept over the restarts below under its own name.
inside sh -c "setsid setpriv --reuid=65534 --regid=65534 --clear-groups vela-router-test-client $SEG >/run/beside.log 2>&1 </dev/null &"
for _ in $(seq 1 100); do inside grep -q "^registered $SEG" /run/beside.log 2>/dev/null && break; sleep 0.1; done
inside grep -q "^registered $SEG" /run/beside.log || fail "the other user's program did not register: $(inside cat /run/beside.log)"

fetch() { inside curl -s -m 5 -o - -w ' %{http_code}' "http://127.0.0.1/PAGEHOST/$SEG/$1" || true; }
fetch_beside() {
  inside setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -m 5 -o - -w ' %{http_code}' \
    "http://127.0.0.1/PAGEHOST/$SEG/$1" || true
}
expect_served() {
  local got
  got=$(fetch "$1")
  [[ "$got" == "segment=$SEG uid=0 GET /PAGEHOST/$SEG/$1 HTTP/1.1"*" 200" ]] || fail "$2: got '$got'"
  got=$(fetch_beside "$1")
  [[ "$got" == "segment=$SEG uid=65534 GET /PAGEHOST/$SEG/$1 HTTP/1.1"*" 200" ]] || fail "$2 (the other user): got '$got'"
}
main_pid() { inside systemctl show -p MainPID --value vela-http-router.service; }
expect_served first "served through the router"

log "a restart keeps the registration; a squatter racing it gets nothing"
# The same user's other program tries to register the segment over and over while the
# router restarts (another user's registration of it would be that user's own, beside it).
inside sh -c "sh -c '
  end=\$((\$(date +%s) + 4)); while [ \$(date +%s) -lt \$end ]; do
    vela-router-test-client $SEG >>/tmp/squatter.log 2>&1 && echo REGISTERED >>/tmp/squatter.log
  done' >/dev/null 2>&1 </dev/null &"
sleep 0.5
before=$(main_pid)
inside systemctl restart vela-http-router.service
expect_served after-restart "the owner after a restart"
[[ "$(main_pid)" != "$before" ]] || fail "the router was not restarted"
inside systemctl try-restart vela-http-router.service
expect_served after-try-restart "the owner after an install's try-restart"
sleep 4
! inside grep -q -e REGISTERED -e "^registered" /tmp/squatter.log 2>/dev/null || fail "the squatter took the segment"
! inside grep -q '^ended' /run/program.log || fail "the program saw its registration end"
! inside grep -q '^ended' /run/beside.log || fail "the other user's program saw its registration end"
log "  squatter attempts refused: $(inside grep -c 'failed' /tmp/squatter.log 2>/dev/null || echo 0)"

# The sandboxed router reads the subordinate ranges (a file it cannot read is logged so).
log "  the router on /etc/subuid: $(inside journalctl -u vela-http-router.service --no-pager -o cat 2>/dev/null |
  grep -m 1 '/etc/subuid' || echo 'nothing in the journal')"
! inside journalctl -u vela-http-router.service --no-pager -o cat 2>/dev/null | grep -q '/etc/subuid: .*ranges read before' ||
  fail "the sandboxed router cannot read /etc/subuid"

log "the watchdog restarts a frozen router"
frozen=$(main_pid)
inside systemctl kill --kill-who=main --signal=SIGSTOP vela-http-router.service
restarted=
for _ in $(seq 1 300); do
  now=$(main_pid)
  if [[ "$now" != "$frozen" && "$now" != 0 ]]; then restarted=$now; break; fi
  sleep 0.1
done
[[ -n "$restarted" ]] || fail "the frozen router was not replaced within 30 s"
inside journalctl -u vela-http-router.service --no-pager 2>/dev/null | grep -qi watchdog ||
  log "  (the journal does not name the watchdog)"
expect_served after-watchdog "the owner after the watchdog's restart"

log "the address rules of the .socket unit count for the router's traffic"
inside systemctl show -p IPAddressDeny -p IPAddressAllow vela-http-router.socket | grep -q 'IPAddressDeny=.*0.0.0.0/0' ||
  fail "the socket unit has no address rules: $(inside systemctl show -p IPAddressDeny -p IPAddressAllow vela-http-router.socket)"
# Without the allowance for loopback, the socket unit's deny-all rule drops even loopback:
# the rules act on the sockets systemd made for the router.
inside sh -c 'mkdir -p /run/systemd/system/vela-http-router.socket.d &&
  printf "[Socket]\nIPAddressAllow=\n" >/run/systemd/system/vela-http-router.socket.d/deny.conf &&
  systemctl daemon-reload && systemctl restart vela-http-router.socket'
blocked=$(inside curl -s -m 3 -o /dev/null -w '%{http_code}' "http://127.0.0.1/PAGEHOST/$SEG/x" || true)
[[ "$blocked" == 000 ]] || fail "with loopback not allowed on the socket unit, the router still answered ($blocked)"
inside sh -c 'rm -r /run/systemd/system/vela-http-router.socket.d && systemctl daemon-reload &&
  systemctl restart vela-http-router.socket'

log "the running and the offline security ratings agree"
running=$(inside systemd-analyze security vela-http-router.service 2>/dev/null | grep -o 'Overall exposure level for vela-http-router.service: [0-9.]*' || true)
offline=$(inside systemd-analyze security --offline=yes /etc/systemd/system/vela-http-router.service 2>/dev/null |
  grep -o 'Overall exposure level for vela-http-router.service: [0-9.]*' || true)
log "  running: ${running##*: }, offline: ${offline##*: }"
[[ -n "$running" && "$running" == "$offline" ]] || fail "the ratings differ: running '$running', offline '$offline'"
log "PASS"
