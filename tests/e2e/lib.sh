# Shared harness of the shell's end-to-end tests. Each test script sources this file and calls
# e2e_begin with the build folder; the script then runs in its own network namespace (loopback
# only, port 80 bindable by every user there) with its own X server (Xvfb + openbox), its own
# temporary HOME, and runs packaged programs as an unprivileged user.

set -euo pipefail

E2E_USER_ID=65534
E2E_SCREEN_W=1280
E2E_SCREEN_H=1024

e2e_log() { echo "[$(basename "$0")] $*" >&2; }
e2e_fail() {
  e2e_log "FAIL: $*"
  exit 1
}

# e2e_begin <build folder> : re-runs the calling script inside new network and mount
# namespaces, then prepares them, the display and the temporary folders.
e2e_begin() {
  E2E_BUILD=$(cd "${1:?build folder}" && pwd)
  if [[ -z "${VELA_E2E_IN_NAMESPACE:-}" ]]; then
    exec unshare -n -m --propagation private env VELA_E2E_IN_NAMESPACE="$(readlink /proc/self/ns/net)" \
      bash "$0" "$@"
  fi
  # The steps below change mounts and network settings; only ever in the new namespace.
  local here
  here=$(readlink /proc/self/ns/net)
  [[ -n "$here" && "$here" != "$VELA_E2E_IN_NAMESPACE" ]] || e2e_fail "not inside a private network namespace"
  # A private /dev/shm: the single-instance blocks of the programs started here stay here.
  mount -t tmpfs -o mode=1777 tmpfs /dev/shm
  e2e_private_x_files
  command -v Xvfb >/dev/null || e2e_fail "Xvfb missing"
  E2E_PACK="$E2E_BUILD/vela-pack"
  E2E_SHELL="$E2E_BUILD/src/window/Vela_Run"
  [[ -x "$E2E_PACK" && -x "$E2E_SHELL" ]] || e2e_fail "build vela-pack and Vela_Run first"

  ip link set lo up
  # Per network namespace: low ports allowed by an administrator, here only, so the
  # unprivileged program serves port 80 directly (no router runs here unless a test starts
  # one; shell_port80_router.sh does).
  sysctl -q -w net.ipv4.ip_unprivileged_port_start=0

  E2E_TMP=$(mktemp -d /tmp/vela-e2e-XXXXXX)
  chmod 755 "$E2E_TMP"
  E2E_HOME="$E2E_TMP/home"
  E2E_APPS="$E2E_TMP/apps"
  mkdir -p "$E2E_HOME/.config" "$E2E_APPS" "$E2E_TMP/run"
  chown -R "$E2E_USER_ID:$E2E_USER_ID" "$E2E_HOME" "$E2E_APPS" "$E2E_TMP/run"
  chmod 700 "$E2E_TMP/run"
  E2E_PIDS=()
  trap e2e_cleanup EXIT

  # Xvfb picks a free display number itself and reports it. -noreset: without it the server
  # resets whenever its last client leaves (each xprop probe below), and a client that connects
  # during such a reset (openbox) fails to open the display.
  local fifo="$E2E_TMP/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN_W}x${E2E_SCREEN_H}x24" -ac -noreset -nolisten tcp 3>"$fifo" \
    >"$E2E_TMP/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  local number
  read -r -t 20 number <"$fifo" || e2e_fail "Xvfb did not start"
  export DISPLAY=":$number"
  openbox --sm-disable >"$E2E_TMP/openbox.log" 2>&1 &
  E2E_PIDS+=($!)
  local i wm=""
  for i in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && wm=up && break
    sleep 0.1
  done
  [[ -n "$wm" ]] || e2e_fail "the window manager did not start on $DISPLAY"
  e2e_log "display $DISPLAY, folder $E2E_TMP"
}

# Parallel tests each run an Xvfb, and since their sockets live in separate network
# namespaces two of them may pick the same display number. Servers of one number share the
# socket file's path and the compiled keymap file (/var/lib/xkb/server-<number>.xkm), which
# two servers writing at once spoil ("Failed to compile keymap"). Both folders are made
# private to this mount namespace.
e2e_private_x_files() {
  mkdir -p -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  if [[ -d /var/lib/xkb ]]; then mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb; fi
}

