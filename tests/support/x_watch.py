#!/usr/bin/python3
"""Records the creation, configuration and mapping of top-level windows on an X display.

Prints one line per event, flushed: "create ID X Y W H", "configure ID X Y W H", "map ID", after a first line
"ready". Runs until ended.
"""
import signal
import sys

from Xlib import X, display

d = display.Display()
root = d.screen().root
root.change_attributes(event_mask=X.SubstructureNotifyMask)
d.sync()
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    e = d.next_event()
    if e.type == X.CreateNotify:
        print(f"create {e.window.id} {e.x} {e.y} {e.width} {e.height}", flush=True)
    elif e.type == X.ConfigureNotify:
        print(f"configure {e.window.id} {e.x} {e.y} {e.width} {e.height}", flush=True)
    elif e.type == X.MapNotify:
        print(f"map {e.window.id}", flush=True)
