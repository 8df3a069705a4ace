#!/bin/bash
# The router's deb under a real systemd: a Debian container booted with systemd-nspawn over a
# prepared root, its root file system a throw-away overlay (--volatile=overlay: the prepared
# root stays as it was), with a private network. After dpkg -i the socket is enabled and
# listening; the first connection starts the service as a dynamic user; an upgrade restarts it
# with the new binary; removal stops socket and service; purging leaves no enablement behind.
#
# The root is made once by tests/router/nspawn_root.sh, the ctest fixture router.nspawn_root
# that runs before this test where the root is missing (about a minute and 230 MB, from the
# machine's own apt sources), at /var/tmp/vela-nspawn-root or where VELA_NSPAWN_ROOT names.
# Without it, root or systemd-nspawn the test is skipped.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
root=${VELA_NSPAWN_ROOT:-/var/tmp/vela-nspawn-root}
skip() {
  echo "skipped: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn missing (systemd-container)"
[[ -x "$root/lib/systemd/systemd" || -x "$root/usr/lib/systemd/systemd" ]] || skip "no container root at $root (router.nspawn_root makes it)"
[[ -x "$root/usr/bin/dpkg" && -x "$root/usr/bin/curl" ]] || skip "the container root lacks dpkg or curl"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-dev missing"
fail() {
  echo "[router_package_systemd] FAIL: $*" >&2
  exit 1
}

tmp=$(mktemp -d /tmp/vela-nspawn-XXXXXX)
nspawn=""
cleanup() {
  local rc=$?
  if [[ -n "$nspawn" ]] && kill -0 "$nspawn" 2>/dev/null; then
    kill "$nspawn" 2>/dev/null || true # systemd-nspawn powers the container off on SIGTERM
    for _ in $(seq 1 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nspawn" 2>/dev/null || true
  fi
  [[ $rc -ne 0 && -s "$tmp/nspawn.log" ]] && tail -n 30 "$tmp/nspawn.log" >&2
  rm -rf "$tmp"
  exit $rc
}
trap cleanup EXIT

export DEBFULLNAME="Test" DEBEMAIL="test@example.org"
template="$build/src/window/Vela_Run-template"
for version in 1.0.0.0 1.0.0.1; do
  "$build/vela-pack" bundle --router --template "$template" --format deb --version "$version" -o "$tmp/debs" \
    >/dev/null 2>"$tmp/bundle.log" || fail "bundle --router $version: $(cat "$tmp/bundle.log")"
done

systemd-nspawn -D "$root" --volatile=overlay --boot --register=no --keep-unit --private-network \
  --capability=CAP_BPF --system-call-filter=bpf --bind-ro="$tmp/debs:/debs" -M "vela-router-$$" \
  >"$tmp/nspawn.log" 2>&1 </dev/null &
nspawn=$!
pid=""
for _ in $(seq 1 100); do
  pid=$(pgrep -x systemd -P "$nspawn" || true)
  [[ -n "$pid" ]] && break
  sleep 0.1
done
[[ -n "$pid" ]] || fail "the container did not boot"
inside() { nsenter -t "$pid" -m -u -i -n -p -C -r -w "$@"; }
timeout 60 nsenter -t "$pid" -m -u -i -n -p -C -r -w systemctl is-system-running --wait >/dev/null || true

# Installation: the socket enabled and listening, the service not yet started.
inside dpkg -i "/debs/$(basename "$tmp"/debs/vela-http-router_1.0.0.0_*.deb)" >"$tmp/install.log" 2>&1 || fail "dpkg -i: $(cat "$tmp/install.log")"
[[ $(inside systemctl is-enabled vela-http-router.socket) == enabled ]] || fail "socket not enabled"
[[ $(inside systemctl is-active vela-http-router.socket) == active ]] || fail "socket not active"
inside ss -ltnH 'sport = :80' | grep -q '127.0.0.1:80' || fail "nothing listens on 127.0.0.1:80"

# The first connection starts the service, as a dynamic user (uid 61184-65519).
code=$(inside curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/nothing-here) || true
[[ "$code" == 404 ]] || fail "the router answered $code"
first=$(inside systemctl show -P MainPID vela-http-router.service)
[[ "$first" -gt 0 ]] || fail "the service did not start"
uid=$(inside stat -c %u "/proc/$first")
((uid >= 61184 && uid <= 65519)) || fail "the service runs as uid $uid, not a dynamic user"
[[ $(inside readlink "/proc/$first/exe") == /usr/libexec/vela-run/vela-http-router ]] || fail "service binary path"

# An upgrade restarts it with the new binary.
inside dpkg -i "/debs/$(basename "$tmp"/debs/vela-http-router_1.0.0.1_*.deb)" >"$tmp/upgrade.log" 2>&1 || fail "upgrade: $(cat "$tmp/upgrade.log")"
code=$(inside curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/nothing-here) || true
[[ "$code" == 404 ]] || fail "after the upgrade the router answered $code"
second=$(inside systemctl show -P MainPID vela-http-router.service)
[[ "$second" -gt 0 && "$second" != "$first" ]] || fail "the service was not restarted ($first, $second)"
[[ $(inside readlink "/proc/$second/exe") == /usr/libexec/vela-run/vela-http-router ]] ||
  fail "the restarted service runs $(inside readlink "/proc/$second/exe")"

# Removal stops both; purging forgets the enablement.
inside dpkg -r vela-http-router >"$tmp/remove.log" 2>&1 || fail "dpkg -r: $(cat "$tmp/remove.log")"
for unit in vela-http-router.socket vela-http-router.service; do
  state=$(inside systemctl is-active "$unit" || true)
  [[ "$state" == inactive || "$state" == unknown ]] || fail "$unit is $state after removal"
done
inside curl -s -o /dev/null http://127.0.0.1/ && fail "port 80 still answers after removal"
inside dpkg --purge vela-http-router >"$tmp/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$tmp/purge.log")"
inside test -e /etc/systemd/system/sockets.target.wants/vela-http-router.socket && fail "enablement link left"
inside test -e /etc/systemd/system/vela-http-router.socket && fail "mask left after purge"
inside systemctl poweroff >/dev/null 2>&1 || true
for _ in $(seq 1 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
echo "[router_package_systemd] ok"
