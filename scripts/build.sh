#!/usr/bin/env bash
# Configures and builds one preset (default: "default") into its build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
dir=$(case "$preset" in default) echo build;; *) echo "build-$preset";; esac)
if [ ! -f "$dir/build.ninja" ]; then cmake --preset "$preset" >/dev/null; fi
cmake --build "$dir" -j "$(nproc)"
