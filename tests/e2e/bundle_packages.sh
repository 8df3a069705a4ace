#!/bin/bash
# Installable packages, end to end, without changing the machine's own package set:
#  1. vela-pack bundle makes the deb of a program (a name with spaces and capitals, updates on)
#     and of the port-80 router; lintian finds no error or warning, the desktop entry and the
#     AppStream data pass their validators, and apt-get resolves both packages (simulated); a
#     program whose name holds rpm macros and shell code is bundled (deb and rpm) and
#     installed without running any of it; a pre-release version sorts before its release;
#  2. both are installed with dpkg inside this test's mount namespace, over overlays of /usr,
#     /etc and the package databases; the router's socket is enabled by its maintainer script;
#  3. with the packaged router running (and no right to port 80), the program started through
#     its desktop entry (gio launch) shows its page and asks no elevation question;
#  4. purging both leaves none of their files, folders, unit links or helper state behind.
source "$(dirname "$0")/lib.sh"
for tool in dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli gio apt-get; do
  command -v "$tool" >/dev/null || {
    echo "skipped: $tool missing (scripts/install-deps.sh)"
    exit 77
  }
done
[[ $(id -u) -eq 0 ]] || {
  echo "skipped: needs root for its namespaces"
  exit 77
}
e2e_begin "$@"
TEMPLATE="$E2E_BUILD/src/window/Vela_Run-template"
[[ -x "$TEMPLATE" ]] || e2e_fail "build Vela_Run first"

# --- 1. Both packages, their validators, and apt's resolution --------------------------
e2e_page "$E2E_TMP/web" "#12ab34"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Shop Window","EX_SoftName":"Shop Window",
  "EX_Init_Width":600,"EX_init_Height":400,"EX_Init_Pos_Center":true,"EX_Language_ID":2,
  "EX_Create_Update":true,"EX_Update_URL":"https://updates.example.org/shop/"}' "Shop Window")
debs="$E2E_TMP/debs"
export DEBFULLNAME="Shop Keeper" DEBEMAIL="keeper@example.org"
app_deb=$("$E2E_PACK" bundle "$program" --format deb --homepage https://example.org/shop --category "Office;" \
  -o "$debs" 2>"$E2E_TMP/bundle-app.log") || e2e_fail "bundle of the program: $(cat "$E2E_TMP/bundle-app.log")"
grep -q "EX_Create_Update turned off" "$E2E_TMP/bundle-app.log" || e2e_fail "bundle did not say it turned updates off"
# A program whose name means something to rpm's macros and to a shell: nothing of it runs
# while bundling or installing (each would create a file under ran/), and it arrives as text.
ran="$E2E_TMP/ran"
hostile="Evil %(touch $ran-1) \$(touch $ran-2) \`touch $ran-3\`; touch $ran-4 %{lua: os.execute('touch $ran-5')} %%"
hostile_json=$(python3 -c 'import json, sys; print(json.dumps({"EX_SoftName": sys.argv[1], "EX_Language_ID": 2}))' "$hostile")
hostile_program=$(e2e_pack "$E2E_TMP/web" "$hostile_json" "hostile")
hostile_deb=$("$E2E_PACK" bundle "$hostile_program" --format deb --summary "${hostile:0:80}" --license MIT \
  --keywords "shop;window" -o "$debs" 2>"$E2E_TMP/bundle-hostile.log") ||
  e2e_fail "bundle of the hostile name: $(cat "$E2E_TMP/bundle-hostile.log")"
if command -v rpmbuild >/dev/null; then
  "$E2E_PACK" bundle "$hostile_program" --format rpm --summary "${hostile:0:80}" -o "$E2E_TMP/rpms" \
    >/dev/null 2>"$E2E_TMP/bundle-hostile-rpm.log" || e2e_fail "rpm of the hostile name: $(cat "$E2E_TMP/bundle-hostile-rpm.log")"
fi
# One version rule: a pre-release is packaged with ~, which sorts before the release.
beta_deb=$("$E2E_PACK" bundle "$program" --format deb --version 1.0-beta -o "$E2E_TMP/beta" \
  2>"$E2E_TMP/bundle-beta.log") || e2e_fail "bundle of 1.0-beta: $(cat "$E2E_TMP/bundle-beta.log")"
