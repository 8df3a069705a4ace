#!/bin/bash
# The global hot key: Ctrl+Alt+X (EX_Hotkey 0xC058) hides the shown window with its taskbar
# button and brings both back; a second program asking for the same combination runs on
# without it, and the first keeps the key.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_closing.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#303080"
first=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Hot Key Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Hotkey":49240,"EX_Language_ID":2}' HotKeyFirst)
second=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Second Window","EX_Init_Width":400,"EX_init_Height":300,
  "EX_Init_Pos_Center":true,"EX_Hotkey":49240,"EX_Language_ID":2}' HotKeySecond)

e2e_start first "$first"
pid=$E2E_PID
wid=$(e2e_wait_window "Hot Key Window" 30) || e2e_fail "no window titled 'Hot Key Window'"

# The program grabs the key while it starts: a first press before that is lost, not seen.
e2e_press_until 5 ctrl+alt+x e2e_no_window "Hot Key Window" || e2e_fail "the hot key did not hide the window"
xdotool key --clearmodifiers ctrl+alt+x
wid=$(e2e_wait_window "Hot Key Window" 10) || e2e_fail "the hot key did not show the window again"
closing_wait_no_skip_taskbar "$wid" 5 || e2e_fail "taskbar button not restored: $(xprop -id "$wid" _NET_WM_STATE)"
# With Num Lock on the combination works the same.
xdotool key Num_Lock
xdotool key --clearmodifiers ctrl+alt+x
e2e_wait_hidden "Hot Key Window" 10 || e2e_fail "the hot key did not work with Num Lock on"
xdotool key --clearmodifiers ctrl+alt+x
e2e_wait_window "Hot Key Window" 10 >/dev/null || e2e_fail "the hot key did not show the window with Num Lock on"
xdotool key Num_Lock

# The second program cannot have the combination: it starts and says nothing.
e2e_start second "$second"
pid2=$E2E_PID
e2e_wait_window "Second Window" 30 >/dev/null || e2e_fail "the second program did not start"
sleep 1
[[ $(e2e_count_windows "提示") == 0 ]] || e2e_fail "a refused hot key was reported"
xdotool key --clearmodifiers ctrl+alt+x
e2e_wait_hidden "Hot Key Window" 10 || e2e_fail "the first program lost its hot key"
[[ $(e2e_count_windows "Second Window") == 1 ]] || e2e_fail "the second program reacted to the key"
kill -0 "$pid2" 2>/dev/null || e2e_fail "the second program ended"
xdotool key --clearmodifiers ctrl+alt+x
wid=$(e2e_wait_window "Hot Key Window" 10) || e2e_fail "the window did not come back"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code of the first program: $E2E_RC"
e2e_log "PASS"
