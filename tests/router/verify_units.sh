#!/bin/bash
# Checks the router's systemd units offline: `systemd-analyze verify` must accept both with
# no complaint at all (unknown keys are only warnings there), and the service's sandbox must
# keep its exposure score low. The units' ExecStart is pointed at the built router, since
# verify checks that the program exists.
#
#   verify_units.sh <folder of the units> <built vela-http-router>
set -euo pipefail

units=${1:?folder of the units}
router=$(realpath "${2:?built router}")
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed; the unit files were not checked" >&2
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$units/vela-http-router.socket" "$tmp/"
sed "s|^ExecStart=.*|ExecStart=$router|" "$units/vela-http-router.service" >"$tmp/vela-http-router.service"
grep -q "^ExecStart=$router\$" "$tmp/vela-http-router.service" || { echo "FAIL: no ExecStart line" >&2; exit 1; }

cd "$tmp"
if ! systemd-analyze verify --man=no ./vela-http-router.socket ./vela-http-router.service >verify.log 2>&1; then
  cat verify.log >&2
  echo "FAIL: systemd-analyze verify refused the units" >&2
  exit 1
fi
if [[ -s verify.log ]]; then
  cat verify.log >&2
  echo "FAIL: systemd-analyze verify complained about the units" >&2
  exit 1
fi

# The sandbox settings as systemd rates them (0 best, 10 worst).
if systemd-analyze security --help 2>/dev/null | grep -q -- '--threshold'; then
  if ! systemd-analyze security --offline=yes --threshold=20 ./vela-http-router.service >security.log 2>&1; then
    grep -E 'Overall|✗' security.log >&2 || cat security.log >&2
    echo "FAIL: the service's exposure score is above 2.0" >&2
    exit 1
  fi
  grep 'Overall' security.log || true
fi
echo "PASS: units verified"
