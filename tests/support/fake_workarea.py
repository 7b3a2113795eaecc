#!/usr/bin/python3
"""Publishes a work area on an X display the way a window manager does, then waits to be ended.

Usage: fake_workarea.py X Y WIDTH HEIGHT
Sets _NET_SUPPORTING_WM_CHECK (on the root and on a window of its own), _NET_SUPPORTED with _NET_WORKAREA,
_NET_CURRENT_DESKTOP 0 and _NET_WORKAREA, so toolkits see a panel-reduced work area. Prints "ready".
"""
import signal
import sys

from Xlib import X, Xatom, display

x, y, w, h = (int(v) for v in sys.argv[1:5])
d = display.Display()
root = d.screen().root
check = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
atom = lambda name: d.intern_atom(name)
check.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
check.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, b"quorval-test-wm")
root.change_property(atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
root.change_property(atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                     [atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP"), atom("_NET_NUMBER_OF_DESKTOPS")])
root.change_property(atom("_NET_NUMBER_OF_DESKTOPS"), Xatom.CARDINAL, 32, [1])
root.change_property(atom("_NET_CURRENT_DESKTOP"), Xatom.CARDINAL, 32, [0])
root.change_property(atom("_NET_WORKAREA"), Xatom.CARDINAL, 32, [x, y, w, h])
d.sync()
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
signal.pause()
