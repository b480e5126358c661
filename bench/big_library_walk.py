"""The booth with a big library, measured in the running KavrelDJ (run by
scripts/big-library-walk.sh through the first-day launcher: a private session bus, keyring and
accessibility bus, a JACK dummy server and an Xvfb screen).

A first day's start (sign-in, the wizard with its six tracks) makes the account and the settings;
then big_library_fixture fills the library up to BIG_LIBRARY_TRACKS (default 100,000) tracks in
the application's own form, the catalog file and its database copy, and the app starts again. That
start is measured: when the window is mapped, when the booth (the workspace) shows, when the
library is ready, the longest wait of the UI thread for a request of the accessibility bus (pinged
every 10 ms by a process of its own from the moment the app is on the bus) and the longest busy
stretch of the UI thread from the launch on (the app's own log, KAVREL_UI_STALL_LOG), resident memory, the
UI thread's answer to each key typed into the library search field, and the processor time of an
idle booth (BIG_LIBRARY_PERF=FILE: a processor profile of the start until the booth has
settled, by perf record; BIG_LIBRARY_PERF_KEYS=FILE: one of the UI thread while typing). Each
figure is printed beside its goal with "goal met" or "goal missed"; a result line starting
"big library:" sums them up. After the quit the catalog on disk must still hold the whole library.

With BIG_LIBRARY_STICK_ROOT (a folder below /media in a mount namespace of the walk's own, set by
scripts/big-library-walk.sh when it runs as root) two more starts follow, each with a tmpfs mounted
there standing for a USB stick the library has not indexed: an empty one, and one holding
STICK_SONGS new songs. Each start discovers the stick and merges what it found; its figures carry
the run's name, beside their goals (resident memory: STICK_RSS_MB), and their ratios against the
start without a stick are printed last.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

FIRST_DAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "first_day")
sys.path.insert(0, os.path.abspath(FIRST_DAY))

import fdlib  # noqa: E402
import first_day  # noqa: E402
from fdlib import ATSPI, Bus, StepFailed, wait_for  # noqa: E402
from gi.repository import GLib  # noqa: E402

TRACKS = int(os.environ.get("BIG_LIBRARY_TRACKS", "100000"))
GOALS = {"window_s": 1.0, "booth_s": 3.0, "stall_ms": 100.0, "rss_mb": 700.0, "key_ms": 16.0, "idle_pct": 3.0}
QUERY = "artist 19"
RESULTS = {}
STICK = os.environ.get("BIG_LIBRARY_STICK_ROOT")
STICK_SONGS = 50
STICK_RSS_MB = 750.0
# The start being measured: "" for the start without a stick, else the stick run's name, which
# every figure of that start carries.
RUN = {"name": ""}


def tag():
    return f"BIG_LIBRARY [{RUN['name']}]" if RUN["name"] else "BIG_LIBRARY"


def key(name):
    return f"{RUN['name']}: {name}" if RUN["name"] else name


def ping_main(bus_name, path, out_path):
    """The pinger: a cheap request to the app's root object every 10 ms; one line per answer with
    the monotonic time it was sent and the milliseconds it took."""
    bus = Bus.get()
    ref = (bus_name, path)
    with open(out_path, "w", buffering=1) as out:
        while True:
            sent = time.monotonic()
            try:
                bus.call(ref, ATSPI + "Accessible", "GetRoleName", None, timeout_ms=120000)
            except GLib.Error:
                return
            out.write(f"{sent:.4f} {(time.monotonic() - sent) * 1000:.2f}\n")
            time.sleep(0.01)


def pings(path, start=None, end=None):
    """(sent, ms) of the pings sent between start and end."""
    rows = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    sent, ms = float(parts[0]), float(parts[1])
                    if (start is None or sent >= start) and (end is None or sent <= end):
                        rows.append((sent, ms))
    except FileNotFoundError:
        pass
    return rows


def verdict(value, goal):
    return "goal met" if value is not None and value <= goal else "goal missed"


def report(name, value, goal, unit, note=""):
    RESULTS[key(name)] = value
    shown = "n/a" if value is None else f"{value:.3f}" if unit == "s" else f"{value:.1f}"
    print(f"{tag()} {name}: {shown} {unit} (goal <= {goal:g} {unit}){' ' + note if note else ''}: "
          f"{verdict(value, goal)}", flush=True)


def visible_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^KavrelDJ$"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def kavrel_pid(proc):
    """The KavrelDJ process of the run (run.sh's child, or further down under a wrapper)."""
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--sid", str(proc.pid)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        pid, comm = line.split(None, 1)
        if comm == "KavrelDJ":
            return int(pid)
    return None


def measured_exe(exe):
    """The executable the measured start runs: KavrelDJ itself, or with BIG_LIBRARY_WRAP (a command
    prefix such as "heaptrack -o FILE") a wrapper beside it that runs KavrelDJ under that prefix."""
    wrap = os.environ.get("BIG_LIBRARY_WRAP")
    if not wrap:
        return exe
    wrapper = os.path.join(os.path.dirname(exe), "KavrelDJ-wrapped")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/bash\nexec {wrap} "$(dirname "$0")/KavrelDJ" "$@"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


def status_of(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def cpu_seconds(pid, tid=None):
    path = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def thread_seconds(pid):
    """{thread id: (processor seconds, name)} of every thread of the process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            out[int(tid)] = (cpu_seconds(pid, tid), name)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def malloc_diagnosis(walk, pid):
    """With BIG_LIBRARY_DIAG set: the allocator's own account of the heap (what is in use, what
    it holds free) through gdb, and the resident memory after it gave back what it could."""
    out = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "call (void)malloc_stats()",
                          "-ex", "call (int)malloc_trim(0)"], capture_output=True, text=True, timeout=300)
    time.sleep(1)
    with open(walk.app.log_path) as f:
        text = f.read()
    total = text.rsplit("Total (incl. mmap):", 1)[-1]
    numbers = re.findall(r"(system|in use) bytes\s*=\s*(\d+)", total)
    summary = ", ".join(f"{name} {int(value) / 2**20:.0f} MB" for name, value in numbers[:2])
    print(f"BIG_LIBRARY allocator: {summary or out.stderr[-300:]}; resident after malloc_trim "
          f"{status_of(pid, 'VmRSS') / 1024:.0f} MB", flush=True)


def step_fixture(walk):
    fixture = os.environ["BIG_LIBRARY_FIXTURE"]
    folder = os.path.join(walk.home, ".kavreldj")
    out = fdlib.run_tool([fixture, "--folder", folder, "--tracks", str(TRACKS), "--music",
                          os.path.join(walk.home, "Music")], "the big library fixture", timeout=600)
    walk.facts["fixture"] = json.loads(out.strip().splitlines()[-1])
    walk.log(f"fixture: {walk.facts['fixture']}")


def light_walk(root, max_children=200):
    """fdlib.walk without the children of a node that has more than `max_children` (the library's
    rows, which a walk of a big library would spend minutes on); the booth's controls and the
    status line are elsewhere."""
    return fdlib.walk(root, max_children=max_children)


def generated_rows(snap):
    """How many rows of the fixture's generated tracks ("Track 123 (Dub)", named by their titles)
    or of the stick's songs ("Stick Song 07", which come first once a start has discovered them)
    the library browser shows."""
    return sum(1 for n in snap.nodes
               if n.showing and re.fullmatch(r"Track \d+( \(.*\))?|Stick Song \d+", n.name or ""))


def find_status(snap):
    for n in snap.nodes:
        if n.showing and n.name and re.search(r"Library ready \(\d+ entries\)|Loading DJ library", n.name):
            return n.name
    return None


def step_measured_start(walk):
    app = walk.app
    app.starts += 1
    app.log_path = os.path.join(walk.work, f"app-{app.starts}.log")
    fdlib.clear_wedged_jack_metadata()
    log = open(app.log_path, "w")
    # The app's own account of each key typed into the search field (see step_keystrokes).
    walk.facts["key_answer_log"] = os.path.join(walk.work, f"key-answers-{app.starts}.txt")
    os.environ["KAVREL_KEY_ANSWER_LOG"] = walk.facts["key_answer_log"]
    # The app's own account of the stretches its UI thread stayed busy (see ui_stall_probe.h).
    walk.facts["stall_log"] = os.path.join(walk.work, f"ui-stalls-{app.starts}.txt")
    os.environ["KAVREL_UI_STALL_LOG"] = walk.facts["stall_log"]
    launched = time.monotonic()
    app.proc = subprocess.Popen(["bash", app.run_script, measured_exe(app.exe)], stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
    log.close()
    pid = wait_for(lambda: kavrel_pid(app.proc), 30, "the KavrelDJ process", interval=0.01)
    walk.facts["pid"] = pid
    app.app_pid = lambda: pid
    if os.environ.get("BIG_LIBRARY_PERF"):
        # A processor profile of the start, until the booth has settled (perf record -g).
        walk.facts["perf"] = subprocess.Popen(["perf", "record", "-g", "-p", str(pid), "-o",
                                               os.environ["BIG_LIBRARY_PERF"]],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The window: polled every few milliseconds.
    while True:
        if app.proc.poll() is not None:
            raise StepFailed(f"KavrelDJ ended at start ({app.log_path})")
        if visible_window(pid):
            break
        if time.monotonic() - launched > 180:
            raise StepFailed("no window within 180 s")
        time.sleep(0.005)
    mapped = time.monotonic()
    walk.facts["mapped"] = mapped
    report("window mapped", mapped - launched, GOALS["window_s"], "s")
    root = wait_for(fdlib.find_application, 180, "KavrelDJ on the accessibility bus", interval=0.02)
    app.root = root
    registered = time.monotonic()
    ping_log = os.path.join(walk.work, "pings.txt")
    walk.facts["ping_log"] = ping_log
    walk.facts["pinger"] = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--ping", root[0], root[1], ping_log])
    walk.log(f"on the accessibility bus after {registered - launched:.2f} s")
    booth = None
    ready = None
    first_status = None
    while ready is None:
        if time.monotonic() - launched > 600:
            raise StepFailed("the library was not ready within 600 s")
        began = time.monotonic()
        snap = light_walk(root)
        ended = time.monotonic()
        if booth is None and snap.find("Crossfader", "slider"):
            booth = ended
            walk.facts["booth_walk_s"] = ended - began
            # The booth lists no track until its library view is expanded, as a DJ does to browse.
            expand = snap.find("Expand Library View", "push button")
            if expand:
                fdlib.click_at(expand)
        status = find_status(snap)
        if status and first_status is None:
            first_status = status
            walk.log(f"status line: {status!r} at {ended - launched:.2f} s")
        # Ready: the expanded library view lists the generated tracks (the booth's status band
        # does not show the loading texts; the library, the first day's six tracks included, is
        # empty until it has arrived) and no status line says it is still loading.
        rows = generated_rows(snap)
        if booth is not None and rows > 0 and not (status and status.startswith("Loading")):
            ready = ended
            walk.facts["ready_status"] = status or f"(no status line; {rows} generated rows listed)"
        elif booth is not None and ended - booth > 60:
            # No generated row in sight a minute after the booth showed: the names on the screen
            # go to the work folder, and the walk goes on from here.
            with open(os.path.join(walk.work, "booth-names.txt"), "w") as f:
                f.writelines(f"{n.role}\t{n.name}\n" for n in snap.nodes if n.showing and n.name)
            ready = ended
            walk.facts["ready_status"] = "(the library's arrival was not seen in the tree; booth-names.txt)"
    report("booth shown", booth - launched, GOALS["booth_s"], "s",
           f"(found by a tree walk of {walk.facts['booth_walk_s']:.2f} s)")
    RESULTS[key("library ready")] = ready - launched
    print(f"{tag()} library ready: {ready - launched:.3f} s ({walk.facts['ready_status']}; first status "
          f"{first_status!r})", flush=True)
    walk.facts["launched"] = launched
    walk.facts["ready"] = ready
    expected = f"Library ready ({walk.facts['fixture']['tracks']} entries)"
    if walk.facts["ready_status"] != expected and not walk.facts["ready_status"].startswith("(no status line"):
        walk.log(f"note: the status line reads {walk.facts['ready_status']!r}, not {expected!r}")


def longest_stall(path, start, end):
    """The longest busy stretch of the UI thread that began between `start` and `end` (monotonic
    seconds) as the app logged it (only stretches over 40 ms are logged): (milliseconds, when it
    began, its heaviest event as text or None), (0, None, None) when the log holds none, or None
    without a log."""
    stalls = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split(None, 4)
                if parts and parts[0] == "stall":
                    stalls.append([float(parts[1]), float(parts[2]), []])
                elif stalls and len(parts) >= 4:
                    stalls[-1][2].append((float(parts[1]), " ".join(parts[2:]).strip()))
    except FileNotFoundError:
        return None
    stalls = [s for s in stalls if start <= s[0] / 1000 <= end]
    if not stalls:
        return 0.0, None, None
    began, ms, heavy = max(stalls, key=lambda s: s[1])
    top = max(heavy, default=None)
    return ms, began / 1000, f"{top[0]:.1f} ms, type {top[1]}" if top else None


def step_settle(walk):
    """Waits until the booth has settled (the UI thread answers at once for two seconds), then
    reports the start's longest UI wait, memory and idle cost."""
    pid = walk.facts["pid"]
    ping_log = walk.facts["ping_log"]
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        recent = pings(ping_log, time.monotonic() - 2.0)
        if len(recent) > 50 and max(ms for _, ms in recent) < 30:
            break
        time.sleep(0.5)
    # And until the process's own work after the start (a migration, a discovery, an analysis)
    # has ended: less than a fifth of a core over five seconds, at most two minutes.
    cpu_deadline = time.monotonic() + 120
    while time.monotonic() < cpu_deadline:
        before, at = cpu_seconds(pid), time.monotonic()
        time.sleep(5)
        if (cpu_seconds(pid) - before) / (time.monotonic() - at) < 0.2:
            break
    settled = time.monotonic()
    if walk.facts.get("perf"):
        walk.facts["perf"].send_signal(2)
        walk.facts["perf"].wait()
    start_pings = pings(ping_log, None, walk.facts["ready"])
    worst = max((ms for _, ms in start_pings), default=None)
    over = sum(1 for _, ms in start_pings if ms > GOALS["stall_ms"])
    report("longest UI wait until the library is ready", worst, GOALS["stall_ms"], "ms",
           f"({len(start_pings)} pings from the bus registration on, {over} over 100 ms)")
    # The pinger starts only once the app is on the accessibility bus; the app's own log of its
    # UI thread's busy stretches covers the start from the launch on.
    launched = walk.facts["launched"]
    longest = longest_stall(walk.facts["stall_log"], launched, walk.facts["ready"])
    if longest is None:
        report("longest UI-thread stretch from launch until the library is ready", None, GOALS["stall_ms"], "ms",
               "(no stall log)")
    else:
        ms, began, heavy = longest
        note = "(the app's own log, stretches over 40 ms; none logged)" if began is None else \
            f"(the app's own log, stretches over 40 ms: at {began - launched:.3f} s after launch" + \
            (f", heaviest event {heavy}" if heavy else "") + ")"
        report("longest UI-thread stretch from launch until the library is ready", ms, GOALS["stall_ms"], "ms", note)
    # Until the booth has settled: the work that follows the library's arrival (the discovery of a
    # stick plugged in at start and its merge among it) included.
    whole = longest_stall(walk.facts["stall_log"], launched, settled)
    if whole is not None:
        ms, began, heavy = whole
        note = "(none logged)" if began is None else f"(at {began - launched:.3f} s after launch" + \
            (f", heaviest event {heavy}" if heavy else "") + ")"
        report("longest UI-thread stretch from launch until settled", ms, GOALS["stall_ms"], "ms", note)
    settle_pings = pings(ping_log, walk.facts["ready"], settled)
    if settle_pings:
        print(f"{tag()} after ready until settled ({settled - walk.facts['ready']:.1f} s): longest UI wait "
              f"{max(ms for _, ms in settle_pings):.1f} ms, {sum(1 for _, ms in settle_pings if ms > 100)} over 100 ms",
              flush=True)
    rss = status_of(pid, "VmRSS") / 1024
    hwm = status_of(pid, "VmHWM") / 1024
    tracks = walk.facts["fixture"]["tracks"]
    report("resident memory, booth open", rss, STICK_RSS_MB if RUN["name"] else GOALS["rss_mb"], "MB",
           f"(peak {hwm:.0f} MB, {rss * 1024 * 1024 / tracks / 1024:.1f} KB a track)")
    if os.environ.get("BIG_LIBRARY_DIAG"):
        malloc_diagnosis(walk, pid)
    if os.environ.get("BIG_LIBRARY_KILL_SETTLED"):
        # What is allocated now stays allocated for a heap profiler (BIG_LIBRARY_WRAP): the
        # process ends without freeing anything, and the walk ends here.
        os.kill(pid, 9)
        raise StepFailed("ended after the settle (BIG_LIBRARY_KILL_SETTLED)")
    # Idle: nothing playing, nothing asked; the pinger stops for the measurement.
    walk.facts["pinger"].terminate()
    walk.facts["pinger"].wait()
    time.sleep(2)
    seconds = 20
    process0, threads0, t0 = cpu_seconds(pid), thread_seconds(pid), time.monotonic()
    time.sleep(seconds)
    process1, threads1, t1 = cpu_seconds(pid), thread_seconds(pid), time.monotonic()
    share = (process1 - process0) / (t1 - t0) * 100
    ui_share = (threads1.get(pid, (0, ""))[0] - threads0.get(pid, (0, ""))[0]) / (t1 - t0) * 100
    busiest = sorted(((threads1[t][0] - threads0.get(t, (0, ""))[0], threads1[t][1]) for t in threads1), reverse=True)[:4]
    named = ", ".join(f"{name} {spent / (t1 - t0) * 100:.1f} %" for spent, name in busiest if spent > 0)
    report("idle booth, whole process", share, GOALS["idle_pct"], "% of a core",
           f"(UI thread {ui_share:.1f} %; busiest threads: {named})")
    RESULTS[key("idle UI thread")] = ui_share


def key_answers(path, since):
    """The app's lines for the keys that reached the search field after `since` (monotonic
    seconds): (arrived, idle, server time) with the times in monotonic milliseconds and the X
    server's key time in its own milliseconds (KAVREL_KEY_ANSWER_LOG)."""
    rows = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and float(parts[0]) >= since * 1000:
                    rows.append((float(parts[0]), float(parts[1]), int(parts[2])))
    except FileNotFoundError:
        pass
    return rows


def from_server(rows):
    """Each key's time from the X server's key time to the UI thread's idle after the paint, when
    the server's clock is the monotonic clock in milliseconds (as Xvfb's is); else None."""
    out = []
    for arrived, idle, server in rows:
        lag = (int(arrived) - server) % (1 << 32)
        if server == 0 or lag > 10000:
            return None
        out.append(idle - arrived + lag)
    return out


def step_keystrokes(walk):
    """Each key of QUERY typed into the search field: the time until the field shows it on the
    accessibility bus (from the key's send through xdotool: mostly the process start and the bus),
    the UI thread's own answer as the app records it (from the key's arrival in the field to the
    UI thread's next idle after painting the field; and from the X server's key time), and the
    longest UI wait the pinger saw while typing."""
    app = walk.app
    pid = walk.facts["pid"]
    ping_log = os.path.join(walk.work, "pings-keys.txt")
    pinger = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--ping", app.root[0], app.root[1], ping_log])
    field = wait_for(lambda: light_walk(app.root).find("Search library", "text"), 60, "the search field")
    fdlib.click_at(field)
    time.sleep(1.0)
    perf = None
    if os.environ.get("BIG_LIBRARY_PERF_KEYS"):
        # A processor profile of the UI thread while typing, with DWARF call graphs (the optimised
        # build keeps no frame pointers).
        perf = subprocess.Popen(["perf", "record", "--call-graph", "dwarf", "-F", "2000", "-t", str(pid), "-o",
                                 os.environ["BIG_LIBRARY_PERF_KEYS"]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    answers = []
    typed = ""
    ui_before = cpu_seconds(pid, pid)
    began = time.monotonic()
    for ch in QUERY:
        typed += ch
        key = "space" if ch == " " else ch
        sent = time.monotonic()
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
        wait_for(lambda: (field.text or "") == typed, 30, f"the search field to read {typed!r}", interval=0.001)
        answers.append((time.monotonic() - sent) * 1000)
        time.sleep(0.15)
    ended = time.monotonic()
    time.sleep(1.0)
    ui_spent = (cpu_seconds(pid, pid) - ui_before) * 1000
    if perf:
        perf.send_signal(2)
        perf.wait()
    pinger.terminate()
    pinger.wait()
    typing = pings(ping_log, began, ended + 0.5)
    worst_wait = max((ms for _, ms in typing), default=None)
    worst = max(answers)
    # Seen from outside, each answer also holds an xdotool start and the bus's reads of the field:
    # shown for comparison; the goal is the UI thread's own answer below.
    print(f"BIG_LIBRARY search keystroke seen on the accessibility bus: slowest {worst:.1f} ms, median "
          f"{statistics.median(answers):.1f} ms over {len(answers)} keys, each from the key's send through xdotool; "
          f"longest UI wait seen by the pinger while typing {worst_wait:.1f} ms "
          f"(goal <= {GOALS['stall_ms']:g} ms: {verdict(worst_wait, GOALS['stall_ms'])})", flush=True)
    RESULTS["keystroke answers"] = answers
    inside = key_answers(walk.facts["key_answer_log"], began)
    if len(inside) != len(QUERY):
        walk.log(f"note: the app recorded {len(inside)} keys of {len(QUERY)} ({walk.facts['key_answer_log']})")
    ui = [idle - arrived for arrived, idle, _ in inside]
    served = from_server(inside)
    note = f"(median {statistics.median(ui):.1f} ms over {len(ui)} keys, from the key's arrival in the field to " \
           f"the UI thread's next idle after painting it" if ui else "(no key recorded by the app"
    if served:
        note += f"; from the X server's key time: slowest {max(served):.1f} ms, median {statistics.median(served):.1f} ms"
    report("search keystroke, UI thread answer", max(ui) if ui else None, GOALS["key_ms"], "ms", note + ")")
    RESULTS["keystroke UI answers"] = ui
    # What the UI thread did for the keys, their results and the walk's own requests (the field
    # read on the bus every millisecond, the pinger), from the first key until a second after the last.
    print(f"BIG_LIBRARY UI thread while typing: {ui_spent:.0f} ms of processor time ({ui_spent / len(QUERY):.1f} ms a key)",
          flush=True)
    RESULTS["UI thread ms while typing"] = ui_spent
    fdlib.type_text(field, "")


def step_quit(walk):
    app = walk.app
    began = time.monotonic()
    status = app.quit(deadline=180)
    walk.log(f"quit in {time.monotonic() - began:.1f} s with status {status}")
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status}")
    catalog = os.path.join(walk.home, ".kavreldj", "library_catalog.json")
    with open(catalog) as f:
        kept = len(json.load(f).get("tracks", []))
    expected = walk.facts["fixture"]["tracks"] + walk.facts.get("stick_songs_added", 0)
    print(f"{tag()} catalog after the quit: {kept} tracks (of {expected})", flush=True)
    if kept < expected:
        raise StepFailed(f"the catalog holds {kept} tracks after the quit, not {expected}")


def mount_stick(walk, songs):
    """A fresh tmpfs at STICK holding a folder with `songs` songs the library does not know
    (copies of one 45-second tone under new names), that folder's access time set far back so
    that the discovery's listing of it shows (the app looks at the stick's own folder for other
    reasons, but only a walk of the stick enters the folder inside)."""
    if os.path.ismount(STICK):
        fdlib.run_tool(["umount", STICK], "the stick's unmount")
    os.makedirs(STICK, exist_ok=True)
    fdlib.run_tool(["mount", "-t", "tmpfs", "-o", "size=128m,mode=755", "kavrel-stick", STICK], "the stick's mount")
    music = os.path.join(STICK, "Music")
    os.makedirs(music)
    if songs:
        tone = os.path.join(walk.work, "stick-tone.wav")
        if not os.path.exists(tone):
            fdlib.run_tool(["sox", "-n", "-r", "8000", "-c", "1", tone, "synth", "45", "sine", "330"], "the stick's tone")
        for i in range(1, songs + 1):
            shutil.copyfile(tone, os.path.join(music, f"Stick Artist {i:02d} - Stick Song {i:02d}.wav"))
    long_ago = 946684800  # 2000-01-01
    os.utime(music, (long_ago, long_ago))
    walk.facts["stick_listed_before"] = long_ago


def stick_run(name, songs):
    """A measured start with the stick mounted: the start, the settle (the stick's discovery and
    merge in it) and the quit, whose catalog must hold the stick's songs."""

    def step(walk):
        RUN["name"] = name
        mount_stick(walk, songs)
        step_measured_start(walk)
        step_settle(walk)
        walked = os.stat(os.path.join(STICK, "Music")).st_atime > walk.facts["stick_listed_before"]
        print(f"{tag()} the stick was walked by the start's discovery: {'yes' if walked else 'no'}", flush=True)
        if not walked:
            raise StepFailed("the start did not list the stick (no discovery of the unindexed volume)")
        walk.facts["stick_songs_added"] = walk.facts.get("stick_songs_added", 0) + songs
        step_quit(walk)
        RUN["name"] = ""

    return step


def step_stick_ratios(walk):
    """The stick runs' figures against the start without a stick: the machine is shared, so the
    ratios tell more than the times."""
    for name in STICK_RUNS:
        parts = []
        for figure in ("longest UI-thread stretch from launch until the library is ready",
                       "longest UI-thread stretch from launch until settled", "resident memory, booth open"):
            base, value = RESULTS.get(figure), RESULTS.get(f"{name}: {figure}")
            if base and value is not None:
                parts.append(f"{figure} x{value / base:.2f} ({value:.1f} against {base:.1f})")
        print(f"BIG_LIBRARY [{name}] against the start without a stick: {'; '.join(parts) or 'n/a'}", flush=True)


STEPS = [
    ("1-first-day", first_day.step_signed_up_and_indexed),
    ("2-fixture", step_fixture),
    ("3-measured-start", step_measured_start),
    ("4-settle", step_settle),
    ("5-keystrokes", step_keystrokes),
    ("6-quit", step_quit),
]
STICK_RUNS = ("stick, no new songs", f"stick, {STICK_SONGS} new songs")
if STICK:
    STEPS += [
        ("7-stick-empty", stick_run(STICK_RUNS[0], 0)),
        ("8-stick-songs", stick_run(STICK_RUNS[1], STICK_SONGS)),
        ("9-stick-ratios", step_stick_ratios),
    ]


def main():
    if not STICK:
        print(f"BIG_LIBRARY stick runs: skipped ({os.environ.get('BIG_LIBRARY_STICK_SKIPPED', 'no BIG_LIBRARY_STICK_ROOT')})",
              flush=True)
    status = fdlib.Walk().run(STEPS)
    summary = ", ".join(f"{k} {v:.2f}" for k, v in RESULTS.items() if isinstance(v, float))
    print(f"big library: {summary}", flush=True)
    return status


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--ping":
        ping_main(sys.argv[2], sys.argv[3], sys.argv[4])
        sys.exit(0)
    fdlib.main_guard(main)
