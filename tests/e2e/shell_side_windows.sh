#!/bin/bash
# The splash and about windows on the real toolkit: the splash shows over the main window
# before its page, can be dragged by its picture, and closes by itself after its delay once the page has
# loaded (also with a broken picture); the about window opens from the title-bar menu in the
# program's language and closes with its button or Escape.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#ffffff"
picture=$(base64 -w0 "$(dirname "$0")/../../resources/icons/mainicon.png")

# open_about <main window> <about caption> : chooses the last entry of the window's title-bar
# menu (the window manager's, opened by a click on the window's icon) and prints the id of
# the about window it opens. A click that opened no menu (the window still being framed) is
# tried again, after Escape for a menu that may be open.
open_about() {
  local attempt x y
  for attempt in 1 2 3; do
    e2e_wait_settled "$1" 10
    read -r x y _ _ <<<"$E2E_GEOMETRY"
    xdotool mousemove $((x + 22)) $((y + 22)) click 1
    sleep 0.7
    xdotool key --clearmodifiers Up Return
    e2e_wait_window "$2" 5 && return 0
    e2e_log "about window attempt $attempt: none came"
    xdotool key --clearmodifiers Escape
  done
  return 1
}

# side_options <language> <splash picture Base64> : options of a program with a splash.
side_options() {
  printf '{"EX_Title_String":"Vela Side","EX_Init_Width":800,"EX_init_Height":600,"EX_Init_Pos_Center":true,
    "EX_Language_ID":%s,"EX_Include_SplashForm":true,"EX_SplashDelay":2,"EX_Splash_Title":"Vela Splash",
    "EX_Splash_Detail":"演示 Demo","EX_Version":"1.2.3","EX_Splash_Image":"%s","EX_SoftName":"Demo",
    "EX_Company":"Corvid","EX_BuildTime":45991.60476851852}' "$1" "$2"
}

# stacked_above <upper> <lower> : the window manager stacks window <upper> over <lower>.
stacked_above() {
  local w i=0 up=-1 low=-1
  for w in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^.*# //; s/,//g'); do
    ((w == $1)) && up=$i
    ((w == $2)) && low=$i
    i=$((i + 1))
  done
  ((low >= 0 && up > low))
}

for run in picture broken; do
  image=$picture
  [[ $run == broken ]] && image="bm90IGEgcGljdHVyZQ=="  # "not a picture"
  program=$(e2e_pack "$E2E_TMP/web" "$(side_options 2 "$image")" "splash-$run")
  # The splash's 2 s count from when the program shows it, which on a loaded machine can be
  # well before the test sees the window: the delay is checked from the program's start.
  started=$(date +%s%N)
  e2e_start "splash-$run" "$program"
  pid=$E2E_PID
  splash=$(e2e_wait_window "Vela Splash" 30) || e2e_fail "$run: no splash"
  # Over the main window, which is open behind it.
  under=$(e2e_wait_window "Vela Side" 30) || e2e_fail "$run: no main window behind the splash"
  stacked_above "$splash" "$under" ||
    e2e_fail "$run: the splash is not above the main window: $(xprop -root _NET_CLIENT_LIST_STACKING)"
  if [[ $run == picture ]]; then
    # Dragged by its picture.
    read -r x y _ _ <<<"$(e2e_outer_geometry "$splash")"
    xdotool mousemove $((x + 200)) $((y + 120)) mousedown 1 sleep 0.3 mousemove $((x + 260)) $((y + 170)) sleep 0.3 \
      mouseup 1
    e2e_until 3 eval '[[ $(e2e_outer_geometry "$splash") != "$x $y "* ]]' ||
      e2e_fail "the splash did not move with the mouse: $(e2e_outer_geometry "$splash")"
  fi
  # Closed for good: on a loaded display the window manager may unmap the splash for a
  # moment while it maps the main window; only a splash that stays away for a second has
  # closed.
  for attempt in $(seq 1 30); do
    e2e_wait_hidden "Vela Splash" 30 || e2e_fail "$run: the splash stayed open"
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    sleep 1
    [[ $(e2e_count_windows "Vela Splash") == 0 ]] && break
    e2e_log "$run: the splash was away for a moment at $elapsed_ms ms and came back"
  done
  ((elapsed_ms >= 2000)) || e2e_fail "$run: the splash closed $elapsed_ms ms after the start, before its delay of 2 s"
  kill -0 "$pid" 2>/dev/null || e2e_fail "$run: the program ended: $(cat "$E2E_TMP/splash-$run.log")"
  wid=$(e2e_wait_window "Vela Side" 10) || e2e_fail "$run: no main window after the splash"
  if [[ $run == broken ]]; then
    e2e_close "$wid" "$pid"
    [[ "$E2E_RC" == 0 ]] || e2e_fail "$run: exit code $E2E_RC"
    continue
  fi

  # The about window from the title-bar menu (its last entry), in English.
  about=$(open_about "$wid" "About") || e2e_fail "no about window"
  xprop -id "$about" _NET_WM_WINDOW_TYPE | grep -q DIALOG || e2e_fail "the about window is not a dialog"
  e2e_wait_active "$about" 10 || true
  xdotool key --clearmodifiers Return  # its one button has the focus
  e2e_wait_hidden "About" 10 || e2e_fail "the about window's button did not close it"
  kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended with the about window"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "exit code $E2E_RC"
done

# In Chinese: the caption "关于"; Escape closes it.
program=$(e2e_pack "$E2E_TMP/web" "$(side_options 1 "$picture")" about-zh)
e2e_start about-zh "$program"
pid=$E2E_PID
e2e_wait_window "Vela Splash" 30 >/dev/null || e2e_fail "zh: no splash"
e2e_wait_hidden "Vela Splash" 30 || e2e_fail "zh: the splash stayed open"
wid=$(e2e_wait_window "Vela Side" 10) || e2e_fail "zh: no main window"
about=$(open_about "$wid" "关于") || e2e_fail "zh: no about window"
e2e_wait_active "$about" 10 || true
xdotool key --clearmodifiers Escape
e2e_wait_hidden "关于" 10 || e2e_fail "zh: Escape did not close the about window"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "zh: exit code $E2E_RC"
e2e_log "PASS"
