"""What an idle booth costs: KavrelDJ at the booth with nothing playing, its CPU time over a
while, the whole process and each of its threads, with an empty library and with a generated
catalog. Run by idle_booth.sh inside first_day.sh's private session (D-Bus, keyring, JACK dummy
server, Xvfb); see there for the settings.

The first start signs up and goes through the wizard with no music (the engine on the JACK
server's "system" output), then quits: every later start goes straight to the booth. For each
library size the catalog file is written (tracks whose files are hard links of one generated WAV,
analysed facts filled in), the app starts without the accessibility bridge, settles, and its
/proc times are read over the measuring window. A screenshot of each booth is kept.
"""
import json
import os
import re
import subprocess
import sys
import time

import fdlib
import first_day
from fdlib import StepFailed, wait_for

TICK = os.sysconf("SC_CLK_TCK")
SECONDS = float(os.environ.get("IDLE_SECONDS", "45"))
SETTLE = float(os.environ.get("IDLE_SETTLE", "20"))
SIZES = [int(n) for n in os.environ.get("IDLE_TRACKS", "0 3000").split()]
GOAL = float(os.environ.get("IDLE_GOAL", "3"))
A11Y = os.environ.get("IDLE_A11Y", "") not in ("", "0")
PERF = float(os.environ.get("IDLE_PERF", "0"))


def step_booth_once(walk):
    """Sign-up, the wizard without music, the engine on the JACK output, the booth; then quit."""
    app = walk.app
    first_day.step_account(walk)
    s = app.wait_screen("Continue", "push button", what="the wizard")
    fdlib.type_text(s.need("Enter DJ Stage Name", "text"), "DJ Idle")
    app.press("Continue", "push button")
    app.wait_screen("Select Music Folder", "push button", deadline=20, what="the wizard's music step")
    jack_output = re.compile(r"^system \(\d+ch\)$")
    first_day.next_step(app, "Find & Import All Your Music", jack_output, "the wizard's audio step")
    app.press(jack_output)
    app.wait_screen("Audio engine: The audio engine is running on system.", "label", deadline=30,
                    what="the engine running on the JACK output")
    first_day.next_step(app, "Audio Routing & Hardware Setup", "Quick Booth Walkthrough", "the guide step")
    first_day.next_step(app, "Quick Booth Walkthrough", "Launch KavrelDJ Booth", "the last step")
    app.press("Launch KavrelDJ Booth")
    app.wait_screen("Crossfader", "slider", deadline=30, what="the booth")
    status = app.quit()
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status}")


def write_catalog(walk, count):
    """The catalog file with `count` analysed tracks, each file a hard link of one 40 s WAV."""
    data = os.path.join(walk.home, ".kavreldj")
    music = os.path.join(walk.home, "Music", "Generated")
    os.makedirs(music, exist_ok=True)
    source = os.path.join(music, "source.wav")
    if count and not os.path.exists(source):
        fdlib.run_tool(["sox", "-V1", "-n", "-r", "44100", "-c", "2", source, "synth", "40", "sine", "110"], "sox")
    genres = ["Tech House", "Melodic Techno", "Deep House", "Dub Techno", "Disco", "Drum & Bass"]
    keys = ["8A", "9A", "10B", "11A", "12B", "1A", "2B", "3A", "4B", "5A", "6B", "7A"]
    versions = ["", " (Extended Mix)", " (Radio Edit)", " (Dub)", " (Someone Remix)"]
    tracks = []
    for i in range(count):
        artist = f"Artist {i % 613}"
        title = f"Track {i}{versions[i % 5]}"
        path = os.path.join(music, f"{artist} - {title}.wav")
        if not os.path.exists(path):
            os.link(source, path)
        tracks.append({
            "id": f"gen_{i}", "title": title, "artist": artist, "genre": genres[i % len(genres)],
            "album": f"Album {i % 211}", "bpm": 112 + i % 36, "camelotKey": keys[i % len(keys)],
            "durationS": 40.0, "assetPath": path, "energy": (i % 10) / 10, "integratedLufs": -9.5,
            "isAnalyzed": True, "addedEpochMs": 1767225600000 + i * 1000,
            "cuePointsS": [0.0, 8.0], "sections": [{"label": "INTRO", "startS": 0.0, "endS": 8.0}],
        })
    path = os.path.join(data, "library_catalog.json")
    with open(path + ".tmp", "w") as f:
        json.dump({"version": 1, "catalogSchemaVersion": 2, "tracks": tracks}, f)
    os.replace(path + ".tmp", path)


