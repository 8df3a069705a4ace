#!/bin/bash
# Closing to the tray on an X11 desktop without any tray host (no StatusNotifierWatcher on the
# session bus, no XEmbed tray panel): the close box minimises the window instead of hiding
# it (WM_STATE iconic, still in the window manager's client list, its taskbar button kept),
# and the hot key does the same; a tray panel started later gets the icon, whose click
# brings the window back, and the icon goes as the window is restored.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_closing.sh"
e2e_begin "$@"
e2e_user_bus

wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: *//p'; }
wait_wm_state() {  # <window id> <Iconic|Normal> <seconds>
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [[ $(wm_state "$1") == "$2" ]] && return 0
    sleep 0.1
  done
  e2e_fail "WM_STATE of $1 is '$(wm_state "$1")', expected $2"
}
in_client_list() { xprop -root _NET_CLIENT_LIST | grep -qi "$(printf '0x%x' "$1")"; }

e2e_page "$E2E_TMP/web" "#208040"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"No Tray","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Minimize_to_Tray_on_Close":true,"EX_Hotkey":49240,"EX_Language_ID":2}' NoTray)
e2e_start notray "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "No Tray" 30) || e2e_fail "no window titled 'No Tray'"
wait_wm_state "$wid" Normal 10
# The window class is the program's application id, as its desktop entry's StartupWMClass.
class=$(xprop -id "$wid" WM_CLASS)
[[ "$class" == 'WM_CLASS(STRING) = "run.vela.NoTray", "run.vela.NoTray"' ]] || e2e_fail "window class: $class"

closing_close_box "$wid"
wait_wm_state "$wid" Iconic 10
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended instead of minimising"
in_client_list "$wid" || e2e_fail "the window left the client list"
closing_wait_no_skip_taskbar "$wid" 2 || e2e_fail "the taskbar button went: $(xprop -id "$wid" _NET_WM_STATE)"
e2e_log "without a tray host the close minimised the window"

# The hot key brings the minimised window back and minimises it again.
xdotool key --clearmodifiers ctrl+alt+x
wait_wm_state "$wid" Normal 10
xdotool key --clearmodifiers ctrl+alt+x
wait_wm_state "$wid" Iconic 10
in_client_list "$wid" || e2e_fail "the hot key's hide took the window out of the client list"

# A tray panel that starts now gets the icon; its click restores the window.
closing_start_trayer
closing_wait_icon_count 1 15 || e2e_fail "the tray started later has no icon"
closing_click_icon 1
wait_wm_state "$wid" Normal 10
closing_wait_icon_count 0 10 || e2e_fail "the tray icon stayed with the window restored"
e2e_log "PASS"
