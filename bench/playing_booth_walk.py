"""The booth at work, measured side by side in two builds (run by scripts/playing-booth-walk.sh
through the first-day launcher: a private session bus, keyring and accessibility bus, a JACK dummy
server and an Xvfb screen).

A first day's start makes the account and the settings, big_library_fixture fills the library up
to BIG_LIBRARY_TRACKS (default 100,000) tracks, and then each build starts in turn, A B A B ...
(B A on every second pair, so that neither always goes first): the booth in its four-deck layout,
four of the first day's songs loaded on decks A to D, A and B playing. Once they play and the
process has settled, its processor time and its UI thread's are read over PLAYING_BOOTH_SECONDS
(default 20) with nothing else asked of it, pinned to PLAYING_BOOTH_CPUS (default: the cores it
may use). Each pair gives the ratio A/B of the whole process and of the UI thread; the summary
gives their medians and ranges.

FIRST_DAY_EXE is build A (the one under test), PLAYING_BOOTH_BASELINE build B; without B, A runs
once alone. With
PLAYING_BOOTH_PERF=DIR a processor profile of each build's UI thread (perf record, DWARF call
graphs) is taken after the first pair's measurements, outside them, into DIR.

With PLAYING_BOOTH_CALLGRIND=DIR each build runs under valgrind's callgrind (threads scheduled
fairly, so that the render thread, late on every block, does not starve the UI thread) with its
counting off until the decks play; then it counts for PLAYING_BOOTH_SECONDS and dumps one
profile per thread into DIR (callgrind-BUILD-PAIR.out.1-THREAD; thread 1 is the UI thread). The
instructions do not depend on the machine's load where the processor time does: each pair gives
the UI thread's and the whole process's instructions per displayed frame (the frame steps the
profile counts). The app runs some fifty times slower while it counts, so its frames come far
apart and each holds more of the time-driven work (timers, the AI actions' throttled notices,
the render blocks): compare the cost per call of the functions in the profiles (callgrind_annotate,
or the calls and inclusive costs after each calls= line) more than the totals.
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import big_library_walk as blw  # noqa: E402
import fdlib  # noqa: E402
import first_day  # noqa: E402
from fdlib import StepFailed, wait_for  # noqa: E402

SECONDS = float(os.environ.get("PLAYING_BOOTH_SECONDS", "20"))
PAIRS = int(os.environ.get("PLAYING_BOOTH_PAIRS", "4"))
CPUS = os.environ.get("PLAYING_BOOTH_CPUS", "")
PERF_DIR = os.environ.get("PLAYING_BOOTH_PERF", "")
BUILDS = {"A": os.environ["FIRST_DAY_EXE"]}
if os.environ.get("PLAYING_BOOTH_BASELINE"):
    BUILDS["B"] = os.path.realpath(os.environ["PLAYING_BOOTH_BASELINE"])
DECKS = {"A": "Amber Road", "B": "Blue Hour", "C": "Copper Sky", "D": "Deep Harbor"}
# With PLAYING_BOOTH_NOTICE=1 a notice stands in the booth while the decks play: a generated track
# (whose file the fixture never wrote) is loaded on deck C first, and its load fails.
NOTICE = os.environ.get("PLAYING_BOOTH_NOTICE") == "1"
CALLGRIND = os.environ.get("PLAYING_BOOTH_CALLGRIND", "")
# Under valgrind every wait of the walk takes longer.
SLOW = 6 if CALLGRIND else 1
ROWS = []


def snap(app):
    return blw.light_walk(app.root)


def act(app, action, what, deadline=30):
    """action(snapshot) on a light snapshot, again while a control it needs is not there yet."""
    end = time.monotonic() + deadline * SLOW
    while True:
        try:
            return action(snap(app))
        except fdlib.NotOnScreen:
            if time.monotonic() >= end or not app.running():
                raise
        except Exception as e:  # a control rebuilt under the walk
            if time.monotonic() >= end or not app.running():
                raise StepFailed(f"{what}: {e}")
        time.sleep(0.3)


def under_callgrind(exe, build, pair):
    """A wrapper beside the build's KavrelDJ that runs it under callgrind, counting nothing yet."""
    wrapper = os.path.join(os.path.dirname(exe), "KavrelDJ-callgrind")
    out = os.path.join(CALLGRIND, f"callgrind-{build}-{pair}.out")
    with open(wrapper, "w") as f:
        f.write("#!/bin/bash\n"
                f"exec valgrind --tool=callgrind --fair-sched=yes --instr-atstart=no --separate-threads=yes --callgrind-out-file={out} "
                '"$(dirname "$0")/KavrelDJ" "$@"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


def app_pid(proc):
    """KavrelDJ's process, itself or under callgrind."""
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--sid", str(proc.pid)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        pid, comm = line.split(None, 1)
        if comm.strip() in ("KavrelDJ", "callgrind-amd64"):
            return int(pid)
    return None


def start(walk, build, pair=1):
    app = walk.app
    app.exe = under_callgrind(BUILDS[build], build, pair) if CALLGRIND else BUILDS[build]
    app.starts += 1
    app.log_path = os.path.join(walk.work, f"app-{app.starts}-{build}.log")
    fdlib.clear_wedged_jack_metadata()
    for name in ("KAVREL_KEY_ANSWER_LOG", "KAVREL_UI_STALL_LOG"):
        os.environ.pop(name, None)
    with open(app.log_path, "w") as log:
        app.proc = subprocess.Popen(["bash", app.run_script, app.exe], stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
    pid = wait_for(lambda: app_pid(app.proc), 30, "the KavrelDJ process", interval=0.01)
    app.app_pid = lambda: pid
    wait_for(lambda: blw.visible_window(pid), 180 * SLOW, "the window")
    app.root = wait_for(fdlib.find_application, 180 * SLOW, "KavrelDJ on the accessibility bus", interval=0.05)
    s = wait_for(lambda: (lambda t: t if t.find("Crossfader", "slider") else None)(snap(app)), 120 * SLOW, "the booth")
    expand = s.find("Expand Library View", "push button")
    if expand:
        fdlib.click_at(expand)
    wait_for(lambda: blw.generated_rows(snap(app)) > 0 and not (blw.find_status(snap(app)) or "").startswith("Loading"),
             300 * SLOW, "the library listed")
    return pid


def settle(pid, limit=120):
    """Until the process's own work after the start has ended (under a fifth of a core for 5 s)."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        before, at = blw.cpu_seconds(pid), time.monotonic()
        time.sleep(5)
        if (blw.cpu_seconds(pid) - before) / (time.monotonic() - at) < 0.2:
            return
    raise StepFailed(f"the process did not settle within {limit} s")


def load_and_play(walk):
    app = walk.app
    s = snap(app)
    if not s.find("4-Deck C/A/B/D"):
        act(app, lambda t: fdlib.click(t.need("4-Deck")), "the 4-Deck key")
        wait_for(lambda: snap(app).find("4-Deck C/A/B/D"), 20 * SLOW, "the four-deck booth")
    if NOTICE:
        def load_missing(t):
            row = next((n for n in t.nodes if n.showing and n.role == "push button" and n.name
                        and re.match(r"^Select Track \d+", n.name)), None)
            if row is None:
                raise fdlib.NotOnScreen("no generated track in the list")
            fdlib.click(t.after(row, "C", "push button"))

        act(app, load_missing, "loading a generated track to deck C")
        time.sleep(5)
    for deck, title in DECKS.items():
        first_day.type_text(act(app, lambda t: t.need("Search library", "text"), "the search field"), title)
        label = f"Load {deck}" if deck in "AB" else deck

        def load(t, title=title, label=label):
            row = t.need(re.compile(f"^Select {re.escape(title)}( by |$)"), "push button")
            fdlib.click(t.after(row, label, "push button"))

        act(app, load, f"loading {title} to deck {deck}")
    first_day.type_text(act(app, lambda t: t.need("Search library", "text"), "the search field"), "")
    # The decks again, the library in its pane below them.
    act(app, lambda t: fdlib.click(t.need("Exit Full View", "push button")), "the library's full view left")
    wait_for(lambda: snap(app).find(re.compile("^Deck A tempo range"), "push button"), 20 * SLOW, "the decks on the screen")
    for deck in "AB":
        act(app, lambda t, deck=deck: fdlib.click(first_day.deck_controls(t, deck).need("PLAY", "push button")),
            f"PLAY on deck {deck}")
    wait_for(lambda: all(first_day.playing(t, d) for t in [snap(app)] for d in "AB"), 30 * SLOW, "decks A and B playing")
    # Every deck holds its song: no deck shows "Empty Deck" or a load still on its way.
    wait_for(lambda: not any(n.showing and n.name and re.search(r"Empty Deck|LOADING", n.name) for n in snap(app).nodes),
             30 * SLOW, "four decks loaded")


def user_and_system(pid, tid):
    """A thread's processor seconds in user space and in the kernel."""
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / ticks, int(fields[12]) / ticks


def measure(pid):
    process0, threads0, t0 = blw.cpu_seconds(pid), blw.thread_seconds(pid), time.monotonic()
    ui0 = user_and_system(pid, pid)
    time.sleep(SECONDS)
    process1, threads1, t1 = blw.cpu_seconds(pid), blw.thread_seconds(pid), time.monotonic()
    ui1 = user_and_system(pid, pid)
    span = t1 - t0
    ui = (threads1.get(pid, (0, ""))[0] - threads0.get(pid, (0, ""))[0]) / span * 100
    busiest = sorted(((threads1[t][0] - threads0.get(t, (0, ""))[0], threads1[t][1]) for t in threads1), reverse=True)[:4]
    named = ", ".join(f"{name} {spent / span * 100:.1f} %" for spent, name in busiest if spent > 0)
    named += f"; UI thread in user space {(ui1[0] - ui0[0]) / span * 100:.1f} %, in the kernel {(ui1[1] - ui0[1]) / span * 100:.1f} %"
    return (process1 - process0) / span * 100, ui, named


# The UI thread's work a frame, function by function (the first name that contains each): what
# the frame steps, takes in and paints. The last six are only in builds that read the engine's
# report of the mixer (the take-in, the saves' reads, the room's mix and hands, the deck heard)
# and the workspace's filter of every event. Their instructions a call are the build's own
# costs; their calls follow the time the frames take.
CALL_COSTS = [
    "KavrelController::stepFrame(", "KavrelController::mirrorTelemetry(", "TelemetryHub::update(",
    "AiActionDirector::stepMidTrackActions(double)", "MixerController::publishChannel(",
    "KavrelJogPlatter::paintEvent(", "StageLane::Overlay::paintEvent(", "KavrelWaveformView::paintEvent(",
    "MixerController::takeInEngine()", "MixerController::applied(", "RoomMix::of(kavrel::app::KavrelController",
    "RoomHands::observe(", "KavrelController::refreshHeardDeck(", "KavrelWorkspace::eventFilter(",
]


def count_instructions(pid, build, pair):
    """Callgrind counts for SECONDS, then dumps each thread's profile; returns the UI thread's
    instructions, its frame steps and the calls and inclusive instructions of each function it
    called, and the whole process's instructions."""
    control = lambda *args: fdlib.run_tool(["callgrind_control", *args, str(pid)], "callgrind_control")
    stem = os.path.join(CALLGRIND, f"callgrind-{build}-{pair}.out")
    for old in [f for f in os.listdir(CALLGRIND) if f.startswith(os.path.basename(stem) + ".")]:
        os.remove(os.path.join(CALLGRIND, old))
    control("--zero")
    control("--instr=on")
    time.sleep(SECONDS)
    control("--dump=playing")
    control("--instr=off")
    dumps = sorted(f for f in os.listdir(CALLGRIND) if f.startswith(os.path.basename(stem) + "."))
    threads = {}
    for name in dumps:
        threads[int(name.rsplit("-", 1)[1])] = read_callgrind(os.path.join(CALLGRIND, name))
    ui_ir, callees = threads.get(1, (0, {}))
    frames = next((calls for name, (calls, _) in callees.items() if "KavrelController::stepFrame(" in name), 0)
    return ui_ir, frames, callees, sum(ir for ir, _ in threads.values())


def read_callgrind(path):
    """A callgrind profile's instructions, and per function called: its calls and the
    instructions spent inside them."""
    total = 0
    names, callees = {}, {}
    callee, cost_next = None, False
    with open(path) as f:
        for line in f:
            if cost_next:
                parts = line.split()
                calls, ir = callees.get(callee, (0, 0))
                callees[callee] = (calls + pending_calls, ir + (int(parts[1]) if len(parts) > 1 else 0))
                cost_next = False
            elif line.startswith(("summary:", "totals:")):
                total = max(total, int(line.split()[1]))
            elif line.startswith(("fn=", "cfn=")):
                key, ref = line.rstrip("\n").split("=", 1)
                m = re.match(r"\((\d+)\)(?: (.*))?", ref)
                if m and m.group(2):
                    names[m.group(1)] = m.group(2)
                if key == "cfn":
                    callee = names.get(m.group(1), "") if m else ref
            elif line.startswith("calls=") and callee is not None:
                pending_calls = int(line[6:].split()[0])
                cost_next = True
    return total, callees


def call_costs(callees):
    """The CALL_COSTS functions: calls and instructions a call."""
    out = {}
    for want in CALL_COSTS:
        name = next((n for n in callees if want in n and "'" not in n), None)
        if name:
            calls, ir = callees[name]
            out[want.split("(")[0]] = (calls, ir / calls if calls else 0.0)
    return out


def profile(walk, pid, build):
    path = os.path.join(PERF_DIR, f"ui-{build}.data")
    perf = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,16384", "-F", "499", "-t", str(pid), "-o", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(10)
    perf.send_signal(2)
    perf.wait()
    walk.log(f"profile of build {build}'s UI thread: {path}")


def count_calls(walk, pid, build):
    """With PLAYING_BOOTH_PROBES_<build> (perf's probe events, made beforehand with perf probe on
    that build's library): how often each is hit a second over 10 s, outside the measurement."""
    events = os.environ.get(f"PLAYING_BOOTH_PROBES_{build}")
    if not events:
        return
    out = subprocess.run(["perf", "stat", "-x", ",", "-e", events, "-p", str(pid), "--", "sleep", "10"],
                         capture_output=True, text=True).stderr
    counts = [f"{line.split(',')[2]} {int(line.split(',')[0]) / 10:.1f}/s" for line in out.splitlines()
              if line.count(",") >= 2 and line.split(",")[0].isdigit()]
    print(f"PLAYING_BOOTH build {build} calls: {', '.join(counts) or out[-300:]}", flush=True)


def one_run(walk, build, pair):
    pid = start(walk, build, pair)
    if CPUS:
        fdlib.run_tool(["taskset", "-a", "-p", "-c", CPUS, str(pid)], "the pinning")
    if CALLGRIND:
        # Under valgrind the start's own work never falls under a fifth of a core: a fixed wait.
        time.sleep(30)
        load_and_play(walk)
        time.sleep(10)
        ui_ir, frames, callees, whole_ir = count_instructions(pid, build, pair)
        per_frame = ui_ir / frames if frames else float("nan")
        print(f"PLAYING_BOOTH pair {pair} build {build}: UI thread {ui_ir / 1e6:.1f} M instructions over {frames} frames, "
              f"{per_frame / 1e3:.1f} k a frame; whole process {whole_ir / 1e6:.1f} M", flush=True)
        costs = call_costs(callees)
        print(f"PLAYING_BOOTH pair {pair} build {build} a call: " +
              ", ".join(f"{name} {per:.0f} ({calls} calls)" for name, (calls, per) in costs.items()), flush=True)
        status = walk.app.quit(deadline=180 * SLOW)
        if status != 0:
            raise StepFailed(f"build {build} quit with status {status}")
        return whole_ir / frames if frames else float("nan"), per_frame
    settle(pid)
    load_and_play(walk)
    time.sleep(3)
    whole, ui, named = measure(pid)
    print(f"PLAYING_BOOTH pair {pair} build {build}: {whole:.1f} % of a core, UI thread {ui:.1f} % ({named})", flush=True)
    count_calls(walk, pid, build)
    if pair == 1:
        walk.shot(f"playing-{build}")
    if PERF_DIR and pair == 1:
        profile(walk, pid, build)
    status = walk.app.quit(deadline=180)
    if status != 0:
        raise StepFailed(f"build {build} quit with status {status}")
    return whole, ui


def step_pairs(walk):
    if "B" not in BUILDS:
        # No baseline: build A alone, once (its figures and, with PLAYING_BOOTH_PERF, its profile).
        one_run(walk, "A", 1)
        return
    for pair in range(1, PAIRS + 1):
        order = "AB" if pair % 2 else "BA"
        got = {b: one_run(walk, b, pair) for b in order}
        row = (got["A"][0] / got["B"][0], got["A"][1] / got["B"][1], got["A"], got["B"])
        ROWS.append(row)
        unit = "k instructions a frame" if CALLGRIND else "%"
        scale = 1e-3 if CALLGRIND else 1
        print(f"PLAYING_BOOTH pair {pair} A/B: whole process x{row[0]:.3f} ({got['A'][0] * scale:.1f} against "
              f"{got['B'][0] * scale:.1f} {unit}), UI thread x{row[1]:.3f} ({got['A'][1] * scale:.1f} against "
              f"{got['B'][1] * scale:.1f} {unit})", flush=True)


def summary():
    if not ROWS:
        return
    for i, name in ((0, "whole process"), (1, "UI thread")):
        ratios = [r[i] for r in ROWS]
        a = [r[2][i] for r in ROWS]
        b = [r[3][i] for r in ROWS]
        scale, unit = (1e-3, "k instructions a frame") if CALLGRIND else (1, "% of a core")
        print(f"PLAYING_BOOTH {name} A/B: median x{statistics.median(ratios):.3f} (x{min(ratios):.3f}-x{max(ratios):.3f} "
              f"over {len(ratios)} pairs, A higher in {sum(1 for x in ratios if x > 1)}); A median "
              f"{statistics.median(a) * scale:.1f}, B median {statistics.median(b) * scale:.1f} {unit}", flush=True)


STEPS = [
    ("1-first-day", first_day.step_signed_up_and_indexed),
    ("2-fixture", blw.step_fixture),
    ("3-pairs", step_pairs),
]


def main():
    print(f"PLAYING_BOOTH A {BUILDS['A']}, B {BUILDS.get('B', '(none)')}, {PAIRS} pairs of {SECONDS:g} s, cores {CPUS or 'any'}, "
          f"load average {open('/proc/loadavg').read().split()[:3]}", flush=True)
    status = fdlib.Walk().run(STEPS)
    summary()
    return status


if __name__ == "__main__":
    fdlib.main_guard(main)
