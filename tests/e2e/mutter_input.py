"""Gives headless mutter a keyboard: a RemoteDesktop session (org.gnome.Mutter.RemoteDesktop)
on the session bus, kept open while this runs (mutter closes it when its caller leaves the
bus). With the session's virtual keyboard the seat has a keyboard, so windows get the
keyboard focus and its serials, as on a desktop with a real one. Prints "ready" once started."""
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    desktop = bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop")
    path = dbus.Interface(desktop, "org.gnome.Mutter.RemoteDesktop").CreateSession()
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
    # One key press and release (Shift) makes the virtual keyboard a device the seat counts.
    session.NotifyKeyboardKeysym(dbus.UInt32(0xffe1), True)
    session.NotifyKeyboardKeysym(dbus.UInt32(0xffe1), False)
    print("ready", path, flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
