#!/bin/bash
# Updates from a web folder on a loopback nginx: a signed newer build installs and the
# program restarts as the new version; a tampered or truncated build fails after the
# download: the user is told, the old program runs on unchanged and is not offered that
# version again; an unsigned, foreign-signed, altered or another program's update is refused
# at the check: the user is told, the old program runs on, and the next start asks again (an
# unsigned 65535.65535.65535.65535 does not keep the signed 1.1.0.0 after it away); closing the download window of a trickling server cancels the update and
# the program runs on; a read-only program file or folder warns and ends; with
# EX_Create_Update false no check is made.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

SITE="$E2E_TMP/site"
PORT=8081
WHATS_NEW="Corvid_Studio New Version Detected"
DOWNLOAD="Downloading the New Version"
PROBLEM="Update Not Installed"
TITLE="Vela Update"
# The program id of Demo, kept by every build of it; another program has its own.
DEMO_ID=5f2b8c61d0a94e37b1c6a2f08e4d7c93
OTHER_ID=0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a
mkdir -p "$SITE" "$E2E_TMP/build"
e2e_page "$E2E_TMP/web" "#ffffff"
for key in author stranger; do
  "$E2E_PACK" keygen -o "$E2E_TMP/$key" >/dev/null 2>&1 || e2e_fail "keygen $key failed"
done

# nginx serves the update folders; under /slow/ it sends 20 KB a second (a trickling server).
mkdir -p "$E2E_TMP/nginx/logs"
cat >"$E2E_TMP/nginx/nginx.conf" <<CONF
user root root;
worker_processes 1;
daemon off;
pid $E2E_TMP/nginx/nginx.pid;
error_log $E2E_TMP/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log $E2E_TMP/http.log;
  default_type application/octet-stream;
  client_body_temp_path $E2E_TMP/nginx/body;
  proxy_temp_path $E2E_TMP/nginx/proxy;
  fastcgi_temp_path $E2E_TMP/nginx/fastcgi;
  uwsgi_temp_path $E2E_TMP/nginx/uwsgi;
  scgi_temp_path $E2E_TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$PORT;
    root $SITE;
    location /slow/ { limit_rate 20k; }
  }
}
CONF
nginx -c "$E2E_TMP/nginx/nginx.conf" -p "$E2E_TMP/nginx" 2>"$E2E_TMP/nginx/start.err" &
E2E_PIDS+=($!)
for i in $(seq 1 50); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
  sleep 0.1
done
curl -s -o /dev/null "http://127.0.0.1:$PORT/" || e2e_fail "nginx did not start: $(cat "$E2E_TMP/nginx/start.err")"

# pack_demo <folder> <update folder> <create update> <version> [program id] : a program named
# Demo (the name rule wants the name of the options) in its own folder under the apps folder.
pack_demo() {
  local folder=$1 updates=$2 create=$3 version=$4 id=${5:-$DEMO_ID}
  local json
  json="$E2E_TMP/$(basename "$folder").json"
  printf '{"EX_Create_Update":%s,"EX_Update_URL":"http://127.0.0.1:%s/%s","EX_exeFileName":"Demo",
    "EX_Title_String":"%s","EX_Init_Width":640,"EX_init_Height":480,"EX_Language_ID":2}\n' \
    "$create" "$PORT" "$updates" "$TITLE" >"$json"
  mkdir -p "$folder"
  "$E2E_PACK" pack "$E2E_TMP/web" --options "$json" --template "$E2E_SHELL" --version "$version" \
    --update-key "$E2E_TMP/author.pub" --program-id "$id" -o "$folder/Demo" >"$E2E_TMP/pack.log" 2>&1 ||
    e2e_fail "packing $folder failed: $(cat "$E2E_TMP/pack.log")"
}

# The new build and the update folders made from it.
pack_demo "$E2E_TMP/build" good true 1.1.0.0
"$E2E_PACK" publish "$E2E_TMP/build/Demo" --key "$E2E_TMP/author" --descr "Faster start" -o "$SITE/good" \
  >"$E2E_TMP/publish.log" 2>&1 || e2e_fail "publish failed: $(cat "$E2E_TMP/publish.log")"
"$E2E_PACK" publish "$E2E_TMP/build/Demo" --key "$E2E_TMP/stranger" -o "$SITE/stranger" >/dev/null 2>&1
cp -r "$SITE/good" "$SITE/slow"
# Another program of the same author, signed with the same key, offered in Demo's folder.
pack_demo "$E2E_TMP/other" other true 1.1.0.0 "$OTHER_ID"
"$E2E_PACK" publish "$E2E_TMP/other/Demo" --key "$E2E_TMP/author" --descr "Not yours" -o "$SITE/other" \
  >/dev/null 2>&1 || e2e_fail "publish of the other program failed"
