"""Driving the running KavrelDJ through its accessible tree under Xvfb.

The launcher (first_day.sh) sets FIRST_DAY_WORK (the run's folder: logs, screenshots),
FIRST_DAY_HOME (the fresh home folder the app runs in), FIRST_DAY_EXE (KavrelDJ), FIRST_DAY_RUN
(scripts/run.sh) and DISPLAY. What it offers:

  app = App(work); app.start(); app.quit()     the app as `make run` starts it, and its quit path
  snap = app.snapshot()                        one walk of the whole tree into a Snapshot
  snap.find(name, role=None)                   a Node by accessible name (and role); None if absent
  snap.need(name, role=None)                   the same, failing the step when it is absent
  snap.subtree(node), snap.parent(node, levels), snap.after(node, name, role)
  node.name, .role, .description, .states, .showing, .value, .text, .extents()
  click(node), set_value(node, v), type_text(node, text), press_keys("ctrl+q")
  app.press(name, role, scope), app.set(name, value)   the same on a fresh snapshot, again while
                                               the app rebuilds the control under it
  wait_for(condition, deadline, what)          polls condition() until it is truthy
  Walk(work).run([(name, fn), ...])            the steps in order; each gets the Walk, saves a
                                               screenshot; a failed step names itself and keeps
                                               its screenshot

Names match exactly unless a compiled regular expression is passed. Roles are AT-SPI role names
("push button", "slider", "text", "check box", ...).

A walk speaks the AT-SPI protocol on the accessibility bus itself (Gio, which pyatspi is built
on), one level of the tree at a time with all of a level's requests in flight together: the app
answers them in a few turns of its event loop, where one round trip per property (pyatspi's
way) costs a frame each on a busy app and a whole workspace took many seconds.
"""
import os
import re
import signal
import subprocess
import sys
import time
import traceback

from gi.repository import Gio, GLib

SCREEN = (1920, 1200)
ATSPI = "org.a11y.atspi."
STATE_NAMES = {4: "checked", 7: "editable", 8: "enabled", 11: "focused", 20: "pressed", 21: "resizable",
               23: "selected", 25: "showing", 30: "visible"}
STATE_SHOWING = 25


