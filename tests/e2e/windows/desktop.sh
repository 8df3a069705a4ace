#!/usr/bin/env bash
# The Win32 desktop pieces under Wine + Xvfb + openbox, with the demo program of this folder:
# the main window with its title (in Chinese) and outer size, centred on the work area; the
# browser's runtime failure shown by the application's error handler while the window stays
# shown; screen-capture exclusion refused by Wine and the window going on; the system-menu
# command 2024 opening the about box and window message 1030 reaching the update check; a
# second start handing over to the first (a minimised window comes back) and ending; the hot
# key (Ctrl+Alt+X, 49240) refused to a second program and delivered from SendInput; the tray
# icon in an XEmbed panel (trayer), its click, and its menu's exit asking with No as default.
#   desktop.sh <windows build folder>      (skips with 77 where Wine cannot run)
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/../lib_closing.sh"

build=$(cd "${1:?windows build folder}" && pwd)
demo="$build/vela_desktop_demo.exe"
[[ -f "$demo" ]] || e2e_fail "build vela_desktop_demo first (cmake --build --preset windows)"
wine=${VELA_WINE:-$(command -v wine64 || true)}
[[ -z "$wine" && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [[ -z "$wine" ]]; then
  echo "*** SKIPPED: no Wine to run the Windows desktop test" >&2
  exit 77
fi

if [[ -z "${VELA_E2E_IN_NAMESPACE:-}" ]]; then
  if ! unshare -n -m true 2>/dev/null; then
    echo "*** SKIPPED: the Windows desktop test needs network and mount namespaces (root)" >&2
    exit 77
  fi
  exec unshare -n -m --propagation private env VELA_E2E_IN_NAMESPACE="$(readlink /proc/self/ns/net)" \
    bash "$0" "$@"
fi
[[ "$(readlink /proc/self/ns/net)" != "$VELA_E2E_IN_NAMESPACE" ]] || e2e_fail "not inside a private network namespace"
ip link set lo up
e2e_private_x_files

E2E_TMP=$(mktemp -d /tmp/vela-wine-e2e-XXXXXX)
E2E_PIDS=()
export WINEPREFIX="$E2E_TMP/prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' WINEARCH=win64
wine_cleanup() {
  local rc=$?
  "$wineserver" -k >/dev/null 2>&1 || true
  (exit $rc) # e2e_cleanup passes on the script's status
  e2e_cleanup
}
trap wine_cleanup EXIT

fifo="$E2E_TMP/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN_W}x${E2E_SCREEN_H}x24" -ac -noreset -nolisten tcp 3>"$fifo" \
  >"$E2E_TMP/xvfb.log" 2>&1 &
E2E_PIDS+=($!)
read -r -t 20 number <"$fifo" || e2e_fail "Xvfb did not start"
export DISPLAY=":$number"
openbox --sm-disable >"$E2E_TMP/openbox.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

closing_start_trayer

e2e_log "making the Wine prefix"
"$wine" wineboot -i >"$E2E_TMP/wineboot.log" 2>&1 || { echo "*** SKIPPED: Wine cannot make a prefix" >&2; exit 77; }
# Message box text in Chinese: the dialog fonts fall back to a font with the characters.
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2"; do
  "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d "WenQuanYi Micro Hei" /f \
    >>"$E2E_TMP/wineboot.log" 2>&1
done

# The centre "x y" of Wine's icon embedded in the panel: a window of explorer.exe without a
# name (the panel's own helpers look for named icons).
wine_icon() {
  local line re='^ +0x[0-9a-f]+ .*\("explorer.exe" "explorer.exe"\) +([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$'
  xwininfo -tree -id "$CLOSING_PANEL" 2>/dev/null | while IFS= read -r line; do
    if [[ "$line" =~ $re ]]; then
      echo "$((BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) $((BASH_REMATCH[4] + BASH_REMATCH[2] / 2))"
    fi
  done | head -n 1
}

report="$E2E_TMP/report.txt"
wreport="Z:${report//\//\\}"
title="演示窗口 Demo"

# wait_for <what> <command...> : runs the command until it succeeds, for up to 60 s.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 240); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  e2e_fail "no $what; report: $(tr '\n' '|' <"$report" 2>/dev/null)"
}
reported() { tr -d '\r' <"$report" | grep -qx -- "$1"; }
shot() {
  if [[ -n "${VELA_SCREENSHOTS:-}" ]]; then
    mkdir -p "$VELA_SCREENSHOTS"
    import -window root "$VELA_SCREENSHOTS/$1.png"
  fi
}

e2e_log "first start"
"$wine" "$demo" --report "$wreport" --title "$title" --width 640 --height 480 --browser --capture-exclude \
  --single-instance --hotkey 49240 --tray >"$E2E_TMP/demo1.log" 2>&1 &
E2E_PIDS+=($!)
wait_for "main window" xdotool search --name "^$title\$"
wait_for "error box" xdotool search --name '^提示$'
main=$(xdotool search --name "^$title\$" | head -1)
box=$(xdotool search --name '^提示$' | head -1)
reported "registered" || e2e_fail "the first start did not register: $(cat "$report")"
# Outer 640x480 centred on the 1280x1024 screen (openbox keeps no panel).
reported "shown 320 272 640 480 scale 100" || e2e_fail "bounds or scale: $(cat "$report")"
reported "capture exclusion refused 8" || e2e_fail "capture exclusion under Wine: $(cat "$report")"
reported "browser failed: WebView2 Runtime 111.0.1661.44 or higher is required" ||
  e2e_fail "runtime message: $(cat "$report")"
xwininfo -id "$main" | grep -q 'Map State: IsViewable' || e2e_fail "the main window went away"
xwininfo -id "$box" | grep -q 'Map State: IsViewable' || e2e_fail "the error box is not shown"
shot runtime-error
xdotool windowactivate --sync "$box" key Return
wait_for "error box closed" bash -c "! xdotool search --name '^提示\$'"
wait_for "window still shown after the error" reported "error shown, window visible 1"

e2e_log "tray icon"
has_wine_icon() { [[ -n "$(wine_icon)" ]]; }
wait_for "tray icon in the panel" has_wine_icon
reported "tray Shell_NotifyIcon host" || e2e_fail "tray: $(cat "$report")"
# Under Wine 8 with this panel the pointer's clicks on the embedded icon did not reach the
# program: the icon's click messages are sent the way the notification area sends them.
"$wine" "$demo" --tray-click 514 || e2e_fail "no tray window"
wait_for "tray click" reported "tray click"
"$wine" "$demo" --tray-click 517
sleep 1 # the menu opens at the pointer; its last item is the exit
xdotool key --clearmodifiers Up Return
wait_for "exit question" xdotool search --name '^提示$'
shot tray-exit-question
xdotool windowactivate --sync "$(xdotool search --name '^提示$' | head -1)" key Return
wait_for "declined exit (No is the default)" reported "exit declined"

e2e_log "hot key"
reported "hotkey registered" || e2e_fail "the hot key was not registered: $(cat "$report")"
rc=0
"$wine" "$demo" --grab 49240 || rc=$?
[[ $rc -eq 3 ]] || e2e_fail "a second program got the hot key (exit $rc)"
xdotool windowactivate --sync "$main"
"$wine" "$demo" --press 49240 || e2e_fail "SendInput failed"
wait_for "hot key press" reported "hotkey 49240 own id"

e2e_log "system menu command 2024 and message 1030"
"$wine" "$demo" --post "$title" 274 2024 || e2e_fail "the main window was not found by its title"
wait_for "about box" xdotool search --name '^关于$'
reported "about" || e2e_fail "about not reported"
shot about
xdotool windowactivate --sync "$(xdotool search --name '^关于$' | head -1)" key Return
"$wine" "$demo" --post "$title" 1030 0
wait_for "update check" reported "update check"
# Another system command is the system's own: minimise.
"$wine" "$demo" --post "$title" 274 $((0xF020))
wait_for "minimised window" bash -c "xprop -id $main WM_STATE | grep -q Iconic"

e2e_log "second start"
"$wine" "$demo" --report "$wreport" --title "second" --single-instance >"$E2E_TMP/demo2.log" 2>&1 ||
  e2e_fail "the second start failed"
reported "handed over" || e2e_fail "the second start did not hand over: $(cat "$report")"
wait_for "restored window" bash -c "xprop -id $main WM_STATE | grep -q Normal"
reported "restore" || e2e_fail "the first instance got no restore"
[[ -z "$(xdotool search --name '^second$' 2>/dev/null)" ]] || e2e_fail "the second start opened a window"
shot restored

e2e_log "close"
xdotool windowactivate --sync "$main" key alt+F4
wait_for "end of the first instance" reported "ended"
e2e_log "PASS"