cp -r "$SITE/good" "$SITE/tampered"
printf 'X' | dd of="$SITE/tampered/Demo-1.1.0.0" bs=1 seek=5000 conv=notrunc status=none
cp -r "$SITE/good" "$SITE/lying"
size=$(stat -c %s "$SITE/good/Demo-1.1.0.0")
# A size raised after signing (up to 64 GiB could be streamed into the program's folder).
sed -i "s/^newsize=.*/newsize=68719476736/" "$SITE/lying/NewVersion.txt"
cp -r "$SITE/good" "$SITE/truncated"
truncate -s $((size / 2)) "$SITE/truncated/Demo-1.1.0.0"
# Unsigned, and announcing the highest version there is.
cp -r "$SITE/good" "$SITE/unsigned"
sed -i -e '/^signature=/d' -e 's/^newversion=.*/newversion=65535.65535.65535.65535/' "$SITE/unsigned/NewVersion.txt"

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
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers Escape
e2e_wait_exit "$old" 60
[[ "$E2E_RC" == 0 ]] || e2e_fail "the updated program ended with $E2E_RC: $(cat "$E2E_TMP/good.log")"
cmp -s "$app/Demo" "$E2E_TMP/build/Demo" || e2e_fail "the program file is not the new build"
"$E2E_PACK" inspect "$app/Demo" | grep -q '^Version: 1.1.0.0$' || e2e_fail "the installed version is not 1.1.0.0"
[[ -z $(find "$app" -name '.Demo.update-??????') ]] || e2e_fail "a temporary file stayed behind"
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
e2e_wait_active "$wid" 10 || true
xdotool key --clearmodifiers alt+F4
for i in $(seq 1 150); do kill -0 "$new" 2>/dev/null || break; sleep 0.1; done
kill -0 "$new" 2>/dev/null && e2e_fail "the new version did not end"
e2e_log "signed update installed and restarted"

# dismiss_problem <name> : the message box that tells of a refused or failed update, closed.
dismiss_problem() {
  local box
  box=$(e2e_wait_window "$PROBLEM" 40) || e2e_fail "$1: the user was not told: $(cat "$E2E_TMP/$1.log")"
  e2e_wait_active "$box" 10 || true
  xdotool key --clearmodifiers Return
  for i in $(seq 1 50); do [[ $(e2e_count_windows "$PROBLEM") == 0 ]] && break; sleep 0.1; done
}

# start_again <name> <app> : the old program starts again, checks, and is not offered the
#    version it refused before.
start_again() {
  local before
  before=$(grep -c "GET /$1/NewVersion.txt" "$E2E_TMP/http.log")
  e2e_start "$1-again" "$2/Demo"
  local wid
  wid=$(e2e_wait_window "$TITLE" 40) || e2e_fail "$1: the old program does not start again"
  for i in $(seq 1 100); do
    [[ $(grep -c "GET /$1/NewVersion.txt" "$E2E_TMP/http.log") -gt $before ]] && break
    sleep 0.1
  done
  [[ $(grep -c "GET /$1/NewVersion.txt" "$E2E_TMP/http.log") -gt $before ]] || e2e_fail "$1: the new process made no check"
  sleep 1
  [[ $(e2e_count_windows "$WHATS_NEW") == 0 ]] || e2e_fail "$1: the refused version was offered again"
  [[ $(e2e_count_windows "$PROBLEM") == 0 ]] || e2e_fail "$1: the refusal was told again"
  e2e_close "$wid" "$E2E_PID"
}

# 2. Downloads that do not match what was signed (changed bytes, a file cut short): refused
#    after the download; the user is told, the old program runs on, unchanged.
for folder in tampered truncated; do
  app="$E2E_APPS/$folder"
  pack_demo "$app" "$folder" true 1.0.0.0
  cp "$app/Demo" "$E2E_TMP/$folder.orig"
  start_demo "$app" "$folder"
  pid=$E2E_PID
  box=$(e2e_wait_window "$WHATS_NEW" 40) || e2e_fail "$folder: no what's-new window"
  e2e_wait_active "$box" 10 || true
  xdotool key --clearmodifiers Return
  wait_log "$folder" "failed, the program is unchanged" 60 || e2e_fail "$folder: no refusal"
  [[ $(grep -c 'Vela_Run: ' "$E2E_TMP/$folder.log") == 1 ]] || e2e_fail "$folder: not exactly one line"
  dismiss_problem "$folder"
  cmp -s "$app/Demo" "$E2E_TMP/$folder.orig" || e2e_fail "$folder: the program file changed"
  [[ -z $(find "$app" -name '.Demo.update-??????') ]] || e2e_fail "$folder: a temporary file stayed behind"
  wid=$(e2e_wait_window "$TITLE" 10) || e2e_fail "$folder: the program does not run on"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "$folder: exit code $E2E_RC"
  start_again "$folder" "$app"
  e2e_log "$folder: refused, the user told, old program kept, not offered again"
done

