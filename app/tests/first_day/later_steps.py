"""The day's second half, between the mix and the second start: a take recorded to FLAC (REC
reached by scrolling the top bar of a first-start-sized window), a crate of three made in the
library and the library exported to a FAT32 image through the club USB sheet, and one transition
by the AI DJ at its shortest blend into the track loaded on deck B. `steps()` gives them to
first_day.py; each step takes the Walk.

Facts read from earlier steps: "titles" (the library's tracks). Facts left for later ones:
"take" (the recording's path), "crate" (the crate's line in the crate studio, e.g.
"Crate 1 (3 songs)").
"""
import glob
import json
import os
import re
import shutil
import subprocess
import time

import fdlib
from fdlib import StepFailed, click, wait_for

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
NODE_MODULES = os.path.join(REPO, ".cache", "node-tools", "node_modules")
PDB_READER = os.path.join(REPO, "engine", "tests", "device_formats", "read_device_files.js")


def recordings_folder(walk):
    return os.path.join(walk.home, "Music", "KavrelDJ Recordings")


def notice(app, pattern):
    """The text of the notice strip under the top bar matching `pattern`, if one is on screen."""
    n = app.snapshot().find(pattern, "label")
    return n.name if n else None


def peak_amplitude(path):
    """sox's "Maximum amplitude" of an audio file."""
    out = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True, timeout=60).stderr
    m = re.search(r"Maximum amplitude:\s+([0-9.]+)", out)
    if not m:
        raise StepFailed(f"sox could not read {path}: {out[-300:]}")
    return float(m.group(1))


def deck_keys(snap, deck):
    """The transport keys of deck `deck`, None while the deck strip is being rebuilt."""
    anchor = snap.find(re.compile(f"^Deck {deck} tempo range"), "push button")
    return snap.subtree(snap.parent(anchor)) if anchor is not None else None


def play_states(app):
    """(deck A playing, deck B playing) as the decks' play keys read; None mid-rebuild."""
    s = app.snapshot()
    keys = [deck_keys(s, d) for d in "AB"]
    if None in keys:
        return None
    return tuple(k.find("PAUSE", "push button") is not None for k in keys)


def start_deck(app, title, deck):
    """`title` loaded on `deck` and playing."""
    import first_day as day
    day.load_track(app, title, deck)
    index = "AB".index(deck)
    pressed = [0.0]

    def playing():
        # PLAY again only while the key still says so, and not before the last press could show:
        # a press during the load goes unheard.
        state = play_states(app)
        if state is None:
            return False
        if state[index]:
            return True
        keys = deck_keys(app.snapshot(), deck)
        play = keys.find("PLAY", "push button") if keys is not None else None
        if play is not None and time.monotonic() - pressed[0] > 3:
            click(play)
            pressed[0] = time.monotonic()
        return False

    wait_for(playing, 30, f"deck {deck} playing {title}")


# ---- 5: a take recorded to FLAC --------------------------------------------------------------

FIRST_WINDOW = (1440, 900)


def press_rec_in_first_window(app):
    """REC pressed in a window of the first start's size, where the top bar is a scrolling row
    whose right end, REC with it, lies beyond the window's edge: the mouse wheel over the bar
    scrolls REC into view."""
    width, height = FIRST_WINDOW
    wid = app.window_id()
    fdlib._xdotool("windowsize", wid, str(width), str(height))

    def rec_right_edge():
        x, _, w, _ = app.snapshot().need("Record Mix", "check box").extents()
        return x + w

    wait_for(lambda: rec_right_edge() > width, 20, f"REC beyond the right edge of a {width} px window")
    club_usb = app.snapshot().need("Club USB", "check box")
    x, y, w, h = club_usb.extents()

    def scrolled_into_view():
        if rec_right_edge() <= width:
            return True
        fdlib._xdotool("mousemove", str(int(x + w / 2)), str(int(y + h / 2)), "click", "5")
        return False

    wait_for(scrolled_into_view, 20, "REC scrolled into the window by the mouse wheel over the top bar", interval=0.3)
    app.press("Record Mix", "check box")

