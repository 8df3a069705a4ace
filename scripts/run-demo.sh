#!/usr/bin/env bash
# The main job: installs what is needed, builds, packs the demo web application with
# vela-pack and runs the packaged program.
#
# With a desktop (DISPLAY set) the demo simply runs until you close its window.
# Without one, it runs on its own Xvfb display with the openbox window manager, in a
# private network namespace (so port 80 is free and nothing of the machine changes),
# saves a screenshot of the demo window to out/demo.png and closes the window again.
# VELA_DEMO_SECONDS (default 0) keeps the headless demo open that much longer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ -z "${VELA_DEMO_IN_NAMESPACE:-}" ]]; then
  scripts/install-deps.sh
  export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
  # Only what the demo needs: the shell and its template, the packer and the router (the
  # test suites are built by scripts/test.sh).
  if [[ ! -f build/build.ninja ]]; then cmake --preset default >/dev/null; fi
  cmake --build build -j "$(nproc)" --target Vela_Run vela-pack vela-http-router
  mkdir -p out
  build/vela-pack pack examples/demo/app --options examples/demo/options.json \
    --template build/src/window/Vela_Run-template --version 1.0.0.0 -o out/VelaDemo
  build/vela-pack inspect out/VelaDemo | sed -n '1,12p'

  if [[ -n "${DISPLAY:-}" ]]; then
    echo "run-demo: starting out/VelaDemo on $DISPLAY (close the window to end it)"
    exec out/VelaDemo
  fi
  # Headless: a private network namespace (root) or a user plus network namespace.
  if [[ $(id -u) -eq 0 ]]; then
    exec unshare -n -m --propagation private env VELA_DEMO_IN_NAMESPACE="$(readlink /proc/self/ns/net)" bash "$0"
  else
    exec unshare -r -n -m --propagation private env VELA_DEMO_IN_NAMESPACE="$(readlink /proc/self/ns/net)" bash "$0"
  fi
fi

# Inside the namespace (checked: the steps below change the namespace's network settings and
# mounts, which must never happen to the machine's own): loopback up, port 80 bindable here, a private /dev/shm (the
# single-instance block stays in here), own X server.
here=$(readlink /proc/self/ns/net)
[[ -n "$here" && "$here" != "$VELA_DEMO_IN_NAMESPACE" ]] ||
  { echo "run-demo: not inside a private network namespace; run scripts/run-demo.sh" >&2; exit 2; }
ip link set lo up
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
# The X server's socket folder and compiled keymaps too, so that another headless X server of
# the same display number elsewhere on the machine cannot collide with ours.
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
if [[ -d /var/lib/xkb ]]; then mount -t tmpfs -o mode=755 tmpfs /var/lib/xkb; fi
sysctl -q -w net.ipv4.ip_unprivileged_port_start=0 2>/dev/null || true
work=$(mktemp -d /tmp/vela-demo-XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/displayfd"
# -noreset: the server stays up between the probes below, so openbox never meets a reset.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$work/displayfd" >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 number <"$work/displayfd" || { echo "run-demo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# The demo keeps its files in a folder of its own, not in the user's configuration.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"
echo "run-demo: starting out/VelaDemo on the headless display $DISPLAY"
out/VelaDemo >"$work/demo.log" 2>&1 &
demo=$!
pids+=("$demo")

window=""
for _ in $(seq 1 300); do
  window=$(xdotool search --onlyvisible --name '^Vela Demo$' 2>/dev/null | head -n 1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "run-demo: no demo window appeared" >&2; cat "$work/demo.log" >&2; exit 1; }
# Let the page load and paint before the screenshot: the header colour of the demo (#1E6FD9)
# is there, the logo is painted (a point inside it turns from the image's white background to
# the logo's blue), and two window shots half a second apart are the same (fonts, script).
pixel() { convert "$1" -format "%[hex:p{$2}]" info: 2>/dev/null || true; }
previous=""
ready=""
for _ in $(seq 1 60); do
  import -window "$window" "$work/window.png" 2>/dev/null || true
  current=$(convert "$work/window.png" rgb:- 2>/dev/null | md5sum)
  if [[ $(pixel "$work/window.png" 512,100) == 1E6FD9* && $(pixel "$work/window.png" 41,81) == 1E6FD9* &&
    "$current" == "$previous" ]]; then
    ready=yes
    break
  fi
  previous=$current
  sleep 0.5
done
[[ -n "$ready" ]] || echo "run-demo: the page did not finish painting; the screenshot shows it as it is" >&2
# The screenshot shows the window with its frame, cut out of the whole screen.
info=$(xwininfo -id "$window")
x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
w=$(awk '/Width:/ {print $NF}' <<<"$info")
h=$(awk '/Height:/ {print $NF}' <<<"$info")
l=0 r=0 t=0 b=0
extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
[[ -n "$extents" ]] && IFS=, read -r l r t b <<<"$extents"
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))" +repage "$root/out/demo.png"
echo "run-demo: the demo window is up; screenshot saved to out/demo.png"
sleep "${VELA_DEMO_SECONDS:-0}"
# Close it as a user does: Alt+F4 through the window manager (again if the key was lost).
for _ in 1 2 3; do
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
  for _ in $(seq 1 100); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$demo" 2>/dev/null || break
done
if kill -0 "$demo" 2>/dev/null; then
  echo "run-demo: the demo did not close; ending it" >&2
  kill "$demo"
fi
rc=0
wait "$demo" || rc=$?
echo "run-demo: the demo ended with exit code $rc"
exit "$rc"