def clear_wedged_jack_metadata():
    """Removes JACK's shared metadata database when a client killed in the middle of its open left
    it locked (every later client open, PortAudio's start-up included, would wait for ever there);
    a `jack_lsp` against a server that does not exist returns at once when it is sound."""
    try:
        subprocess.run(["jack_lsp", "-s", "kavrel-no-such-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=15)
    except subprocess.TimeoutExpired:
        folder = f"/dev/shm/jack_db-{os.getuid()}"
        # Every file goes, the half-made "__db.metadata.db" of a process killed while it created
        # the database among them: every later open waits on it.
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            try:
                os.remove(os.path.join(folder, name))
            except FileNotFoundError:
                pass
        try:
            os.rmdir(folder)
        except OSError:
            pass
        print(f"first_day: JACK's metadata database in {folder} was left locked; removed it", file=sys.stderr)


def dump_stacks(session, path):
    """Appends every thread's stack of each process in `session` to `path` (what a start that
    never came up was waiting for)."""
    pids = subprocess.run(["ps", "-o", "pid=,comm=", "--sid", str(session)], capture_output=True,
                          text=True).stdout.split("\n")
    with open(path, "a") as out:
        for line in pids:
            parts = line.split(None, 1)
            if len(parts) != 2 or parts[1] in ("bash", "ps"):
                continue
            out.write(f"\n==== stacks of {parts[1]} ({parts[0]}) ====\n")
            out.flush()
            try:
                subprocess.run(["gdb", "-batch", "-p", parts[0], "-ex", "thread apply all bt"], stdout=out,
                               stderr=subprocess.STDOUT, timeout=120)
            except (OSError, subprocess.TimeoutExpired) as e:
                out.write(f"(no stacks: {e})\n")


# Tree walks so far and the seconds they took (each step's share is logged).
WALKS = {"count": 0, "seconds": 0.0}


class StepFailed(Exception):
    pass


class NotOnScreen(StepFailed):
    """A control looked up is not on the screen: waits and retries take it for "not yet" (the
    app rebuilds views as its state changes, and a walk can fall between two builds)."""


def wait_for(condition, deadline, what, interval=0.2):
    """Polls `condition` until it returns something truthy and returns that; fails the step with
    `what` after `deadline` seconds. The last exception the condition raised is named."""
    end = time.monotonic() + deadline
    last_error = None
    while True:
        try:
            result = condition()
            if result:
                return result
        except NotOnScreen as e:
            last_error = e
        except StepFailed:
            raise
        except Exception as e:  # the tree changes under a walk: try again
            last_error = e
        if time.monotonic() >= end:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailed(f"timed out after {deadline} s waiting for {what}{detail}")
        time.sleep(interval)


def _matches(pattern, text):
    if pattern is None:
        return True
    if isinstance(pattern, re.Pattern):
        return pattern.search(text or "") is not None
    return (text or "") == pattern


class Bus:
    """The accessibility bus, with calls that run one at a time or many at once."""

    _shared = None

    @classmethod
    def get(cls):
        if cls._shared is None:
            cls._shared = Bus()
        return cls._shared

    def __init__(self):
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, ref, interface, method, args=None, timeout_ms=20000):
        bus_name, path = ref
        reply = self.conn.call_sync(bus_name, path, interface, method, args, None, Gio.DBusCallFlags.NONE,
                                    timeout_ms, None)
        return reply.unpack() if reply is not None else ()

    def many(self, requests, timeout_ms=20000):
        """Runs (ref, interface, method, args) requests together; the unpacked replies in their
        order, an Exception in the place of a failed one."""
        results = [None] * len(requests)
        pending = [len(requests)]
        context = GLib.MainContext.default()

        def done(conn, result, i):
            try:
                results[i] = conn.call_finish(result).unpack()
            except Exception as e:
                results[i] = e
            pending[0] -= 1

        for i, (ref, interface, method, args) in enumerate(requests):
            self.conn.call(ref[0], ref[1], interface, method, args, None, Gio.DBusCallFlags.NONE, timeout_ms, None,
                           done, i)
        while pending[0] > 0:
            context.iteration(True)
        return results

    def prop(self, ref, interface, name):
        return self.call(ref, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ATSPI + interface, name)))[0]


class Node:
    """One accessible object of a snapshot: its role, name and states as they were at the walk;
    the description (few lookups need it, and a walk asks for every node's properties), values,
    text and extents are read when asked for."""

    def __init__(self, ref, role, name, states, depth):
        self.ref = ref
        self.role = role
        self.name = name
        self.states = states
        self.depth = depth
        self._description = None

    @property
    def description(self):
        if self._description is None:
            self._description = Bus.get().prop(self.ref, "Accessible", "Description")
        return self._description

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"

    @property
    def showing(self):
        return "showing" in self.states

    def _call(self, interface, method, args=None):
        return Bus.get().call(self.ref, ATSPI + interface, method, args)

    def interfaces(self):
        return set(self._call("Accessible", "GetInterfaces")[0])

    @property
    def value(self):
        """The current accessible value (a float), None without a value interface."""
        if ATSPI + "Value" not in self.interfaces():
            return None
        return Bus.get().prop(self.ref, "Value", "CurrentValue")

    @property
    def text(self):
        if ATSPI + "Text" not in self.interfaces():
            return None
        return self._call("Text", "GetText", GLib.Variant("(ii)", (0, -1)))[0]

    def extents(self):
        """(x, y, width, height) on the screen."""
        return tuple(self._call("Component", "GetExtents", GLib.Variant("(u)", (0,)))[0])

    def actions(self):
        if ATSPI + "Action" not in self.interfaces():
            return []
        return [a[0].lower() for a in self._call("Action", "GetActions")[0]]

    def action_descriptions(self):
        """{action name: its description}, e.g. what a step of a slider would move it to."""
        if ATSPI + "Action" not in self.interfaces():
            return {}
        return {a[0].lower(): a[1] for a in self._call("Action", "GetActions")[0]}

    def do_action(self, index):
        return self._call("Action", "DoAction", GLib.Variant("(i)", (index,)))


