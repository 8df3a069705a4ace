#!/bin/bash
# Closing to an XEmbed system tray (trayer): the close box hides the window and its taskbar
# button, the menu's "Display Main Form" brings back only the window, a click on the icon the
# window and its taskbar button, and the menu's exit asks before the program ends.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_closing.sh"
e2e_begin "$@"

closing_start_trayer
e2e_page "$E2E_TMP/web" "#208040"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Tray Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Minimize_to_Tray_on_Close":true,"EX_Confirm_on_Exit":true,"EX_SoftName":"Tray Demo","EX_Language_ID":2}' TrayDemo)
e2e_start tray "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Tray Window" 30) || e2e_fail "no window titled 'Tray Window'"
closing_wait_icon_count 0 10 || e2e_fail "a tray icon shows while the window does"

# The close box hides the window to the tray, without asking.
closing_close_box "$wid"
e2e_wait_hidden "Tray Window" 10 || e2e_fail "the close box did not hide the window"
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended instead of going to the tray"
[[ $(e2e_count_windows "提示") == 0 ]] || e2e_fail "closing to the tray asked a question"
closing_wait_icon_count 1 15 || e2e_fail "no icon embedded in the tray"

# The menu's first item shows the window, still without its taskbar button.
closing_tray_menu first
wid=$(e2e_wait_window "Tray Window" 10) || e2e_fail "Display Main Form did not show the window"
closing_wait_skip_taskbar "$wid" 5 || e2e_fail "taskbar button back: $(xprop -id "$wid" _NET_WM_STATE)"
closing_wait_icon_count 0 10 || e2e_fail "the tray icon stayed with the window shown"

# A click on the icon restores the window and its taskbar button; the icon goes.
closing_close_box "$wid"
e2e_wait_hidden "Tray Window" 10 || e2e_fail "the close box did not hide the window"
closing_wait_icon_count 1 15 || e2e_fail "no icon embedded in the tray"
closing_click_icon 1
wid=$(e2e_wait_window "Tray Window" 10) || e2e_fail "the tray click did not show the window"
closing_wait_no_skip_taskbar "$wid" 5 || e2e_fail "taskbar button not restored: $(xprop -id "$wid" _NET_WM_STATE)"
closing_wait_icon_count 0 10 || e2e_fail "the tray icon stayed with the window shown"

# The tray menu's exit asks; No keeps the program running, hidden.
closing_close_box "$wid"
e2e_wait_hidden "Tray Window" 10 || e2e_fail "the close box did not hide the window again"
closing_wait_icon_count 1 15 || e2e_fail "no icon embedded the second time"
closing_tray_menu last
box=$(e2e_wait_window "提示" 10) || e2e_fail "the tray exit did not ask"
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers Return  # the default answer is No
e2e_wait_hidden "提示" 10 || e2e_fail "the question stayed"
sleep 1
kill -0 "$pid" 2>/dev/null || e2e_fail "answering No ended the program"

closing_tray_menu last
box=$(e2e_wait_window "提示" 10) || e2e_fail "the tray exit did not ask again"
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers alt+y
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after the tray exit: $E2E_RC"
e2e_log "PASS"
