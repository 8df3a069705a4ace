#!/bin/bash
# The toolkit installs: `cmake --install` into a temporary prefix lays out the packer, the
# stripped shell template, the router and the documents; the installed packer finds its
# template by itself (pack without --template, bundle --router without --template); CPack's
# Debian package holds the same files under /usr. Nothing outside the temporary folder changes.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fail() {
  echo "[toolkit_install] FAIL: $*" >&2
  exit 1
}
[[ -x "$build/src/window/Vela_Run-template" ]] || fail "build Vela_Run first"
tmp=$(mktemp -d /tmp/vela-toolkit-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || fail "cmake --install: $(cat "$tmp/install.log")"
for path in bin/vela-pack lib/vela-run/Vela_Run-template lib/vela-run/vela-http-router \
  share/vela-run/systemd/vela-http-router.socket share/vela-run/systemd/vela-http-router.service \
  share/doc/vela-run/README.md share/doc/vela-run/router.md; do
  [[ -e "$prefix/$path" ]] || fail "missing $path"
done
# The installed template carries no debug information and keeps its resources.
readelf -S -W "$prefix/lib/vela-run/Vela_Run-template" >"$tmp/sections"
grep -q ' \.debug_info ' "$tmp/sections" && fail "the installed template has debug information"
grep -q ' \.rsrc ' "$tmp/sections" || fail "the installed template lost its resources"
[[ -e "$prefix/libexec/vela-run" ]] && fail "the toolkit must leave libexec/vela-run to the router's package"
# The installed packer is stripped too; its manual page and the package's documents are there.
readelf -S -W "$prefix/bin/vela-pack" >"$tmp/pack-sections"
grep -qE ' \.(debug_info|symtab) ' "$tmp/pack-sections" && fail "the installed vela-pack is not stripped"
for path in share/man/man1/vela-pack.1.gz share/doc/vela-run-toolkit/copyright share/doc/vela-run-toolkit/changelog.gz; do
  [[ -s "$prefix/$path" ]] || fail "missing $path"
done
MANWIDTH=100 man -l "$prefix/share/man/man1/vela-pack.1.gz" >"$tmp/man.txt" 2>&1 || fail "man: $(cat "$tmp/man.txt")"
grep -q 'vela-pack bundle' "$tmp/man.txt" || fail "manual page: $(head -20 "$tmp/man.txt")"

# The installed packer, from another folder, without --template.
cd "$tmp"
"$prefix/bin/vela-pack" pack "$source_dir/examples/demo/app" --options "$source_dir/examples/demo/options.json" \
  -o "$tmp/Demo" >"$tmp/pack.log" 2>&1 || fail "installed vela-pack pack: $(cat "$tmp/pack.log")"
"$prefix/bin/vela-pack" inspect "$tmp/Demo" >"$tmp/inspect.log" || fail "inspect of the packed demo"
grep -q 'Extraction' "$tmp/inspect.log" || fail "inspect output: $(cat "$tmp/inspect.log")"
if command -v dpkg-shlibdeps >/dev/null; then
  DEBFULLNAME="Test" DEBEMAIL="test@example.org" "$prefix/bin/vela-pack" bundle --router --format deb -o "$tmp/debs" \
    >"$tmp/router-deb" 2>"$tmp/router.log" || fail "installed vela-pack bundle --router: $(cat "$tmp/router.log")"
  [[ -s "$(cat "$tmp/router-deb")" ]] || fail "no router package written"
fi

# CPack's Debian package of the toolkit.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  cpack --config "$build/CPackConfig.cmake" -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1 || fail "cpack: $(cat "$tmp/cpack.log")"
  deb=$(ls "$tmp"/cpack/vela-run-toolkit_*.deb) || fail "no toolkit package"
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/vela-pack ./usr/lib/vela-run/Vela_Run-template ./usr/lib/vela-run/vela-http-router \
    ./usr/share/doc/vela-run/README.md; do
    grep -q " $path\$" <<<"$contents" || fail "toolkit package lacks $path"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == *libwebkit2gtk-4.1-0* && "$depends" == *libc6* ]] || fail "toolkit Depends: $depends"
  for path in ./usr/share/man/man1/vela-pack.1.gz ./usr/share/doc/vela-run-toolkit/copyright \
    ./usr/share/doc/vela-run-toolkit/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || fail "toolkit package lacks $path"
  done
  # lintian has no error and no warning for it (the informational tags are those of docs/packages.md).
  if command -v lintian >/dev/null; then
    lintian "$deb" >"$tmp/lintian.log" 2>&1 || true
    grep -E '^[EW]: ' "$tmp/lintian.log" && fail "lintian on the toolkit package: $(cat "$tmp/lintian.log")"
  fi
  mkdir -p "$tmp/toolkit-root"
  dpkg-deb -x "$deb" "$tmp/toolkit-root"
  readelf -S -W "$tmp/toolkit-root/usr/bin/vela-pack" | grep -qE ' \.(debug_info|symtab) ' &&
    fail "the packaged vela-pack is not stripped"
fi
echo "[toolkit_install] ok"
