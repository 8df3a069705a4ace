#!/usr/bin/env bash
# Runs a Windows test program under Wine, as ctest's cross-compiling emulator for the
# windows preset:
#   wine-run.sh --prefix DIR PROGRAM [ARGS...]   runs PROGRAM in the Wine prefix DIR
#   wine-run.sh --prefix DIR --new               makes DIR a fresh prefix (the old one goes)
#   wine-run.sh --prefix DIR --end               ends DIR's Wine server and removes DIR
# One prefix serves a whole test run: making one costs seconds, and a Wine server kept
# alive for it makes each later program start cheaper. A program run without a prefix in
# place makes it first. Where this host cannot run 64-bit Windows programs (no Wine, or
# Wine fails to set up a prefix), the program is not run: the reason is printed and the
# exit code is 77, which ctest reports as a skipped test.
set -uo pipefail

skip() {
  echo "*** SKIPPED: this host cannot run 64-bit Windows programs under Wine: $1" >&2
  echo "*** (install wine64: scripts/install-deps.sh; the Windows tests did not run)" >&2
  exit 77
}

[ "${1:-}" = --prefix ] && [ -n "${2:-}" ] || { echo "usage: $0 --prefix DIR (--new | --end | PROGRAM [ARGS...])" >&2; exit 2; }
prefix=$2
shift 2

wine=${VELA_WINE:-$(command -v wine64 || command -v wine || true)}
[ -x /usr/lib/wine/wine64 ] && [ -z "$wine" ] && wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' WINEARCH=win64
# Console programs need no display; a window that a test opens goes to Xvfb, when the
# caller gives one.
unset WINELOADERNOEXEC

end_prefix() {
  if [ -d "$prefix" ] && [ -n "$wineserver" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  rm -rf -- "$prefix"
}

# Makes the prefix unless it is there; under a lock, since tests run in parallel.
ensure_prefix() {
  [ -n "$wine" ] || skip "no wine64 program found"
  mkdir -p -- "$(dirname -- "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    rm -rf -- "$prefix"
    local log
    log=$(mktemp)
    if ! "$wine" wineboot -i >"$log" 2>&1 || [ ! -d "$prefix/drive_c/windows/system32" ]; then
      tail -5 "$log" >&2
      rm -f -- "$log"
      rm -rf -- "$prefix"
      skip "'wine64 wineboot -i' could not set up a prefix"
    fi
    rm -f -- "$log"
    # The server stays for the run (and ends by itself a minute after its last program).
    [ -n "$wineserver" ] && "$wineserver" -p60 >/dev/null 2>&1
    touch "$prefix/.ready"
  fi
  flock -u 9
}

case "${1:-}" in
  --new)
    end_prefix
    ensure_prefix
    echo "Wine prefix ready: $prefix"
    exit 0
    ;;
  --end)
    end_prefix
    rm -f -- "$prefix.lock"
    exit 0
    ;;
  "")
    echo "no program given" >&2
    exit 2
    ;;
esac

ensure_prefix
# Wine's console ends lines with CRLF; ctest's output reads better without the CR.
"$wine" "$@" 2>&1 | sed -u 's/\r$//'
exit "${PIPESTATUS[0]}"
