#!/bin/bash
# The Windows installer of `vela-pack bundle --format msi`, under Wine in a throw-away prefix:
#  1. bundle refuses what is not a Windows program and a version Windows Installer cannot
#     compare, and builds a per-user MSI of a tiny Windows program built here;
#  2. msiexec /i installs it without elevation: the program under %LOCALAPPDATA%\Programs\<name>,
#     a Start-menu shortcut to it with the program's icon, the product registered for the user,
#     one uninstall entry;
#  3. the MSI of a higher version replaces it: the new file, one uninstall entry of the new
#     version; the older MSI is then refused (no downgrade);
#  4. msiexec /x removes the program, its folder, the shortcut, the uninstall entry and the
#     user's registry key.
# Nothing outside this test's temporary folder is touched; it runs in a network namespace of its
# own when it can make one.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
name=$(basename "$0" .sh)
log() { echo "[$name] $*" >&2; }
tmp=""
fail() {
  log "FAIL: $*"
  for f in "$tmp"/*.log; do [[ -s "$f" ]] && { log "--- $f"; tail -n 20 "$f" >&2; }; done
  exit 1
}
skip() {
  echo "skipped: $*"
  exit 77
}
for tool in wixl x86_64-w64-mingw32-gcc msiinfo; do
  command -v "$tool" >/dev/null || skip "$tool missing (scripts/install-deps.sh)"
done
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || skip "wine64 missing (scripts/install-deps.sh)"
wineserver=$(command -v wineserver || true)
[[ -n "$wineserver" ]] || wineserver=$(dirname "$wine")/wineserver
[[ -x "$wineserver" ]] || skip "wineserver missing (scripts/install-deps.sh)"
pack="$build/vela-pack"
[[ -x "$pack" ]] || fail "build vela-pack first"

# A network namespace of its own (Wine opens no port here, but this keeps it off the host's).
if [[ -z "${VELA_MSI_NETNS:-}" ]] && [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
  VELA_MSI_NETNS=1 exec unshare -n bash -c 'ip link set lo up 2>/dev/null; exec bash "$0" "$@"' "$0" "$@"
fi

tmp=$(mktemp -d /tmp/vela-msi-XXXXXX)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$tmp/home"
mkdir -p "$HOME"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- 1. Two builds of a tiny Windows program, and their MSIs ----------------------------------
# The build's text tells the two apart; its exit code says it ran.
windows_program() { # <output> <text>
  printf '#include <stdio.h>\nint main(void) { puts("%s"); return 0; }\n' "$2" >"$tmp/program.c"
  local rc="$tmp/program.rc" res=()
  if command -v x86_64-w64-mingw32-windres >/dev/null && command -v convert >/dev/null &&
    convert -size 32x32 xc:'#12ab34' "$tmp/icon.ico" 2>/dev/null; then
    echo '1 ICON "icon.ico"' >"$rc"
    (cd "$tmp" && x86_64-w64-mingw32-windres program.rc -O coff -o program.res) && res=("$tmp/program.res")
  fi
  x86_64-w64-mingw32-gcc -s -o "$1" "$tmp/program.c" "${res[@]}" || fail "cannot build a Windows program"
}
mkdir -p "$tmp/v1" "$tmp/v2"
windows_program "$tmp/v1/Shop.exe" "shop build one"
windows_program "$tmp/v2/Shop.exe" "shop build two"

"$wine" wineboot -i >"$tmp/wineboot.log" 2>&1 || true
"$wineserver" -w
out=$("$wine" "$tmp/v1/Shop.exe" 2>/dev/null | tr -d '\r' || true)
[[ "$out" == "shop build one" ]] || skip "wine64 cannot run x86-64 programs here (it printed '$out')"

export DEBFULLNAME="Ann Author" DEBEMAIL="ann@example.org"
# What is not a Windows program, and versions Windows Installer cannot compare, are refused.
if "$pack" bundle "$pack" --format msi --version 1.0 -o "$tmp/msi" 2>"$tmp/refused.log"; then
  fail "bundled a Linux program as an MSI"
fi
grep -q "Linux (ELF) program" "$tmp/refused.log" || fail "no clear error for a Linux program"
for version in 1.0-beta 256.0.0 1.2.3.4; do
  if "$pack" bundle "$tmp/v1/Shop.exe" --format msi --version "$version" -o "$tmp/msi" 2>"$tmp/refused.log"; then
    fail "bundled version $version"
  fi
  grep -q "cannot be a Windows installer version" "$tmp/refused.log" || fail "version $version: no clear error"
done
[[ ! -e "$tmp/msi" ]] || [[ -z "$(ls -A "$tmp/msi")" ]] || fail "a refused bundle left files: $(ls -A "$tmp/msi")"

msi1=$("$pack" bundle "$tmp/v1/Shop.exe" --format msi --version 1.2 --id org.example.Shop --category "Office;" \
  --summary 'Shop & "window" <one>' -o "$tmp/msi" 2>"$tmp/bundle1.log") || fail "bundle 1.2: $(cat "$tmp/bundle1.log")"
# An option only the Linux packages use is named, not dropped unsaid.
grep -q "warning: an MSI does not use --category" "$tmp/bundle1.log" || fail "no warning for --category"
msi2=$("$pack" bundle "$tmp/v2/Shop.exe" --format msi --version 1.3.0 --id org.example.Shop \
  --summary 'Shop & "window" <two>' -o "$tmp/msi" 2>"$tmp/bundle2.log") || fail "bundle 1.3.0: $(cat "$tmp/bundle2.log")"
[[ "$(basename "$msi1")" == shop-1.2.0-x64.msi ]] || fail "first package is $msi1"
[[ "$(basename "$msi2")" == shop-1.3.0-x64.msi ]] || fail "second package is $msi2"
# The same application id gives both packages the same UpgradeCode.
upgrade1=$(msiinfo export "$msi1" Property | awk -F'\t' '$1 == "UpgradeCode" {print $2}')
upgrade2=$(msiinfo export "$msi2" Property | awk -F'\t' '$1 == "UpgradeCode" {print $2}')
[[ -n "$upgrade1" && "$upgrade1" == "$upgrade2" ]] || fail "UpgradeCodes differ: '$upgrade1' '$upgrade2'"

user_reg="$WINEPREFIX/user.reg"
system_reg="$WINEPREFIX/system.reg"
local_app=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -path '*/AppData/Local' -print -quit)
roaming=$(dirname "$local_app")/Roaming
[[ -d "$local_app" ]] || fail "no AppData\\Local in the prefix"
installed="$local_app/Programs/shop/Shop.exe"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Shop.lnk"

# The uninstall entries of this product ("DisplayName"="Shop"), as "key DisplayVersion" lines.
# Windows keeps a per-user product's entry under HKCU; Wine 8 keeps every entry under HKLM, so
# both hives are read.
uninstall_entries() {
  awk '
    /^\[/ { key = $0; sub(/\] [0-9]+$/, "", key); inside = (key ~ /CurrentVersion\\\\Uninstall\\\\\{/); shop = 0 }
    inside && $0 == "\"DisplayName\"=\"Shop\"" { shop = 1 }
    inside && /^"DisplayVersion"=/ { version = $0 }
    inside && /^$/ && shop { print key " " version; shop = 0 }
  ' "$user_reg" "$system_reg"
}
msiexec() { # <what to log> <msiexec arguments...>
  local what=$1
  shift
  "$wine" msiexec "$@" >"$tmp/msiexec-$what.log" 2>&1
  local rc=$?
  "$wineserver" -w  # the registry is written when the server ends
  return $rc
}

# --- 2. Installed for the user ---------------------------------------------------------------
msiexec install /i "$msi1" /qn || fail "msiexec /i of 1.2.0 failed"
cmp -s "$installed" "$tmp/v1/Shop.exe" || fail "no program at $installed: $(find "$local_app/Programs" 2>&1)"
[[ -f "$shortcut" ]] || fail "no Start-menu shortcut: $(find "$roaming/Microsoft/Windows/Start Menu" 2>&1)"
lnk=$(strings -a "$shortcut"; strings -a -el "$shortcut")
grep -q 'Programs\\shop\\Shop.exe' <<<"$lnk" || fail "the shortcut does not start the program: $lnk"
grep -q 'ProgramIcon.exe' <<<"$lnk" || fail "the shortcut has not the program's icon: $lnk"
grep -q '^\[Software\\\\Microsoft\\\\Installer\\\\Products\\\\' "$user_reg" ||
  fail "the product is not registered for the user"
grep -q '^\[Software\\\\org.example.Shop\]' "$user_reg" || fail "no HKCU\\Software\\org.example.Shop"
entries=$(uninstall_entries)
[[ $(grep -c . <<<"$entries") -eq 1 && "$entries" == *'"DisplayVersion"="1.2.0"'* ]] ||
  fail "uninstall entries after installing 1.2.0: '$entries'"
log "installed; uninstall entry: $entries"
out=$("$wine" "$installed" 2>/dev/null | tr -d '\r' || true)
[[ "$out" == "shop build one" ]] || fail "the installed program printed '$out'"

# --- 3. Upgraded by the higher version; the older one is refused ------------------------------
msiexec upgrade /i "$msi2" /qn || fail "msiexec /i of 1.3.0 failed"
cmp -s "$installed" "$tmp/v2/Shop.exe" || fail "the upgrade did not install the new program"
entries=$(uninstall_entries)
[[ $(grep -c . <<<"$entries") -eq 1 && "$entries" == *'"DisplayVersion"="1.3.0"'* ]] ||
  fail "uninstall entries after the upgrade: '$entries'"
log "upgraded; uninstall entry: $entries"
[[ -f "$shortcut" ]] || fail "the upgrade lost the shortcut"
if msiexec downgrade /i "$msi1" /qn; then
  fail "msiexec installed 1.2.0 over 1.3.0"
fi
cmp -s "$installed" "$tmp/v2/Shop.exe" || fail "the refused downgrade changed the program"
log "downgrade refused: $(tr -d '\r' <"$tmp/msiexec-downgrade.log" | head -c 200)"

# --- 4. Removed --------------------------------------------------------------------------------
msiexec remove /x "$msi2" /qn || fail "msiexec /x failed"
[[ ! -e "$local_app/Programs/shop" ]] || fail "left behind: $(find "$local_app/Programs/shop")"
[[ ! -e "$shortcut" ]] || fail "the shortcut is left"
entries=$(uninstall_entries)
[[ -z "$entries" ]] || fail "uninstall entries after removal: '$entries'"
! grep -q '^\[Software\\\\org.example.Shop\]' "$user_reg" || fail "HKCU\\Software\\org.example.Shop is left"
log "ok"
