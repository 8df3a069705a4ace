"""A stand-in for the desktop portal's global shortcuts on a private session bus:
org.freedesktop.portal.GlobalShortcuts (version 1) on org.freedesktop.portal.Desktop, which
answers every request at once. Each BindShortcuts call is written to argv[1] as one JSON line.
A test interface run.vela.TestPortal on the same object drives it:
  Activate(s shortcut_id)   emits Activated for the last session, as a key press would
  SetWatcher(b present)     owns or gives up org.kde.StatusNotifierWatcher (a tray host)
With argv[2] == "refuse", BindShortcuts answers with response 1 (the user cancelled)."""
import json
import sys
import time

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
LOG = sys.argv[1]
REFUSE = len(sys.argv) > 2 and sys.argv[2] == "refuse"


def request_path(sender, token):
    return "%s/request/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), token)


class Watcher(dbus.service.Object):
    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", out_signature="")
    def RegisterStatusNotifierItem(self, service):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.session = None
        self.watcher_name = None
        self.watcher = Watcher(bus, "/StatusNotifierWatcher")

    def respond(self, path, code, results):
        def send():
            msg = dbus.lowlevel.SignalMessage(path, "org.freedesktop.portal.Request", "Response")
            msg.append(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"), signature="ua{sv}")
            self.bus.send_message(msg)
            return False

        GLib.timeout_add(50, send)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IFACE and name == "version":
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        path = request_path(sender, options["handle_token"])
        self.session = "%s/session/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), options["session_handle_token"])
        self.respond(path, 0, {"session_handle": dbus.String(self.session)})
        return dbus.ObjectPath(path)

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        path = request_path(sender, options["handle_token"])
        entry = {"session": str(session), "parent": str(parent),
                 "shortcuts": [[str(sid), {str(k): str(v) for k, v in details.items()}] for sid, details in shortcuts]}
        with open(LOG, "a") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
        if REFUSE:
            self.respond(path, 1, {})
        else:
            bound = dbus.Array([dbus.Struct((sid, dbus.Dictionary({"description": details.get("description", ""),
                                                                    "trigger_description": details.get("preferred_trigger", "")},
                                                                   signature="sv")))
                                for sid, details in shortcuts], signature="(sa{sv})")
            self.respond(path, 0, {"shortcuts": bound})
        return dbus.ObjectPath(path)

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method("run.vela.TestPortal", in_signature="s", out_signature="b")
    def Activate(self, shortcut):
        if not self.session:
            return False
        self.Activated(dbus.ObjectPath(self.session), shortcut, dbus.UInt64(int(time.time() * 1000)),
                       dbus.Dictionary({}, signature="sv"))
        return True

    @dbus.service.method("run.vela.TestPortal", in_signature="b", out_signature="b")
    def SetWatcher(self, present):
        if present and self.watcher_name is None:
            self.watcher_name = dbus.service.BusName("org.kde.StatusNotifierWatcher", self.bus)
        elif not present and self.watcher_name is not None:
            self.bus.release_name("org.kde.StatusNotifierWatcher")
            self.watcher_name = None
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
