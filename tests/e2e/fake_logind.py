"""A stand-in for systemd-logind on a private bus: records every call it receives (one line
each in argv[2]) and answers as logind would, without doing anything. argv[1]: bus address.
argv[3] "hold-poweroff": a PowerOff call is answered only once a Reboot call has arrived (or
after 20 s), which is logged as "PowerOff answered after Reboot, held <seconds> s" (or "after 20 s")."""
import sys
import time

from gi.repository import Gio, GLib

XML = """<node>
<interface name="org.freedesktop.login1.Manager">
  <method name="PowerOff"><arg type="b" direction="in"/></method>
  <method name="Reboot"><arg type="b" direction="in"/></method>
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
</interface>
<interface name="org.freedesktop.login1.Session">
  <method name="Terminate"/>
</interface>
</node>"""

SESSION = "/org/freedesktop/login1/session/_31"

log = open(sys.argv[2], "a", buffering=1)
node = Gio.DBusNodeInfo.new_for_xml(XML)


HOLD = len(sys.argv) > 3 and sys.argv[3] == "hold-poweroff"
held = []


def answer_held(why):
    while held:
        invocation, since = held.pop()
        invocation.return_value(None)
        log.write("PowerOff answered after %s, held %.1f s\n" % (why, time.monotonic() - since))
    return False


def on_call(conn, sender, path, interface, method, params, invocation):
    log.write("%s %s.%s %s\n" % (path, interface.rsplit(".", 1)[-1], method, params.unpack()))
    if HOLD and method == "PowerOff":
        held.append((invocation, time.monotonic()))
        GLib.timeout_add_seconds(20, answer_held, "20 s")
        return
    if method == "Reboot":
        answer_held("Reboot")
    if method == "GetSessionByPID":
        invocation.return_value(GLib.Variant("(o)", (SESSION,)))
    else:
        invocation.return_value(None)


conn = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
conn.register_object("/org/freedesktop/login1", node.interfaces[0], on_call, None, None)
conn.register_object(SESSION, node.interfaces[1], on_call, None, None)
reply = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       GLib.Variant("(su)", ("org.freedesktop.login1", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
log.write("ready\n")
GLib.MainLoop().run()
