#!/bin/bash
# Closing to a StatusNotifierItem host (status-notifier-watcher with gtk-sni-tray-standalone
# on the test's own session bus): the hidden window's item registers with the watcher and
# shows in the host, its menu carries the captions of the language, a click on it brings the
# window and its taskbar button back, and its exit item asks before the program ends.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_closing.sh"
e2e_begin "$@"

closing_start_session_bus
e2e_page "$E2E_TMP/web" "#208040"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"SNI Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Minimize_to_Tray_on_Close":true,"EX_Confirm_on_Exit":true,"EX_SoftName":"SNI Demo","EX_Language_ID":1}' SniDemo)
e2e_start sni "$program"
pid=$E2E_PID
item="org.kde.StatusNotifierItem-$pid-1"
wid=$(e2e_wait_window "SNI Window" 30) || e2e_fail "no window titled 'SNI Window'"
closing_wait_items "\[\]" 10 || e2e_fail "an item is registered while the window shows"

closing_close_box "$wid"
e2e_wait_hidden "SNI Window" 10 || e2e_fail "the close box did not hide the window"
closing_wait_items "'$item'" 10 || e2e_fail "the item did not register"
layout=$(DBUS_SESSION_BUS_ADDRESS="$CLOSING_BUS" gdbus call --session --dest "$item" --object-path /MenuBar \
  --method com.canonical.dbusmenu.GetLayout 0 -- -1 '@as []')
for label in "'label': <'显示主界面  '>" "'type': <'separator'>" "'label': <'关于'>" "'label': <'退出'>"; do
  [[ "$layout" == *"$label"* ]] || e2e_fail "menu lacks $label: $layout"
done
[[ "$layout" == *"'icon-data'"* ]] || e2e_fail "the exit item has no picture: $layout"

# A click in the host activates the item: window and taskbar button back, item gone. The
# host may still be drawing the icon it was just told about: a click that meets no icon is
# repeated.
wid=""
for _ in 1 2 3; do
  closing_host_icon_click 1
  wid=$(e2e_wait_window "SNI Window" 4) && break
done
[[ -n "$wid" ]] || e2e_fail "the click did not show the window"
closing_wait_no_skip_taskbar "$wid" 5 || e2e_fail "taskbar button not restored: $(xprop -id "$wid" _NET_WM_STATE)"
closing_wait_items "\[\]" 10 || e2e_fail "the item stayed with the window shown"

# The host's menu: the exit item asks in the tray's wording; Yes ends the program.
closing_close_box "$wid"
closing_wait_items "'$item'" 10 || e2e_fail "the item did not register again"
closing_menu_choose last closing_host_icon_click 3
box=$(e2e_wait_window "提示" 10) || e2e_fail "the exit item did not ask"
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers alt+y
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after the tray exit: $E2E_RC"
e2e_log "PASS"
