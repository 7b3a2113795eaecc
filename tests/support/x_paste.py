#!/usr/bin/python3
"""Offers a text on the X clipboard until one client has pasted it, as a user's copy would.

Usage: x_paste.py TEXT

Prints "offered" once it owns the CLIPBOARD selection, then answers requests for it (the list of targets, and
the text as UTF8_STRING, STRING or TEXT) and exits 0 after it has handed the text over once; exits 1 when
another client takes the selection first. A test pastes with ctrl+v while this runs: the text lands in the
entry in one change, where typing it key by key would let a completion popup open half way and take later keys.
"""
import sys

from Xlib import X, Xatom, display, protocol

d = display.Display()
text = sys.argv[1].encode()
clipboard = d.intern_atom("CLIPBOARD")
targets = d.intern_atom("TARGETS")
utf8 = d.intern_atom("UTF8_STRING")
text_atom = d.intern_atom("TEXT")
owner = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
owner.set_selection_owner(clipboard, X.CurrentTime)
if d.get_selection_owner(clipboard) != owner:
    sys.exit(1)
print("offered", flush=True)

while True:
    event = d.next_event()
    if event.type == X.SelectionClear:
        sys.exit(1)
    if event.type != X.SelectionRequest:
        continue
    prop = event.property if event.property != X.NONE else event.target
    handed = False
    if event.target == targets:
        event.requestor.change_property(prop, Xatom.ATOM, 32, [targets, utf8, Xatom.STRING, text_atom])
    elif event.target in (utf8, Xatom.STRING, text_atom):
        kind = utf8 if event.target == text_atom else event.target
        event.requestor.change_property(prop, kind, 8, text)
        handed = True
    else:
        prop = X.NONE
    notify = protocol.event.SelectionNotify(time=event.time, requestor=event.requestor, selection=event.selection,
                                            target=event.target, property=prop)
    event.requestor.send_event(notify)
    d.sync()
    if handed:
        sys.exit(0)
