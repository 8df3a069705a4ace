# Harness of the end-to-end tests under Wayland compositors without X11: like lib.sh's, each
# test runs in its own network and mount namespaces with its own temporary HOME and runtime
# folder (0700), a session bus of the test user, and programs run as an unprivileged user;
# instead of Xvfb a headless compositor (weston or mutter) runs, without Xwayland, and
# DISPLAY stays unset.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# wl_begin <build folder> : re-runs the calling script in new namespaces and prepares them.
wl_begin() {
  E2E_BUILD=$(cd "${1:?build folder}" && pwd)
  if [[ -z "${VELA_E2E_IN_NAMESPACE:-}" ]]; then
    exec unshare -n -m --propagation private env VELA_E2E_IN_NAMESPACE="$(readlink /proc/self/ns/net)" \
      bash "$0" "$@"
  fi
  local here
  here=$(readlink /proc/self/ns/net)
  [[ -n "$here" && "$here" != "$VELA_E2E_IN_NAMESPACE" ]] || e2e_fail "not inside a private network namespace"
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  # Xwayland may not start here: no X11 socket folder anyone could reach.
  mkdir -p -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  unset DISPLAY
  E2E_PACK="$E2E_BUILD/vela-pack"
  E2E_SHELL="$E2E_BUILD/src/window/Vela_Run"
  [[ -x "$E2E_PACK" && -x "$E2E_SHELL" ]] || e2e_fail "build vela-pack and Vela_Run first"
  ip link set lo up
  sysctl -q -w net.ipv4.ip_unprivileged_port_start=0

  E2E_TMP=$(mktemp -d /tmp/vela-wl-XXXXXX)
  chmod 755 "$E2E_TMP"
  E2E_HOME="$E2E_TMP/home"
  E2E_APPS="$E2E_TMP/apps"
  mkdir -p "$E2E_HOME/.config" "$E2E_APPS" "$E2E_TMP/run" "$E2E_TMP/shots"
  chown -R "$E2E_USER_ID:$E2E_USER_ID" "$E2E_HOME" "$E2E_APPS" "$E2E_TMP/run" "$E2E_TMP/shots"
  chmod 700 "$E2E_TMP/run"
  E2E_PIDS=()
  trap e2e_cleanup EXIT
  WL_DISPLAY=vela-wl
  wl_user_bus
}

# wl_user_bus : the test user's session bus, as lib.sh's e2e_user_bus but without DISPLAY
# (the services it starts, the accessibility bus among them, are Wayland clients too); E2E_BUS.
wl_user_bus() {
  local file="$E2E_TMP/bus.address"
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" WAYLAND_DISPLAY="$WL_DISPLAY" PATH=/usr/bin:/bin \
    dbus-daemon --session --nofork --print-address=1 >"$file" 2>"$E2E_TMP/bus.log" &
  E2E_PIDS+=($!)
  e2e_until 10 test -s "$file" || true
  E2E_BUS=$(head -n 1 "$file")
  [[ -n "$E2E_BUS" ]] || e2e_fail "the test user's session bus did not start"
}

# wl_bg <log name> <command...> : starts a command as the test user in the background, in
# the session's environment; WL_BG_PID is its process (the command itself, so that the
# clean-up ends it and not only a shell around it).
wl_bg() {
  local log=$1
  shift
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    WAYLAND_DISPLAY="$WL_DISPLAY" DBUS_SESSION_BUS_ADDRESS="${E2E_BUS:-}" "$@" >"$E2E_TMP/$log.log" 2>&1 &
  WL_BG_PID=$!
  E2E_PIDS+=("$WL_BG_PID")
}

# wl_as_user <command...> : runs a command as the test user in the session's environment.
wl_as_user() {
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    WAYLAND_DISPLAY="$WL_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" "$@"
}

# wl_wait_socket <seconds> : waits for the compositor's socket.
wl_wait_socket() {
  e2e_until "$1" test -S "$E2E_TMP/run/$WL_DISPLAY" && return 0
  e2e_fail "the compositor did not open $WL_DISPLAY: $(tail -n 20 "$E2E_TMP/compositor.log")"
}

# wl_weston : starts weston's headless back end (software rendering, screenshots allowed).
wl_weston() {
  command -v weston >/dev/null || e2e_fail "weston missing (scripts/install-deps.sh)"
  wl_bg compositor weston --backend=headless-backend.so --socket="$WL_DISPLAY" --use-pixman --debug \
    --width=1280 --height=1024 --idle-time=0
  wl_wait_socket 20
}

# wl_mutter : starts GNOME's compositor headless, without X11.
wl_mutter() {
  command -v mutter >/dev/null || e2e_fail "mutter missing (scripts/install-deps.sh)"
  wl_bg compositor mutter --wayland --headless --no-x11 --wayland-display="$WL_DISPLAY" \
    --virtual-monitor 1280x1024
  wl_wait_socket 30
}

# wl_start <log name> <program> : starts a program as the test user on the compositor; E2E_PID.
wl_start() {
  local log=$1
  shift
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_HOME/.config" XDG_RUNTIME_DIR="$E2E_TMP/run" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 WAYLAND_DISPLAY="$WL_DISPLAY" DBUS_SESSION_BUS_ADDRESS="$E2E_BUS" \
    ${WL_EXTRA_ENV:-} "$@" >"$E2E_TMP/$log.log" 2>&1 &
  E2E_PID=$!
  E2E_RUNNING+=("$E2E_PID")
}

# wl_atspi <args...> : the accessibility helper (atspi_window.py) on the test user's bus.
wl_atspi() {
  wl_as_user /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/atspi_window.py" "$@"
}

# wl_screenshot : a screenshot of the whole output (weston with --debug); prints its path.
wl_screenshot() {
  rm -f "$E2E_TMP/shots"/*.png
  (cd "$E2E_TMP/shots" && wl_as_user weston-screenshooter >/dev/null 2>&1) || true
  ls "$E2E_TMP/shots"/*.png 2>/dev/null | head -n 1
}
