#!/usr/bin/env bash
# The whole test job: install what is needed, build, run every test (unit, window logic,
# end-to-end under Xvfb in private network namespaces), the sanitizer build of the unit
# tests, a short bounded run of each fuzz target, and the Windows cross-build with its
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.ccache}"

echo "== build"
scripts/build.sh default
echo "== house checks"
scripts/lint.sh
echo "== tests"
ctest --test-dir build --output-on-failure -j 2

echo "== sanitizer build: unit tests"
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -L unit -j 2

echo "== fuzz targets (bounded)"
scripts/build.sh fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
echo "== windows build (MinGW-w64) and its tests under Wine"
# The WebView2 SDK first (the configure step restores it too, but says less when it fails).
if command -v dotnet >/dev/null; then scripts/restore-webview2.sh build-windows >/dev/null; fi
scripts/build.sh windows
windows_log=$(mktemp)
windows_rc=0
ctest --preset windows 2>&1 | tee "$windows_log" || windows_rc=$?
if grep -q '(Skipped)' "$windows_log"; then
  echo "************************************************************************"
  echo "*** WINDOWS TESTS SKIPPED: this host cannot run 64-bit Windows programs"
  echo "*** under Wine (see the reason above); they did not run."
  echo "************************************************************************"
fi
rm -f "$windows_log"
[ "$windows_rc" -eq 0 ] || exit "$windows_rc"
echo "== all tests passed"
