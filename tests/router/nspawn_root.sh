#!/bin/bash
# Makes the Debian root that the systemd tests boot with systemd-nspawn, once per machine:
# the tests that need it depend on this one (a ctest fixture), so it is made before them in
# every run where it is missing. Each test boots it with a throw-away overlay, so the root
# stays as made and is kept between runs.
#
#   nspawn_root.sh        the root at $VELA_NSPAWN_ROOT (default /var/tmp/vela-nspawn-root)
#
# A root is usable when systemd, dpkg, curl and ss are in it; a usable root is left as it is
# (also one made by hand). A missing or empty folder is made with mmdebstrap from the
# machine's own apt sources (about a minute and 230 MB). A folder that holds something else
# is never removed: the run fails and names it. Several runs at once (other checkouts on the
# same machine) wait for each other on a lock beside the root.
#
# Exit code 77 (skipped, the tests then skip too) when the machine cannot boot a container:
# not root, or systemd-nspawn or mmdebstrap missing. A root that cannot be made is a failure,
# with the end of mmdebstrap's log.
set -euo pipefail

ROOT=${VELA_NSPAWN_ROOT:-/var/tmp/vela-nspawn-root}
ROOT=${ROOT%/}
PACKAGES=systemd,systemd-sysv,dbus,curl,iproute2,libstdc++6

log() { echo "[nspawn_root] $*" >&2; }
skip() {
  log "SKIP: $*"
  exit 77
}
fail() {
  log "FAIL: $*"
  exit 1
}

# What the tests run inside; the same list is checked by each of them.
usable() {
  local r=$1
  [[ -x "$r/lib/systemd/systemd" || -x "$r/usr/lib/systemd/systemd" ]] &&
    [[ -x "$r/usr/bin/dpkg" && -x "$r/usr/bin/curl" ]] &&
    [[ -x "$r/usr/bin/ss" || -x "$r/bin/ss" ]]
}

[[ $(id -u) == 0 ]] || skip "needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (systemd-container)"

if usable "$ROOT"; then
  log "container root ready at $ROOT"
  exit 0
fi
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"

mkdir -p "$(dirname "$ROOT")"
exec 9>"$ROOT.lock"
if ! flock -w 900 9; then
  fail "another run has held $ROOT.lock for 15 minutes"
fi
# Another run may have made it while this one waited.
if usable "$ROOT"; then
  log "container root ready at $ROOT (made by another run)"
  exit 0
fi
if [[ -e "$ROOT" ]] && ! rmdir "$ROOT" 2>/dev/null; then
  fail "$ROOT exists but is not a usable container root (no systemd, dpkg, curl or ss in it): remove it, or name another folder in VELA_NSPAWN_ROOT"
fi

work="$ROOT.new"
logfile="$ROOT.mmdebstrap.log"
rm -rf "$work" # only ever a half-made root of an earlier run that was stopped
log "making the container root in $ROOT (once; about a minute)"
started=$(date +%s)
if ! timeout 840 mmdebstrap --variant=minbase --include="$PACKAGES" bookworm "$work" >"$logfile" 2>&1; then
  log "--- the end of $logfile"
  tail -n 20 "$logfile" >&2
  rm -rf "$work"
  fail "mmdebstrap could not make the container root"
fi
usable "$work" || {
  rm -rf "$work"
  fail "mmdebstrap finished but the root lacks systemd, dpkg, curl or ss (see $logfile)"
}
touch "$work/.vela-complete"
mv "$work" "$ROOT"
log "container root made in $(($(date +%s) - started)) s at $ROOT"
