#!/bin/bash
# The window placement survives a restart: the first start makes the placement folder, the
# close writes "positon.ini", the next start puts the window back; a file written by hand
# with odd letter case and missing keys is read with defaults and updated in place; a file
# that cannot be written is reported and the close does not happen; a maximised window is
# saved with the bounds it covers.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#806020"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Placed Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Save_Window_Pos_Size":true,"EX_WindowResize":true,"EX_Language_ID":2}' Placed)

# start_placed : starts the program and sets wid and pid.
start_placed() {
  e2e_start placed "$program"
  pid=$E2E_PID
  wid=$(e2e_wait_window "Placed Window" 30) || e2e_fail "no window titled 'Placed Window'"
  e2e_wait_settled "$wid" 10
}

# wait_geometry <"left top width height"> : waits until the window's outer geometry is that.
wait_geometry() {
  e2e_wait_geometry "$wid" "$1" 5 || e2e_fail "outer geometry $E2E_GEOMETRY, expected $1"
}

start_placed
folder=$(echo "$E2E_HOME"/.config/QOR_*)
[[ -d "$folder" ]] || e2e_fail "the first start made no placement folder"
[[ ! -e "$folder/positon.ini" ]] || e2e_fail "a placement file before the first close"
read -r l t w h < <(e2e_outer_geometry "$wid")
[[ "$w $h" == "640 480" ]] || e2e_fail "first start: outer size ${w}x$h, expected 640x480"

# Moved and resized by the user, then closed: the file holds the outer bounds.
before=$(e2e_outer_geometry "$wid")
wmctrl -i -r "$wid" -e 0,210,160,700,500
e2e_until 5 eval '[[ $(e2e_outer_geometry "$wid") != "$before" ]]' || e2e_fail "the window was not moved: $before"
e2e_wait_settled "$wid" 10
read -r l t w h <<<"$E2E_GEOMETRY"
[[ "$l $t" != "0 0" ]] || e2e_fail "the window did not move"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
expected=$(printf '[position]\nscale=100\nleft=%s\ntop=%s\nwidth=%s\nheight=%s' "$l" "$t" "$w" "$h")
[[ "$(cat "$folder/positon.ini")" == "$expected" ]] || e2e_fail "placement file: $(cat "$folder/positon.ini")"

start_placed
wait_geometry "$l $t $w $h"
e2e_close "$wid" "$pid"

# Written by hand: odd case, CR LF lines, a comment, "top" missing.
printf '; kept\r\n[POSITION]\r\nWidth = 800\r\nleft=100\r\nHEIGHT=600\r\n' >"$folder/positon.ini"
start_placed
wait_geometry "100 0 800 600"
e2e_close "$wid" "$pid"
expected=$(printf '; kept\r\n[POSITION]\r\nWidth=800\r\nleft=100\r\nHEIGHT=600\r\nscale=100\r\ntop=0\r')
[[ "$(cat "$folder/positon.ini")" == "$expected" ]] ||
  e2e_fail "hand-written file not updated in place: $(od -c "$folder/positon.ini" | head -n 8)"
# A placement folder the program may not write: the error shows and the program stays.
chown root:root "$folder"
chmod 755 "$folder"
start_placed
wmctrl -i -c "$wid"
box=$(e2e_wait_window "Placed" 10) || e2e_fail "an unwritable placement file was not reported"
sleep 1
kill -0 "$pid" 2>/dev/null || e2e_fail "the close went ahead although the placement could not be saved"
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers Return
e2e_wait_hidden "Placed" 10 || e2e_fail "the error box stayed"
e2e_wait_window "Placed Window" 5 >/dev/null || e2e_fail "the window went although the close was refused"
chown "$E2E_USER_ID:$E2E_USER_ID" "$folder"

# Maximised: the saved bounds are those the window covers (the work area).
wmctrl -i -r "$wid" -b add,maximized_vert,maximized_horz
e2e_wait_state "$wid" 5 _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ || e2e_fail "not maximised"
e2e_wait_settled "$wid" 10
read -r l t w h <<<"$E2E_GEOMETRY"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
saved=$(tr -d '\r' <"$folder/positon.ini")
grep -qix "width=$w" <<<"$saved" && grep -qix "height=$h" <<<"$saved" ||
  e2e_fail "maximised ${w}x$h saved as: $(cat "$folder/positon.ini")"
e2e_log "PASS"
