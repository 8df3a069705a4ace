#!/bin/bash
# A link with target=_blank and a script's window.open never open a second window: without
# tabs the page is shown in the main view; in tab mode in a new tab, or in the tab that shows
# exactly that address already. Tab captions follow the page titles.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"
e2e_user_bus

web="$E2E_TMP/web"
mkdir -p "$web"
# page <file> <title> <colour> <body> : a full-window page of one colour.
page() {
  cat >"$web/$1" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>$2</title>
<style>html, body { margin: 0; height: 100%; background: $3; } a, button { position: absolute; left: 0; top: 0;
width: 100%; height: 100%; opacity: 0; border: 0; }</style></head><body>$4</body></html>
HTML
}
page index.html "start index.html" "#e0c060" '<a href="second.html" target="_blank">second</a>'
# The script keeps the window object it got back and uses it: this must not harm the program.
page second.html "Second page" "#00aa00" \
  '<button onclick="var w = window.open(&quot;third.html&quot;, &quot;other&quot;); try { w.focus(); } catch (e) {}">third</button>'
page third.html "Third" "#0000cc" '<a href="second.html" target="_blank">second again</a>'

# click_page <window> : clicks in the middle of the window's page.
click_page() {
  e2e_wait_active "$1" 10 || true
  xdotool mousemove --window "$1" 300 300 sleep 0.2 click 1
}

windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }

for mode in single tabs; do
  tab_style=false
  [[ $mode == tabs ]] && tab_style=true
  program=$(e2e_pack "$web" '{"EX_Title_String":"Vela New Window","EX_Init_Width":800,"EX_init_Height":600,
    "EX_Init_Pos_Center":true,"EX_Language_ID":2,"EX_TabStyle":'$tab_style'}' "NewWindow-$mode")
  e2e_start "shell-$mode" "$program"
  pid=$E2E_PID
  wid=$(e2e_wait_window "Vela New Window" 30) || e2e_fail "$mode: no window"
  e2e_wait_settled "$wid" 10
  read -r left top width height <<<"$E2E_GEOMETRY"
  cx=$((left + width / 2))
  cy=$((top + height / 2))
  e2e_wait_pixel $cx $cy "224,192,96" 30 || e2e_fail "$mode: start page not shown"
  sleep 1
  [[ $mode == tabs ]] && { e2e_wait_tabs 10 "[        PAGEHOST   ]" || e2e_fail "tabs: start captions '$E2E_TABS'"; }

  click_page "$wid"  # target=_blank link
  e2e_wait_pixel $cx $cy "0,170,0" 30 || e2e_fail "$mode: the linked page is not shown"
  [[ $mode == tabs ]] && { e2e_wait_tabs 10 "[        PAGEHOST   ]|[   SECOND PAGE ]" || e2e_fail "tabs: captions '$E2E_TABS'"; }
  sleep 1
  click_page "$wid"  # window.open, the result kept and used
  e2e_wait_pixel $cx $cy "0,0,204" 30 || e2e_fail "$mode: the opened page is not shown"
  if [[ $mode == tabs ]]; then
    e2e_wait_tabs 10 "[        PAGEHOST   ]|[   SECOND PAGE ]|[   THIRD ]" || e2e_fail "tabs: captions '$E2E_TABS'"
    # The second page's address is shown by a tab already: that tab becomes current again.
    sleep 1
    click_page "$wid"
    e2e_wait_pixel $cx $cy "0,170,0" 30 || e2e_fail "tabs: the reused tab is not shown"
    sleep 1
    e2e_wait_tabs 5 "[        PAGEHOST   ]|[   SECOND PAGE ]|[   THIRD ]" || e2e_fail "tabs: a tab was added: '$E2E_TABS'"
    # The close button closes the current tab; a double click closes a tab other than the
    # first; the first (last remaining) tab stays.
    # The button sits right after the current tab's caption (whose rectangle the tab reports).
    read -r tx ty tw th < <(e2e_tab_captions extents "   SECOND PAGE ")
    xdotool mousemove $((tx + tw + 14)) $((ty + th / 2)) click 1
    e2e_wait_tabs 10 "[        PAGEHOST   ]|[   THIRD ]" || e2e_fail "tabs: close button left '$E2E_TABS'"
    read -r tx ty tw th < <(e2e_tab_captions extents "   THIRD ")
    xdotool mousemove $((tx + 20)) $((ty + th / 2)) click --repeat 2 --delay 80 1
    e2e_wait_tabs 10 "[        PAGEHOST   ]" || e2e_fail "tabs: double click left '$E2E_TABS'"
    read -r tx ty tw th < <(e2e_tab_captions extents "        PAGEHOST   ")
    xdotool mousemove $((tx + 20)) $((ty + th / 2)) click --repeat 2 --delay 80 1
    sleep 1
    e2e_wait_tabs 5 "[        PAGEHOST   ]" || e2e_fail "tabs: the first tab was closed: '$E2E_TABS'"
    e2e_wait_pixel $cx $cy "224,192,96" 30 || e2e_fail "tabs: the first tab's page is not shown"
  fi
  [[ $(windows_of "$pid") == 1 ]] || e2e_fail "$mode: $(windows_of "$pid") windows"
  kill -0 "$pid" 2>/dev/null || e2e_fail "$mode: the program ended"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "$mode: exit code after closing: $E2E_RC"
  e2e_log "$mode: pass"
done
e2e_log "PASS"
