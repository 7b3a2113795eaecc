#!/usr/bin/python3
"""Asks an X window to close as a window manager does: a WM_PROTOCOLS client message with WM_DELETE_WINDOW.

Usage: x_close.py WINDOW_ID
"""
import sys

from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1], 0))
protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
# A round trip, so that the server has taken the message in before the connection closes: after a mere flush
# the message was now and then lost when many tests ran at once.
d.sync()
d.close()
