#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz (or only those named after the time) for a bounded
# time (seconds, default 30) each, starting from the seed inputs in fuzz/corpus/<target>/
# when present. A crash or a sanitizer report fails the run.
# Usage: scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
found=0
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  if [ $# -gt 0 ] && [[ " $* " != *" $(basename "$target") "* ]]; then continue; fi
  found=1
  name=$(basename "$target")
  work=$(mktemp -d)
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  echo "-- $name for ${seconds}s"
  # A sanitizer report fails the run even where a check was built to recover.
  if ! UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" >"$work.log" 2>&1; then
    cat "$work.log"
    echo "fuzz target $name failed (crash input saved in $PWD)" >&2
    exit 1
  fi
  if grep -q 'runtime error:' "$work.log"; then
    grep -B2 -A8 'runtime error:' "$work.log" | head -40
    echo "fuzz target $name: undefined behaviour reported" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work.log" || true
  rm -rf "$work" "$work.log"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
