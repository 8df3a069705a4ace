#!/bin/bash
# Port 80 the safe way, with the real program and the real router in private namespaces:
#  0. no router and no right to port 80: the elevation question, and after "No" a local page;
#  1. another user's server holds port 80 and no router runs: the program says so on a local
#     page, asks no elevation question, and never asks that server for its start address;
#  2. with the router (started directly), programs of two users (root and 65534) are served
#     side by side; a third user (65533) can neither bind port 80, nor take a live segment
#     (registering it gives that user a registration of its own, beside the owner's), nor
#     fetch the others' pages;
#  3. slowloris clients of the program's own user, through the router, do not keep the
#     program's browser from reloading its page, and are cut off at the header deadline.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

ROUTER="$E2E_BUILD/src/router/vela-http-router"
ROUTER_CLIENT="$E2E_BUILD/tests/router/vela-router-test-client"
[[ -x "$ROUTER" && -x "$ROUTER_CLIENT" ]] || e2e_fail "build vela-http-router and vela-router-test-client first"
# The router's folder /run/vela-run is this test's own.
mount -t tmpfs -o mode=755 tmpfs /run
OTHER_USER=65533

# A page that reloads every second and reports its own address to a recorder on port 8124,
# so the test learns each program's run segment.
reporting_page() {
  local dir=$1 colour=$2
  e2e_page "$dir" "$colour"
  sed -i 's|<meta charset="utf-8">|<meta charset="utf-8"><meta http-equiv="refresh" content="1"><script>new Image().src = "http://127.0.0.1:8124/seen" + location.pathname;</script>|' \
    "$dir/index.html"
}
mkdir -p "$E2E_TMP/recorder"
python3 -m http.server 8124 --bind 127.0.0.1 --directory "$E2E_TMP/recorder" >"$E2E_TMP/recorder.log" 2>&1 &
E2E_PIDS+=($!)

# segment_of <colour name> : the run segment the page of that program reported.
segment_of() {
  local name=$1 i seg
  for i in $(seq 1 100); do
    seg=$(grep -o "GET /seen/PAGEHOST/[0-9]*/index.html" "$E2E_TMP/recorder.log" | sed 's|.*/PAGEHOST/||; s|/.*||' |
      while read -r s; do grep -q "^$s$" "$E2E_TMP/known-segments" 2>/dev/null || echo "$s"; done | head -n 1)
    if [[ -n "$seg" ]]; then
      echo "$seg" >>"$E2E_TMP/known-segments"
      echo "$seg"
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "no segment reported for $name"
}

reporting_page "$E2E_TMP/green" "#12ab34"
reporting_page "$E2E_TMP/purple" "#7a1fa2"
green=$(e2e_pack "$E2E_TMP/green" '{"EX_Title_String":"Green Program","EX_Init_Width":500,"EX_init_Height":400,
  "EX_Init_Pos_Center":false,"EX_WindowResize":true,"EX_Language_ID":2}' GreenProgram)
purple=$(e2e_pack "$E2E_TMP/purple" '{"EX_Title_String":"Purple Program","EX_Init_Width":500,"EX_init_Height":400,
  "EX_Init_Pos_Center":true,"EX_WindowResize":true,"EX_Language_ID":2}' PurpleProgram)
chmod 755 "$E2E_APPS"

# --- 0. No router and no right to port 80: the question, and after "No" the local page --
sysctl -q -w net.ipv4.ip_unprivileged_port_start=1024
e2e_start norights "$green"
pid=$E2E_PID
question=$(e2e_wait_window "Information" 30) || e2e_fail "no elevation question without rights and router"
# Closing the question answers it with its default, "No".
e2e_wait_active "$question" 10 || true
xdotool key --clearmodifiers alt+F4
wid=$(e2e_wait_window "Vela_Run" 30) || e2e_fail "no window after declining the question"
e2e_wait_settled "$wid" 10
read -r l t w h <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((l + w / 2)) $((t + h / 2)) "246,246,246" 30 || e2e_fail "no local page after declining"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after declining: $E2E_RC"

