#!/usr/bin/env bash
# The global hot key under KDE's compositor (kwin_wayland, virtual output) with the real
# desktop portal and its KDE back end: after the first start the user assigns the program's
# shortcut a key; at the second start KDE finds that key again (the shortcut session has the
# same handle token at every start), and a press sent through KDE's own shortcut service
# (kwin -> KDE back end -> portal -> program) hides the window and brings it back.
#
# The KDE stack is not installed on the machine: it lives in a prepared overlay, made once by
# scripts/prepare-kde-overlay.sh (about 300 MB from the machine's apt sources) into
# VELA_KDE_OVERLAY (default /opt/vela-kde-overlay) and mounted read-only over /usr, /etc
# and /var in this test's mount namespace. Without it the test is skipped.
OVERLAY=${VELA_KDE_OVERLAY:-/opt/vela-kde-overlay}
if [[ ! -x "$OVERLAY/usr/bin/kwin_wayland" || ! -x "$OVERLAY/usr/libexec/xdg-desktop-portal" ]]; then
  echo "skipped: no KDE overlay at $OVERLAY (scripts/prepare-kde-overlay.sh)"
  exit 77
fi
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
for d in usr etc var; do
  mount -t overlay overlay -o "lowerdir=$OVERLAY/$d:/$d" "/$d" || e2e_fail "cannot mount the overlay on /$d"
done

# kwin_wayland carries a file capability a namespace cannot grant: a copy without it, under
# the same file name (its Qt plugin checks the name).
mkdir -p "$E2E_TMP/kwin"
cp /usr/bin/kwin_wayland "$E2E_TMP/kwin/kwin_wayland"
chmod 755 "$E2E_TMP/kwin" "$E2E_TMP/kwin/kwin_wayland"
WL_EXTRA_ENV="XDG_CURRENT_DESKTOP=KDE"
kde_bg() {  # <log> <command...> : as wl_bg, with KDE's session variables
  local log=$1
  shift
  wl_bg "$log" env XDG_CURRENT_DESKTOP=KDE XDG_CONFIG_HOME="$E2E_HOME/.config" KDE_FULL_SESSION=true \
    QT_QPA_PLATFORM=wayland "$@"
}
kde_bg compositor "$E2E_TMP/kwin/kwin_wayland" --virtual --socket "$WL_DISPLAY" --width 1280 --height 1024 \
  --no-lockscreen
wl_wait_socket 60
kglobal() { wl_as_user gdbus call --session --dest org.kde.kglobalaccel "$@"; }
for _ in $(seq 1 100); do
  kglobal --object-path /kglobalaccel --method org.kde.KGlobalAccel.allComponents >/dev/null 2>&1 && break
  sleep 0.2
done
kglobal --object-path /kglobalaccel --method org.kde.KGlobalAccel.allComponents >/dev/null ||
  e2e_fail "KDE's shortcut service did not come up: $(tail -n 30 "$E2E_TMP/compositor.log")"
kde_bg portal-kde /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
kde_bg portal /usr/libexec/xdg-desktop-portal
for _ in $(seq 1 100); do
  wl_as_user gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.GlobalShortcuts version >/dev/null 2>&1 && break
  sleep 0.2
done
wl_as_user gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
  --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.GlobalShortcuts version >/dev/null ||
  e2e_fail "the portal offers no global shortcuts: $(tail -n 20 "$E2E_TMP/portal.log" "$E2E_TMP/portal-kde.log")"

# A tray watcher, so that the hot key hides the window (without one it minimises it, which
# the accessibility tree does not tell).
wl_bg watcher status-notifier-watcher
for _ in $(seq 1 50); do
  wl_as_user gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus     --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
  sleep 0.1
done

wait_state() {  # <visible|hidden>
  local i got
  for i in $(seq 1 30); do
    got=$(wl_atspi state "KDE Keys" 1 || true)
    [[ "$got" == "$1" || ("$1" == hidden && "$got" == missing) ]] && return 0
    sleep 0.3
  done
  e2e_fail "window is $got, expected $1"
}

