#!/usr/bin/python3
"""grid-atspi.py PID: prints, as JSON, the library grid of process PID as
assistive technology reads it over AT-SPI: every list whose children are
buttons, each child with its role, name, description, states and extents."""
import json
import sys
import time

import pyatspi

STATES = {
    "selected": pyatspi.STATE_SELECTED,
    "focused": pyatspi.STATE_FOCUSED,
    "focusable": pyatspi.STATE_FOCUSABLE,
    "selectable": pyatspi.STATE_SELECTABLE,
    "showing": pyatspi.STATE_SHOWING,
    "visible": pyatspi.STATE_VISIBLE,
    "enabled": pyatspi.STATE_ENABLED,
    "expandable": pyatspi.STATE_EXPANDABLE,
    "expanded": pyatspi.STATE_EXPANDED,
    "collapsed": pyatspi.STATE_COLLAPSED,
}


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def lists(node, depth=0):
    """The lists under node whose children are buttons (the grid)."""
    if node is None or depth > 40:
        return
    if node.getRole() == pyatspi.ROLE_LIST and node.childCount > 0:
        yield node
        return
    for i in range(node.childCount):
        yield from lists(node.getChildAtIndex(i), depth + 1)


def describe(element):
    states = element.getState()
    item = {
        "role": element.getRoleName(),
        "name": element.name,
        "description": element.description,
        "states": sorted(name for name, state in STATES.items() if states.contains(state)),
    }
    try:
        box = element.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        item["extents"] = [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        pass
    try:
        item["actions"] = [element.queryAction().getName(i) for i in range(element.queryAction().nActions)]
    except NotImplementedError:
        item["actions"] = []
    return item


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + 30
    app = application(pid)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.2)
        app = application(pid)
    if app is None:
        print(json.dumps({"error": "the process is not on the accessibility bus"}))
        return 1
    found = []
    for grid in lists(app):
        found.append({"name": grid.name, "children": [describe(grid.getChildAtIndex(i)) for i in range(grid.childCount)]})
    print(json.dumps({"application": app.name, "lists": found}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