class QuietApp(fdlib.App):
    """The app started as `make run` starts it, without the accessibility bridge unless asked."""

    def start(self, deadline=90):
        if A11Y:
            return super().start(deadline)
        self.starts += 1
        self.log_path = os.path.join(self.work, f"app-{self.starts}.log")
        fdlib.clear_wedged_jack_metadata()
        env = dict(os.environ)
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        with open(self.log_path, "w") as log:
            self.proc = subprocess.Popen(["bash", self.run_script, self.exe], stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True, env=env)

        def mapped():
            if self.proc.poll() is not None:
                raise StepFailed(f"KavrelDJ ended at start with status {self.proc.returncode} (see {self.log_path})")
            try:
                return self.window_id()
            except (StepFailed, subprocess.TimeoutExpired):
                return None
        wait_for(mapped, deadline, "the KavrelDJ window")
        return None


def cpu_times(pid):
    """(process ticks, {tid: (name, ticks, switches)}) from /proc; switches counts the thread's
    voluntary context switches (its wake-ups)."""
    def ticks(stat_path):
        with open(stat_path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime, stime

    def switches(status_path):
        with open(status_path) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
        return 0
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            task = f"/proc/{pid}/task/{tid}"
            threads[int(tid)] = (name, ticks(f"{task}/stat"), switches(f"{task}/status"))
        except (FileNotFoundError, ProcessLookupError):
            continue
    return ticks(f"/proc/{pid}/stat"), threads


def measure(walk, pid, seconds):
    """Over `seconds`: the process's percent of a core, and per thread name (the UI thread apart)
    the count of threads, their percent of a core and their wake-ups a second."""
    t0, before = cpu_times(pid)
    w0 = time.monotonic()
    time.sleep(seconds)
    t1, after = cpu_times(pid)
    wall = time.monotonic() - w0
    pct = lambda ticks: 100.0 * ticks / TICK / wall
    groups = {}
    for tid, (name, ticks, woken) in after.items():
        _, ticks0, woken0 = before.get(tid, (name, 0, 0))
        key = "UI thread" if tid == pid else name
        n, total, wakes = groups.get(key, (0, 0, 0))
        groups[key] = (n + 1, total + ticks - ticks0, wakes + woken - woken0)
    return pct(t1 - t0), {k: (n, pct(v), w / wall) for k, (n, v, w) in groups.items()}


def step_idle(count):
    def run(walk):
        app = walk.app
        write_catalog(walk, count)
        app.start()
        app.fill_screen()
        pid = app.app_pid()
        # Settled: the start's own work (catalog, library database, waveforms) done.
        time.sleep(SETTLE)
        walk.shot(f"booth-{count}")
        process, threads = measure(walk, pid, SECONDS)
        verdict = "goal met" if process <= GOAL else "goal missed"
        lines = [f"idle booth, {count} tracks, {SECONDS:.0f} s{' (accessibility on)' if A11Y else ''}: "
                 f"process {process:.2f} % of a core (goal <= {GOAL:g} %: {verdict})"]
        for name, (n, p, wakes) in sorted(threads.items(), key=lambda kv: -kv[1][1]):
            if p >= 0.05:
                lines.append(f"  {name}{f' x{n}' if n > 1 else ''}: {p:.2f} % ({wakes:.0f} wake-ups/s)")
        # A thread that ended inside the window counts in the process's time only.
        ended = process - sum(p for _, p, _ in threads.values())
        if ended >= 0.05:
            lines.append(f"  threads that ended in the window: {ended:.2f} %")
        for line in lines:
            print(line, flush=True)
        with open(os.path.join(walk.work, "results.txt"), "a") as f:
            f.write("\n".join(lines) + "\n")
        if PERF > 0:
            # A profile of the same idle booth after the measuring window, for `perf report`.
            data = os.path.join(walk.work, f"perf-{count}.data")
            subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "2000", "--call-graph", "dwarf,32768",
                            "-p", str(pid), "-o", data, "--", "sleep", str(PERF)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            print(f"  profile: {data}", flush=True)
        status = app.quit()
        if status != 0:
            raise StepFailed(f"KavrelDJ quit with status {status}")
    return run


if __name__ == "__main__":
    walk = fdlib.Walk()
    walk.app = QuietApp(walk.work)
    steps = [("first-start", step_booth_once)] + [(f"idle-{n}", step_idle(n)) for n in SIZES]
    # The first start needs the accessible tree to get through sign-up and the wizard.
    first = fdlib.App(walk.work)
    first.starts = 100
    walk_first = fdlib.Walk()
    walk_first.app = first
    status = walk_first.run(steps[:1])
    if status == 0:
        status = walk.run(steps[1:])
    if status == 0:
        print(open(os.path.join(walk.work, "results.txt")).read(), end="")
    sys.exit(status)
