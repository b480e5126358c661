"""Prints the accessible tree of the first application whose name starts with the given prefix,
one line per node: role, name, value, description and the node's states (comma-separated), the
fields separated by tabs. Waits for the application to register on the accessibility bus."""
import sys
import time

import pyatspi


def find_app(prefix, timeout_s):
    deadline = time.time() + timeout_s
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and (app.name or "").startswith(prefix) and app.childCount > 0:
                return app
        time.sleep(0.25)
    return None


def value_of(node):
    try:
        return str(node.queryValue().currentValue)
    except NotImplementedError:
        return ""


def states_of(node):
    return ",".join(sorted(pyatspi.stateToString(s) for s in node.getState().getStates()))


def one_line(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    print("\t".join([node.getRoleName(), one_line(node.name), value_of(node), one_line(node.description),
                     states_of(node)]))
    for child in node:
        walk(child, depth + 1)


def main():
    app = find_app(sys.argv[1] if len(sys.argv) > 1 else "kavrel", 20)
    if app is None:
        print("no application registered", file=sys.stderr)
        return 1
    walk(app)
    return 0


if __name__ == "__main__":
    sys.exit(main())
