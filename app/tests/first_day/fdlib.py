"""Driving the running KavrelDJ through its accessible tree (pyatspi) under Xvfb.

The launcher (first_day.sh) sets FIRST_DAY_WORK (the run's folder: logs, screenshots),
FIRST_DAY_HOME (the fresh home folder the app runs in), FIRST_DAY_EXE (KavrelDJ), FIRST_DAY_RUN
(scripts/run.sh) and DISPLAY. The pieces:

  app = App(work); app.start(); app.quit()     the app as `make run` starts it, and its quit path
  snap = app.snapshot()                        one walk of the whole tree into a Snapshot
  snap.find(name, role=None)                   a Node by accessible name (and role); None if absent
  snap.need(name, role=None)                   the same, failing the step when it is absent
  click(node), set_value(node, v), type_text(node, text), press_keys("ctrl+q")
  wait_for(condition, deadline, what)          polls condition() until it is truthy
  Walk(work).run([(name, fn), ...])            the steps in order; each gets the Walk, saves a
                                               screenshot; a failed step names itself and keeps
                                               its screenshot

Names match exactly unless a compiled regular expression is passed. Roles are pyatspi role
names ("push button", "slider", "text", ...).
"""
import os
import re
import signal
import subprocess
import sys
import time
import traceback

import pyatspi

SCREEN = (1920, 1200)


class StepFailed(Exception):
    pass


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
        except Exception as e:  # the tree changes under a walk: try again
            last_error = e
        if time.monotonic() >= end:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise StepFailed(f"timed out after {deadline} s waiting for {what}{detail}")
        time.sleep(interval)


def _matches(pattern, text):
    if pattern is None:
        return True
    if isinstance(pattern, re.Pattern):
        return pattern.search(text or "") is not None
    return (text or "") == pattern


class Node:
    """One accessible object of a snapshot: its role and name as they were at the walk, and the
    live object for values, extents and actions."""

    def __init__(self, acc, role, name, depth):
        self.acc = acc
        self.role = role
        self.name = name
        self.depth = depth

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"

    @property
    def value(self):
        """The current accessible value (a float), None without a value interface."""
        try:
            return self.acc.queryValue().currentValue
        except NotImplementedError:
            return None

    @property
    def text(self):
        try:
            t = self.acc.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return None

    @property
    def description(self):
        return self.acc.description or ""

    def states(self):
        return {pyatspi.stateToString(s) for s in self.acc.getState().getStates()}

    def showing(self):
        try:
            return self.acc.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def extents(self):
        """(x, y, width, height) on the screen."""
        e = self.acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def children(self):
        return [c for c in self.acc if c is not None]


class Snapshot:
    def __init__(self, nodes):
        self.nodes = nodes

    def find_all(self, name=None, role=None, showing=True):
        """The nodes named `name` (with `role`); with `showing`, only those on the screen (the
        tree also holds the widgets a screen keeps hidden)."""
        found = [n for n in self.nodes if _matches(name, n.name) and (role is None or n.role == role)]
        return [n for n in found if n.showing()] if showing else found

    def find(self, name=None, role=None, showing=True):
        found = self.find_all(name, role, showing)
        return found[0] if found else None

    def need(self, name=None, role=None, showing=True):
        n = self.find(name, role, showing)
        if n is None:
            raise StepFailed(f"no {role or 'control'} named {name!r} on the screen")
        return n

    def names(self, role=None):
        return [n.name for n in self.nodes if role is None or n.role == role]

    def dump(self, path):
        with open(path, "w") as f:
            for n in self.nodes:
                f.write("  " * n.depth + ("* " if n.showing() else "  ") + f"{n.role}\t{n.name}\t{n.value if n.value is not None else ''}\n")


def walk(root, max_depth=60):
    """The tree under `root` in document order, hidden subtrees left out."""
    nodes = []

    def visit(acc, depth):
        if acc is None or depth > max_depth:
            return
        try:
            role = acc.getRoleName()
            name = acc.name or ""
            count = acc.childCount
        except Exception:
            return
        nodes.append(Node(acc, role, name, depth))
        for i in range(count):
            try:
                child = acc.getChildAtIndex(i)
            except Exception:
                continue
            visit(child, depth + 1)

    visit(root, 0)
    return Snapshot(nodes)


def find_application(prefix="kavrel"):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and (app.name or "").lower().startswith(prefix) and app.childCount > 0:
            return app
    return None


def _xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, stdout=subprocess.DEVNULL)


def click(node):
    """Presses `node` through its accessible action, else with the mouse at its middle."""
    try:
        action = node.acc.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        for wanted in ("press", "click", "activate", "toggle", "jump"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
    except NotImplementedError:
        pass
    click_at(node)


def click_at(node, fx=0.5, fy=0.5):
    """A mouse click at the fraction (fx, fy) of the node's box on the screen."""
    x, y, w, h = node.extents()
    if w <= 0 or h <= 0:
        raise StepFailed(f"{node} has no place on the screen")
    _xdotool("mousemove", str(int(x + w * fx)), str(int(y + h * fy)), "click", "1")


def set_value(node, value):
    """Sets the node's accessible value; returns the value it reads back."""
    try:
        v = node.acc.queryValue()
    except NotImplementedError:
        raise StepFailed(f"{node} has no accessible value")
    v.currentValue = float(value)
    return v.currentValue


def type_text(node, text):
    """Puts `text` into an editable node: its editable-text interface, else focus and keys."""
    try:
        node.acc.queryEditableText().setTextContents(text)
        return
    except NotImplementedError:
        pass
    click_at(node)
    _xdotool("type", "--delay", "5", text)


def press_keys(*keys):
    """Keys to the focused window, e.g. press_keys("Return") or press_keys("ctrl+q")."""
    _xdotool("key", *keys)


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
        log = open(os.path.join(self.work, f"app-{self.starts}.log"), "w")
        self.proc = subprocess.Popen(["bash", self.run_script, self.exe], stdout=log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        log.close()

        def registered():
            if self.proc.poll() is not None:
                raise StepFailed(f"KavrelDJ ended at start with status {self.proc.returncode} "
                                 f"(see {log.name})")
            return find_application()

        self.root = wait_for(registered, deadline, "KavrelDJ on the accessibility bus")
        return self.root

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def snapshot(self):
        return walk(self.root)

    def wait_screen(self, name, role=None, deadline=60, what=None):
        """Walks the tree until a node named `name` is on it; returns that snapshot."""
        def ready():
            if not self.running():
                raise StepFailed(f"KavrelDJ ended with status {self.proc.returncode}")
            s = self.snapshot()
            return s if name is None or s.find(name, role) else None
        return wait_for(ready, deadline, what or f"{name!r} on the screen", interval=0.3)

    def window_id(self):
        out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.app_pid()), "--name", "."],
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

    def quit(self, deadline=60, keys=None):
        """Ends the app through its own quit path (the window's close, or `keys` when given) and
        waits for run.sh to finish; returns the app's status."""
        if keys:
            press_keys(keys)
        else:
            subprocess.run(["xdotool", "windowclose", self.window_id()], check=False)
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
        print(f"[{time.monotonic() - self.started:6.1f} s] {text}", flush=True)

    def run(self, steps):
        """Runs (name, fn) steps in order; returns the process status (0 when all passed)."""
        failed = None
        try:
            for name, fn in steps:
                self.log(f"step {name}")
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
    try:
        sys.exit(fn())
    except KeyboardInterrupt:
        sys.exit(130)
