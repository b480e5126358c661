"""Quits during a large library's start, in the running KavrelDJ (run by scripts/start-quit-walk.sh
through the first-day launcher: a private session bus and keyring, a JACK dummy server and an Xvfb
screen).

A first day's start (sign-in, the wizard) makes the account and the settings. Then two libraries
are made in the application's own form (the catalog file and its copy in the library database,
written by `kavrel-library purge` beside the app): START_QUIT_READ_TRACKS (default 60,000) tracks,
and START_QUIT_MIGRATION_TRACKS (default 100,004) of which one has no "libraryUse", so that its
start migrates the library once it has been read.

Each run copies a library into the home's data folder, starts the app and closes its window (the
window manager's close request) while the start's work runs: the 60,000-track library
START_QUIT_DELAYS seconds (default "1 3 10") after the window was mapped, the migrating one
START_QUIT_MIGRATION_DELAYS seconds (default "0.5 3 10") after its read ended (whether the
migration had saved by then is printed), each START_QUIT_REPEATS times (default 3);
START_QUIT_ONLY="4" (or "3", "5") runs only those steps after the first two. From the close on,
the library's lock is probed every few milliseconds (a flock that does not wait, let go at once)
beside the app's "kavrel-uiwork" threads. Each run prints its exit status (a crash shows as a
signal), whether the lock was let go while a thread of a worker that ran at the close was still
there (with when that thread started and when it was gone), what the app said on its way out,
and the track counts of both copies afterwards.

A run with a change: while the 60,000-track library is still being read (its worker still there),
a search is saved as a smart crate; after the quit the next start's catalog must hold the crate
and all the tracks, or the quit must have said that the change was not saved.

A measurement, not a test: every start reads and writes a big library.
"""
import fcntl
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import time

FIRST_DAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "first_day")
sys.path.insert(0, os.path.abspath(FIRST_DAY))

import fdlib  # noqa: E402
import first_day  # noqa: E402
from fdlib import StepFailed, wait_for  # noqa: E402

READ_TRACKS = int(os.environ.get("START_QUIT_READ_TRACKS", "60000"))
MIGRATION_TRACKS = int(os.environ.get("START_QUIT_MIGRATION_TRACKS", "100004"))
DELAYS = [float(d) for d in os.environ.get("START_QUIT_DELAYS", "1 3 10").split()]
REPEATS = int(os.environ.get("START_QUIT_REPEATS", "3"))
# After the start's read has ended: how long each migration run waits before the close.
MIGRATION_DELAYS = [float(d) for d in os.environ.get("START_QUIT_MIGRATION_DELAYS", "0.5 3 10").split()]
SUMMARY = []


def data_folder(walk):
    return os.path.join(walk.home, ".kavreldj")


def catalog_text(count, without_use):
    """Songs on a drive that is not plugged in (no file is tested above 250 tracks) and one sample,
    which the purge that writes both copies removes."""
    genres = ["Tech House", "Melodic Techno", "Deep House", "Disco", "Drum & Bass"]
    entries = [{"id": "smp_0", "title": "Kick 0000", "artist": "Sample Pack",
                "assetPath": "/media/nobody/GONE/Samples/Drums/Kick 0000.wav", "durationS": 1.5, "bpm": 0,
                "genre": "Samples", "libraryUse": "samples", "sampleCategory": "drums"}]
    for i in range(count):
        artist = f"Artist {i % 977}"
        entries.append({"id": f"trk_{i}", "title": f"Song {i} (Extended Mix)", "artist": artist,
                        "genre": genres[i % 5], "assetPath": f"/media/nobody/GONE/Music/{artist}/{artist} - Song {i}.mp3",
                        "durationS": 300 + i % 120, "bpm": 120 + i % 10, "camelotKey": "8A", "energy": 0.7,
                        "isAnalyzed": True, "libraryUse": "play"})
    return json.dumps({"version": 1, "catalogSchemaVersion": 2, "tracks": entries, "ratings": {},
                       "watchedFolders": [], "smartCrates": [], "playlists": []}, separators=(",", ":"))


