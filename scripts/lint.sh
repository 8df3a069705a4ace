#!/usr/bin/env bash
# House checks on our code: clang-format must find nothing to change; clang-tidy's report
# on the core and the packer is printed for reading (it does not fail the run).
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^bench/bare_webkit.c$')
echo "== clang-format"
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
echo "clang-format: clean"
if [[ -f build/compile_commands.json ]]; then
  echo "== clang-tidy (core and packer; report only)"
  core=$(git ls-files 'src/support/*.cpp' 'src/startup/*.cpp' 'src/content/*.cpp' 'tools/pack/*.cpp' | grep -v main.cpp)
  # shellcheck disable=SC2086
  clang-tidy -p build --quiet $core 2>/dev/null | grep -E 'warning:' | sort | uniq -c | sort -rn | head -40 || true
fi