[[ "$(basename "$beta_deb")" == shop-window_1.0~beta_*.deb ]] || e2e_fail "pre-release package named $beta_deb"
dpkg --compare-versions "$(dpkg-deb -f "$beta_deb" Version)" lt 1.0 || e2e_fail "1.0~beta does not sort before 1.0"
router_deb=$("$E2E_PACK" bundle --router --template "$TEMPLATE" --format deb -o "$debs" \
  2>"$E2E_TMP/bundle-router.log") || e2e_fail "bundle of the router: $(cat "$E2E_TMP/bundle-router.log")"
[[ "$(basename "$app_deb")" == shop-window_1.0.0.0_*.deb ]] || e2e_fail "program package named $app_deb"
[[ "$(basename "$router_deb")" == vela-http-router_*.deb ]] || e2e_fail "router package named $router_deb"

lintian --fail-on error "$app_deb" "$router_deb" "$hostile_deb" "$beta_deb" \
  >"$E2E_TMP/lintian.log" 2>&1 || e2e_fail "lintian: $(cat "$E2E_TMP/lintian.log")"
grep -qE '^[EW]:' "$E2E_TMP/lintian.log" && e2e_fail "lintian errors or warnings: $(cat "$E2E_TMP/lintian.log")"
mkdir -p "$E2E_TMP/x"
dpkg-deb -x "$app_deb" "$E2E_TMP/x"
desktop="$E2E_TMP/x/usr/share/applications/run.vela.Shop_Window.desktop"
desktop-file-validate "$desktop" || e2e_fail "desktop-file-validate"
grep -qx 'StartupWMClass=run.vela.Shop_Window' "$desktop" || e2e_fail "StartupWMClass: $(cat "$desktop")"
appstreamcli validate --no-net "$E2E_TMP/x/usr/share/metainfo/run.vela.Shop_Window.metainfo.xml" \
  >"$E2E_TMP/appstream.log" 2>&1 || e2e_fail "appstreamcli: $(cat "$E2E_TMP/appstream.log")"
router_files=$(dpkg-deb -c "$router_deb")
grep -q ' ./usr/libexec/vela-run/vela-http-router$' <<<"$router_files" || e2e_fail "router binary path: $router_files"
postinst=$(dpkg-deb --ctrl-tarfile "$router_deb" | tar -xO ./postinst)
grep -q "deb-systemd-helper enable" <<<"$postinst" || e2e_fail "router postinst does not enable the socket"
apt-get install --simulate -o Debug::NoLocking=1 "$app_deb" "$router_deb" >"$E2E_TMP/apt.log" 2>&1 ||
  e2e_fail "apt-get --simulate: $(cat "$E2E_TMP/apt.log")"
grep -q '^Inst shop-window ' "$E2E_TMP/apt.log" && grep -q '^Inst vela-http-router ' "$E2E_TMP/apt.log" ||
  e2e_fail "apt-get would not install both: $(cat "$E2E_TMP/apt.log")"

# --- 2. A real installation over overlays (this mount namespace only) -------------------
# /usr, /etc and the caches are overlays of the machine's own; the package databases are
# copies, since another apt run on the machine may change them while this test runs (an
# overlay whose lower folder changes underneath it fails with "Stale file handle").
overlays="$E2E_TMP/overlays"
mkdir -p "$overlays"
mount -t tmpfs -o mode=755 tmpfs "$overlays"
mounted=()
bundle_cleanup() {
  local rc=$? i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  umount -l "$overlays" 2>/dev/null || true
  (exit "$rc")
  e2e_cleanup
}
trap bundle_cleanup EXIT
for dir in /usr /etc /var/cache /var/log; do
  key=$(tr / _ <<<"$dir")
  mkdir -p "$overlays/$key/upper" "$overlays/$key/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$overlays/$key/upper,workdir=$overlays/$key/work" "$dir"
  mounted+=("$dir")
done
for dir in /var/lib/dpkg /var/lib/systemd; do
  key=$(tr / _ <<<"$dir")
  mkdir -p "$overlays/$key"
  cp -a "$dir/." "$overlays/$key/"
  mount --bind "$overlays/$key" "$dir"
  mounted+=("$dir")
done
# The router's socket folder is this test's own.
mount -t tmpfs -o mode=755 tmpfs /run
mounted+=(/run)
dpkg -i "$router_deb" "$app_deb" "$hostile_deb" >"$E2E_TMP/dpkg-install.log" 2>&1 ||
  e2e_fail "dpkg -i: $(cat "$E2E_TMP/dpkg-install.log")"
