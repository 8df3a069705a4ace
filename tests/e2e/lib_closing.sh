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

# closing_start_session_bus : a private D-Bus session bus for this test only, open to the
# test's users, with a StatusNotifierItem watcher and the standalone host on it. Sets
# CLOSING_BUS (the address) and E2E_EXTRA_ENV so programs started later use it.
closing_start_session_bus() {
  local conf="$E2E_TMP/session-bus.conf" fifo="$E2E_TMP/bus-address" i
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
  for i in $(seq 1 100); do
    closing_bus_has_owner org.kde.StatusNotifierWatcher && break
    sleep 0.1
  done
  closing_bus_has_owner org.kde.StatusNotifierWatcher || e2e_fail "status-notifier-watcher did not start"
  closing_as_user sni-host gtk-sni-tray-standalone --bottom --beginning --size 32
  for i in $(seq 1 100); do
    CLOSING_HOST=$(xdotool search --onlyvisible --class "^gtk-sni-tray-standalone$" 2>/dev/null | head -n 1 || true)
    [[ -n "$CLOSING_HOST" ]] && return 0
    sleep 0.1
  done
  e2e_fail "gtk-sni-tray-standalone did not start"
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

# closing_host_icon_click <button> : clicks the first icon of the standalone host's bar.
closing_host_icon_click() {
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$CLOSING_HOST" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/\1=/p' |
    sed 's/^X=/x=/; s/^Y=/y=/; s/^WIDTH=/w=/; s/^HEIGHT=/h=/')"
  xdotool mousemove --sync $((x + h / 2)) $((y + h / 2)) click "$1"
}

# closing_wait_items <pattern> <seconds> : waits until the watcher's item list matches.
closing_wait_items() {
  local pattern=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [[ $(closing_registered_items) =~ $pattern ]] && return 0
    sleep 0.1
  done
  e2e_log "registered items: $(closing_registered_items)"
  return 1
}
