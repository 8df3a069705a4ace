#!/bin/bash
# Window options as the window manager sees them: keep on top, a fixed border, maximised, and
# a fixed border that keeps its maximise button.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#2050c0"

# Topmost with a fixed border: the state carries ABOVE, and the size hints pin the size.
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Pinned Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Keep_on_top":true,"EX_WindowResize":false,"EX_Language_ID":2}' Pinned)
e2e_start pinned "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Pinned Window" 30) || e2e_fail "no window titled 'Pinned Window'"
e2e_wait_state "$wid" 5 _NET_WM_STATE_ABOVE || e2e_fail "keep-on-top window not above others: $E2E_STATE"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
min=$(sed -n 's/.*program specified minimum size: *\([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")
max=$(sed -n 's/.*program specified maximum size: *\([0-9]* by [0-9]*\).*/\1/p' <<<"$hints")
[[ -n "$min" && "$min" == "$max" ]] || e2e_fail "fixed border but resizable size hints: $hints"
read -r left top width height < <(e2e_outer_geometry "$wid")
[[ "$width $height" == "640 480" ]] || e2e_fail "outer size ${width}x$height, expected 640x480"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"

# Maximised, sizeable, normal stacking.
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Maximised Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_LaunchMaximized":true,"EX_WindowResize":true,"EX_Language_ID":2}' Maximised)
e2e_start maximised "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Maximised Window" 30) || e2e_fail "no window titled 'Maximised Window'"
e2e_wait_state "$wid" 5 _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ ||
  e2e_fail "not maximised: $E2E_STATE"
[[ "$E2E_STATE" != *_NET_WM_STATE_ABOVE* ]] || e2e_fail "a normal window is kept on top: $E2E_STATE"
e2e_wait_pixel $((E2E_SCREEN_W / 2)) $((E2E_SCREEN_H / 2)) "32,80,192" 30 || e2e_fail "page not rendered"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"

# A fixed border with the maximise button: the window manager offers maximising, and the
# maximised start maximises it. Without the button it offers neither maximising nor resizing.
for row in "true maximised" "false normal"; do
  read -r max_button start <<<"$row"
  maximized=false
  [[ "$start" == maximised ]] && maximized=true
  program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Fixed '"$start"'","EX_Init_Width":640,"EX_init_Height":480,
    "EX_WindowResize":false,"EX_Title_MaxButton":'"$max_button"',"EX_LaunchMaximized":'"$maximized"',
    "EX_Language_ID":2}' "Fixed$start")
  e2e_start "fixed-$start" "$program"
  pid=$E2E_PID
  wid=$(e2e_wait_window "Fixed $start" 30) || e2e_fail "no window titled 'Fixed $start'"
  if [[ "$max_button" == true ]]; then
    e2e_wait_state "$wid" 5 _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ ||
      e2e_fail "fixed window with maximise button not maximised at start: $E2E_STATE"
  fi
  actions=$(xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS)
  if [[ "$max_button" == true ]]; then
    [[ "$actions" == *_NET_WM_ACTION_MAXIMIZE_HORZ* && "$actions" == *_NET_WM_ACTION_MAXIMIZE_VERT* ]] ||
      e2e_fail "fixed window with maximise button cannot be maximised: $actions"
  else
    [[ "$actions" != *_NET_WM_ACTION_MAXIMIZE_* && "$actions" != *_NET_WM_ACTION_RESIZE* ]] ||
      e2e_fail "fixed window without maximise button offers maximising or resizing: $actions"
  fi
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
done
e2e_log "PASS"
