# Helpers of the closing and desktop-integration tests: an XEmbed tray panel (trayer), a
# private session bus with a StatusNotifierItem watcher and host, and ways to reach a tray
# icon as a user does.

# closing_start_trayer : starts the XEmbed tray panel and waits for its window; sets
# CLOSING_PANEL to the panel's window id.
closing_start_trayer() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true --expand false \
    >"$E2E_TMP/trayer.log" 2>&1 &
  E2E_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    CLOSING_PANEL=$(xdotool search --name '^panel$' 2>/dev/null | head -n 1 || true)
    [[ -n "$CLOSING_PANEL" ]] && return 0
    sleep 0.1
  done
  e2e_fail "trayer did not start"
}

# closing_icons : "x y" of the centre of each icon embedded in the panel, one a line.
closing_icons() {
  # An embedded icon is a named window inside the panel: its title is the icon's.
  local line re='^ +0x[0-9a-f]+ "[^"]*": .* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$'
  xwininfo -tree -id "$CLOSING_PANEL" 2>/dev/null | while IFS= read -r line; do
    if [[ "$line" =~ $re ]]; then
      echo "$((BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) $((BASH_REMATCH[4] + BASH_REMATCH[2] / 2))"
    fi
  done
}

# closing_wait_icon_count <n> <seconds> : waits until the panel holds n icons.
closing_wait_icon_count() {
  local want=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [[ $(closing_icons | grep -c .) == "$want" ]] && return 0
    sleep 0.1
  done
  e2e_log "panel tree: $(xwininfo -tree -id "$CLOSING_PANEL" 2>&1 | tail -n +5)"
  return 1
}

# closing_click_icon <button> : clicks the (one) tray icon with that mouse button.
closing_click_icon() {
  local x y
  read -r x y < <(closing_icons | head -n 1)
  [[ -n "$x" ]] || e2e_fail "no tray icon to click"
  xdotool mousemove --sync "$x" "$y" click "$1"
}

# closing_tray_menu <first|last> : opens the tray menu with a right click and chooses its
# first ("Display Main Form") or last ("Exit") item.
closing_tray_menu() {
  closing_click_icon 3
  sleep 1
  if [[ $1 == first ]]; then xdotool key --clearmodifiers Down Return; else xdotool key --clearmodifiers Up Return; fi
}

# closing_wait_skip_taskbar <window id> <seconds> : waits until the shown window is kept off
# the taskbar.
closing_wait_skip_taskbar() {
  local id=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [[ $(xprop -id "$id" _NET_WM_STATE 2>/dev/null) == *_NET_WM_STATE_SKIP_TASKBAR* ]] && return 0
    sleep 0.1
  done
  return 1
}

# closing_close_box <window id> : asks the window to close as its close box does.
closing_close_box() {
  wmctrl -i -c "$1"
}

# closing_wait_no_skip_taskbar <window id> <seconds>
closing_wait_no_skip_taskbar() {
  local id=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [[ $(xprop -id "$id" _NET_WM_STATE 2>/dev/null) != *_NET_WM_STATE_SKIP_TASKBAR* ]] && return 0
    sleep 0.1
  done
  return 1
}
