"""Top-level windows of applications on the accessibility bus, for tests under compositors
that offer no window list of their own.
  state <title> <seconds>   prints "visible" or "hidden" for the frame of that title (waits
                            up to <seconds> for it to exist; "missing" when it never did)
  active <title> <seconds>  prints "active" when that frame has the desktop's focus, else
                            "inactive"
  close <title> <seconds>   presses the close button of that frame's title bar"""
import sys
import time

import pyatspi


def frames(title):
    out = []
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            for j in range(app.childCount):
                node = app.getChildAtIndex(j)
                if node.getRole() == pyatspi.ROLE_FRAME and node.name == title:
                    out.append(node)
        except Exception:
            pass
    return out


def find_button(node, name, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == name:
            return node
        # The page's own contents hold no title-bar button.
        if node.getRole() in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_SCROLL_PANE):
            return None
        for i in range(node.childCount):
            found = find_button(node.getChildAtIndex(i), name, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def main():
    command, title, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.time() + seconds
    while True:
        found = frames(title)
        if found or time.time() > deadline:
            break
        time.sleep(0.3)
    if not found:
        print("missing")
        return 1
    frame = found[0]
    if command == "state":
        visible = frame.getState().contains(pyatspi.STATE_VISIBLE)
        print("visible" if visible else "hidden")
        return 0
    if command == "active":
        print("active" if frame.getState().contains(pyatspi.STATE_ACTIVE) else "inactive")
        return 0
    if command == "close":
        button = find_button(frame, "Close")
        if button is None:
            print("no close button")
            return 1
        button.queryAction().doAction(0)
        print("closed")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