def make_library(walk, name, count, without_use):
    """A library folder of `count` tracks with both copies; `without_use`: the first song's entry
    then loses its "libraryUse" in both copies (written alike, so that the start takes either)."""
    folder = os.path.join(walk.work, "libraries", name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    catalog = os.path.join(folder, "library_catalog.json")
    with open(catalog, "w") as f:
        f.write(catalog_text(count, without_use))
    tool = os.path.join(os.path.dirname(walk.app.exe), "kavrel-library")
    tool_home = os.path.join(walk.work, "tool-home")
    os.makedirs(tool_home, exist_ok=True)
    env = dict(os.environ, HOME=tool_home, QT_QPA_PLATFORM="offscreen")
    p = subprocess.run([tool, "purge", "--catalog", catalog], capture_output=True, text=True, timeout=900, env=env)
    if p.returncode != 0:
        raise StepFailed(f"the purge that writes {name} failed ({p.returncode}): {p.stderr[-400:]}")
    database = os.path.join(folder, "kavrel_library.db")
    if without_use:
        with open(catalog) as f:
            document = json.load(f)
        del document["tracks"][0]["libraryUse"]
        text = json.dumps(document, separators=(",", ":"))
        with open(catalog, "w") as f:
            f.write(text)
        db = sqlite3.connect(database)
        db.execute("UPDATE app_catalog_kv SET value_json = ? WHERE key = 'catalog_v3'", (text,))
        db.commit()
        db.close()
    walk.log(f"library {name}: {counts(folder)} ({os.path.getsize(catalog) / 1e6:.1f} MB file, "
             f"{os.path.getsize(database) / 1e6:.1f} MB database)")
    return folder


def counts(folder):
    """The track counts of the catalog file and of the database's copy, and the crates they hold."""
    out = {}
    try:
        with open(os.path.join(folder, "library_catalog.json")) as f:
            document = json.load(f)
        out["file"] = len(document.get("tracks", []))
        out["file smart crates"] = [c.get("name") for c in document.get("smartCrates", [])]
    except (OSError, ValueError) as e:
        out["file"] = f"unreadable ({e})"
    try:
        db = sqlite3.connect(f"file:{os.path.join(folder, 'kavrel_library.db')}?mode=ro", uri=True)
        row = db.execute("SELECT value_json FROM app_catalog_kv WHERE key = 'catalog_v3'").fetchone()
        db.close()
        document = json.loads(row[0]) if row else {}
        out["database"] = len(document.get("tracks", []))
        out["database smart crates"] = [c.get("name") for c in document.get("smartCrates", [])]
    except (sqlite3.Error, ValueError, TypeError) as e:
        out["database"] = f"unreadable ({e})"
    return out


def install(walk, library):
    folder = data_folder(walk)
    for name in ("library_catalog.json", "kavrel_library.db"):
        shutil.copyfile(os.path.join(library, name), os.path.join(folder, name))
    for name in os.listdir(folder):
        if name.startswith("kavrel_library.db-") or ".corrupt-" in name:
            os.remove(os.path.join(folder, name))


def workers(pid):
    """The system ids of the app's "kavrel-uiwork" threads."""
    out = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    if f.read().strip() == "kavrel-uiwork":
                        out.add(int(task))
            except OSError:
                pass
    except OSError:
        pass
    return out


def started_at(pid, tid):
    """When the thread started, on the monotonic clock (the system's boot time base, which
    time.monotonic() shares on Linux)."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[19]) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def lock_free(path):
    """Whether the library's lock can be had now (taken and let go at once)."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


def start(walk):
    """Starts the app; returns its pid and the time its window was mapped."""
    app = walk.app
    app.starts += 1
    app.log_path = os.path.join(walk.work, f"app-{app.starts}.log")
    fdlib.clear_wedged_jack_metadata()
    log = open(app.log_path, "w")
    app.proc = subprocess.Popen(["bash", app.run_script, app.exe], stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
    log.close()
    pid = wait_for(lambda: _pid(app), 30, "the KavrelDJ process", interval=0.01)
    launched = time.monotonic()
    while True:
        if app.proc.poll() is not None:
            raise StepFailed(f"KavrelDJ ended at start ({app.log_path})")
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^KavrelDJ$"],
                             capture_output=True, text=True).stdout.split()
        if out:
            return pid, int(out[0]), time.monotonic()
        if time.monotonic() - launched > 120:
            raise StepFailed("no window within 120 s")
        time.sleep(0.005)


def _pid(app):
    try:
        return app.app_pid()
    except StepFailed:
        return None


def close_and_watch(walk, pid, window, mapped, note):
    """Closes the window, probes the lock until the app has ended, and prints the run's line."""
    app = walk.app
    lock = os.path.join(data_folder(walk), "kavrel_library.lock")
    running = workers(pid)
    began = {tid: started_at(pid, tid) for tid in running}
    closed = time.monotonic()
    fdlib.close_window(window)
    freed = None
    left_at_free = None
    gone = None
    while app.proc.poll() is None:
        if freed is None and lock_free(lock):
            freed = time.monotonic()
            left_at_free = running & workers(pid)
        elif left_at_free and gone is None and not (left_at_free & workers(pid)):
            gone = time.monotonic()
        if time.monotonic() - closed > 900:
            app.stop()
            raise StepFailed("KavrelDJ did not end within 900 s of the close")
        time.sleep(0.002)
    ended = time.monotonic()
    status = app.proc.returncode
    with open(app.log_path, errors="replace") as f:
        said = [line.strip() for line in f if "Saving library" in line or "Could not save" in line
                or "not saved" in line.lower() or "Segmentation" in line or "core dumped" in line]
    after = counts(data_folder(walk))
    crashed = status not in (0, None)
    freed_text = "never seen free before the end" if freed is None else f"{freed - closed:.2f} s after the close"
    still = ""
    if left_at_free:
        starts = ", ".join(f"{began[t] - mapped:.2f}" if began.get(t) else "?" for t in sorted(left_at_free))
        gone_text = f"{gone - freed:.3f} s after the lock" if gone else "with the process"
        still = (f" while {len(left_at_free)} thread(s) of the workers that ran at the close were still there "
                 f"(started {starts} s after the window showed; gone {gone_text})")
    print(f"START_QUIT {note}: closed {closed - mapped:.2f} s after the window showed, {len(running)} library "
          f"worker(s) running then; ended {ended - closed:.2f} s later with status {status}"
          f"{' (CRASH)' if crashed else ''}; lock let go {freed_text}{still}; "
          f"said {said or 'nothing of the library'}; after: {after}", flush=True)
    SUMMARY.append((note, crashed, bool(left_at_free)))
    return status, said, after


def step_libraries(walk):
    walk.facts["read"] = make_library(walk, "read", READ_TRACKS, False)
    walk.facts["migration"] = make_library(walk, "migration", MIGRATION_TRACKS, True)


def step_read_quits(walk):
    for delay in DELAYS:
        for n in range(1, REPEATS + 1):
            install(walk, walk.facts["read"])
            pid, window, mapped = start(walk)
            while time.monotonic() - mapped < delay:
                time.sleep(0.005)
            close_and_watch(walk, pid, window, mapped, f"{READ_TRACKS}-track read, close at {delay:g} s, run {n}")


def step_migration_quits(walk):
    catalog = os.path.join(data_folder(walk), "library_catalog.json")
    for delay in MIGRATION_DELAYS:
        for n in range(1, REPEATS + 1):
            install(walk, walk.facts["migration"])
            installed = os.stat(catalog).st_mtime_ns
            pid, window, mapped = start(walk)
            # The start's read is its first worker; the migration follows once it has ended.
            first = wait_for(lambda: workers(pid) or None, 60, "the start's read worker", interval=0.002)
            wait_for(lambda: not (workers(pid) & first), 600, "the end of the start's read", interval=0.002)
            read_end = time.monotonic()
            while time.monotonic() - read_end < delay:
                time.sleep(0.005)
            saved = os.stat(catalog).st_mtime_ns != installed
            close_and_watch(walk, pid, window, mapped,
                            f"{MIGRATION_TRACKS}-track migrating start, read ended {read_end - mapped:.2f} s after "
                            f"the window showed, close {delay:g} s after it, "
                            f"{'after' if saved else 'before'} the migration's save, run {n}")


def step_change_during_read(walk):
    """A smart crate saved while the library is still being read, then the quit; the next start
    reads the catalog."""
    install(walk, walk.facts["read"])
    pid, window, mapped = start(walk)
    app = walk.app
    reading = wait_for(lambda: workers(pid) or None, 60, "the start's read worker", interval=0.002)
    root = wait_for(fdlib.find_application, 120, "KavrelDJ on the accessibility bus", interval=0.02)
    app.root = root
    snap = wait_for(lambda: (lambda s: s if s.find("Search library", "text") else None)(fdlib.walk(root, max_children=200)),
                    60, "the search field")
    fdlib.type_text(snap.need("Search library", "text"), "Song 1")
    app.press("+ Smart Crate", "push button", deadline=30)
    still = bool(workers(pid) & reading)
    walk.log(f"smart crate saved {time.monotonic() - mapped:.2f} s after the window showed; the read "
             f"{'was still running' if still else 'had ended already'}")
    status, said, after = close_and_watch(walk, pid, window, mapped, "a smart crate saved during the read, then the quit")
    expected = READ_TRACKS
    kept = after.get("file") == expected and "Song 1" in (after.get("file smart crates") or []) \
        and after.get("database") == expected
    told = any("Could not save" in s for s in said)
    print(f"START_QUIT change during the read: {'in both copies with all ' + str(expected) + ' tracks' if kept else ''}"
          f"{'told as not saved' if told else ''}{'' if kept or told else 'LOST WITHOUT A WORD'}"
          f"{'' if still else ' (the read had ended before the change: not the case asked for)'}", flush=True)
    SUMMARY.append(("change during the read", status != 0 or not (kept or told), False))


STEPS = [
    ("1-first-day", first_day.step_signed_up_and_indexed),
    ("2-libraries", step_libraries),
    ("3-change-during-read", step_change_during_read),
    ("4-read-quits", step_read_quits),
    ("5-migration-quits", step_migration_quits),
]


def main():
    # START_QUIT_ONLY: the numbers of the steps to run after the first two (say "5").
    only = os.environ.get("START_QUIT_ONLY", "").split()
    steps = [st for st in STEPS if not only or st[0][0] in "12" or st[0][0] in only]
    status = fdlib.Walk().run(steps)
    bad = [note for note, failed, _ in SUMMARY if failed]
    # A thread seen after the lock went may be one whose work had ended (a save's worker frees its
    # copy of the library on its way out): its line says when it was gone.
    seen = [note for note, _, there in SUMMARY if there]
    print(f"start quit: {len(SUMMARY)} runs, {len(bad)} with a crash or a change lost without a word"
          f"{': ' + '; '.join(bad) if bad else ''}; {len(seen)} with a thread of a worker of the close still "
          f"there when the lock went{': ' + '; '.join(seen) if seen else ''}", flush=True)
    return status or (1 if bad else 0)


if __name__ == "__main__":
    fdlib.main_guard(main)
