# Helpers of the browser-interaction tests (context menu, keys, new windows, script object):
# the accessibility tree (read on the test user's session bus, e2e_user_bus of lib.sh), and
# a second web server that plays another origin and takes the pages' reports.

# e2e_menu_labels <seconds> [label] : prints the labels of the context menu now open ("-"
# for a separator, joined by "|"), read from the accessibility tree; empty when none opened.
# With a label, chooses that item afterwards.
e2e_menu_labels() {
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin \
    DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/atspi_menu.py" "$@"
}

# e2e_other_origin <folder> <port> : serves <folder> on 127.0.0.1:<port> (another origin than
# the program's); every request is logged in $E2E_TMP/other-<port>.log.
e2e_other_origin() {
  local dir=$1 port=$2
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir" >"$E2E_TMP/other-$port.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_until 10 curl -sf -o /dev/null "http://127.0.0.1:$port/" ||
    e2e_fail "the server on port $port did not start: $(cat "$E2E_TMP/other-$port.log")"
}

# e2e_wait_report <port> <name> <seconds> : waits until a page asked that server for
# /report-<name> (pages report by loading an image from there). The name is an extended
# regular expression: 'opened-(has|no)-opener' waits for either report at once.
e2e_wait_report() {
  e2e_until "$3" grep -qaE "GET /report-$2" "$E2E_TMP/other-$1.log"
}

# e2e_click <window id> <x> <y> <button> : clicks at a point of the window's client area.
e2e_click() {
  xdotool mousemove --window "$1" "$2" "$3" sleep 0.2 click "$4"
}

# e2e_fake_logind [hold-poweroff] : a private bus of the test user with a stand-in login
# manager on it, which records the calls it receives in $E2E_TMP/logind.log; programs started
# afterwards use that bus as their system bus. The machine's own bus is never touched. With
# hold-poweroff it answers a PowerOff only once a Reboot has arrived (fake_logind.py).
e2e_fake_logind() {
  local config="$E2E_TMP/private-bus.conf" socket="$E2E_TMP/run/private_bus_socket"
  cat >"$config" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  chmod 644 "$config"
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i PATH=/usr/bin:/bin dbus-daemon --config-file="$config" --nofork --nopidfile >"$E2E_TMP/private-bus.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_until 10 test -S "$socket" || e2e_fail "the private bus did not start: $(cat "$E2E_TMP/private-bus.log")"
  E2E_SYSTEM_BUS="unix:path=$socket"
  touch "$E2E_TMP/logind.log"
  chown "$E2E_USER_ID:$E2E_USER_ID" "$E2E_TMP/logind.log"
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups env -i PATH=/usr/bin:/bin \
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/fake_logind.py" "$E2E_SYSTEM_BUS" "$E2E_TMP/logind.log" ${1:-} \
    >"$E2E_TMP/fake-logind.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_until 10 grep -q ready "$E2E_TMP/logind.log" ||
    e2e_fail "the stand-in login manager did not start: $(cat "$E2E_TMP/fake-logind.log")"
  E2E_EXTRA_ENV="${E2E_EXTRA_ENV:-} DBUS_SYSTEM_BUS_ADDRESS=$E2E_SYSTEM_BUS"
}

# e2e_tab_captions [extents CAPTION] : prints the captions of the open tab strips' tabs,
# "[caption]" each, joined by "|", read from the accessibility tree; or the screen rectangle
# of one tab's caption.
e2e_tab_captions() {
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin \
    DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/atspi_tabs.py" "$@"
}

# e2e_wait_tabs <seconds> <captions> : waits until the tab captions are exactly <captions>;
# E2E_TABS holds the captions last read.
e2e_wait_tabs() {
  e2e_until "$1" e2e_tabs_are "$2"
}

# Each look starts the accessibility helper (a Python process): a miss waits a little.
e2e_tabs_are() {
  E2E_TABS=$(e2e_tab_captions)
  [[ "$E2E_TABS" == "$1" ]] && return 0
  sleep 0.4
  return 1
}
