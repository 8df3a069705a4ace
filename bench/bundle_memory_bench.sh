#!/usr/bin/env bash
# Peak memory of `vela-pack bundle` for a large program: a 300 MB application (250 MB of
# media that does not compress, 50 MB of text that does) bundled as deb and as rpm. The
# figure is the largest resident set of any process of the run (GNU time's %M counts the
# waited-for children: dpkg-deb with its xz threads, rpmbuild); the goal is below 512 MB.
# Never fails on the figure.
#   bench/bundle_memory_bench.sh [build folder] [folder for the 1.5 GB of test files]
#   (needs /usr/bin/time, dpkg-dev; rpm for the rpm row)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
pack=$build/vela-pack
[ -x "$pack" ] || { echo "build vela-pack first ($pack)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 2; }
work=$(mktemp -d "${2:-${TMPDIR:-/tmp}}/bundle-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/web/media" "$work/web/js"
echo '<!DOCTYPE html><title>large</title>' >"$work/web/index.html"
head -c 250M /dev/urandom >"$work/web/media/slides.bin"
# Text that compresses as scripts do: 50 MB of numbered lines of code-like words.
python3 -c '
import sys
words = ["function", "return", "const", "let", "var", "if", "else", "for", "while", "this", "document", "window"]
out = open(sys.argv[1], "w")
n = 0
while out.tell() < 50 * 1024 * 1024:
    out.write(" ".join(words[(n * 7 + k) % len(words)] for k in range(9)) + " x%d = %d;\n" % (n % 997, n))
    n += 1
' "$work/web/js/app.js"
echo '{"EX_SoftName": "Large"}' >"$work/options.json"
cp /bin/true "$work/shell"
"$pack" pack "$work/web" --options "$work/options.json" --template "$work/shell" --version 1.0.0.0 \
  -o "$work/Large" >/dev/null
export DEBFULLNAME=Bench DEBEMAIL=bench@example.org
formats=(deb)
command -v rpmbuild >/dev/null && formats+=(rpm)
for format in "${formats[@]}"; do
  /usr/bin/time -f '%M %e' -o "$work/time.$format" "$pack" bundle "$work/Large" --format "$format" \
    -o "$work/out" >/dev/null 2>"$work/bundle.log"
  read -r kib seconds <"$work/time.$format"
  size=$(stat -c %s "$work/out/"*."$format")
  mb=$((kib / 1024))
  echo -e "RESULT\tbundle of a 300 MB program as $format: peak memory (MB)\t$mb\t512\t$(awk "BEGIN{printf \"%.2f\", $mb/512}")\t< 1.00"
  echo "$format: peak $mb MB, $seconds s, package $((size / 1048576)) MB"
done
