#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz for a bounded time (seconds, default 30) each,
# starting from the seed inputs in fuzz/corpus/<target>/ when present.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
found=0
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  work=$(mktemp -d)
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/"; fi
  echo "-- $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" >"$work.log" 2>&1; then
    cat "$work.log"
    echo "fuzz target $name failed (crash input saved in $PWD)" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work.log" || true
  rm -rf "$work" "$work.log"
done
[ "$found" = 1 ] || echo "no fuzz targets built"
