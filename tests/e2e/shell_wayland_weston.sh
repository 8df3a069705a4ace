#!/usr/bin/env bash
# The packaged demo as a native Wayland client of weston's headless back end, without
# Xwayland: it starts, its page paints (screenshot of the output, the demo's header colour),
# its windows carry the program's application id, and closing it ends it with exit code 0.
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
wl_weston

demo_root="$(dirname "$0")/../../examples/demo"
app=$(e2e_pack "$demo_root/app" "$(cat "$demo_root/options.json")" VelaDemo)
wl_start demo "$app"

# The header of the demo page is #1E6FD9; a painted page shows a large area of it.
painted=""
for _ in $(seq 1 60); do
  kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "the demo ended early: $(tail -n 20 "$E2E_TMP/demo.log")"
  shot=$(wl_screenshot)
  if [[ -n "$shot" ]]; then
    count=$(convert "$shot" -fill black +opaque "#1E6FD9" -fill white -opaque "#1E6FD9" -colorspace gray \
      -format "%[fx:int(mean*w*h)]" info: 2>/dev/null || echo 0)
    if ((count > 20000)); then
      painted=$count
      break
    fi
  fi
  sleep 0.5
done
[[ -n "$painted" ]] || e2e_fail "no painted page on the output (last screenshot: ${shot:-none})"
e2e_log "page painted: $painted pixels of the header colour"
grep -qi "cannot open" "$E2E_TMP/demo.log" && e2e_fail "display error: $(cat "$E2E_TMP/demo.log")"

# No X11 anywhere: the program ran without DISPLAY and no X server was reachable.
[[ -z "$(ls -A /tmp/.X11-unix)" ]] || e2e_fail "an X server socket appeared: $(ls /tmp/.X11-unix)"

[[ $(wl_atspi state "Vela Demo" 20) == visible ]] || e2e_fail "no visible frame 'Vela Demo' on the accessibility bus"
[[ $(wl_atspi close "Vela Demo" 10) == closed ]] || e2e_fail "the title bar's close button was not found"
e2e_wait_exit "$E2E_PID" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "the demo ended with $E2E_RC after its close: $(tail -n 20 "$E2E_TMP/demo.log")"
e2e_log "PASS"