class Snapshot:
    def __init__(self, nodes):
        self.nodes = nodes

    def find_all(self, name=None, role=None, showing=True):
        """The nodes named `name` (with `role`); with `showing`, only those on the screen (the
        tree also holds the widgets a screen keeps hidden)."""
        return [n for n in self.nodes
                if _matches(name, n.name) and (role is None or n.role == role) and (n.showing or not showing)]

    def find(self, name=None, role=None, showing=True):
        found = self.find_all(name, role, showing)
        return found[0] if found else None

    def need(self, name=None, role=None, showing=True):
        n = self.find(name, role, showing)
        if n is None:
            raise NotOnScreen(f"no {role or 'control'} named {name!r} on the screen")
        return n

    def _index(self, node):
        for i, n in enumerate(self.nodes):
            if n is node:
                return i
        raise ValueError(f"{node} is not in this snapshot")

    def subtree(self, node):
        """The snapshot of `node` and everything under it."""
        i = self._index(node)
        end = i + 1
        while end < len(self.nodes) and self.nodes[end].depth > node.depth:
            end += 1
        return Snapshot(self.nodes[i:end])

    def parent(self, node, levels=1):
        """The node `levels` above `node`."""
        i = self._index(node)
        depth = node.depth
        for j in range(i - 1, -1, -1):
            if self.nodes[j].depth < depth:
                depth = self.nodes[j].depth
                levels -= 1
                if levels == 0:
                    return self.nodes[j]
        raise StepFailed(f"{node} has no node {levels} levels above it")

    def after(self, node, name=None, role=None, showing=True):
        """The first node named `name` (with `role`) after `node` in the tree's order."""
        rest = Snapshot(self.nodes[self._index(node) + 1:])
        found = rest.find(name, role, showing)
        if found is None:
            raise StepFailed(f"no {role or 'control'} named {name!r} after {node}")
        return found

    def names(self, role=None):
        return [n.name for n in self.nodes if (role is None or n.role == role) and n.showing]

    def dump(self, path):
        """The tree as text, one node a line: "*" marks the nodes on the screen."""
        wanted = GLib.Variant("(ss)", (ATSPI + "Accessible", "Description"))
        replies = Bus.get().many([(n.ref, "org.freedesktop.DBus.Properties", "Get", wanted) for n in self.nodes])
        with open(path, "w") as f:
            for n, reply in zip(self.nodes, replies):
                description = "" if isinstance(reply, Exception) else reply[0]
                extra = f"\t{description}" if description else ""
                f.write("  " * n.depth + ("* " if n.showing else "  ") + f"{n.role}\t{n.name}{extra}\n")


def _states(bits):
    low, high = bits
    word = low | (high << 32)
    return frozenset(name for bit, name in STATE_NAMES.items() if word & (1 << bit))


