"""Prints the captions of the page tabs of every application on the accessibility bus, in
order, joined by "|" (each caption in brackets, so its blanks show).
"extents CAPTION": prints the screen rectangle (x y width height) of that tab's caption
instead."""
import sys

import pyatspi

TABS = {}


def collect(node, out, depth=0):
    if node is None or depth > 12:
        return
    try:
        role = node.getRole()
        count = node.childCount
    except Exception:
        return
    if role == pyatspi.ROLE_PAGE_TAB:
        out.append("[" + node.name + "]")
        TABS[node.name] = node
        return  # the tab's page holds the web content
    if role in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME):
        return
    for i in range(count):
        try:
            collect(node.getChildAtIndex(i), out, depth + 1)
        except Exception:
            pass


out = []
desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    collect(desktop.getChildAtIndex(i), out)
if len(sys.argv) > 2 and sys.argv[1] == "extents":
    box = TABS[sys.argv[2]].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print(box.x, box.y, box.width, box.height)
else:
    print("|".join(out))
