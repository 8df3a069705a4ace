#!/bin/bash
# End to end: the real router, started directly with its own sockets, and stand-in programs
# of three users (root, 65534, 65533) fetched with curl, then attacked by other users. Runs
# in private network and mount namespaces: loopback only, and a private /run, so the
# router's socket folder /run/vela-run is this test's own. What runs as another user is
# copied to a folder every user can reach first: the build folder may be private.
#
#   router_e2e.sh <vela-http-router> <vela-router-test-client>
set -euo pipefail

ROUTER=$(realpath "${1:?router}")
CLIENT=$(realpath "${2:?test client}")
USER_B=65534
USER_C=65533

log() { echo "[router_e2e] $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}

if [[ -z "${VELA_ROUTER_IN_NAMESPACE:-}" ]]; then
  if [[ $(id -u) != 0 ]] || ! unshare -n -m true 2>/dev/null; then
    log "SKIP: needs root and namespaces (network, mount) for other users and port 80"
    exit 77
  fi
  exec unshare -n -m --propagation private env VELA_ROUTER_IN_NAMESPACE="$(readlink /proc/self/ns/net)" \
    bash "$0" "$@"
fi
# Everything below changes mounts and network settings: only ever in the new namespaces.
[[ "$(readlink /proc/self/ns/net)" != "$VELA_ROUTER_IN_NAMESPACE" ]] || fail "not in a private network namespace"
ip link set lo up
mount -t tmpfs -o mode=755 tmpfs /run

TMP=$(mktemp -d /tmp/vela-router-e2e-XXXXXX)
chmod 755 "$TMP"
mkdir -m 755 "$TMP/bin"
install -m 755 "$ROUTER" "$CLIENT" "$TMP/bin/"
ROUTER=$TMP/bin/$(basename "$ROUTER")
CLIENT=$TMP/bin/$(basename "$CLIENT")
ROUTER_USER=65532
# The router counts the ids of a subordinate range as their owner's: it reads this test's
# own /etc/subuid, bound over the machine's in the private mount namespace (empty for now).
: >"$TMP/subuid"
chmod 644 "$TMP/subuid"
[[ -e /etc/subuid ]] || { log "SKIP: no /etc/subuid to bind a private one over"; exit 77; }
mount --bind "$TMP/subuid" /etc/subuid
PIDS=()
cleanup() {
  local rc=$? pid
  for pid in "${PIDS[@]:-}"; do [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ $rc -ne 0 ]]; then
    for f in "$TMP"/*.log; do [[ -s "$f" ]] && { log "--- $f"; tail -n 20 "$f" >&2; }; done
  fi
  rm -rf "$TMP"
  exit $rc
}
trap cleanup EXIT

# as_user <uid> <command>... : runs the command as that user with a clean environment.
as_user() { (exec_as_user "$@"); }
# exec_as_user <uid> <command>... : the same in place of the calling (sub)shell, so a
# background job's process id is the command's own.
exec_as_user() {
  local uid=$1
  shift
  if [[ $uid == 0 ]]; then
    exec env -i PATH=/usr/bin:/bin HOME="$TMP" "$@"
  fi
  exec setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"
}

# start_program <name> <uid> <segment> [--hold] : a stand-in program that registers the
# segment; waits until it is registered. Sets PROGRAM_PID.
start_program() {
  local name=$1 uid=$2 segment=$3 i
  shift 3
  exec_as_user "$uid" "$CLIENT" "$@" "$segment" >"$TMP/$name.log" 2>&1 &
  PROGRAM_PID=$!
  PIDS+=("$PROGRAM_PID")
  for i in $(seq 1 50); do
    grep -q "^registered $segment\$" "$TMP/$name.log" && return 0
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "$name did not register: $(cat "$TMP/$name.log")"
    sleep 0.1
  done
  fail "$name did not register in time"
}

# register_rc <uid> <segment> : the exit code of a registration that is expected to fail.
register_rc() {
  local rc=0
  as_user "$1" timeout 10 "$CLIENT" "$2" >"$TMP/refused.log" 2>&1 || rc=$?
  echo "$rc"
}

# fetch <uid> <url> : "<status> <body>" of a GET by that user.
fetch() {
  local out
  out=$(as_user "$1" curl -g -s -m 5 -o - -w '\n%{http_code}' "$2" || true)
  echo "$(tail -n 1 <<<"$out") $(head -n -1 <<<"$out")"
}

expect_eq() {
  local what=$1 got=$2 want=$3
  [[ "$got" == "$want" ]] || fail "$what: got '$got', expected '$want'"
}

# is_closed <fd> : true when the router closed the connection (end of stream or reset)
# within four seconds, false when it is still open.
is_closed() {
  local line rc=0
  read -r -t 4 -u "$1" line 2>/dev/null || rc=$?
  [[ $rc -gt 0 && $rc -le 128 ]]
}
is_open() {
  local line rc=0
  read -r -t 0.1 -u "$1" line || rc=$?
  [[ $rc -gt 128 ]]
}

# The router, as an administrator without systemd runs it; a short request-line deadline,
# a small queue and few channels so the tests below need few connections. Started as
# root, it goes on as an unprivileged user once its sockets are open.
"$ROUTER" --max-waiting 4 --max-waiting-per-user 4 --request-line-timeout 3000 --max-channels 256 \
  --user "$ROUTER_USER" >"$TMP/router.log" 2>&1 &
ROUTER_PID=$!
PIDS+=("$ROUTER_PID")
for i in $(seq 1 50); do
  "$CLIENT" --probe && break
  kill -0 "$ROUTER_PID" 2>/dev/null || fail "the router ended: $(cat "$TMP/router.log")"
  sleep 0.1
done
"$CLIENT" --probe || fail "the router does not answer on /run/vela-run/http.sock"
[[ $(stat -c %a /run/vela-run/http.sock) == 666 ]] || fail "the registration socket is not open to every user"
[[ $(stat -c %u "/proc/$ROUTER_PID") == "$ROUTER_USER" ]] || fail "the router still runs as $(stat -c %u "/proc/$ROUTER_PID")"
grep -q '^CapEff:[[:space:]]*0*$' "/proc/$ROUTER_PID/status" || fail "the router kept capabilities"

SEG_A=2025113014305207742
SEG_B=2025113014305207815

log "two programs of two users, side by side"
start_program program-a 0 "$SEG_A"
PID_A=$PROGRAM_PID
start_program program-b "$USER_B" "$SEG_B"
for host in 127.0.0.1 '[::1]' localhost; do
  expect_eq "root on $host" "$(fetch 0 "http://$host/PAGEHOST/$SEG_A/index.html")" \
    "200 segment=$SEG_A uid=0 GET /PAGEHOST/$SEG_A/index.html HTTP/1.1"
  expect_eq "user $USER_B on $host" "$(fetch "$USER_B" "http://$host/PAGEHOST/$SEG_B/css/site.css?v=1")" \
    "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/css/site.css?v=1 HTTP/1.1"
done

log "nobody fetches another user's pages, nor learns that they exist"
for row in "0 $SEG_B" "$USER_B $SEG_A" "$USER_C $SEG_A" "$USER_C $SEG_B"; do
  read -r uid segment <<<"$row"
  for host in 127.0.0.1 '[::1]'; do
    expect_eq "user $uid fetching $segment on $host" "$(fetch "$uid" "http://$host/PAGEHOST/$segment/index.html")" \
      "404 404 Not Found"
  done
done

log "the router answers what no program serves"
for path in /PAGEHOST/42/index.html /PAGEHOST/ / /index.html "/PAGEHOST/$SEG_A" /PAGEHOST/abc/x; do
  expect_eq "path $path" "$(fetch 0 "http://127.0.0.1$path")" "404 404 Not Found"
done
exec {bad}<>/dev/tcp/127.0.0.1/80
printf 'HELLO\r\n\r\n' >&"$bad"
read -r -t 5 -u "$bad" status || true
exec {bad}>&-
expect_eq "a line that is not a request" "${status%$'\r'}" "HTTP/1.1 400 Bad Request"

log "a live segment is its user's: refused to the user's other program, unseen by other users"
expect_eq "user 0 registering its live $SEG_A again" "$(register_rc 0 "$SEG_A")" 4
expect_eq "user $USER_B registering its live $SEG_B again" "$(register_rc "$USER_B" "$SEG_B")" 4
expect_eq "registering a segment that is not decimal digits" "$(register_rc 0 12ab)" 5
# Another user registering the same segment neither collides with it nor takes its pages.
start_program program-c-beside "$USER_C" "$SEG_A"
PID_BESIDE=$PROGRAM_PID
expect_eq "the owner is still served" "$(fetch 0 "http://127.0.0.1/PAGEHOST/$SEG_A/a")" \
  "200 segment=$SEG_A uid=0 GET /PAGEHOST/$SEG_A/a HTTP/1.1"
expect_eq "the other user's program of the same segment" "$(fetch "$USER_C" "http://127.0.0.1/PAGEHOST/$SEG_A/c")" \
  "200 segment=$SEG_A uid=$USER_C GET /PAGEHOST/$SEG_A/c HTTP/1.1"
expect_eq "a third user" "$(fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_A/b")" "404 404 Not Found"
kill "$PID_BESIDE"
wait "$PID_BESIDE" 2>/dev/null || true

log "a registration ends with its connection"
kill "$PID_A"
wait "$PID_A" 2>/dev/null || true
expect_eq "the ended program's segment" "$(fetch 0 "http://127.0.0.1/PAGEHOST/$SEG_A/index.html")" "404 404 Not Found"
start_program program-c "$USER_C" "$SEG_A"
expect_eq "the segment's new owner" "$(fetch "$USER_C" "http://127.0.0.1/PAGEHOST/$SEG_A/index.html")" \
  "200 segment=$SEG_A uid=$USER_C GET /PAGEHOST/$SEG_A/index.html HTTP/1.1"
expect_eq "the old owner's user" "$(fetch 0 "http://127.0.0.1/PAGEHOST/$SEG_A/index.html")" "404 404 Not Found"

log "idle and slow clients do not hold up a request, and their deadline closes them"
exec {idle}<>/dev/tcp/127.0.0.1/80
exec {slow}<>/dev/tcp/127.0.0.1/80
printf 'GET /PAGEHOST/%s/' "$SEG_B" >&"$slow"
for i in 1 2 3; do
  expect_eq "a request beside them ($i)" "$(fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/x")" \
    "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/x HTTP/1.1"
  printf 'a' >&"$slow" 2>/dev/null || true  # a trickle of bytes does not extend the deadline
  sleep 0.5
done
is_closed "$idle" || fail "the idle connection is still open after its request-line deadline"
is_closed "$slow" || fail "the slow connection is still open after its request-line deadline"
exec {idle}>&- {slow}>&-

log "a request target longer than the router looks at"
expect_eq "a 9000-byte target" "$(fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/$(printf 'a%.0s' $(seq 1 9000))")" \
  "414 414 URI Too Long"

log "a full waiting queue evicts its oldest connection"
waiting=()
for i in 1 2 3 4; do
  exec {fd}<>/dev/tcp/127.0.0.1/80
  waiting+=("$fd")
  sleep 0.1
done
is_open "${waiting[0]}" || fail "the oldest connection was closed before the queue was full"
exec {fd}<>/dev/tcp/127.0.0.1/80
waiting+=("$fd")
is_closed "${waiting[0]}" || fail "the oldest connection was not evicted by the fifth"
for fd in "${waiting[@]:1}"; do is_open "$fd" || fail "a younger connection was evicted"; done
expect_eq "a request into the full queue" "$(fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/y")" \
  "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/y HTTP/1.1"
is_closed "${waiting[1]}" || fail "the request did not evict the then oldest connection"
for fd in "${waiting[@]}"; do exec {fd}>&-; done

log "a program that takes no connections gets no more than its share"
start_program program-hung 0 3 --hold
HUNG_PID=$PROGRAM_PID
# Many requests for the hung program, all sent at once: the first wait in its channel, the
# rest are answered 503, and the router goes on serving the others meanwhile.
answers=$(python3 - <<'PY'
import selectors, socket, time
conns = []
for i in range(400):
    s = socket.create_connection(("127.0.0.1", 80))
    s.sendall(b"GET /PAGEHOST/3/ HTTP/1.1\r\nHost: localhost\r\n\r\n")
    conns.append(s)
sel = selectors.DefaultSelector()
for s in conns:
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
busy = answered = 0
deadline = time.monotonic() + 2
while answered < len(conns) and time.monotonic() < deadline:
    for key, _ in sel.select(timeout=max(0, deadline - time.monotonic())):
        answered += 1
        sel.unregister(key.fileobj)
        if key.fileobj.recv(64).startswith(b"HTTP/1.1 503 "):
            busy += 1
print(len(conns) - answered, busy)
PY
)
read -r waiting busy <<<"$answers"
log "requests waiting in the hung program's channel: $waiting, answered 503: $busy"
[[ $waiting -ge 1 && $busy -ge 1 && $((waiting + busy)) == 400 ]] || fail "unexpected answers: $answers"
expect_eq "another program beside the hung one" "$(fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/h")" \
  "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/h HTTP/1.1"
kill "$HUNG_PID"

log "one user cannot hold the router's registration socket"
# The user's program-c holds one of its 64 connections.
limit=$(as_user "$USER_C" python3 - <<'PY'
import socket
held = []
for i in range(63):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("/run/vela-run/http.sock")
    s.settimeout(2)
    assert s.recv(64) == b"VELA-ROUTER 1\n", "no greeting for connection %d" % i
    held.append(s)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("/run/vela-run/http.sock")
s.settimeout(2)
print(s.recv(64).decode().replace("\n", "|"))
PY
)
expect_eq "the 65th connection of one user" "$limit" "VELA-ROUTER 1|REFUSED LIMIT|"

log "attacks by other users: the owner's requests still get through at once"
SEG_R=4242
start_program program-r 0 "$SEG_R"
PID_R=$PROGRAM_PID

# timed_fetch <uid> <url> : the answer, and fails when it took 3 s or more.
timed_fetch() {
  local start answer took
  start=$(date +%s%N)
  answer=$(fetch "$1" "$2")
  took=$((($(date +%s%N) - start) / 1000000))
  log "  answered in $took ms"
  [[ $took -lt 3000 ]] || fail "the answer took $took ms"
  echo "$answer"
}

log "- a TCP socket with a 30 s linger and unsent data, sent to the router by another user"
as_user "$USER_C" python3 - >"$TMP/lingering.log" 2>&1 <<'PY' &
import array, socket, struct, time
holder = socket.socket()
holder.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
holder.bind(("127.0.0.1", 0))
holder.listen(8)  # never accepts, never reads
for byte in (b"R", b"x", b"x"):
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    c.connect(holder.getsockname())
    c.setblocking(False)
    try:
        while True:
            c.send(b"x" * 65536)
    except BlockingIOError:
        pass
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 30))
    u = socket.socket(socket.AF_UNIX)
    u.connect("/run/vela-run/http.sock")
    try:
        u.sendmsg([byte], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [c.fileno()]))])
        print("sent", flush=True)
    except OSError as e:  # the router turned the receiving of descriptors off
        print("refused", e.errno, flush=True)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    c.close()
    u.close()
print("attacked", flush=True)
time.sleep(20)
PY
LINGER_PID=$!
PIDS+=("$LINGER_PID")
for i in $(seq 1 50); do grep -q attacked "$TMP/lingering.log" && break; sleep 0.1; done
grep -q attacked "$TMP/lingering.log" || fail "the attack did not run: $(cat "$TMP/lingering.log")"
log "  attack: $(grep -c sent "$TMP/lingering.log") sent, $(grep -c refused "$TMP/lingering.log") refused by the kernel"
expect_eq "user $USER_B after the lingering sockets" "$(timed_fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/l")" \
  "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/l HTTP/1.1"
expect_eq "root after the lingering sockets" "$(timed_fetch 0 "http://127.0.0.1/PAGEHOST/$SEG_R/l")" \
  "200 segment=$SEG_R uid=0 GET /PAGEHOST/$SEG_R/l HTTP/1.1"
kill "$LINGER_PID" 2>/dev/null || true

log "- a flood of idle connections while the owner's browser has a connection open"
as_user "$USER_B" python3 - "$SEG_B" >"$TMP/browser.log" 2>&1 <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", 80))
print("open", flush=True)
time.sleep(1.5)  # the flood arrives meanwhile
s.sendall(("GET /PAGEHOST/%s/early HTTP/1.1\r\nHost: localhost\r\n\r\n" % sys.argv[1]).encode())
s.settimeout(3)
print(s.recv(200).split(b"\r\n")[0].decode(), flush=True)
PY
BROWSER_PID=$!
for i in $(seq 1 30); do grep -q open "$TMP/browser.log" && break; sleep 0.1; done
as_user "$USER_C" python3 - >"$TMP/flood.log" 2>&1 <<'PY'
import socket
conns = [socket.create_connection(("127.0.0.1", 80)) for i in range(300)]
print("flooded", len(conns), flush=True)
PY
wait "$BROWSER_PID" || true
expect_eq "the owner's early connection" "$(tail -n 1 "$TMP/browser.log")" "HTTP/1.1 200 OK"

log "- a client that sends its request and closes at once"
as_user "$USER_C" python3 - "$SEG_R" <<'PY'
import socket, sys
for i in range(30):
    s = socket.create_connection(("127.0.0.1", 80))
    s.sendall(("GET /PAGEHOST/%s/remnant HTTP/1.1\r\n\r\n" % sys.argv[1]).encode())
    s.close()
PY
sleep 0.5
! grep -q remnant "$TMP/program-r.log" || fail "a closed client of user $USER_C was passed to root's program"

log "- a dual-stack client (IPv6 socket to ::ffff:127.0.0.1) of the owner"
dual=$(python3 - "$SEG_R" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET6)
s.settimeout(3)
s.connect(("::ffff:127.0.0.1", 80))
s.sendall(("GET /PAGEHOST/%s/dual HTTP/1.1\r\n\r\n" % sys.argv[1]).encode())
print(s.recv(200).split(b"\r\n")[0].decode())
PY
)
expect_eq "the dual-stack client" "$dual" "HTTP/1.1 200 OK"

# Starts a process of user $1 that holds as many registration channels as the router gives
# it (it asks for 64), reports "held N" into $2 and keeps them for 30 s.
hold_channels() {
  exec_as_user "$1" python3 - >"$2" 2>&1 <<'PY' &
import socket, time
held = []
for i in range(64):
    s = socket.socket(socket.AF_UNIX)
    s.connect("/run/vela-run/http.sock")
    s.settimeout(2)
    if s.recv(64) == b"VELA-ROUTER 1\n":
        held.append(s)
print("held", len(held), flush=True)
time.sleep(30)
PY
  HOLDERS+=("$!")
  PIDS+=("$!")
}

log "- many user ids, each holding all the channels it may"
HOLDERS=()
for uid in $(seq 200000 200007); do
  hold_channels "$uid" "$TMP/holder-$uid.log"
done
for uid in $(seq 200000 200007); do
  for i in $(seq 1 50); do grep -q held "$TMP/holder-$uid.log" && break; sleep 0.1; done
done
held=$(cat "$TMP"/holder-*.log | awk '/^held/ { sum += $2 } END { print sum }')
log "  channels the router gave them: $held of 512 asked"
[[ $held -lt 256 ]] || fail "the ids took every channel: $held"
start_program program-new 200100 77
expect_eq "a new user's first registration" "$(fetch 200100 "http://127.0.0.1/PAGEHOST/77/n")" \
  "200 segment=77 uid=200100 GET /PAGEHOST/77/n HTTP/1.1"
expect_eq "the owner meanwhile" "$(timed_fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/m")" \
  "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/m HTTP/1.1"
kill "${HOLDERS[@]}" "$PROGRAM_PID" 2>/dev/null || true

log "- the ids of one subordinate range, each holding all the channels it may"
# User $USER_C owns 65,536 ids; 80 of them ask for 64 channels each. On their own they
# would take all the router's channels and its reserve.
echo "$USER_C:300000:65536" >"$TMP/subuid"
# The router looks at the file again before it serves what comes next: a probe is next.
for i in $(seq 1 50); do
  "$CLIENT" --probe || true
  grep -q "subordinate id ranges: 1 (owners: 1)" "$TMP/router.log" && break
  sleep 0.2
done
grep -q "subordinate id ranges: 1 (owners: 1)" "$TMP/router.log" || fail "the router did not read the changed /etc/subuid"
HOLDERS=()
for i in $(seq 0 79); do
  uid=$((300000 + i * 800))
  hold_channels "$uid" "$TMP/range-$i.log"
done
for i in $(seq 0 79); do
  for j in $(seq 1 100); do grep -q held "$TMP/range-$i.log" && break; sleep 0.1; done
  grep -q held "$TMP/range-$i.log" || fail "range holder $i did not report: $(cat "$TMP/range-$i.log")"
done
held=$(cat "$TMP"/range-*.log | awk '/^held/ { sum += $2 } END { print sum }')
log "  channels the router gave the range's ids: $held of 5120 asked"
[[ $held -le 64 ]] || fail "the ids of one range took more than their owner's 64 channels: $held"
start_program program-fresh 200200 78
expect_eq "another user's first registration" "$(fetch 200200 "http://127.0.0.1/PAGEHOST/78/f")" \
  "200 segment=78 uid=200200 GET /PAGEHOST/78/f HTTP/1.1"
FRESH_PID=$PROGRAM_PID
expect_eq "the range's owner, whose ids hold its share" "$(register_rc "$USER_C" 79)" 5
expect_eq "the owner meanwhile" "$(timed_fetch "$USER_B" "http://127.0.0.1/PAGEHOST/$SEG_B/r")" \
  "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/r HTTP/1.1"
kill "${HOLDERS[@]}" "$FRESH_PID" "$PID_R" 2>/dev/null || true
: >"$TMP/subuid"

log "the router still serves after all this"
expect_eq "final request" "$(fetch "$USER_B" "http://[::1]/PAGEHOST/$SEG_B/z")" \
  "200 segment=$SEG_B uid=$USER_B GET /PAGEHOST/$SEG_B/z HTTP/1.1"
kill -0 "$ROUTER_PID" || fail "the router ended"

log "a stopped router ends the registrations"
kill "$ROUTER_PID"
wait "$ROUTER_PID" || fail "the router did not end cleanly on SIGTERM"
for name in program-b program-c; do
  for i in $(seq 1 30); do grep -q '^ended: ' "$TMP/$name.log" && break; sleep 0.1; done
  grep -q '^ended: ' "$TMP/$name.log" || fail "$name did not see the end of its registration"
done

log "socket activation: the router takes the sockets it is given"
if command -v systemd-socket-activate >/dev/null; then
  rm -f /run/vela-run/http.sock
  systemd-socket-activate -l 127.0.0.1:80 -l '[::1]:80' -l /run/vela-run/http.sock \
    "$ROUTER" >"$TMP/router-activated.log" 2>&1 &
  PIDS+=("$!")
  for i in $(seq 1 50); do [[ -S /run/vela-run/http.sock ]] && break; sleep 0.1; done
  start_program program-d 0 "$SEG_A"
  expect_eq "served by the activated router" "$(fetch 0 "http://[::1]/PAGEHOST/$SEG_A/index.html")" \
    "200 segment=$SEG_A uid=0 GET /PAGEHOST/$SEG_A/index.html HTTP/1.1"
  grep -q "systemd's sockets" "$TMP/router-activated.log" || fail "the router opened sockets of its own"
else
  log "systemd-socket-activate is not installed: socket activation not tested"
fi
log "PASS"