ls "$ran"-* >/dev/null 2>&1 && e2e_fail "something ran while bundling or installing: $(ls "$ran"-*)"
grep -qxF "Name=$hostile" /usr/share/applications/run.vela.hostile.desktop ||
  e2e_fail "the hostile name did not arrive as text: $(cat /usr/share/applications/run.vela.hostile.desktop)"
dpkg --purge hostile >"$E2E_TMP/dpkg-purge-hostile.log" 2>&1 || e2e_fail "purge: $(cat "$E2E_TMP/dpkg-purge-hostile.log")"
ls "$ran"-* >/dev/null 2>&1 && e2e_fail "something ran while removing: $(ls "$ran"-*)"
dpkg -L shop-window vela-http-router >"$E2E_TMP/installed-files"
[[ -L /etc/systemd/system/sockets.target.wants/vela-http-router.socket ]] ||
  e2e_fail "the router's socket was not enabled"
grep -q '^ExecStart=/usr/libexec/vela-run/vela-http-router' /lib/systemd/system/vela-http-router.service ||
  e2e_fail "packaged unit ExecStart"
"$E2E_PACK" inspect "/usr/lib/shop-window/Shop Window" | grep -q '"EX_Create_Update": false' ||
  e2e_fail "the installed program still has updates on"
[[ "$(readlink -f /usr/bin/shop-window)" == "/usr/lib/shop-window/Shop Window" ]] || e2e_fail "/usr/bin link"

# --- 3. Started through its desktop entry, with the packaged router ---------------------
# No right to port 80 here: without the router the program would ask to install one.
sysctl -q -w net.ipv4.ip_unprivileged_port_start=1024
/usr/libexec/vela-run/vela-http-router >"$E2E_TMP/router.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 1 50); do [[ -S /run/vela-run/http.sock ]] && break; sleep 0.1; done
[[ -S /run/vela-run/http.sock ]] || e2e_fail "the packaged router did not start"
e2e_user_bus
e2e_start gio-launch gio launch /usr/share/applications/run.vela.Shop_Window.desktop
wid=$(e2e_wait_window "Shop Window" 60) || e2e_fail "no program window after gio launch"
e2e_wait_settled "$wid" 10
read -r l t w h <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((l + w / 2)) $((t + h / 2)) "18,171,52" 30 || e2e_fail "the page was not shown"
[[ $(e2e_count_windows "Information") == 0 ]] || e2e_fail "an elevation question was asked"
pid=$(pgrep -n -f '(^|/)shop-window$') || e2e_fail "no program process: $(ps -eo pid,args)"
[[ "$(readlink "/proc/$pid/exe")" == "/usr/lib/shop-window/Shop Window" ]] || e2e_fail "the program runs from $(readlink "/proc/$pid/exe")"
for _ in 1 2 3; do
  e2e_wait_active "$wid" 10 || true
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null || break
done
kill -0 "$pid" 2>/dev/null && e2e_fail "the program did not close"

# --- 4. Removal leaves nothing -------------------------------------------------------------
dpkg --purge shop-window vela-http-router >"$E2E_TMP/dpkg-purge.log" 2>&1 ||
  e2e_fail "dpkg --purge: $(cat "$E2E_TMP/dpkg-purge.log")"
left=""
while read -r path; do
  [[ -d "$path" ]] && continue # shared folders (/usr, /lib, /usr/share/icons/...) stay; ours are checked below
  [[ -e "$path" || -L "$path" ]] && left+=" $path"
done <"$E2E_TMP/installed-files"
for path in /usr/lib/shop-window /usr/libexec/vela-run /usr/share/doc/shop-window /usr/share/doc/vela-http-router \
  /etc/systemd/system/sockets.target.wants/vela-http-router.socket /etc/systemd/system/vela-http-router.socket \
  /var/lib/systemd/deb-systemd-helper-enabled/vela-http-router.socket.dsh-also \
  /var/lib/systemd/deb-systemd-helper-masked/vela-http-router.socket; do
  [[ -e "$path" || -L "$path" ]] && left+=" $path"
done
[[ -z "$left" ]] || e2e_fail "left after purge:$left"
dpkg -s shop-window >/dev/null 2>&1 && e2e_fail "dpkg still knows shop-window"
e2e_log "ok"
