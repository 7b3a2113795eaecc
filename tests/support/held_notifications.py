#!/usr/bin/python3
"""A notification service on the session bus whose answers the test holds back.

Usage: held_notifications.py LOG

Every Notify call is logged to LOG as "Notify SUMMARY" once it arrives. A call whose summary begins with
"hold" is answered only when a call with the summary "release" arrives; every other call is answered at
once. The service keeps serving while it holds answers, as a slow service that is busy elsewhere would.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log = open(sys.argv[1], "a", buffering=1)
held = []


class Service(dbus.service.Object):
    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        log.write("Notify %s\n" % summary)
        if summary.startswith("hold"):
            held.append(reply)
            return
        reply(dbus.UInt32(1))
        if summary == "release":
            while held:
                held.pop(0)(dbus.UInt32(2))


bus = dbus.SessionBus()
name = dbus.service.BusName(INTERFACE, bus)
service = Service(bus, "/org/freedesktop/Notifications")
GLib.MainLoop().run()