def walk(root, max_depth=60, max_children=None):
    """The tree under `root` (a (bus name, path) pair) in the tree's order, level by level; with
    `max_children`, without the children of a node that has more than that many."""
    bus = Bus.get()
    props = "org.freedesktop.DBus.Properties"
    level = [(root, 0, None)]  # (ref, depth, parent entry)
    entries = []
    while level:
        requests = []
        for ref, _, _ in level:
            requests += [(ref, ATSPI + "Accessible", "GetChildren", None),
                         (ref, ATSPI + "Accessible", "GetRoleName", None),
                         (ref, ATSPI + "Accessible", "GetState", None),
                         # Each property by itself: Qt's bridge fails on GetAll of this interface.
                         (ref, props, "Get", GLib.Variant("(ss)", (ATSPI + "Accessible", "Name")))]
        replies = bus.many(requests)
        following = []
        for k, (ref, depth, parent) in enumerate(level):
            children, role, state, name = replies[4 * k:4 * k + 4]
            if any(isinstance(r, Exception) for r in (children, role, state, name)):
                continue  # gone while the walk ran
            entry = {"node": Node(ref, role[0], name[0], _states(state[0]), depth), "children": []}
            if parent is None:
                entries.append(entry)
            else:
                parent["children"].append(entry)
            kids = [tuple(c) for c in children[0] if c[1] != "/org/a11y/atspi/null"]
            if depth < max_depth and (max_children is None or len(kids) <= max_children):
                following += [(c, depth + 1, entry) for c in kids]
        level = following
    nodes = []

    def flatten(entry):
        nodes.append(entry["node"])
        for child in entry["children"]:
            flatten(child)

    for entry in entries:
        flatten(entry)
    return Snapshot(nodes)


def find_application(prefix="kavrel"):
    """The (bus name, path) of the first application on the bus whose name starts with `prefix`."""
    bus = Bus.get()
    apps = bus.call(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"), ATSPI + "Accessible",
                    "GetChildren")[0]
    for ref in apps:
        ref = tuple(ref)
        try:
            if bus.prop(ref, "Accessible", "Name").lower().startswith(prefix) and bus.prop(ref, "Accessible", "ChildCount") > 0:
                return ref
        except GLib.Error:
            continue
    return None


def _xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)


def click(node):
    """Presses `node` through its accessible action, else with the mouse at its middle."""
    names = node.actions()
    for wanted in ("press", "click", "activate", "toggle", "jump"):
        if wanted in names:
            node.do_action(names.index(wanted))
            return
    click_at(node)


def click_at(node, fx=0.5, fy=0.5):
    """A mouse click at the fraction (fx, fy) of the node's box on the screen."""
    x, y, w, h = node.extents()
    if w <= 0 or h <= 0:
        raise StepFailed(f"{node} has no place on the screen")
    _xdotool("mousemove", str(int(x + w * fx)), str(int(y + h * fy)), "click", "1")


def set_value(node, value, deadline=10, tolerance=0.006):
    """Moves the node's accessible value to `value` and returns the value it reads back once it
    got there. Controls that step through increase and decrease actions (the app's sliders and
    knobs take 0.01 a step) get all their steps at once; others get their value set."""
    names = node.actions()
    current = node.value
    if current is None:
        raise StepFailed(f"{node} has no accessible value")
    try:
        if "increase" in names and "decrease" in names:
            # A step starts from the value the control shows, which follows the app's state a
            # moment later: steps sent together may land on one value, so send again until there.
            def stepped():
                now = node.value
                count = int(round(abs(value - now) / 0.01))
                if abs(now - value) <= tolerance or count == 0:
                    return True
                index = names.index("increase" if value > now else "decrease")
                Bus.get().many([(node.ref, ATSPI + "Action", "DoAction", GLib.Variant("(i)", (index,)))] * count)
                return False

            wait_for(stepped, deadline, f"{node} at {value}", interval=0.02)
        else:
            Bus.get().call(node.ref, "org.freedesktop.DBus.Properties", "Set",
                           GLib.Variant("(ssv)", (ATSPI + "Value", "CurrentValue", GLib.Variant("d", float(value)))))
            wait_for(lambda: abs(node.value - value) <= tolerance, deadline, f"{node} at {value}")
    except StepFailed as e:
        raise StepFailed(f"{e}: it went from {current} to {node.value}")
    return node.value