e2e_page "$E2E_TMP/web" "#6040a0"
HOTKEY=$((0x4000 | 0x8000 | 0x4B))  # Ctrl + Alt + K
app=$(e2e_pack "$E2E_TMP/web" "{\"EX_Title_String\": \"KDE Keys\", \"EX_Language_ID\": 2, \"EX_Hotkey\": $HOTKEY}" KdeKeys)
rc="$E2E_HOME/.config/kglobalshortcutsrc"

# First start: the program asks for its session and binds its shortcut. KDE's back end of
# this release binds nothing itself (it answers with no shortcut and opens its settings page,
# which has no browser to open here) and files what the user assigns under a component named
# after the session's handle token. The user assigns the key: here through KDE's own service.
wl_start first "$app"
first=$E2E_PID
wait_state visible
token=""
for _ in $(seq 1 100); do
  token=$(grep -o 'session_handle:  "[^"]*"' "$E2E_TMP/portal-kde.log" 2>/dev/null | head -n 1 | sed 's|.*/||; s|"||' || true)
  grep -q "BindShortcuts called" "$E2E_TMP/portal-kde.log" 2>/dev/null && [[ -n "$token" ]] && break
  sleep 0.2
done
[[ -n "$token" ]] || e2e_fail "no shortcut session reached KDE: $(tail -n 20 "$E2E_TMP/first.log" "$E2E_TMP/portal-kde.log")"
e2e_log "the session's handle token: $token"
[[ "$token" != *"$first"* ]] || e2e_fail "the handle token holds the process id"
action="['$token', 'hotkey-$HOTKEY', '$token', 'Show or hide the main window']"
kglobal --object-path /kglobalaccel --method org.kde.KGlobalAccel.doRegister "$action" >/dev/null ||
  e2e_fail "KDE's service refused the registration"
# Ctrl + Alt + K as Qt writes it: Qt::CTRL | Qt::ALT | Qt::Key_K; flag 2: the action is present.
kglobal --object-path /kglobalaccel --method org.kde.KGlobalAccel.setShortcut "$action" "[$((0x0C00004B))]" 2 \
  >/dev/null || e2e_fail "KDE's service refused the key"
for _ in $(seq 1 100); do grep -q "^hotkey-$HOTKEY=Ctrl+Alt+K" "$rc" 2>/dev/null && break; sleep 0.2; done
grep -q "^hotkey-$HOTKEY=Ctrl+Alt+K" "$rc" 2>/dev/null || e2e_fail "the key was not kept: $(cat "$rc" 2>/dev/null)"
e2e_log "assigned: $(grep -A3 "^\[$token\]" "$rc" | tr '\n' ' ')"
kill "$first"
wait "$first" 2>/dev/null || true

# Second start: the same handle token, so KDE's back end finds the component with the key the
# user assigned, and a press through KDE's service reaches the program.
wl_start second "$app"
second=$E2E_PID
wait_state visible
for _ in $(seq 1 100); do
  [[ $(grep -c "BindShortcuts called" "$E2E_TMP/portal-kde.log") -ge 2 ]] && break
  sleep 0.2
done
[[ $(grep -c "BindShortcuts called" "$E2E_TMP/portal-kde.log") -ge 2 ]] || e2e_fail "the second start bound nothing"
again=$(grep -o 'session_handle:  "[^"]*"' "$E2E_TMP/portal-kde.log" | tail -n 1 | sed 's|.*/||; s|"||')
[[ "$again" == "$token" ]] || e2e_fail "the handle token changed between starts: $token, then $again"
sleep 1
kglobal --object-path "/component/$token" --method org.kde.kglobalaccel.Component.invokeShortcut "hotkey-$HOTKEY" \
  >/dev/null || e2e_fail "cannot press through /component/$token"
wait_state hidden
kglobal --object-path "/component/$token" --method org.kde.kglobalaccel.Component.invokeShortcut "hotkey-$HOTKEY" \
  >/dev/null
wait_state visible
kill -0 "$second" 2>/dev/null || e2e_fail "the program ended"
e2e_log "PASS"
