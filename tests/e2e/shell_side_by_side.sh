#!/bin/bash
# Two different packaged programs in one folder run side by side on port 80: each window
# keeps showing its own pages, also after the other has started and while both reload.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

# A page that reloads itself every second, so its style sheet is fetched again and again
# from its program's server.
refreshing_page() {
  local dir=$1 colour=$2
  e2e_page "$dir" "$colour"
  sed -i 's|<meta charset="utf-8">|<meta charset="utf-8"><meta http-equiv="refresh" content="1">|' "$dir/index.html"
}
refreshing_page "$E2E_TMP/green" "#12ab34"
refreshing_page "$E2E_TMP/purple" "#7a1fa2"
green=$(e2e_pack "$E2E_TMP/green" '{"EX_Title_String":"Green Program","EX_Init_Width":500,"EX_init_Height":400,
  "EX_Init_Pos_Center":false,"EX_WindowResize":true,"EX_Language_ID":2}' GreenProgram)
purple=$(e2e_pack "$E2E_TMP/purple" '{"EX_Title_String":"Purple Program","EX_Init_Width":500,"EX_init_Height":400,
  "EX_Init_Pos_Center":true,"EX_WindowResize":true,"EX_Language_ID":2}' PurpleProgram)

e2e_start green "$green"
green_pid=$E2E_PID
green_wid=$(e2e_wait_window "Green Program" 30) || e2e_fail "no window of the first program"
e2e_wait_settled "$green_wid" 10
read -r gl gt gw gh <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((gl + gw / 2)) $((gt + gh / 2)) "18,171,52" 30 || e2e_fail "first program's page not rendered"

e2e_start purple "$purple"
purple_pid=$E2E_PID
purple_wid=$(e2e_wait_window "Purple Program" 30) || e2e_fail "no window of the second program"
e2e_wait_settled "$purple_wid" 10
read -r pl pt pw ph <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((pl + pw / 2)) $((pt + ph / 2)) "122,31,162" 30 || e2e_fail "second program's page not rendered"

# Several reloads later (the pages reload every second) each window still shows its own
# page; a look that meets a reload half done looks again.
sleep 4
e2e_wait_pixel $((gl + 40)) $((gt + gh / 2)) "18,171,52" 3 || e2e_fail "first program shows $E2E_PIXEL instead of its own page"
e2e_wait_pixel $((pl + pw - 40)) $((pt + ph / 2)) "122,31,162" 3 || e2e_fail "second program shows $E2E_PIXEL instead of its own page"

e2e_close "$purple_wid" "$purple_pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "second program's exit code: $E2E_RC"
e2e_close "$green_wid" "$green_pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "first program's exit code: $E2E_RC"
e2e_log "PASS"
