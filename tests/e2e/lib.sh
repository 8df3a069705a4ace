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

# Waiting. Every wait of these helpers is for an event (a window, a property, a pixel, a log
# line, an exit) and runs until a deadline on the wall clock, not for a count of tries: on a
# loaded machine each try (an X client, a screenshot) takes longer, by an amount nobody can
# guess. A deadline given in seconds is multiplied by E2E_WAIT_SCALE (default 3): a test
# states what an idle machine needs, and a CI machine with every core busy still passes. The
# waits end as soon as the event comes, so the scale costs time only when a test fails.
E2E_WAIT_SCALE=${E2E_WAIT_SCALE:-3}

# e2e_now_ms : the wall clock in milliseconds.
e2e_now_ms() {
  local t=${EPOCHREALTIME//[!0-9]/}
  echo $((10#${t:0:${#t}-3}))
}

# e2e_deadline <seconds> : prints the scaled deadline (e2e_now_ms's clock) for a wait.
e2e_deadline() {
  echo $(($(e2e_now_ms) + $(awk -v s="$1" -v k="$E2E_WAIT_SCALE" 'BEGIN { printf "%d", s * k * 1000 }')))
}

# e2e_until <seconds> <command>... : runs the command every tenth of a second until it
# succeeds (0) or the scaled deadline has passed (1). The command runs at least once, and
# once more after the deadline, so a slow last try still counts.
e2e_until() {
  local end
  end=$(e2e_deadline "$1")
  shift
  while :; do
    "$@" && return 0
    (($(e2e_now_ms) < end)) || break
    sleep 0.1
  done
  "$@"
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
  e2e_until 10 e2e_wm_running || e2e_fail "the window manager did not start on $DISPLAY"
  e2e_log "display $DISPLAY, folder $E2E_TMP"
}

e2e_wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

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
  # What still ran when the test failed (a program whose engine process went, or hangs).
  [[ $rc -ne 0 && -n "${VELA_E2E_IN_NAMESPACE:-}" ]] && e2e_log "processes at the failure: $(e2e_processes)"
  [[ $rc -ne 0 && -n "${E2E_BACKTRACES:-}" ]] && e2e_backtraces
  for pid in "${E2E_RUNNING[@]:-}"; do [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true; done
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do kill "${E2E_PIDS[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  e2e_end_strays
  if [[ $rc -ne 0 && -n "${E2E_TMP:-}" ]]; then
    for f in "$E2E_TMP"/*.log; do
      [[ -s "$f" ]] && { e2e_log "--- $f"; tail -n 30 "$f" >&2; }
    done
    e2e_keep_evidence
  fi
  [[ -n "${E2E_TMP:-}" ]] && rm -rf "$E2E_TMP"
  exit $rc
}

# e2e_end_strays : ends the processes still left in this test's network namespace. Helpers
# the toolkit starts by itself (dbus-launch's session bus and the accessibility bus of a
# test that has no session bus of its own) leave their parent and would outlive the test;
# every process of the namespace is the test's, so none of the machine's is touched.
e2e_end_strays() {
  [[ -n "${VELA_E2E_IN_NAMESPACE:-}" ]] || return 0
  local here pid strays=() round
  here=$(readlink /proc/self/ns/net)
  [[ -n "$here" && "$here" != "$VELA_E2E_IN_NAMESPACE" ]] || return 0
  for round in TERM KILL; do
    strays=()
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
      [[ $(readlink "/proc/$pid/ns/net" 2>/dev/null) == "$here" ]] && strays+=("$pid")
    done
    ((${#strays[@]} > 0)) || return 0
    kill "-$round" "${strays[@]}" 2>/dev/null || true
    [[ $round == TERM ]] && e2e_until 1 e2e_all_gone "${strays[@]}"
  done
  return 0
}

e2e_all_gone() {
  local pid
  for pid in "$@"; do e2e_gone "$pid" || return 1; done
}

# e2e_backtraces : with E2E_BACKTRACES=1 and gdb installed, a failed test prints the stacks
# of every thread of the programs it started and of their engine processes (where a page
# that never came is stuck), into backtraces.log of the kept evidence.
e2e_backtraces() {
  command -v gdb >/dev/null || return 0
  local here pid comm
  here=$(readlink /proc/self/ns/net)
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/ns/net" 2>/dev/null) == "$here" ]] || continue
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    [[ $comm == WebKit* || " ${E2E_RUNNING[*]:-} " == *" $pid "* ]] || continue
    { echo "=== $comm ($pid)"; timeout 60 gdb -p "$pid" -batch -nx -ex 'thread apply all bt 12' 2>&1 | grep -E '^(#|Thread )'; } \
      >>"$E2E_TMP/backtraces.log"
  done
  e2e_log "thread stacks of the programs and engine processes: backtraces.log"
}

# e2e_keep_evidence : after a failure, copies the test's logs and screenshots out of its
# temporary folder (which the clean-up removes) into a folder that stays, and names it.
e2e_keep_evidence() {
  local kept f
  compgen -G "$E2E_TMP/*.log" >/dev/null || compgen -G "$E2E_TMP/*.png" >/dev/null ||
    compgen -G "$E2E_TMP/shots/*.png" >/dev/null || return 0
  kept=$(mktemp -d "/tmp/vela-e2e-failed-$(basename "$0" .sh)-XXXXXX") || return 0
  for f in "$E2E_TMP"/*.log "$E2E_TMP"/*.png "$E2E_TMP"/shots/*.png; do
    [[ -f "$f" ]] && cp "$f" "$kept/" 2>/dev/null
  done
  # The programs' own logs (log/<month>/... beside each packed program).
  if [[ -d "${E2E_APPS:-}" ]]; then
    find "$E2E_APPS" -path '*/log/*' -type f -size -1M 2>/dev/null | while IFS= read -r f; do
      mkdir -p "$kept/programs/$(dirname "${f#"$E2E_APPS"/}")"
      cp "$f" "$kept/programs/${f#"$E2E_APPS"/}" 2>/dev/null || true
    done
  fi
  chmod -R a+rX "$kept"
  e2e_log "logs and screenshots kept in $kept"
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
  local file="$E2E_TMP/bus.address"
  setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups \
    env -i HOME="$E2E_HOME" XDG_RUNTIME_DIR="$E2E_TMP/run" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin \
    dbus-daemon --session --nofork --print-address=1 >"$file" 2>"$E2E_TMP/bus.log" &
  E2E_PIDS+=($!)
  e2e_until 10 test -s "$file" || true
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
  local pid=$1
  E2E_RC=timeout
  if e2e_until "$2" e2e_gone "$pid"; then
    E2E_RC=0
    wait "$pid" 2>/dev/null || E2E_RC=$?
  fi
  return 0
}

# e2e_gone <pid> : whether the process has ended (a zombie not yet collected counts as
# ended: it runs no more).
e2e_gone() {
  ! kill -0 "$1" 2>/dev/null || [[ $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]
}

# e2e_wait_window <exact title> <seconds> : prints the id of the visible window with that title.
# When none comes it names the visible windows there are.
e2e_wait_window() {
  E2E_WINDOW=""
  if e2e_until "$2" e2e_find_window "$1"; then
    echo "$E2E_WINDOW"
    return 0
  fi
  e2e_log "no visible window titled '$1'; visible windows: $(e2e_visible_titles)"
  return 1
}

e2e_find_window() {
  E2E_WINDOW=$(e2e_search --onlyvisible --name "^${1}\$" | head -n 1)
  [[ -n "$E2E_WINDOW" ]]
}

# e2e_visible_titles : the titles of the visible windows, quoted, for failure messages.
e2e_visible_titles() {
  local id titles=""
  for id in $(e2e_search --onlyvisible --name ''); do
    titles+="'$(xdotool getwindowname "$id" 2>/dev/null || true)' "
  done
  echo "${titles:-none}"
}

# e2e_wait_active <window id> <seconds> : activates the window and waits until it is the
# active one (keys typed afterwards reach it), asking again while it is not: on a busy
# machine a window just mapped may not take the focus at the first request.
e2e_wait_active() {
  e2e_until "$2" e2e_activate "$1" && return 0
  e2e_log "window $1 did not become active; active: $(xdotool getactivewindow getwindowname 2>&1)"
  return 1
}

# A window that is gone ends the wait too: the caller's next look says what became of it.
e2e_activate() {
  [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]] && return 0
  xwininfo -id "$1" >/dev/null 2>&1 || return 0
  xdotool windowactivate "$1" >/dev/null 2>&1 || xdotool windowfocus "$1" >/dev/null 2>&1 || true
  sleep 0.2
  [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]
}

# e2e_press_until <seconds> <keys> <command>... : presses the keys (xdotool key) and waits
# for the command to succeed; when it does not within the deadline, presses them again,
# three times in all. For the first key of a test, which a program that is still starting
# (its key grabs or its page not yet there) may miss; use it only where a missed press
# leaves no trace, so pressing again is the same as pressing once.
e2e_press_until() {
  local limit=$1 keys=$2 attempt
  shift 2
  for attempt in 1 2 3; do
    # shellcheck disable=SC2086  # several keys, space-separated
    xdotool key --clearmodifiers $keys
    e2e_until "$limit" "$@" && return 0
    e2e_log "after pressing $keys ($attempt): still waiting for: $*"
  done
  return 1
}

# e2e_close <window id> <pid> : closes the window as a user does (Alt+F4 through the window
# manager) and waits for the program to end; E2E_RC as e2e_wait_exit. Retries when the key
# did not reach the window (a busy machine may still be mapping or focusing it).
e2e_close() {
  local id=$1 pid=$2 attempt
  for attempt in 1 2 3; do
    e2e_wait_active "$id" 5 || true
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
  local id=$1 limit=$2
  shift 2
  e2e_until "$limit" e2e_has_state "$id" "$@"
}

e2e_has_state() {
  local id=$1 atom
  shift
  E2E_STATE=$(xprop -id "$id" _NET_WM_STATE 2>/dev/null || true)
  for atom in "$@"; do [[ "$E2E_STATE" == *"$atom"* ]] || return 1; done
}

# e2e_wait_hidden <exact title> <seconds> : waits until no visible window has that title.
e2e_wait_hidden() {
  e2e_until "$2" e2e_no_window "$1"
}

e2e_no_window() { [[ $(e2e_count_windows "$1") == 0 ]]; }

# e2e_count_windows <exact title> : number of visible windows with that title.
e2e_count_windows() {
  e2e_search --onlyvisible --name "^$1\$" | wc -l
}

# e2e_search <xdotool search arguments>... : the ids xdotool search prints. A window that
# goes while xdotool walks the tree (a tooltip, a menu, a program's short-lived helper
# window) ends xdotool with an X error and a partial answer, which would read as "no such
# window": such a search is made again.
e2e_search() {
  local try out="" err
  err=$(mktemp)
  for try in 1 2 3 4 5; do
    out=$(xdotool search "$@" 2>"$err") || true
    grep -q -e 'X Error' -e BadWindow "$err" || break
  done
  rm -f "$err"
  [[ -z "$out" ]] || echo "$out"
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

# e2e_wait_geometry <window id> <"left top width height"> <seconds> : waits until the
# window's outer geometry (e2e_outer_geometry) is that; E2E_GEOMETRY is the one last read.
e2e_wait_geometry() {
  e2e_until "$3" e2e_geometry_is "$1" "$2"
}

e2e_geometry_is() {
  E2E_GEOMETRY=$(e2e_outer_geometry "$1" 2>/dev/null || true)
  [[ "$E2E_GEOMETRY" == "$2" ]]
}

# e2e_wait_settled <window id> <seconds> : waits until the window manager has framed the
# window (_NET_FRAME_EXTENTS set) and its outer geometry reads the same twice half a second
# apart: the placement, the size and the state a program asks for at its start are then
# applied. E2E_GEOMETRY is the settled geometry.
e2e_wait_settled() {
  E2E_GEOMETRY=""
  e2e_until "$2" e2e_settled "$1" ||
    e2e_fail "window $1 did not settle: geometry ${E2E_GEOMETRY:-unknown}, frame $(xprop -id "$1" _NET_FRAME_EXTENTS 2>&1)"
}

e2e_settled() {
  local before
  xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' || return 1
  before=$(e2e_outer_geometry "$1" 2>/dev/null) || return 1
  sleep 0.5
  E2E_GEOMETRY=$(e2e_outer_geometry "$1" 2>/dev/null) || return 1
  [[ -n "$before" && "$before" == "$E2E_GEOMETRY" ]]
}

# e2e_pixel <x> <y> : "r,g,b" of the screen pixel (0-255 each), from a new screenshot of
# the whole screen ($E2E_TMP/screen.png, kept for failure messages).
e2e_pixel() {
  local shot="$E2E_TMP/screen.png"
  import -window root "$shot.new.png" 2>/dev/null && mv "$shot.new.png" "$shot" || return 0
  convert "$shot" -format '%[fx:int(255*p{'"$1,$2"'}.r)],%[fx:int(255*p{'"$1,$2"'}.g)],%[fx:int(255*p{'"$1,$2"'}.b)]' info:
}

# e2e_wait_pixel <x> <y> <r,g,b> <seconds> : waits until the screen shows that colour there,
# taking a new screenshot each time (the engine paints when it is ready, later on a loaded
# machine). When it does not come it says what the screen showed and keeps the last
# screenshot (e2e_keep_evidence names where).
e2e_wait_pixel() {
  local x=$1 y=$2 want=$3 limit=$4
  E2E_PIXEL=""
  e2e_until "$limit" e2e_pixel_is "$x" "$y" "$want" && return 0
  local kept="$E2E_TMP/pixel-$x-$y-$(e2e_now_ms).png"
  [[ -f "$E2E_TMP/screen.png" ]] && cp "$E2E_TMP/screen.png" "$kept"
  e2e_log "pixel at $x,$y is ${E2E_PIXEL:-unreadable}, expected $want after $((limit * E2E_WAIT_SCALE)) s;" \
    "the screen's main colours: $(e2e_screen_colours "$kept"); windows: $(e2e_visible_titles)"
  e2e_log "the test's processes then: $(e2e_processes)"
  return 1
}

# e2e_processes : "name(pid state)" of every process in this test's network namespace but the
# test's own shells, for failure messages (is the engine's web process still there?).
e2e_processes() {
  local here pid list="" comm state
  here=$(readlink /proc/self/ns/net)
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/ns/net" 2>/dev/null) == "$here" ]] || continue
    read -r comm state < <(awk '/^Name:/ { n = $2 } /^State:/ { s = $2 } END { print n, s }' "/proc/$pid/status" 2>/dev/null) ||
      continue
    [[ $comm == bash || $comm == ls || $comm == grep || $comm == awk || $comm == readlink ]] && continue
    list+="$comm($pid $state) "
  done
  echo "${list:-none}"
}

# A miss waits a little longer than e2e_until's tenth of a second: each look is a screenshot
# of the whole screen, whose cost the programs under test would feel on a busy machine.
e2e_pixel_is() {
  E2E_PIXEL=$(e2e_pixel "$1" "$2")
  [[ "$E2E_PIXEL" == "$3" ]] && return 0
  sleep 0.4
  return 1
}

# e2e_screen_colours <png> : the four commonest colours of a screenshot, with their shares.
e2e_screen_colours() {
  [[ -f "$1" ]] || { echo "no screenshot"; return 0; }
  convert "$1" -sample 25% -format %c histogram:info:- 2>/dev/null |
    awk '{ n = $1; sub(":", "", n); total += n; print n, $NF } END { print total, "total" }' | sort -rn |
    awk 'NR == 1 { total = $1; next } NR <= 5 { printf "%s%s %d%%", (NR > 2 ? ", " : ""), $2, 100 * $1 / total }'
}
