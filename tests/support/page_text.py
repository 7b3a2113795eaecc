#!/usr/bin/python3
"""Prints the text of the web page that process PID shows, as a screen reader reads it.

Usage: page_text.py PID [--press NAME]

The page is found on the accessibility bus: the application whose process is PID, then the first web document
in its windows. Prints one line per piece of text, in document order. With --press, presses the first enabled
button named NAME instead, as a screen reader user does. Exit code 0 when the page was read (or the button
pressed), 2 when no application of that process is on the bus (yet), 3 when the application shows no web
document (yet), 4 when no such button is there (yet).
"""
import sys

import pyatspi

# A child element's place in its parent's text; the child's own text is printed on its own line.
EMBEDDED_OBJECT = "\ufffc"


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left the bus while we looked
            continue
    return None


def children(node):
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


def find_document(node):
    try:
        if node.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            return node
    except Exception:
        return None
    for child in children(node):
        found = find_document(child)
        if found is not None:
            return found
    return None


def own_text(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount).replace(EMBEDDED_OBJECT, "").strip()
    except Exception:  # no text interface
        return ""


def texts(node):
    text = own_text(node)
    if text:
        yield text
    for child in children(node):
        yield from texts(child)


def find_button(node, name):
    try:
        if (node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name
                and node.getState().contains(pyatspi.STATE_ENABLED)):
            return node
    except Exception:
        return None
    for child in children(node):
        found = find_button(child, name)
        if found is not None:
            return found
    return None


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--press"):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 64
    app = application_of(int(sys.argv[1]))
    if app is None:
        return 2
    document = find_document(app)
    if document is None:
        return 3
    if len(sys.argv) == 4:
        button = find_button(document, sys.argv[3])
        if button is None:
            return 4
        button.queryAction().doAction(0)
        return 0
    for text in texts(document):
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
