#!/bin/bash
# Memory of the local web server while many clients stall on one large entry: the entry is
# streamed, so each connection holds a bounded amount whatever the entry's size. The real
# server (bench/serve_archive) serves an archive with one 50 MiB incompressible entry on
# port 80 of a private network namespace; 64 clients each ask for the entry, read the
# headers and the first body bytes and then stop reading. The server's peak resident size
# (VmHWM) must stay below its idle size (VmRSS before the clients) plus 64 times the
# per-connection cap below. An answer built whole would need 64 x 50 MiB, about 3.2 GiB.
#
#   server_large_entry_memory.sh <build folder>
set -euo pipefail

BUILD=$(cd "${1:?build folder}" && pwd)
SERVE="$BUILD/bench/serve_archive"
CLIENTS=64
ENTRY_BYTES=$((50 << 20))
# Per stalled connection: the 256 KiB send block of the streamed answer, the stream's
# 256 KiB read piece of the archive (decrypted in place), zlib's inflate state with its
# 32 KiB window when the entry is deflated, libmicrohttpd's connection memory pool (32 KiB)
# and a few small objects (response, headers, file descriptor): about 600 KiB. Measured
# here: about 580 KiB (Info-ZIP deflates the random entry into stored blocks, so the
# inflater is in use), 36 MiB for all 64. 1 MiB leaves room for the allocator's rounding
# and per-thread arenas without hiding a copy of the entry: one 50 MiB copy on top of the
# stalled connections already breaks the 64 MiB budget.
CAP_KIB=1024

log() { echo "[server_large_entry_memory] $*" >&2; }
fail() {
  log "FAIL: $*"
  exit 1
}

if [[ -z "${VELA_MEM_IN_NAMESPACE:-}" ]]; then
  if [[ $(id -u) != 0 ]] || ! unshare -n true 2>/dev/null; then
    log "SKIP: needs root and a network namespace for port 80"
    exit 77
  fi
  exec unshare -n env VELA_MEM_IN_NAMESPACE="$(readlink /proc/self/ns/net)" bash "$0" "$@"
fi
[[ "$(readlink /proc/self/ns/net)" != "$VELA_MEM_IN_NAMESPACE" ]] || fail "not in a private network namespace"
ip link set lo up
[[ -x "$SERVE" ]] || fail "build serve_archive first"
command -v zip >/dev/null || fail "Info-ZIP zip missing"

TMP=$(mktemp -d /tmp/vela-large-memory-XXXXXX)
PIDS=()
cleanup() {
  local rc=$? pid
  for pid in "${PIDS[@]:-}"; do
    if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  if [[ $rc -ne 0 ]]; then
    for f in "$TMP"/*.log; do [[ -s "$f" ]] && { log "--- $f"; tail -n 20 "$f" >&2; }; done
  fi
  rm -rf "$TMP"
  exit $rc
}
trap cleanup EXIT

# The archive: one entry of random bytes, encrypted with the build's archive password.
password=$(sed -n 's/.*kArchivePassword\[\] = "\(.*\)";/\1/p' "$BUILD/generated/build_settings.h")
[[ -n "$password" ]] || fail "no archive password in $BUILD/generated/build_settings.h"
mkdir -p "$TMP/site"
head -c "$ENTRY_BYTES" /dev/urandom >"$TMP/site/big.bin"
(cd "$TMP/site" && zip -q -X -P "$password" "$TMP/UI.zip" big.bin)
rm "$TMP/site/big.bin"

"$SERVE" "$TMP/app" 80 >"$TMP/address.log" 2>"$TMP/server.log" &
SERVER=$!
PIDS+=("$SERVER")
for _ in $(seq 1 100); do
  [[ $(wc -l <"$TMP/address.log") -ge 2 ]] && break
  sleep 0.1
done
address=$(sed -n 1p "$TMP/address.log")
served=$(sed -n 2p "$TMP/address.log")
[[ $address == http://localhost:80/* && -n $served ]] || fail "the server did not start"
mkdir -p "$(dirname "$served")"
mv "$TMP/UI.zip" "$served"
path=${address#http://localhost:80}
path=${path%index.html}big.bin

status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$SERVER/status"; }
# One small request first, so that what the first request sets up counts as idle.
curl -s -o /dev/null -H 'Host: localhost' "http://127.0.0.1${path%big.bin}none.txt" || true
idle=$(status_kib VmRSS)

# The stalling clients, in one process: each reads until it has the answer's headers and
# some body bytes, then stops reading. A small receive buffer makes the server's send stall
# early. "ready" once all of them got that far; then they wait to be killed.
python3 - "$CLIENTS" "$path" "$ENTRY_BYTES" >"$TMP/clients.out" 2>"$TMP/clients.log" <<'PY' &
import socket, sys, time
count, path, size = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
socks = []
for _ in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(30)
    s.connect(("127.0.0.1", 80))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: localhost\r\n\r\n".encode())
    socks.append(s)
for s in socks:
    data = b""
    while b"\r\n\r\n" not in data or len(data.split(b"\r\n\r\n", 1)[1]) < 1024:
        piece = s.recv(4096)
        if not piece:
            sys.exit(f"connection closed early: {data[:200]!r}")
        data += piece
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").lower()
    if not head.startswith("http/1.1 200") or f"content-length: {size}" not in head:
        sys.exit(f"unexpected answer: {head!r}")
print("ready", flush=True)
while True:
    time.sleep(60)
PY
CLIENTS_PID=$!
PIDS+=("$CLIENTS_PID")
for _ in $(seq 1 300); do
  grep -q ready "$TMP/clients.out" && break
  kill -0 "$CLIENTS_PID" 2>/dev/null || fail "the clients failed"
  sleep 0.1
done
grep -q ready "$TMP/clients.out" || fail "the clients did not all get the start of the entry"
# Time for the server to fill every connection's send buffers and stall.
sleep 3
kill -0 "$SERVER" 2>/dev/null || fail "the server ended"
peak=$(status_kib VmHWM)
now=$(status_kib VmRSS)
limit=$((idle + CLIENTS * CAP_KIB))
log "idle ${idle} KiB, peak ${peak} KiB, now ${now} KiB, limit ${limit} KiB" \
  "($CLIENTS x ${CAP_KIB} KiB; measured $(((peak - idle) / CLIENTS)) KiB per connection)"
((peak < limit)) || fail "peak resident size ${peak} KiB is not below ${limit} KiB"
log "PASS"
