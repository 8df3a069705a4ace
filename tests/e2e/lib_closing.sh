# Helpers of the closing and desktop-integration tests: an XEmbed tray panel (trayer), a
# private session bus with a StatusNotifierItem watcher and host, and ways to reach a tray
# icon as a user does.

# closing_start_trayer : starts the XEmbed tray panel and waits for its window; sets
# CLOSING_PANEL to the panel's window id.
closing_start_trayer() {
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true --expand false \
    >"$E2E_TMP/trayer.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_until 10 closing_find_panel || e2e_fail "trayer did not start: $(cat "$E2E_TMP/trayer.log")"
}

closing_find_panel() {
  CLOSING_PANEL=$(xdotool search --name '^panel$' 2>/dev/null | head -n 1 || true)
  [[ -n "$CLOSING_PANEL" ]]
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
  e2e_until "$2" closing_icon_count_is "$1" && return 0
  e2e_log "panel tree: $(xwininfo -tree -id "$CLOSING_PANEL" 2>&1 | tail -n +5)"
  return 1
}

closing_icon_count_is() { [[ $(closing_icons | grep -c .) == "$1" ]]; }

# closing_click_icon <button> : clicks the (one) tray icon with that mouse button.
closing_click_icon() {
  local x y
  read -r x y < <(closing_icons | head -n 1)
  [[ -n "$x" ]] || e2e_fail "no tray icon to click"
  xdotool mousemove --sync "$x" "$y" click "$1"
}

# closing_tray_menu <first|last> : opens the tray menu with a right click and chooses its
# first ("Display Main Form") or last ("Exit") item once the menu is on the screen.
closing_tray_menu() {
  closing_menu_choose "$1" closing_click_icon 3
}

# closing_menu_choose <first|last> <click command>... : clicks (a right click on an icon) and
# chooses the first or last item of the menu it opens, once the menu is on the screen. A
# click that opened no menu (the icon still being embedded or drawn) is repeated.
closing_menu_choose() {
  local which=$1 attempt
  shift
  for attempt in 1 2 3; do
    "$@"
    e2e_until 5 closing_menu_shown && break
    e2e_log "menu attempt $attempt: no menu on the screen"
  done
  closing_menu_shown || e2e_fail "the right click opened no menu; windows: $(e2e_visible_titles)"
  if [[ $which == first ]]; then xdotool key --clearmodifiers Down Return; else xdotool key --clearmodifiers Up Return; fi
}

# closing_menu_shown : whether a pop-up menu is mapped on the screen (GTK maps it once it
# holds the keyboard, so keys pressed afterwards reach it).
closing_menu_shown() {
  local id
  for id in $(e2e_search --onlyvisible --name ''); do
    [[ $(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null) == *_NET_WM_WINDOW_TYPE_POPUP_MENU* ]] && return 0
  done
  return 1
}

# closing_wait_skip_taskbar <window id> <seconds> : waits until the shown window is kept off
# the taskbar.
closing_wait_skip_taskbar() {
  e2e_until "$2" closing_skips_taskbar "$1"
}

closing_skips_taskbar() { [[ $(xprop -id "$1" _NET_WM_STATE 2>/dev/null) == *_NET_WM_STATE_SKIP_TASKBAR* ]]; }

# closing_close_box <window id> : asks the window to close as its close box does.
closing_close_box() {
  wmctrl -i -c "$1"
}

# closing_wait_no_skip_taskbar <window id> <seconds>
closing_wait_no_skip_taskbar() {
  e2e_until "$2" closing_on_taskbar "$1"
}

closing_on_taskbar() { ! closing_skips_taskbar "$1"; }

# closing_start_session_bus : a private D-Bus session bus for this test only, open to the
# test's users, with a StatusNotifierItem watcher and the standalone host on it. Sets
# CLOSING_BUS (the address) and E2E_EXTRA_ENV so programs started later use it.
closing_start_session_bus() {
  local conf="$E2E_TMP/session-bus.conf" fifo="$E2E_TMP/bus-address"
  mkdir -p "$E2E_TMP/bus"
  chmod 755 "$E2E_TMP/bus"
  cat >"$conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$E2E_TMP/bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
  mkfifo "$fifo"
  dbus-daemon --config-file="$conf" --nofork --nosyslog --print-address=3 3>"$fifo" >"$E2E_TMP/dbus.log" 2>&1 &
  E2E_PIDS+=($!)
  read -r -t 20 CLOSING_BUS <"$fifo" || e2e_fail "the session bus did not start"
  E2E_EXTRA_ENV="${E2E_EXTRA_ENV:-} DBUS_SESSION_BUS_ADDRESS=$CLOSING_BUS"
  closing_as_user watcher status-notifier-watcher
  e2e_until 10 closing_bus_has_owner org.kde.StatusNotifierWatcher ||
    e2e_fail "status-notifier-watcher did not start: $(cat "$E2E_TMP/watcher.log")"
  closing_as_user sni-host gtk-sni-tray-standalone --bottom --beginning --size 32
  e2e_until 10 closing_find_host || e2e_fail "gtk-sni-tray-standalone did not start: $(cat "$E2E_TMP/sni-host.log")"
}

closing_find_host() {
  CLOSING_HOST=$(xdotool search --onlyvisible --class "^gtk-sni-tray-standalone$" 2>/dev/null | head -n 1 || true)
  [[ -n "$CLOSING_HOST" ]]
}

# closing_as_user <log name> <command>... : a helper program of the test, as the test user
# on the private bus.
closing_as_user() {
  local log=$1
  shift
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    DBUS_SESSION_BUS_ADDRESS="$CLOSING_BUS" "$@" >"$E2E_TMP/$log.log" 2>&1 &
  E2E_PIDS+=($!)
}

closing_bus_has_owner() {
  DBUS_SESSION_BUS_ADDRESS="$CLOSING_BUS" gdbus call --session --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null |
    grep -q true
}

# closing_registered_items : the watcher's list of registered items.
closing_registered_items() {
  DBUS_SESSION_BUS_ADDRESS="$CLOSING_BUS" gdbus call --session --dest org.kde.StatusNotifierWatcher \
    --object-path /StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>/dev/null
}

closing_items_match() { [[ $(closing_registered_items) =~ $1 ]]; }

# closing_host_icon_click <button> : clicks the first icon of the standalone host's bar.
closing_host_icon_click() {
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$CLOSING_HOST" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/\1=/p' |
    sed 's/^X=/x=/; s/^Y=/y=/; s/^WIDTH=/w=/; s/^HEIGHT=/h=/')"
  xdotool mousemove --sync $((x + h / 2)) $((y + h / 2)) click "$1"
}

# closing_wait_items <pattern> <seconds> : waits until the watcher's item list matches.
closing_wait_items() {
  e2e_until "$2" closing_items_match "$1" && return 0
  e2e_log "registered items: $(closing_registered_items)"
  return 1
}
