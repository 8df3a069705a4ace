"""Prints the labels of the showing context menu of any application on the accessibility
bus ("-" for separators, joined by "|"), waiting up to argv[1] seconds for one to show.
With argv[2], then chooses the item of that label."""
import sys
import time

import pyatspi

NODES = {}
MENU_ROLES = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_MENU)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def collect(node, out, depth=0):
    if node is None or depth > 30:
        return
    try:
        role = node.getRole()
    except Exception:
        return
    # The windows' own contents (the web pages) hold no popup menu: skip them.
    if role == pyatspi.ROLE_FRAME:
        return
    # The popup itself is a nameless menu; named menus are submenu items.
    if role in MENU_ROLES and showing(node) and (role != pyatspi.ROLE_MENU or node.name):
        out.append(node.name)
        NODES[node.name] = node
    elif role == pyatspi.ROLE_SEPARATOR and showing(node):
        out.append("-")
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            collect(node.getChildAtIndex(i), out, depth + 1)
        except Exception:
            pass


def labels():
    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            collect(desktop.getChildAtIndex(i), out)
        except Exception:
            pass
    return out


def main():
    deadline = time.time() + float(sys.argv[1] if len(sys.argv) > 1 else 5)
    found = []
    while time.time() < deadline:
        found = labels()
        if found:
            time.sleep(0.3)  # let the menu finish filling
            found = labels()
            break
        time.sleep(0.2)
    print("|".join(found))
    if len(sys.argv) > 2 and sys.argv[2] in NODES:
        action = NODES[sys.argv[2]].queryAction()
        action.doAction(0)


main()
