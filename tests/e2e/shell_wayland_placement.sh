#!/usr/bin/env bash
# The window placement in a Wayland session (weston headless, no Xwayland), where programs
# cannot place windows: the saved file gets the window's size, and the left and top values
# read from it (written in an X11 session) stay as they were. The window's Wayland app id is
# the program's application id.
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
wl_weston

e2e_page "$E2E_TMP/web" "#806020"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Placed Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Init_Pos_Center":true,"EX_Save_Window_Pos_Size":true,"EX_WindowResize":true,"EX_Language_ID":2}' Placed)

# run_and_close : starts the program, waits for its window, closes it; exit code 0.
run_and_close() {
  wl_start placed "$program"
  [[ $(wl_atspi state "Placed Window" 30) == visible ]] || e2e_fail "no window 'Placed Window'"
  sleep 1
  [[ $(wl_atspi close "Placed Window" 10) == closed ]] || e2e_fail "no close button"
  e2e_wait_exit "$E2E_PID" 20
  [[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC: $(tail -n 20 "$E2E_TMP/placed.log")"
}
values() { tr -d '\r' <"$folder/positon.ini" | grep -E '^(left|top|width|height)=' | tr '\n' ' '; }

# The first start also logs its Wayland requests: its window's app id is the application id.
WL_EXTRA_ENV="WAYLAND_DEBUG=client" run_and_close
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("run\.vela\.Placed")' "$E2E_TMP/placed.log" ||
  e2e_fail "no xdg app id run.vela.Placed: $(grep -m 3 set_app_id "$E2E_TMP/placed.log")"
folder=$(echo "$E2E_HOME"/.config/QOR_*)
[[ -f "$folder/positon.ini" ]] || e2e_fail "no placement file after the first close"
[[ "$(values)" == "left=0 top=0 width=640 height=480 " ]] || e2e_fail "first close saved: $(values)"

# A file of an X11 session: its left and top survive, the size is the window's.
printf '[position]\r\nscale=100\r\nleft=321\r\ntop=123\r\nwidth=700\r\nheight=500\r\n' >"$folder/positon.ini"
chown "$E2E_USER_ID:$E2E_USER_ID" "$folder/positon.ini"
run_and_close
[[ "$(values)" == "left=321 top=123 width=700 height=500 " ]] || e2e_fail "second close saved: $(values)"
e2e_log "PASS"