def step_record(walk):
    app = walk.app
    folder = recordings_folder(walk)
    before = set(glob.glob(os.path.join(folder, "*.flac")))
    # The mix the take records: the decks of the mix, or a fresh track when they have run out.
    if play_states(app) == (False, False):
        start_deck(app, walk.facts["titles"][0], "A")
    app.press("FLAC", "push button")
    press_rec_in_first_window(app)
    app.wait_screen("Stop Mix Recording", "check box", deadline=20, what="the record key showing a running take")
    app.fill_screen()

    def growing_take():
        new = [p for p in glob.glob(os.path.join(folder, "*.flac")) if p not in before]
        # Some seconds of the mix: the playing decks make about 90 KiB of FLAC a second.
        return new[0] if len(new) == 1 and os.path.getsize(new[0]) > 320 * 1024 else None

    take = wait_for(growing_take, 30, f"a FLAC take growing in {folder}")
    app.press("Stop Mix Recording", "check box")
    saved = wait_for(lambda: notice(app, re.compile(r"^Recording (saved|failed)")), 30, "the recording's notice")
    if saved != f"Recording saved: {take}.":
        raise StepFailed(f"the notice reads {saved!r}, not the saved take {take}")
    if app.snapshot().find("Record Mix", "check box") is None:
        raise StepFailed("the record key did not return to \"Record Mix\"")
    fdlib.run_tool(["flac", "-t", "-s", take], "flac -t on the take")
    duration = float(fdlib.run_tool(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     take], "ffprobe on the take"))
    if duration < 2.0:
        raise StepFailed(f"the take lasts {duration:.2f} s")
    # The master was playing: the take holds the mix, not silence.
    if peak_amplitude(take) < 0.05:
        raise StepFailed("the take is silent")
    walk.facts["take"] = take
    walk.log(f"take {take}: {duration:.1f} s, flac -t passed")


# ---- 6: a crate of three and a club USB export to a FAT32 image ------------------------------