# --- 1. Port 80 held by another user's server, no router ------------------------------
# Low ports allowed by an administrator (this namespace only): the program could bind port
# 80 itself, but root's server holds it.
sysctl -q -w net.ipv4.ip_unprivileged_port_start=0
e2e_page "$E2E_TMP/squatter" "#ee1111"
mkdir -p "$E2E_TMP/squatter/PAGEHOST"
python3 -m http.server 80 --bind 127.0.0.1 --directory "$E2E_TMP/squatter" >"$E2E_TMP/squatter.log" 2>&1 &
squatter=$!
E2E_PIDS+=($squatter)
for i in $(seq 1 50); do curl -sf http://127.0.0.1/index.html >/dev/null && break; sleep 0.1; done

e2e_start held "$green"
pid=$E2E_PID
# A failed start leaves the window with its design settings (its caption among them).
wid=$(e2e_wait_window "Vela_Run" 30) || e2e_fail "no window while port 80 is held"
e2e_wait_settled "$wid" 10
read -r l t w h <<<"$E2E_GEOMETRY"
# The local page (light grey), not the squatter's red page nor the program's green one.
e2e_wait_pixel $((l + w / 2)) $((t + h / 2)) "246,246,246" 30 || e2e_fail "no local error page: $(e2e_pixel $((l + w / 2)) $((t + h / 2)))"
sleep 2
[[ $(e2e_count_windows "Information") == 0 ]] || e2e_fail "an elevation question was asked although port 80 is held"
if grep -q "PAGEHOST" "$E2E_TMP/squatter.log"; then e2e_fail "the program asked the squatter for its start address"; fi
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code with port 80 held: $E2E_RC"
kill "$squatter"
wait "$squatter" 2>/dev/null || true
sysctl -q -w net.ipv4.ip_unprivileged_port_start=1024

# --- 2. Two users' programs side by side through the router ---------------------------
"$ROUTER" --request-line-timeout 3000 >"$E2E_TMP/router.log" 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 1 50); do [[ -S /run/vela-run/http.sock ]] && break; sleep 0.1; done
[[ -S /run/vela-run/http.sock ]] || e2e_fail "the router did not start"

e2e_start green "$green"
green_pid=$E2E_PID
green_wid=$(e2e_wait_window "Green Program" 30) || e2e_fail "no window of nobody's program"
e2e_wait_settled "$green_wid" 10
read -r gl gt gw gh <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((gl + gw / 2)) $((gt + gh / 2)) "18,171,52" 30 || e2e_fail "nobody's program does not show its page"
green_seg=$(segment_of green)

# root's program: its own home, the same display.
mkdir -p "$E2E_TMP/roothome/.config" "$E2E_TMP/rootrun"
chmod 700 "$E2E_TMP/rootrun"
env -i HOME="$E2E_TMP/roothome" XDG_CONFIG_HOME="$E2E_TMP/roothome/.config" XDG_RUNTIME_DIR="$E2E_TMP/rootrun" \
  DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 "$purple" >"$E2E_TMP/purple.log" 2>&1 &
purple_pid=$!
E2E_RUNNING+=("$purple_pid")
purple_wid=$(e2e_wait_window "Purple Program" 30) || e2e_fail "no window of root's program"
e2e_wait_settled "$purple_wid" 10
read -r pl pt pw ph <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((pl + pw / 2)) $((pt + ph / 2)) "122,31,162" 30 || e2e_fail "root's program does not show its page"
purple_seg=$(segment_of purple)
e2e_log "segments: nobody $green_seg, root $purple_seg"

# Several reloads later each window still shows its own page.
sleep 3
[[ $(e2e_pixel $((gl + 40)) $((gt + gh / 2))) == "18,171,52" ]] || e2e_fail "nobody's window lost its page"
[[ $(e2e_pixel $((pl + pw - 40)) $((pt + ph / 2))) == "122,31,162" ]] || e2e_fail "root's window lost its page"

