# Helpers of the browser-interaction tests (context menu, keys, new windows, script object):
# a session bus of the test user for the accessibility tree, and a second web server that
# plays another origin and takes the pages' reports.

# e2e_user_bus : starts a session bus as the test user and passes its address to the programs
# started afterwards (E2E_EXTRA_ENV); E2E_BUS is the address.
e2e_user_bus() {
  local file="$E2E_TMP/bus.address" i
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin \
    dbus-daemon --session --nofork --print-address=1 >"$file" 2>"$E2E_TMP/bus.log" &
  E2E_PIDS+=($!)
  for i in $(seq 1 50); do [[ -s "$file" ]] && break; sleep 0.1; done
  E2E_BUS=$(head -n 1 "$file")
  [[ -n "$E2E_BUS" ]] || e2e_fail "the test user's session bus did not start"
  E2E_EXTRA_ENV="${E2E_EXTRA_ENV:-} DBUS_SESSION_BUS_ADDRESS=$E2E_BUS"
}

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
  local dir=$1 port=$2 i
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir" >"$E2E_TMP/other-$port.log" 2>&1 &
  E2E_PIDS+=($!)
  for i in $(seq 1 50); do curl -sf "http://127.0.0.1:$port/" >/dev/null && return 0; sleep 0.1; done
  e2e_fail "the server on port $port did not start"
}

# e2e_wait_report <port> <name> <seconds> : waits until a page asked that server for
# /report-<name> (pages report by loading an image from there).
e2e_wait_report() {
  local port=$1 name=$2 limit=$3 i
  for ((i = 0; i < limit * 10; i++)); do
    grep -q "GET /report-$name" "$E2E_TMP/other-$port.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# e2e_click <window id> <x> <y> <button> : clicks at a point of the window's client area.
e2e_click() {
  xdotool mousemove --window "$1" "$2" "$3" sleep 0.2 click "$4"
}