class FatStick:
    """A FAT32 image mounted below /mnt by fusefat (where the club USB sheet looks for drives).
    The mount names its image, so the app can read the volume's own sizes."""

    def __init__(self, work):
        self.image = os.path.join(work, "club-usb.img")
        self.mount_point = f"/mnt/kavrel-first-day-{os.getpid()}"
        self.driver = None

    def mount(self):
        """None when mounted, else why this machine cannot mount it."""
        if os.geteuid() != 0:
            return "mounting an image needs root"
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            return "there is no /dev/fuse"
        for tool in ("mkfs.fat", "fusefat", "fusermount"):
            if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}"):
                return f"{tool} is not installed"
        # The sheet counts about 14 MiB for each new track.
        fdlib.run_tool(["truncate", "-s", "256M", self.image], "truncate")
        fdlib.run_tool([shutil.which("mkfs.fat") or "/usr/sbin/mkfs.fat", "-F", "32", "-n", "FIRSTDAY", self.image],
                       "mkfs.fat")
        os.makedirs(self.mount_point, exist_ok=True)
        self.driver = subprocess.Popen(["fusefat", "-f", "-o", f"rw+,fsname={self.image}", self.image, self.mount_point],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while not self.mounted():
            if self.driver.poll() is not None or time.monotonic() > end:
                self.unmount()
                return "fusefat could not mount the image"
            time.sleep(0.1)
        return None

    def mounted(self):
        with open("/proc/self/mountinfo") as f:
            return any(line.split()[4] == self.mount_point for line in f)

    def unmount(self):
        if self.driver is not None and self.driver.poll() is None:
            subprocess.run(["fusermount", "-u", self.mount_point], check=False, capture_output=True)
            try:
                self.driver.wait(15)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
        self.driver = None
        if os.path.isdir(self.mount_point):
            try:
                os.rmdir(self.mount_point)
            except OSError:
                pass


def read_pdb(path):
    """The tracks and playlists of an export.pdb as the published reader sees them; None when the
    reader is not installed."""
    if not os.path.exists(os.path.join(NODE_MODULES, "rekordbox-parser", "package.json")):
        return None
    env = dict(os.environ, NODE_PATH=NODE_MODULES)
    p = subprocess.run(["node", PDB_READER, path], capture_output=True, text=True, timeout=60, env=env)
    if p.returncode != 0:
        raise StepFailed(f"rekordbox-parser could not read {path}: {p.stderr[-400:]}")
    return json.loads(p.stdout)["pdb"]


def step_club_usb(walk):
    app = walk.app
    make_crate(walk)
    stick = FatStick(walk.work)
    why = stick.mount()
    if why:
        walk.log(f"step 6 skipped: {why}; the club USB export needs a mounted FAT32 image")
        return
    try:
        export_to(walk, stick)
    finally:
        def close(snap):
            button = snap.find("Close Club USB", "push button")
            if button is not None:
                click(button)
        try:
            app.act(close, "closing the club USB sheet")
        finally:
            # A failed close must not leave the stick's driver running and the image mounted.
            stick.unmount()


def export_to(walk, stick):
    app = walk.app
    app.press("Club USB", "check box")
    drive = os.path.basename(stick.mount_point)
    s = app.wait_screen(drive, "push button", deadline=30, what=f"the drive {drive} in the club USB sheet")
    app.press(drive, "push button")
    # The sheet offers the whole library ("Main Room Crate") and its 128+ BPM part; the DJ's own
    # crates are not among its collections. The whole library goes to the drive.
    titles = sorted(walk.facts.get("titles") or [])
    n = len(titles)
    s = wait_for(lambda: (lambda snap: snap if snap.find(re.compile(r"^Main Room Crate \(\d+\)$"), "check box") else None)(
        app.snapshot()), 20, "the library's collection in the sheet")
    s.need("Refresh Drives", "push button")
    # Every first-day track is below 128 BPM.
    offered = sorted(c.name for c in s.find_all(re.compile(r"^(Main Room Crate|Peak-Time 128\+ BPM) \(\d+\)$"), "check box"))
    if offered != [f"Main Room Crate ({n})", "Peak-Time 128+ BPM (0)"]:
        raise StepFailed(f"the sheet offers {offered}, not the library's two collections of {n} and 0 tracks")
    own = walk.facts.get("crate", "").split(" (")[0]
    if own and s.find(re.compile("^" + re.escape(own) + r" \("), "check box"):
        raise StepFailed(f"the sheet offers the DJ's own crate {own!r}")

    def choose(snap):
        main = snap.need(re.compile(r"^Main Room Crate \(\d+\)$"), "check box")
        if "checked" not in main.states:
            click(main)
        peak = snap.find(re.compile(r"^Peak-Time 128\+ BPM \(\d+\)$"), "check box")
        if peak is not None and "checked" in peak.states:
            click(peak)
    app.act(choose, "choosing the library's collection")
    s = app.wait_screen(f"Crates & Playlists ({n} tracks)", "label", deadline=20, what=f"{n} tracks chosen for the drive")
    app.press("Sync to Club USB", "push button")
    result = re.compile(r"^(Exported \d+ tracks to |Export failed|Insufficient free space|No mounted USB drive|Incompatible)")
    done = wait_for(lambda: app.snapshot().find(result, "label"), 120, "the export's result")
    if not done.name.startswith(f"Exported {n} tracks to {drive}."):
        raise StepFailed(f"the export says {done.name!r}")
    pdb_path = os.path.join(stick.mount_point, "PIONEER", "rekordbox", "export.pdb")
    if not os.path.exists(pdb_path):
        raise StepFailed(f"no {pdb_path} on the drive")
    pdb = read_pdb(pdb_path)
    if pdb is None:
        walk.log("rekordbox-parser is missing (scripts/setup.sh installs it): export.pdb was not read back")
        return
    exported = sorted(t["title"] for t in pdb["tracks"])
    if exported != titles:
        raise StepFailed(f"export.pdb holds {exported}, the library {titles}")
    for t in pdb["tracks"]:
        audio = os.path.join(stick.mount_point, t["filePath"].lstrip("/"))
        if not os.path.isfile(audio) or os.path.getsize(audio) != t["fileSize"]:
            raise StepFailed(f"the drive lacks {t['filePath']} as export.pdb lists it")
    walk.log(f"export.pdb read by rekordbox-parser: {exported}")


def app_windows(app):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.app_pid())], capture_output=True,
                         text=True, timeout=20).stdout
    return out.split()


def make_crate(walk):
    """A crate of three tracks, made in the library: three rows picked for a batch sort, then
    "+ New Crate"; the crate studio lists it with its three songs."""
    app = walk.app
    titles = (walk.facts.get("titles") or [])[:3]
    if len(titles) < 3:
        raise StepFailed("the library's titles are not known")
    for title in titles:
        windows = len(app_windows(app))

        def open_menu(snap):
            row = snap.need(re.compile(f"^Select {re.escape(title)}( by |$)"), "push button")
            click(snap.after(row, f"Sort {title} into crates", "push button"))
        app.act(open_menu, f"opening the crate menu of {title}")
        # The crate menu is a popup window without an accessible tree of its own: its first
        # entry is "Select for Batch Sort".
        wait_for(lambda: len(app_windows(app)) > windows, 10, f"the crate menu of {title}")
        fdlib.press_keys("Down", "Return")
        picked = f"{titles.index(title) + 1} selected · Sort into Crate:"
        app.wait_screen(picked, "label", deadline=10, what=f"{title} picked for the batch")
    app.press("+ New Crate", "push button")
    walk.facts["crate"] = find_crate(app, re.compile(r"^Crate \d+ \(3 songs\)$"))


