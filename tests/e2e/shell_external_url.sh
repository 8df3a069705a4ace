#!/bin/bash
# With EX_is_URL the program shows the external address instead of its packed content.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/site" "#3355cc"
python3 -m http.server 8123 --bind 127.0.0.1 --directory "$E2E_TMP/site" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 1 50); do curl -sf http://127.0.0.1:8123/index.html >/dev/null && break; sleep 0.1; done

# The packed content is painted in another colour: seeing blue proves the external page is shown.
e2e_page "$E2E_TMP/web" "#cc3311"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_is_URL":true,"EX_Web_URL_File":"http://127.0.0.1:8123/index.html",
  "EX_Title_String":"Vela External","EX_Init_Width":800,"EX_init_Height":600,"EX_Init_Pos_Center":true,
  "EX_WindowResize":true,"EX_Language_ID":2}' External)

e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela External" 30) || e2e_fail "no window"
e2e_wait_settled "$wid" 10
read -r left top width height <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((left + width / 2)) $((top + height / 2)) "51,85,204" 30 || e2e_fail "external page not shown"
grep -q '"GET /css/site.css' "$E2E_TMP/http.log" || e2e_fail "the page's style sheet was not requested"
# The external mode extracts nothing and creates no data folder: under the configuration
# folder there is only the browser's folder.
[[ ! -e "$(find "$E2E_HOME/.config" -name UI.zip | head -n 1)" ]] || e2e_fail "content archive extracted in external mode"
extra=$(find "$E2E_HOME/.config" -mindepth 1 -maxdepth 1 ! -name PAGEHOST_Child -printf '%f ')
[[ -z "$extra" ]] || e2e_fail "external mode created folders: $extra"

e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
e2e_log "PASS"