def type_text(node, text):
    """Puts `text` into an editable node: its editable-text interface, else focus and keys."""
    if ATSPI + "EditableText" in node.interfaces():
        Bus.get().call(node.ref, ATSPI + "EditableText", "SetTextContents", GLib.Variant("(s)", (text,)))
        return
    click_at(node)
    _xdotool("type", "--delay", "5", text)


def press_keys(*keys):
    """Keys to the focused window, e.g. press_keys("Return") or press_keys("ctrl+q")."""
    _xdotool("key", *keys)


def close_window(window):
    """Sends the window the close request a window manager sends for its close button
    (WM_PROTOCOLS / WM_DELETE_WINDOW)."""
    import ctypes

    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise StepFailed("cannot open the X display")
    try:
        event = Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise StepFailed("the close request did not go out")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class App:
    """KavrelDJ started the way `make run` starts it, output in WORK/app-N.log."""

    def __init__(self, work, exe=None, run_script=None):
        self.work = work
        self.exe = exe or os.environ["FIRST_DAY_EXE"]
        self.run_script = run_script or os.environ["FIRST_DAY_RUN"]
        self.proc = None
        self.starts = 0
        self.root = None

    def start(self, deadline=90):
        self.starts += 1
        self.log_path = os.path.join(self.work, f"app-{self.starts}.log")
        clear_wedged_jack_metadata()
        log = open(self.log_path, "w")
        self.proc = subprocess.Popen(["bash", self.run_script, self.exe], stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        log.close()

        def registered():
            if self.proc.poll() is not None:
                raise StepFailed(f"KavrelDJ ended at start with status {self.proc.returncode} "
                                 f"(see {log.name})")
            return find_application()

        try:
            self.root = wait_for(registered, deadline, "KavrelDJ on the accessibility bus")
        except StepFailed:
            if self.proc.poll() is None:
                dump_stacks(self.proc.pid, self.log_path)
            raise
        return self.root

    def act(self, action, what, deadline=20):
        """Runs action(snapshot) on a fresh snapshot, again on a newer one while a control it
        needs is not on the screen yet or is rebuilt under it (the app rebuilds views as its
        state changes)."""
        end = time.monotonic() + deadline
        while True:
            try:
                return action(self.snapshot())
            except GLib.Error as e:
                if time.monotonic() >= end:
                    raise StepFailed(f"{what}: the control kept changing ({e.message})")
            except NotOnScreen:
                if time.monotonic() >= end or not self.running():
                    raise
            time.sleep(0.2)

    def press(self, name, role="push button", scope=None, deadline=20):
        """Clicks the control named `name` (in scope(snapshot) when given)."""
        return self.act(lambda s: click((scope(s) if scope else s).need(name, role)), f"pressing {name!r}", deadline)

    def set(self, name, value, role="slider", deadline=20):
        """Moves the control named `name` to `value`; returns the value it reads back."""
        return self.act(lambda s: set_value(s.need(name, role), value), f"moving {name!r} to {value}", deadline)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def snapshot(self):
        started = time.monotonic()
        try:
            return walk(self.root)
        finally:
            WALKS["count"] += 1
            WALKS["seconds"] += time.monotonic() - started

    def wait_screen(self, name, role=None, deadline=60, what=None):
        """Walks the tree until a node named `name` is on it; returns that snapshot."""
        def ready():
            if not self.running():
                raise StepFailed(f"KavrelDJ ended with status {self.proc.returncode}")
            s = self.snapshot()
            return s if name is None or s.find(name, role) else None
        return wait_for(ready, deadline, what or f"{name!r} on the screen", interval=0.3)

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.app_pid()), "--name", "^KavrelDJ$"],
                             capture_output=True, text=True, timeout=20).stdout.split()
        if not out:
            raise StepFailed("no window of KavrelDJ on the screen")
        return out[0]

    def app_pid(self):
        """The KavrelDJ process itself (a child of run.sh)."""
        out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(self.proc.pid)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            pid, comm = line.split(None, 1)
            if comm.startswith("KavrelDJ"):
                return int(pid)
        raise StepFailed("KavrelDJ's process is not running")

    def fill_screen(self):
        """Sizes the main window to the whole screen."""
        wid = self.window_id()
        _xdotool("windowmove", wid, "0", "0")
        _xdotool("windowsize", wid, str(SCREEN[0]), str(SCREEN[1]))

    def quit(self, deadline=120):
        """Ends the app through its own quit path, the window's close button (the window manager's
        close request, sent here as Xvfb runs none), and waits for run.sh to finish; returns the
        app's exit status."""
        close_window(int(self.window_id()))
        wait_for(lambda: self.proc.poll() is not None, deadline, "KavrelDJ to quit")
        self.root = None
        return self.proc.returncode

    def stop(self):
        """Ends whatever is left of the app's process group (after a failure)."""
        if self.proc is None or self.proc.poll() is not None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


