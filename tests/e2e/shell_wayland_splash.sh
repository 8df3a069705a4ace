#!/usr/bin/env bash
# The splash over the main window on Wayland compositors, a program with a Chinese name:
#  - weston (which raises each newly mapped window): screenshots show the splash's picture
#    whole, at one place, over the main window, until the splash closes;
#  - weston and mutter: the splash's window is transient for the main window and its first
#    frame is committed only after the main window's, and its windows carry the application
#    id made from the Chinese name (folded, with its hash).
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"

e2e_page "$E2E_TMP/web" "#ffffff"
# A picture of one colour, so that every visible pixel of it can be counted.
splash_rgb="200,30,155"
convert -size 920x574 "xc:rgb($splash_rgb)" "$E2E_TMP/splash.png"
picture=$(base64 -w0 "$E2E_TMP/splash.png")
name="幻灯片 演示"
app_id="run.vela.App_d9ae9e1f"
program=$(e2e_pack "$E2E_TMP/web" "{\"EX_Title_String\":\"Vela Slides\",\"EX_Init_Width\":900,\"EX_init_Height\":700,
  \"EX_Language_ID\":2,\"EX_Include_SplashForm\":true,\"EX_SplashDelay\":6,\"EX_Splash_Title\":\"Vela Splash\",
  \"EX_Splash_Detail\":\"Slides\",\"EX_Version\":\"1.0\",\"EX_Splash_Image\":\"$picture\"}" "$name")

# splash_pixels <screenshot> : the number of pixels of the splash picture's colour and the
# size of the box around them ("count width height").
splash_pixels() {
  convert "$1" -alpha off -fill black +opaque "rgb($splash_rgb)" -fill white -opaque "rgb($splash_rgb)" \
    -format "%[fx:int(mean*w*h)] %@" info: 2>/dev/null | sed -E 's/([0-9]+)x([0-9]+)\+[0-9]+\+[0-9]+/\1 \2/'
}

# commit_order <log> : checks, in a WAYLAND_DEBUG log, that the splash's surface got its
# first buffer after the main window's surface did, and that the splash names a parent.
commit_order() {
  python3 - "$1" <<'PY'
import re, sys
lines = open(sys.argv[1], errors="replace").read().splitlines()
# xdg_toplevel -> title and parent; xdg_surface -> wl_surface; wl_surface -> first attach line.
surface_of_xdg, xdg_of_toplevel, title, parent, first_buffer = {}, {}, {}, {}, {}
for i, line in enumerate(lines):
    m = re.search(r"xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)", line)
    if m: surface_of_xdg[m[1]] = m[2]
    m = re.search(r"xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)", line)
    if m: xdg_of_toplevel[m[2]] = m[1]
    m = re.search(r"xdg_toplevel@(\d+)\.set_title\(\"(.*)\"\)", line)
    if m: title[m[1]] = m[2]
    m = re.search(r"xdg_toplevel@(\d+)\.set_parent\(xdg_toplevel@(\d+)\)", line)
    if m: parent[m[1]] = m[2]
    m = re.search(r"wl_surface@(\d+)\.attach\(wl_buffer@\d+", line)
    if m: first_buffer.setdefault(m[1], i)
def first(t):
    for toplevel, text in title.items():
        if text == t:
            return toplevel, first_buffer.get(surface_of_xdg.get(xdg_of_toplevel.get(toplevel)))
    return None, None
main, main_at = first("Vela Slides")
splash, splash_at = first("Vela Splash")
if main is None or splash is None or main_at is None or splash_at is None:
    print(f"missing: main {main} at {main_at}, splash {splash} at {splash_at}"); sys.exit(1)
if parent.get(splash) != main:
    print(f"the splash's parent is {parent.get(splash)}, not the main window {main}"); sys.exit(1)
if splash_at < main_at:
    print(f"the splash's first buffer (line {splash_at}) came before the main window's (line {main_at})"); sys.exit(1)
print("ok")
PY
}

# wait_splash_closed <log> <seconds> : waits until the program ends its splash's window (the
# first top-level window it destroys; the main window lives on).
wait_splash_closed() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qE -- '-> xdg_toplevel@[0-9]+\.destroy\(\)' "$1" && return 0
    sleep 0.1
  done
  return 1
}

# --- weston: the splash in screenshots ---------------------------------------------------
wl_weston
weston_pid=$WL_BG_PID
WL_EXTRA_ENV="WAYLAND_DEBUG=client" wl_start slides-weston "$program"
pid=$E2E_PID
log="$E2E_TMP/slides-weston.log"
# The splash shows whole, and stays whole in every screenshot while it is open: at least 95 %
# of its picture area (460 × 257 pixels) in one box of that size.
seen=0
count=0
for _ in $(seq 1 240); do
  kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended early: $(grep -v '^\[' "$log" | tail -n 20)"
  shot=$(wl_screenshot)
  [[ -n "$shot" ]] || {
    sleep 0.25
    continue
  }
  read -r count width height <<<"$(splash_pixels "$shot")"
  if ((seen == 0)); then
    ((count >= 112000)) && seen=1 && e2e_log "weston: splash shown, $count pixels of its picture in ${width}x${height}"
    # Part of it may show for a moment while it is mapped; a part that stays is the fault.
    ((count > 0 && count < 112000)) && partial=$((${partial:-0} + 1))
    ((${partial:-0} > 4)) && e2e_fail "the splash is covered: $count pixels of its picture in ${width}x${height}"
  else
    ((count == 0)) && break # closed
    ((count >= 112000 && width == 460 && height == 257)) ||
      e2e_fail "the splash was covered while open: $count pixels of its picture in ${width}x${height}"
    seen=$((seen + 1))
  fi
  sleep 0.25
done
((seen > 1)) || e2e_fail "the splash never showed whole (last: $count pixels in ${width:-?}x${height:-?})"
((count == 0)) || e2e_fail "the splash did not close"
e2e_log "weston: the splash was whole in $seen screenshots until it closed"
order=$(commit_order "$log") || e2e_fail "weston: $order"
grep -q "set_app_id(\"$app_id\")" "$log" || e2e_fail "weston: no app id $app_id: $(grep -m 3 set_app_id "$log")"
kill "$pid"
e2e_wait_exit "$pid" 20
kill "$weston_pid"

# --- mutter: the same order of frames and the same parent ---------------------------------
WL_DISPLAY=vela-wl-mutter
wl_mutter
WL_EXTRA_ENV="WAYLAND_DEBUG=client" wl_start slides-mutter "$program"
pid=$E2E_PID
log="$E2E_TMP/slides-mutter.log"
wait_splash_closed "$log" 60 || e2e_fail "mutter: the splash did not close: $(grep -v '^\[' "$log" | tail -n 20)"
kill -0 "$pid" 2>/dev/null || e2e_fail "mutter: the program ended with its splash: $(grep -v '^\[' "$log" | tail -n 20)"
order=$(commit_order "$log") || e2e_fail "mutter: $order"
grep -q "set_app_id(\"$app_id\")" "$log" || e2e_fail "mutter: no app id $app_id: $(grep -m 3 set_app_id "$log")"
e2e_log "mutter: the splash came after the main window's first frame, as its transient window"
kill "$pid"
e2e_wait_exit "$pid" 20
e2e_log "PASS"
