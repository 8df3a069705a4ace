#!/bin/bash
# A packed program opens a centred window of its title and outer size in the application-wide
# style "Sky" (no theme of its own), shows its page rendered through the local server, and
# ends with exit code 0 when the window is closed; a full-screen program covers the whole
# monitor without any border.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#12ab34"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Vela Window Test","EX_Init_Width":1024,"EX_init_Height":768,
  "EX_Init_Pos_Center":true,"EX_WindowResize":true,"EX_Title_MinButton":true,"EX_Title_MaxButton":true,
  "EX_Language_ID":2,"EX_SoftName":"Window Test"}' WindowTest)

e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Window Test" 30) || e2e_fail "no window titled 'Vela Window Test'"
e2e_wait_settled "$wid" 10
read -r left top width height <<<"$E2E_GEOMETRY"
e2e_log "outer geometry: $left $top ${width}x$height"
[[ "$width" == 1024 && "$height" == 768 ]] || e2e_fail "outer size ${width}x$height, expected 1024x768"
exp_left=$(((E2E_SCREEN_W - 1024) / 2))
exp_top=$(((E2E_SCREEN_H - 768) / 2))
[[ "$left" == "$exp_left" && "$top" == "$exp_top" ]] || e2e_fail "window at $left,$top, expected $exp_left,$exp_top"

# The page's colour comes from a style sheet served by the program's own server.
e2e_wait_pixel $((left + width / 2)) $((top + height / 2)) "18,171,52" 30 || e2e_fail "page not rendered"
# The page came from the archive inside the program file: no copy of it under the user's folders.
copies=$(find "$E2E_HOME" -name UI.zip -print)
[[ -z $copies ]] || e2e_fail "a copy of the content archive was made: $copies"
# The title bar has the light blue of "Sky", not the grey of the plain desktop theme.
title_bar=$(e2e_pixel $((left + width / 4)) $((top + 8)))
IFS=, read -r red green blue <<<"$title_bar"
((blue - red >= 40)) || e2e_fail "title bar colour $title_bar is not the blue of the style Sky"

e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"

# Full screen: no border, the whole monitor (the options' size and border are overridden).
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Vela Full Screen","EX_Init_Width":640,"EX_init_Height":480,
  "EX_WindowResize":true,"EX_Launch_Fullscreen":true,"EX_Language_ID":2}' FullScreen)
e2e_start fullscreen "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Full Screen" 30) || e2e_fail "no full-screen window"
e2e_wait_geometry "$wid" "0 0 $E2E_SCREEN_W $E2E_SCREEN_H" 5 ||
  e2e_fail "full-screen window at $E2E_GEOMETRY (left top width height)"
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN || e2e_fail "not in the full-screen state"
e2e_wait_pixel 2 2 "18,171,52" 30 || e2e_fail "page does not reach the screen's corner"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing the full-screen window: $E2E_RC"
e2e_log "PASS"
