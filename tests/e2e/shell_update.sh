#!/bin/bash
# Updates from a web folder on a loopback server: a signed newer build installs and the
# program restarts as the new version; a tampered, wrongly sized, truncated, unsigned or
# foreign-signed build is refused and the old program runs on unchanged; a read-only program file or folder
# warns and ends; with EX_Create_Update false no check is made.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

SITE="$E2E_TMP/site"
PORT=8081
WHATS_NEW="Corvid_Studio New Version Detected"
TITLE="Vela Update"
mkdir -p "$SITE" "$E2E_TMP/build"
e2e_page "$E2E_TMP/web" "#ffffff"
for key in author stranger; do
  "$E2E_PACK" keygen -o "$E2E_TMP/$key" >/dev/null 2>&1 || e2e_fail "keygen $key failed"
done

python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$SITE" >"$E2E_TMP/http.log" 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
  sleep 0.1
done

# pack_demo <folder> <update folder> <create update> <version> : a program named Demo (the
# name rule wants the name of the options) in its own folder under the apps folder.
pack_demo() {
  local folder=$1 updates=$2 create=$3 version=$4
  local json
  json="$E2E_TMP/$(basename "$folder").json"
  printf '{"EX_Create_Update":%s,"EX_Update_URL":"http://127.0.0.1:%s/%s","EX_exeFileName":"Demo",
    "EX_Title_String":"%s","EX_Init_Width":640,"EX_init_Height":480,"EX_Language_ID":2}\n' \
    "$create" "$PORT" "$updates" "$TITLE" >"$json"
  mkdir -p "$folder"
  "$E2E_PACK" pack "$E2E_TMP/web" --options "$json" --template "$E2E_SHELL" --version "$version" \
    --update-key "$E2E_TMP/author.pub" -o "$folder/Demo" >"$E2E_TMP/pack.log" 2>&1 ||
    e2e_fail "packing $folder failed: $(cat "$E2E_TMP/pack.log")"
}

# The new build and the update folders made from it.
pack_demo "$E2E_TMP/build" good true 1.1.0.0
"$E2E_PACK" publish "$E2E_TMP/build/Demo" --key "$E2E_TMP/author" --descr "Faster start" -o "$SITE/good" \
  >"$E2E_TMP/publish.log" 2>&1 || e2e_fail "publish failed: $(cat "$E2E_TMP/publish.log")"
"$E2E_PACK" publish "$E2E_TMP/build/Demo" --key "$E2E_TMP/stranger" -o "$SITE/stranger" >/dev/null 2>&1
cp -r "$SITE/good" "$SITE/tampered"
printf 'X' | dd of="$SITE/tampered/Demo-1.1.0.0" bs=1 seek=5000 conv=notrunc status=none
cp -r "$SITE/good" "$SITE/lying"
size=$(stat -c %s "$SITE/good/Demo-1.1.0.0")
sed -i "s/^newsize=.*/newsize=$((size + 1000))/" "$SITE/lying/NewVersion.txt"
cp -r "$SITE/good" "$SITE/truncated"
truncate -s $((size / 2)) "$SITE/truncated/Demo-1.1.0.0"
cp -r "$SITE/good" "$SITE/unsigned"
sed -i '/^signature=/d' "$SITE/unsigned/NewVersion.txt"

# start_demo <folder> <log> : starts the folder's Demo as the unprivileged user.
start_demo() {
  chown -R "$E2E_USER_ID:$E2E_USER_ID" "$1"
  e2e_start "$2" "$1/Demo"
}

# wait_log <log> <text> <seconds>
wait_log() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF "$2" "$E2E_TMP/$1.log" && return 0
    sleep 0.1
  done
  e2e_log "log $1: $(cat "$E2E_TMP/$1.log")"
  return 1
}

# 1. A signed newer build: what's new, closing it starts the download, the program ends and
#    the new version starts in its place.
app="$E2E_APPS/good"
pack_demo "$app" good true 1.0.0.0
start_demo "$app" good
old=$E2E_PID
box=$(e2e_wait_window "$WHATS_NEW" 40) || e2e_fail "no what's-new window: $(cat "$E2E_TMP/good.log")"
# Closing it by any means leads to the update: Escape here, Enter below.
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Escape
e2e_wait_exit "$old" 60
[[ "$E2E_RC" == 0 ]] || e2e_fail "the updated program ended with $E2E_RC: $(cat "$E2E_TMP/good.log")"
cmp -s "$app/Demo" "$E2E_TMP/build/Demo" || e2e_fail "the program file is not the new build"
"$E2E_PACK" inspect "$app/Demo" | grep -q '^Version: 1.1.0.0$' || e2e_fail "the installed version is not 1.1.0.0"
[[ -z $(find "$app" -name '.Demo.??????') ]] || e2e_fail "a temporary file stayed behind"
wid=$(e2e_wait_window "$TITLE" 40) || e2e_fail "the new version did not start"
new=$(xprop -id "$wid" _NET_WM_PID | awk '{print $NF}')
E2E_RUNNING+=("$new")
[[ "$new" != "$old" && "$(readlink "/proc/$new/exe")" == "$app/Demo" ]] || e2e_fail "the window is not the new process"
# The new version checks too, finds nothing newer and shows no what's-new window.
for i in $(seq 1 100); do
  [[ $(grep -c 'GET /good/NewVersion.txt' "$E2E_TMP/http.log") -ge 2 ]] && break
  sleep 0.1