def find_crate(app, line):
    """The crate studio's line of the crate (a text or a pattern), looked up through the library's
    crate key; the studio is closed again. Returns the line."""
    app.wait_screen(re.compile(r"^Crates \(\d+\)$"), "push button", deadline=20, what="the library's crates")
    app.press(re.compile(r"^Crates \(\d+\)$"), "push button")
    app.wait_screen(re.compile(r"^My Crates & AI Fill"), "push button", deadline=20, what="the crate studio")
    app.press(re.compile(r"^My Crates & AI Fill"), "push button")
    s = app.wait_screen(line, "label", deadline=20, what=f"the crate {line} in the studio")
    found = s.need(line, "label").name
    app.press("Close DJ Crate Studio", "push button")
    return found


# ---- 7: one transition by the AI DJ ----------------------------------------------------------

def step_ai_dj(walk):
    app = walk.app
    titles = walk.facts.get("titles") or []
    if len(titles) < 2:
        raise StepFailed("the library's titles are not known")
    # A fresh start on A alone: the tracks of the mix may have run out by now.
    pressed = {"A": 0.0, "B": 0.0}

    def stopped():
        s = app.snapshot()
        for d in "AB":
            keys = deck_keys(s, d)
            pause = keys.find("PAUSE", "push button") if keys is not None else None
            # Once per 3 s at most: a second press before the first shows would play again.
            if pause is not None and time.monotonic() - pressed[d] > 3:
                click(pause)
                pressed[d] = time.monotonic()
        return play_states(app) == (False, False)

    wait_for(stopped, 20, "both decks stopped")
    start_deck(app, titles[0], "A")
    # B waits with a fresh track: one that has run out gives the blend nothing to bring in.
    import first_day as day
    day.load_track(app, titles[1], "B")
    bpm, key = day.TRACKS_BY_TITLE[titles[1]]
    wait_for(lambda: day.channel_header(app.snapshot(), "B") == day.header_for("B", bpm, key), 30,
             f"{titles[1]} on deck B")
    wait_for(lambda: play_states(app) == (True, False), 20, "deck A playing alone")
    # A on air: the crossfader over on A's side (the AI DJ mixes from the deck the room hears).
    fader = app.snapshot().need("Crossfader", "slider")
    x, y, w, h = fader.extents()
    subprocess.run(["xdotool", "mousemove", str(int(x + w / 2)), str(int(y + h / 2)), "mousedown", "1",
                    "mousemove", str(int(x + 2)), str(int(y + h / 2)), "mouseup", "1"], check=True)
    wait_for(lambda: app.snapshot().need("Crossfader", "slider").value in (0.0, -1.0), 10, "the crossfader on A")
    # The shortest blend, in the AI DJ's bay.
    s = app.snapshot()
    if s.find("Blend length: 4 bars", "check box") is None:
        app.press("Toggle Live Bay", "push button")
        app.wait_screen("Blend length: 4 bars", "check box", deadline=20, what="the AI DJ's blend lengths")
    app.press("Blend length: 4 bars", "check box")
    wait_for(lambda: "checked" in app.snapshot().need("Blend length: 4 bars", "check box").states, 10,
             "the 4-bar blend chosen")
    # MIX NOW mixes into the first track of the planned set: B's track, put there with "+ Set" (the
    # planner takes no first-day track, all shorter than a minute, so the set is empty before).
    b_header = day.channel_header(app.snapshot(), "B")

    def plan_b(snap):
        row = snap.need(re.compile(f"^Select {re.escape(titles[1])}( by |$)"), "push button")
        click(snap.after(row, "+ Set", "push button"))
    app.act(plan_b, f"adding {titles[1]} to the planned set")
    app.wait_screen("MIX", "push button", deadline=20, what=f"{titles[1]}'s card in the planned set")
    app.press("MIX NOW", "check box")
    wait_for(lambda: play_states(app) == (True, True) and app.snapshot().find("AUTO: ON", "check box"), 30,
             "both decks playing in the AI DJ's blend, the automatic DJ on")
    walk.shot("7-ai-dj-blend")
    # Four bars at 120 BPM take 8 s; the blend ends with A stopped and the crossfader over on B,
    # which holds the track loaded there.
    wait_for(lambda: play_states(app) == (False, True) and app.snapshot().need("Crossfader", "slider").value == 1.0, 40,
             "deck B playing alone after the blend, the crossfader on B")
    wait_for(lambda: day.channel_header(app.snapshot(), "B") == b_header, 10,
             f"deck B still holding {titles[1]} ({b_header})")
    walk.log("the AI DJ mixed from A into the track loaded on B")


def steps():
    return [
        ("5-recording", step_record),
        ("6-club-usb", step_club_usb),
        ("7-ai-dj", step_ai_dj),
    ]