# A third user: no port 80, no live segment, no page of the others.
# The other user runs a copy in a folder it can reach: the build folder may be private.
install -m 755 "$ROUTER_CLIENT" "$E2E_TMP/vela-router-test-client"
as_other() { setpriv --reuid=$OTHER_USER --regid=$OTHER_USER --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"; }
bind_error=$(as_other python3 -c 'import socket
try:
    socket.socket().bind(("127.0.0.1", 80)); print("bound")
except OSError as e:
    print(e.strerror)' 2>&1)
[[ "$bind_error" == "Permission denied" ]] || e2e_fail "the third user binding port 80: $bind_error"
for seg in "$green_seg" "$purple_seg"; do
  code=$(as_other curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://localhost/PAGEHOST/$seg/index.html")
  # The router tells another user nothing about a live segment: the same 404 as for none.
  [[ "$code" == 404 ]] || e2e_fail "the third user fetched segment $seg: $code"
  # Registering the same segment gives the third user a registration of its own, beside
  # the owner's: it serves only the third user's clients and takes nothing from the owner.
  as_other "$E2E_TMP/vela-router-test-client" "$seg" >"$E2E_TMP/squat.log" 2>&1 &
  squat=$!
  E2E_PIDS+=($squat)
  for i in $(seq 1 100); do grep -q "^registered" "$E2E_TMP/squat.log" && break; sleep 0.1; done
  grep -q "^registered" "$E2E_TMP/squat.log" || e2e_fail "the third user's own registration of $seg: $(cat "$E2E_TMP/squat.log")"
  body=$(as_other curl -s --max-time 10 "http://localhost/PAGEHOST/$seg/index.html")
  [[ "$body" == "segment=$seg uid=$OTHER_USER "* ]] || e2e_fail "the third user's request for $seg reached: $body"
  kill "$squat"
  wait "$squat" 2>/dev/null || true
done
[[ $(e2e_pixel $((gl + 40)) $((gt + gh / 2))) == "18,171,52" ]] || e2e_fail "nobody's window lost its page beside the third user"
[[ $(e2e_pixel $((pl + pw - 40)) $((pt + ph / 2))) == "122,31,162" ]] || e2e_fail "root's window lost its page beside the third user"

# --- 3. Slowloris of the program's own user, through the router -----------------------
cat >"$E2E_TMP/slowloris.py" <<PY
import socket, sys, time
socks = []
for i in range(60):
    s = socket.create_connection(("127.0.0.1", 80))
    s.sendall(b"GET /PAGEHOST/$green_seg/index.html HTTP/1.1\r\nHost: localhost\r\n")
    socks.append(s)
start = time.time()
while socks and time.time() - start < 40:
    for s in list(socks):
        try:
            s.send(b"X")
        except OSError:
            socks.remove(s)
    time.sleep(0.5)
print("open after %.0f s: %d" % (time.time() - start, len(socks)))
sys.exit(1 if socks else 0)
PY
rc=0
setpriv --reuid="$E2E_USER_ID" --regid="$E2E_USER_ID" --clear-groups env -i PATH=/usr/bin:/bin \
  python3 "$E2E_TMP/slowloris.py" \
  >"$E2E_TMP/slowloris.log" 2>&1 &
loris=$!
sleep 5
# Meanwhile the program's browser keeps reloading its own page.
[[ $(e2e_pixel $((gl + 40)) $((gt + gh / 2))) == "18,171,52" ]] || e2e_fail "nobody's page is gone during the slowloris"
wait "$loris" || rc=$?
[[ $rc == 0 ]] || e2e_fail "slowloris connections outlived the header deadline: $(cat "$E2E_TMP/slowloris.log")"
e2e_log "slowloris: $(cat "$E2E_TMP/slowloris.log")"
[[ $(e2e_pixel $((gl + 40)) $((gt + gh / 2))) == "18,171,52" ]] || e2e_fail "nobody's page is gone after the slowloris"

e2e_close "$purple_wid" "$purple_pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "root's program exit code: $E2E_RC"
e2e_close "$green_wid" "$green_pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "nobody's program exit code: $E2E_RC"
e2e_log "PASS"