e2e_cleanup() {
  local rc=$?
  local pid
  for pid in "${E2E_RUNNING[@]:-}"; do [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true; done
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do kill "${E2E_PIDS[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ $rc -ne 0 && -n "${E2E_TMP:-}" ]]; then
    for f in "$E2E_TMP"/*.log; do
      [[ -s "$f" ]] && { e2e_log "--- $f"; tail -n 30 "$f" >&2; }
    done
  fi
  [[ -n "${E2E_TMP:-}" ]] && rm -rf "$E2E_TMP"
  exit $rc
}

# e2e_page <folder> <colour> : a one-page application whose page is painted in <colour>
# (#rrggbb) by a style sheet that the page loads from the same server.
e2e_page() {
  local dir=$1 colour=$2
  mkdir -p "$dir/css"
  cat >"$dir/index.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>e2e page</title><link rel="stylesheet" href="css/site.css"></head>
<body><div id="box">rendered</div></body></html>
HTML
  cat >"$dir/css/site.css" <<CSS
html, body { margin: 0; height: 100%; background: $colour; }
#box { position: absolute; left: 0; top: 0; width: 10px; height: 10px; overflow: hidden; }
CSS
}

# e2e_user_bus : starts a session bus as the test user, as a desktop session has one (without
# it every bus look-up of the toolkit and the engine starts dbus-launch), and passes its address
# to the programs started afterwards (E2E_EXTRA_ENV); E2E_BUS is the address.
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

# e2e_pack <web folder> <options JSON text> <program name> : packs into the apps folder and
# prints the program's path.
e2e_pack() {
  local web=$1 json=$2 name=$3
  local options="$E2E_TMP/$name.options.json"
  printf '%s\n' "$json" >"$options"
  "$E2E_PACK" pack "$web" --options "$options" --template "$E2E_SHELL" -o "$E2E_APPS/$name" \
    >"$E2E_TMP/pack-$name.log" 2>&1 || e2e_fail "packing $name failed: $(cat "$E2E_TMP/pack-$name.log")"
  chown "$E2E_USER_ID:$E2E_USER_ID" "$E2E_APPS/$name"
  echo "$E2E_APPS/$name"
}

# e2e_start <log name> <program> : starts the program as the unprivileged user with a clean
# environment; sets E2E_PID.
E2E_RUNNING=()
e2e_start() {
  local log=$1
  shift
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_HOME/.config" XDG_RUNTIME_DIR="$E2E_TMP/run" \
    DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 ${E2E_EXTRA_ENV:-} \
    "$@" >"$E2E_TMP/$log.log" 2>&1 &
  E2E_PID=$!
  E2E_RUNNING+=("$E2E_PID")
}

# e2e_wait_exit <pid> <seconds> : sets E2E_RC to the exit code, or to "timeout". Call it
# directly (not in $(...)): only this shell can collect its child's exit code.
e2e_wait_exit() {
  local pid=$1 limit=$2 i
  E2E_RC=timeout
  for ((i = 0; i < limit * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      E2E_RC=0
      wait "$pid" || E2E_RC=$?
      return 0
    fi
    sleep 0.1
  done
}

# e2e_wait_window <exact title> <seconds> : prints the id of the visible window with that title.
e2e_wait_window() {
  local title=$1 limit=$2 i id
  for ((i = 0; i < limit * 10; i++)); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    if [[ -n "$id" ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# e2e_close <window id> <pid> : closes the window as a user does (Alt+F4 through the window
# manager) and waits for the program to end; E2E_RC as e2e_wait_exit. Retries when the key
# did not reach the window (a busy machine may still be mapping or focusing it).
e2e_close() {
  local id=$1 pid=$2 attempt
  for attempt in 1 2 3; do
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || true
    xdotool windowfocus --sync "$id" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers alt+F4
    e2e_wait_exit "$pid" 15
    [[ "$E2E_RC" != timeout ]] && return 0
    e2e_log "close attempt $attempt: program still running"
  done
}

# e2e_wait_state <window id> <seconds> <atom>... : waits until the window's _NET_WM_STATE
# holds every given atom. E2E_STATE is the state last read; the return code says whether
# they all came.
e2e_wait_state() {
  local id=$1 limit=$2 i atom missing
  shift 2
  for ((i = 0; i < limit * 10; i++)); do
    E2E_STATE=$(xprop -id "$id" _NET_WM_STATE 2>/dev/null || true)
    missing=""
    for atom in "$@"; do [[ "$E2E_STATE" == *"$atom"* ]] || missing=yes; done
    [[ -z "$missing" ]] && return 0
    sleep 0.1
  done
  return 1
}

# e2e_wait_hidden <exact title> <seconds> : waits until no visible window has that title.
e2e_wait_hidden() {
  local title=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    [[ $(e2e_count_windows "$title") == 0 ]] && return 0
    sleep 0.1
  done
  return 1
}

# e2e_count_windows <exact title> : number of visible windows with that title.
e2e_count_windows() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l
}

# e2e_outer_geometry <window id> : "left top width height" of the window with its frame.
e2e_outer_geometry() {
  local id=$1 info x y w h l=0 r=0 t=0 b=0 extents
  info=$(xwininfo -id "$id")
  x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  w=$(awk '/Width:/ {print $NF}' <<<"$info")
  h=$(awk '/Height:/ {print $NF}' <<<"$info")
  extents=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
  if [[ -n "$extents" ]]; then IFS=, read -r l r t b <<<"$extents"; fi
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# e2e_pixel <x> <y> : "r,g,b" of the screen pixel (0-255 each).
e2e_pixel() {
  local shot="$E2E_TMP/screen.png"
  import -window root "$shot"
  convert "$shot" -format '%[fx:int(255*p{'"$1,$2"'}.r)],%[fx:int(255*p{'"$1,$2"'}.g)],%[fx:int(255*p{'"$1,$2"'}.b)]' info:
}

# e2e_wait_pixel <x> <y> <r,g,b> <seconds> : waits until the screen shows that colour there.
e2e_wait_pixel() {
  local x=$1 y=$2 want=$3 limit=$4 i got=""
  for ((i = 0; i < limit * 2; i++)); do
    got=$(e2e_pixel "$x" "$y")
    [[ "$got" == "$want" ]] && return 0
    sleep 0.5
  done
  e2e_log "pixel at $x,$y is $got, expected $want"
  return 1
}