done
[[ $(grep -c 'GET /good/NewVersion.txt' "$E2E_TMP/http.log") -ge 2 ]] || e2e_fail "the new version made no check"
sleep 1
[[ $(e2e_count_windows "$WHATS_NEW") == 0 ]] || e2e_fail "the new version offered itself again"
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
for i in $(seq 1 150); do kill -0 "$new" 2>/dev/null || break; sleep 0.1; done
kill -0 "$new" 2>/dev/null && e2e_fail "the new version did not end"
e2e_log "signed update installed and restarted"

# 2. Downloads that do not match what was signed (changed bytes, a control file that lies about
#    the size, a file cut short): refused after the download; the old program runs on, unchanged.
for folder in tampered lying truncated; do
  app="$E2E_APPS/$folder"
  pack_demo "$app" "$folder" true 1.0.0.0
  cp "$app/Demo" "$E2E_TMP/$folder.orig"
  start_demo "$app" "$folder"
  pid=$E2E_PID
  box=$(e2e_wait_window "$WHATS_NEW" 40) || e2e_fail "$folder: no what's-new window"
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers Return
  wait_log "$folder" "failed, the program is unchanged" 60 || e2e_fail "$folder: no refusal"
  [[ $(grep -c 'Vela_Run: ' "$E2E_TMP/$folder.log") == 1 ]] || e2e_fail "$folder: not exactly one line"
  cmp -s "$app/Demo" "$E2E_TMP/$folder.orig" || e2e_fail "$folder: the program file changed"
  [[ -z $(find "$app" -name '.Demo.??????') ]] || e2e_fail "$folder: a temporary file stayed behind"
  wid=$(e2e_wait_window "$TITLE" 10) || e2e_fail "$folder: the program does not run on"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "$folder: exit code $E2E_RC"
  # The old program starts again (and is offered the update again, in a new process).
  e2e_start "$folder-again" "$app/Demo"
  e2e_wait_window "$TITLE" 40 >/dev/null || e2e_fail "$folder: the old program does not start again"
  e2e_wait_window "$WHATS_NEW" 40 >/dev/null || e2e_fail "$folder: the new process made no check"
  kill "$E2E_PID"
  e2e_wait_exit "$E2E_PID" 20
  e2e_log "$folder: refused, old program kept"
done

# 3. Offers that cannot be trusted: refused at the check, no window, nothing downloaded.
for folder in unsigned stranger; do
  app="$E2E_APPS/$folder"
  pack_demo "$app" "$folder" true 1.0.0.0
  start_demo "$app" "$folder"
  pid=$E2E_PID
  wait_log "$folder" "refused" 40 || e2e_fail "$folder: no refusal"
  wid=$(e2e_wait_window "$TITLE" 20) || e2e_fail "$folder: the program does not run"
  [[ $(e2e_count_windows "$WHATS_NEW") == 0 ]] || e2e_fail "$folder: offered anyway"
  grep -q "GET /$folder/Demo" "$E2E_TMP/http.log" && e2e_fail "$folder: the build was downloaded"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "$folder: exit code $E2E_RC"
  e2e_log "$folder: refused at the check"
done

# 4. A program file or folder that cannot be written: the warning, then the end.
for case in file folder; do
  app="$E2E_APPS/ro-$case"
  pack_demo "$app" good true 1.0.0.0
  cp "$app/Demo" "$E2E_TMP/ro-$case.orig"
  chown -R "$E2E_USER_ID:$E2E_USER_ID" "$app"
  if [[ $case == file ]]; then chmod 555 "$app/Demo"; else chown root:root "$app" && chmod 755 "$app"; fi
  e2e_start "ro-$case" "$app/Demo"
  pid=$E2E_PID
  box=$(e2e_wait_window "警告" 40) || e2e_fail "read-only $case: no warning"
  [[ $(e2e_count_windows "$WHATS_NEW") == 0 ]] || e2e_fail "read-only $case: what's new shown"
  xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers Return
  e2e_wait_exit "$pid" 30
  [[ "$E2E_RC" == 0 ]] || e2e_fail "read-only $case: exit code $E2E_RC"
  cmp -s "$app/Demo" "$E2E_TMP/ro-$case.orig" || e2e_fail "read-only $case: the program changed"
  e2e_log "read-only $case: warned and ended"
done

# 5. EX_Create_Update false: no check at all.
app="$E2E_APPS/off"
pack_demo "$app" off false 1.0.0.0
start_demo "$app" off
pid=$E2E_PID
wid=$(e2e_wait_window "$TITLE" 40) || e2e_fail "off: the program did not start"
sleep 2
e2e_close "$wid" "$pid"
grep -q "/off/" "$E2E_TMP/http.log" && e2e_fail "a check was made with EX_Create_Update false"
e2e_log "PASS"