class Walk:
    """The run: its folder, the app, the screenshots and the steps."""

    def __init__(self, work=None):
        self.work = work or os.environ["FIRST_DAY_WORK"]
        self.home = os.environ.get("FIRST_DAY_HOME", os.environ.get("HOME"))
        self.shots = os.path.join(self.work, "shots")
        os.makedirs(self.shots, exist_ok=True)
        with open(os.path.join(self.work, "display.txt"), "w") as f:
            f.write(os.environ.get("DISPLAY", ""))  # for the launcher's clean-up
        self.app = App(self.work)
        self.shot_files = []
        self.facts = {}  # what one step leaves for a later one
        self.started = time.monotonic()

    def shot(self, step):
        path = os.path.join(self.shots, re.sub(r"[^A-Za-z0-9_.-]+", "-", step) + ".png")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{SCREEN[0]}x{SCREEN[1]}",
                        "-i", os.environ["DISPLAY"], "-frames:v", "1", path], check=False, timeout=30)
        if os.path.exists(path):
            self.shot_files.append(path)
        return path

    def log(self, text):
        """A line of the run's log with the seconds since the start."""
        print(f"[{time.monotonic() - self.started:6.1f} s] {text}", flush=True)

    def run(self, steps):
        """Runs (name, fn) steps in order; returns the process status (0 when all passed)."""
        failed = None
        try:
            for name, fn in steps:
                self.log(f"step {name}")
                walks = dict(WALKS)
                try:
                    fn(self)
                except Exception as e:
                    failed = name
                    self.log(f"FAILED step {name}: {e}")
                    if not isinstance(e, StepFailed):
                        traceback.print_exc()
                    self.shot(f"{name}-FAILED")
                    try:
                        if self.app.root is not None:
                            self.app.snapshot().dump(os.path.join(self.work, f"{name}-tree.txt"))
                    except Exception:
                        pass
                    break
                self.log(f"step {name}: {WALKS['count'] - walks['count']} tree walks, "
                         f"{WALKS['seconds'] - walks['seconds']:.1f} s of them")
                if self.app.running():
                    self.shot(name)
        finally:
            self.app.stop()
            print("screenshots:", flush=True)
            for p in self.shot_files:
                print("  " + p, flush=True)
        if failed:
            print(f"first day: step {failed} failed", flush=True)
            return 1
        self.log("first day: all steps passed")
        return 0


def run_tool(argv, what, timeout=60):
    """Runs a command; fails the step with its output when it fails."""
    p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    if p.returncode != 0:
        raise StepFailed(f"{what} failed ({p.returncode}): {p.stdout[-400:]}{p.stderr[-400:]}")
    return p.stdout


def main_guard(fn):
    # A terminate (the runner's time-out) ends the walk through its finally blocks, which unmount
    # what it mounted and end what it started.
    def terminated(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, terminated)
    try:
        sys.exit(fn())
    except KeyboardInterrupt:
        sys.exit(130)
