#!/bin/bash
# A right-click shows the browser's items trimmed by the options, in their fixed order, and
# the program's own entries after them: in a text field, on an image and on an empty spot.
# The menus are read from the accessibility tree.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"
e2e_user_bus

reports=8126
mkdir -p "$E2E_TMP/reports"
e2e_other_origin "$E2E_TMP/reports" "$reports"
web="$E2E_TMP/web"
mkdir -p "$web"
cp "$(dirname "$0")/../../resources/icons/mainicon.png" "$web/picture.png"
cat >"$web/index.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>menu page</title>
<style>html, body { margin: 0; height: 100%; background: #f4f0e0; }
#field { position: absolute; left: 20px; bottom: 200px; width: 200px; height: 30px; }
#picture { position: absolute; left: 20px; bottom: 60px; width: 64px; height: 64px; }</style></head>
<body><input id="field" type="text"><img id="picture" src="picture.png" alt="picture"
  onload="new Image().src = 'http://127.0.0.1:REPORTS/report-picture-' + Date.now()">
<script>document.getElementById('field').addEventListener('input', function (e) {
  new Image().src = 'http://127.0.0.1:REPORTS/report-value-' + e.target.value + '-' + Date.now(); });</script>
</body></html>
HTML
sed -i "s/REPORTS/$reports/" "$web/index.html"

clear_cache="清除缓存                F4"

# e2e_menu_at <window> <x> <y> : right-clicks there, prints the menu's labels, closes it.
e2e_menu_at() {
  local wid=$1 x=$2 y=$3 labels
  e2e_click "$wid" "$x" "$y" 3
  labels=$(e2e_menu_labels 10)
  xdotool key Escape
  sleep 0.5
  echo "$labels"
}

check_menu() {
  local what=$1 got=$2 want=$3
  e2e_log "$what: $got"
  [[ "$got" == "$want" ]] || e2e_fail "$what: menu '$got', expected '$want'"
}

program=$(e2e_pack "$web" '{"EX_Title_String":"Vela Menu","EX_Init_Width":800,"EX_init_Height":600,
  "EX_Init_Pos_Center":true,"EX_WindowResize":true,"EX_Language_ID":2,"EX_ReturnMenu":true,
  "EX_Image_Related_Menu":true,"EX_AboutDialog":true}' Menu)
e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Menu" 30) || e2e_fail "no window"
e2e_wait_settled "$wid" 10
read -r left top width height <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((left + width / 2)) $((top + height / 2)) "244,240,224" 30 || e2e_fail "page not rendered"
e2e_wait_report $reports picture 30 || e2e_fail "the page's picture did not load"

got=$(e2e_menu_at "$wid" 400 400)
# The engine offers Back (disabled without history), and EX_ReturnMenu keeps it.
check_menu "empty spot" "$got" "Back|Reload|$clear_cache|-|About"
# The page is placed from the bottom of the window, which the page's bottom meets.
client_h=$(xdotool getwindowgeometry "$wid" | awk -F'[x ]' '/Geometry/ {print $NF}')
got=$(e2e_menu_at "$wid" 50 $((client_h - 215)))
check_menu "text field" "$got" "Insert Emoji|-|Undo|Redo|Cut|Copy|Paste|Select All|$clear_cache|-|About"
# Undo and Redo run the engine's editing commands.
e2e_click "$wid" 50 $((client_h - 215)) 1
xdotool type --delay 50 abc
e2e_wait_report $reports value-abc 10 || e2e_fail "typing did not reach the field"
e2e_click "$wid" 50 $((client_h - 215)) 3
got=$(e2e_menu_labels 10 Undo)
e2e_wait_report $reports value-- 10 || e2e_fail "Undo did not undo the typing"
e2e_click "$wid" 50 $((client_h - 215)) 3
got=$(e2e_menu_labels 10 Redo)
for i in $(seq 1 100); do [[ $(grep -c "report-value-abc" "$E2E_TMP/other-$reports.log") -ge 2 ]] && break; sleep 0.1; done
[[ $(grep -c "report-value-abc" "$E2E_TMP/other-$reports.log") -ge 2 ]] || e2e_fail "Redo did not redo the typing"
got=$(e2e_menu_at "$wid" 50 $((client_h - 92)))
check_menu "image" "$got" "Save Image As|Copy Image|$clear_cache|-|About"
# "Save Image As" asks where in the save dialog, offering the picture's name, and writes
# the picture there (not silently into a download folder).
e2e_click "$wid" 50 $((client_h - 92)) 3
got=$(e2e_menu_labels 10 "Save Image As")
chooser=$(e2e_wait_window "Save As" 20) || e2e_fail "Save Image As opened no save dialog"
xdotool windowactivate --sync "$chooser" 2>/dev/null || xdotool windowfocus --sync "$chooser"
sleep 0.5
saved="$E2E_HOME/saved picture.png"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 20 "$saved"
xdotool key Return
for i in $(seq 1 100); do [[ -s "$saved" ]] && break; sleep 0.1; done
[[ -s "$saved" ]] || e2e_fail "the picture was not written to the chosen file"
sleep 0.5
cmp -s "$saved" "$web/picture.png" || e2e_fail "the saved file differs from the picture"
[[ -z "$(find "$E2E_HOME" -path "$E2E_HOME/.config" -prune -o -name 'picture*.png' -print)" ]] ||
  e2e_fail "the picture was also saved elsewhere: $(find "$E2E_HOME" -name 'picture*.png')"
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended after saving the picture"
# Choosing the program's own entry runs its command and leaves the program running.
e2e_click "$wid" 400 400 3
got=$(e2e_menu_labels 10 "$clear_cache")
# The entry opens the clearing dialog; its close box asks nothing to be cleared.
dialog=""
for i in $(seq 1 100); do
  dialog=$(xdotool search --onlyvisible --name "清理系统缓存数据" 2>/dev/null | head -n 1) && [[ -n "$dialog" ]] && break
  sleep 0.1
done
[[ -n "$dialog" ]] || e2e_fail "choosing the clear-cache entry opened no clearing dialog"
wmctrl -c "清理系统缓存数据"
for i in $(seq 1 50); do xdotool search --onlyvisible --name "清理系统缓存数据" >/dev/null 2>&1 || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended after choosing the clear-cache entry"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"

# Kept on top: no "Save Image As"; Chinese captions; full screen adds the exit entry, which
# closes the window.
program=$(e2e_pack "$web" '{"EX_Title_String":"Vela Menu Top","EX_Language_ID":1,"EX_Image_Related_Menu":true,
  "EX_Keep_on_top":true,"EX_Launch_Fullscreen":true}' MenuTop)
: >"$E2E_TMP/other-$reports.log"
e2e_start top "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Menu Top" 30) || e2e_fail "no full-screen window"
e2e_wait_pixel 400 400 "244,240,224" 30 || e2e_fail "page not rendered"
e2e_wait_report $reports picture 30 || e2e_fail "the page's picture did not load"
client_h=$(xdotool getwindowgeometry "$wid" | awk -F'[x ]' '/Geometry/ {print $NF}')
got=$(e2e_menu_at "$wid" 50 $((client_h - 92)))
check_menu "image, kept on top" "$got" "Copy Image|$clear_cache|-|退出程序"
e2e_click "$wid" 400 400 3
got=$(e2e_menu_labels 10 "退出程序")
check_menu "empty spot, full screen" "$got" "Reload|$clear_cache|-|退出程序"
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "the exit entry did not end the program with 0: $E2E_RC"
e2e_log "PASS"