# 3. Offers that cannot be trusted (no signature, another key, a size changed after signing,
#    another program's update signed with the same key): refused at the check, the user is
#    told, no what's-new window, nothing downloaded.
for folder in unsigned stranger lying other; do
  app="$E2E_APPS/$folder"
  pack_demo "$app" "$folder" true 1.0.0.0
  start_demo "$app" "$folder"
  pid=$E2E_PID
  wait_log "$folder" "refused" 40 || e2e_fail "$folder: no refusal"
  dismiss_problem "$folder"
  wid=$(e2e_wait_window "$TITLE" 20) || e2e_fail "$folder: the program does not run"
  [[ $(e2e_count_windows "$WHATS_NEW") == 0 ]] || e2e_fail "$folder: offered anyway"
  grep -q "GET /$folder/Demo" "$E2E_TMP/http.log" && e2e_fail "$folder: the build was downloaded"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "$folder: exit code $E2E_RC"
  e2e_log "$folder: refused at the check ($(grep -o 'refused: .*' "$E2E_TMP/$folder.log"))"
done
grep -q "made for another program" "$E2E_TMP/other.log" || e2e_fail "other: not refused as another program's"
grep -q "update to 65535.65535.65535.65535 refused" "$E2E_TMP/unsigned.log" || e2e_fail "unsigned: not refused"
# An offer refused at the check is not remembered: the next start asks again and tells again.
e2e_start other-again "$E2E_APPS/other/Demo"
pid=$E2E_PID
dismiss_problem other-again
wid=$(e2e_wait_window "$TITLE" 20) || e2e_fail "other: the program does not start again"
e2e_close "$wid" "$pid"
e2e_log "other: refused again at the next start"
# The unsigned offer of 65535.65535.65535.65535 kept nothing away: the genuinely signed
# 1.1.0.0 published after it is offered at the next start and installs.
remembered=$(grep -rl --include=Demo.refused-update 65535 "$E2E_HOME" || true)
[[ -z "$remembered" ]] || e2e_fail "unsigned: the refused version was remembered in $remembered"
rm -rf "$SITE/unsigned" && cp -r "$SITE/good" "$SITE/unsigned"
app="$E2E_APPS/unsigned"
e2e_start unsigned-again "$app/Demo"
pid=$E2E_PID
box=$(e2e_wait_window "$WHATS_NEW" 40) || e2e_fail "unsigned: the signed 1.1.0.0 was not offered: $(cat "$E2E_TMP/unsigned-again.log")"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
e2e_wait_exit "$pid" 60
[[ "$E2E_RC" == 0 ]] || e2e_fail "unsigned: the updated program ended with $E2E_RC"
"$E2E_PACK" inspect "$app/Demo" | grep -q '^Version: 1.1.0.0$' || e2e_fail "unsigned: the installed version is not 1.1.0.0"
wid=$(e2e_wait_window "$TITLE" 40) || e2e_fail "unsigned: the new version did not start"
new=$(xprop -id "$wid" _NET_WM_PID | awk '{print $NF}')
E2E_RUNNING+=("$new")
e2e_close "$wid" "$new"
e2e_log "unsigned 65535.65535.65535.65535 forgotten, signed 1.1.0.0 installed after it"

# 3b. A trickling server: closing the download window cancels the update; the download stops,
#     its file goes, the program runs on unchanged and ends normally.
app="$E2E_APPS/slow"
pack_demo "$app" slow true 1.0.0.0
cp "$app/Demo" "$E2E_TMP/slow.orig"
start_demo "$app" slow
pid=$E2E_PID
box=$(e2e_wait_window "$WHATS_NEW" 40) || e2e_fail "slow: no what's-new window"
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers Return
down=$(e2e_wait_window "$DOWNLOAD" 20) || e2e_fail "slow: no download window"
for i in $(seq 1 100); do [[ -n $(find "$app" -name '.Demo.update-??????') ]] && break; sleep 0.1; done
[[ -n $(find "$app" -name '.Demo.update-??????') ]] || e2e_fail "slow: no download under way"
sleep 1
# The window manager's close (the title bar's close control).
wmctrl -i -c "$down"
for i in $(seq 1 100); do [[ $(e2e_count_windows "$DOWNLOAD") == 0 ]] && break; sleep 0.1; done
[[ $(e2e_count_windows "$DOWNLOAD") == 0 ]] || e2e_fail "slow: the download window did not close"
wait_log slow "cancelled" 10 || e2e_fail "slow: the download was not cancelled"
for i in $(seq 1 30); do [[ -z $(find "$app" -name '.Demo.update-??????') ]] && break; sleep 0.1; done
[[ -z $(find "$app" -name '.Demo.update-??????') ]] || e2e_fail "slow: the download's file stayed behind"
cmp -s "$app/Demo" "$E2E_TMP/slow.orig" || e2e_fail "slow: the program file changed"
[[ $(e2e_count_windows "$PROBLEM") == 0 ]] || e2e_fail "slow: a cancel by the user was reported as a failure"
wid=$(e2e_wait_window "$TITLE" 10) || e2e_fail "slow: the program does not run on"
kill -0 "$pid" || e2e_fail "slow: the program ended"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "slow: exit code $E2E_RC"
e2e_log "slow: closing the download window cancelled the update"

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
  e2e_wait_active "$box" 10 || true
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
