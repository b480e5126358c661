"""The day's second half, between the mix and the second start: PLAY on a deck that played its
track to the end (the key reads PLAY again, and stopping both decks then passes), a take recorded
to FLAC (REC reached by scrolling the top bar of a first-start-sized window), a crate of three
made in the library and the library exported to a FAT32 image through the club USB sheet, the AI
DJ (a blend into the DJ's own track on deck B planned with "+ Set", the automatic DJ's next blend
by itself, AUTO turned off in the middle of it, and MIX NOW refilling a set emptied by hand), and
the Bluetooth pairing dialog and the live tracklist server. `steps()` gives them to first_day.py;
each step takes the Walk. The club USB helpers serve the bad-input walk too.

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
from fdlib import NotOnScreen, StepFailed, click, wait_for
from gi.repository import GLib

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


def play_states(app, s=None):
    """(deck A playing, deck B playing) as the decks' play keys read (in `s`, else in a new
    snapshot); None mid-rebuild."""
    s = s or app.snapshot()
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


# ---- 4: PLAY on a deck at the end of its track ------------------------------------------------

def deck_overview(snap, deck):
    """The track overview in deck `deck`'s strip: the first one up the tree from its transport."""
    node = snap.need(re.compile(f"^Deck {deck} tempo range"), "push button")
    for _ in range(20):
        node = snap.parent(node)
        found = snap.subtree(node).find("Track overview")
        if found is not None:
            return found
    raise NotOnScreen(f"no track overview in deck {deck}'s strip")


def overview_at_end(snap, deck):
    """Whether deck `deck`'s track overview puts its playhead at the end of the track: its step
    back of 5 s reads "m:ss of m:ss" as from the end (the clock shows whole seconds)."""
    back = deck_overview(snap, deck).action_descriptions().get("decrease", "")
    m = re.match(r"^(\d+):(\d\d) of (\d+):(\d\d)$", back)
    if not m:
        return False
    minutes, seconds, total_minutes, total_seconds = map(int, m.groups())
    return minutes * 60 + seconds + 5 >= total_minutes * 60 + total_seconds - 1


def step_play_at_the_end(walk):
    """B plays the last seconds of its track and stops at its end. PLAY on the deck standing there
    plays nothing (the engine ends the play at once) and the key reads PLAY again; and the walk's
    stop of both decks passes when its press lands on the ended deck."""
    import first_day as day
    app = walk.app
    stop_decks(app)
    # With AI actions at None nothing loops or holds B on the way to its end.
    app.press("AI Actions None", "check box")
    app.act(lambda snap: fdlib.click_at(deck_overview(snap, "B"), 0.93), "seeking deck B near its end")
    app.press("PLAY", scope=lambda s: day.deck_controls(s, "B"))
    wait_for(lambda: (play_states(app) or (None, None))[1], 10, "deck B playing the last seconds of its track")
    wait_for(lambda: play_states(app) == (False, False), 20, "deck B stopped at the end of its track")
    if not overview_at_end(app.snapshot(), "B"):
        raise StepFailed("deck B stopped before the end of its track")
    app.press("PLAY", scope=lambda s: day.deck_controls(s, "B"))
    wait_for(lambda: play_states(app) == (False, False), 5, "deck B's key reading PLAY again after PLAY on its ended track")
    # Once more, and at once the stop of both decks, which presses the key while it reads PAUSE.
    app.press("PLAY", scope=lambda s: day.deck_controls(s, "B"))
    stop_decks(app)
    app.press("AI Actions Club", "check box")
    walk.log("PLAY on deck B at the end of its track: the key reads PLAY again")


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
        release_stale_sticks()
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
        return self.mount_point in mount_points()

    def unmount(self):
        """The image unmounted on every road: fusermount -u tried again while the app still holds
        the volume, then detached lazily before the driver is ended, so that no mount is left
        without a driver behind it."""
        release(self.mount_point, self.driver)
        self.driver = None


STICK_PREFIX = "/mnt/kavrel-first-day-"


def mount_points():
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f]


def release(mount_point, driver=None):
    for attempt in range(10):
        if mount_point not in mount_points():
            break
        if subprocess.run(["fusermount", "-u", mount_point], check=False, capture_output=True).returncode == 0:
            break
        time.sleep(0.3)
    lazily = mount_point in mount_points()
    if lazily:
        subprocess.run(["fusermount", "-u", "-z", mount_point], check=False, capture_output=True)
    if mount_point in mount_points():
        subprocess.run(["umount", "-l", mount_point], check=False, capture_output=True)
    if driver is not None and driver.poll() is None:
        # Detached lazily, the driver serves what the app still holds open a little longer.
        try:
            driver.wait(5 if lazily else 15)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
    if os.path.isdir(mount_point):
        try:
            os.rmdir(mount_point)
        except OSError:
            pass


def release_stale_sticks():
    """The sticks of earlier walks whose process is gone (killed before it could unmount): their
    mounts, dead or not, and their folders."""
    points = set(mount_points())
    try:
        names = os.listdir("/mnt")
    except OSError:
        names = []
    points |= {os.path.join("/mnt", n) for n in names}
    for point in sorted(points):
        if not point.startswith(STICK_PREFIX):
            continue
        pid = point[len(STICK_PREFIX):]
        if not pid.isdigit() or int(pid) == os.getpid() or os.path.exists(f"/proc/{pid}"):
            continue
        release(point)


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


def with_stick(walk, step, use):
    """use(stick) with a FAT32 image mounted below /mnt; the club USB sheet is closed and the image
    unmounted afterwards. Skipped (and logged) where no image can be mounted."""
    stick = FatStick(walk.work)
    why = stick.mount()
    if why:
        walk.log(f"step {step} skipped: {why}; the club USB export needs a mounted FAT32 image")
        return
    try:
        use(stick)
    finally:
        def close(snap):
            button = snap.find("Close Club USB", "push button")
            if button is not None:
                click(button)
        try:
            walk.app.act(close, "closing the club USB sheet")
        finally:
            # A failed close must not leave the stick's driver running and the image mounted.
            stick.unmount()


def step_club_usb(walk):
    make_crate(walk)
    with_stick(walk, 6, lambda stick: export_to(walk, stick))


COLLECTION = re.compile(r"^(Main Room Crate|Peak-Time 128\+ BPM) \((\d+)\)$")


def open_sheet(app, stick):
    """The club USB sheet open on the stick's drive; returns the sheet's snapshot once it offers its
    collections."""
    app.press("Club USB", "check box")
    drive = os.path.basename(stick.mount_point)
    app.wait_screen(drive, "push button", deadline=30, what=f"the drive {drive} in the club USB sheet")
    app.press(drive, "push button")
    s = wait_for(lambda: (lambda snap: snap if snap.find(COLLECTION, "check box") else None)(app.snapshot()), 20,
                 "the library's collections in the sheet")
    s.need("Refresh Drives", "push button")
    return s


def offered(snap):
    """The sheet's collections, as {"Main Room Crate": tracks, "Peak-Time 128+ BPM": tracks}."""
    return {m.group(1): int(m.group(2)) for m in (COLLECTION.match(c.name) for c in snap.find_all(COLLECTION, "check box"))}


def choose_collection(app, name):
    """Only the collection `name` ticked; returns its number of tracks."""
    def choose(snap):
        for box in snap.find_all(COLLECTION, "check box"):
            if (COLLECTION.match(box.name).group(1) == name) != ("checked" in box.states):
                click(box)
    app.act(choose, f"choosing {name}")
    tracks = offered(app.snapshot())[name]
    app.wait_screen(f"Crates & Playlists ({tracks} tracks)", "label", deadline=20, what=f"{name} chosen for the drive")
    return tracks


EXPORT_RESULT = re.compile(r"^(Exported \d+ tracks to |club USB export failed|Export failed|Insufficient free space|"
                           r"No mounted USB drive|Incompatible|Select at least one)")


def sync_to_club_usb(app):
    """Presses "Sync to Club USB"; the text of the export's result once it shows."""
    before = {n.name for n in app.snapshot().find_all(EXPORT_RESULT, "label")}
    app.press("Sync to Club USB", "push button")
    return wait_for(lambda: next((n.name for n in app.snapshot().find_all(EXPORT_RESULT, "label") if n.name not in before),
                                 None), 120, "the export's result").split("\n")[0]


def drive_files(stick):
    """Every file on the stick with its size."""
    found = {}
    for folder, _, files in os.walk(stick.mount_point):
        for name in files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, stick.mount_point)] = os.path.getsize(path)
    return found


def check_pdb(walk, stick, titles):
    """The stick's export.pdb, read by the published reader, lists `titles` with their files."""
    pdb_path = os.path.join(stick.mount_point, "PIONEER", "rekordbox", "export.pdb")
    if not os.path.exists(pdb_path):
        raise StepFailed(f"no {pdb_path} on the drive")
    pdb = read_pdb(pdb_path)
    if pdb is None:
        walk.log("rekordbox-parser is missing (scripts/setup.sh installs it): export.pdb was not read back")
        return
    exported = sorted(t["title"] for t in pdb["tracks"])
    if exported != sorted(titles):
        raise StepFailed(f"export.pdb holds {exported}, not {sorted(titles)}")
    for t in pdb["tracks"]:
        audio = os.path.join(stick.mount_point, t["filePath"].lstrip("/"))
        if not os.path.isfile(audio) or os.path.getsize(audio) != t["fileSize"]:
            raise StepFailed(f"the drive lacks {t['filePath']} as export.pdb lists it")
    walk.log(f"export.pdb read by rekordbox-parser: {exported}")


def export_to(walk, stick):
    app = walk.app
    drive = os.path.basename(stick.mount_point)
    s = open_sheet(app, stick)
    # The sheet offers the whole library ("Main Room Crate") and its 128+ BPM part; the DJ's own
    # crates are not among its collections. The whole library goes to the drive.
    titles = sorted(walk.facts.get("titles") or [])
    n = len(titles)
    # Every first-day track is below 128 BPM.
    if offered(s) != {"Main Room Crate": n, "Peak-Time 128+ BPM": 0}:
        raise StepFailed(f"the sheet offers {offered(s)}, not the library's two collections of {n} and 0 tracks")
    own = walk.facts.get("crate", "").split(" (")[0]
    if own and s.find(re.compile("^" + re.escape(own) + r" \("), "check box"):
        raise StepFailed(f"the sheet offers the DJ's own crate {own!r}")
    choose_collection(app, "Main Room Crate")
    done = sync_to_club_usb(app)
    if done != f"Exported {n} tracks to {drive}.":
        raise StepFailed(f"the export says {done!r}")
    check_pdb(walk, stick, titles)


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


# ---- 7: the AI DJ mixes, and hands the decks back -------------------------------------------

def now_line(app):
    """The now/next strip's line, "NOW <title> → <title>" (its tooltip, which is the strip's
    accessible description): B's track first while B plays alone, else A's; None while the strip
    is being rebuilt."""
    s = app.snapshot()
    mix_now = s.find("MIX NOW", "check box")
    if mix_now is None:
        return None
    # The strip's field comes before its keys in the tree: the unnamed fillers just before MIX NOW.
    before = [n for n in s.nodes[:s._index(mix_now)] if n.role == "filler" and not n.name][-40:]
    wanted = GLib.Variant("(ss)", (fdlib.ATSPI + "Accessible", "Description"))
    replies = fdlib.Bus.get().many([(n.ref, "org.freedesktop.DBus.Properties", "Get", wanted) for n in before])
    for reply in replies:
        if not isinstance(reply, Exception) and reply[0].startswith("NOW "):
            return reply[0]
    return None


def now_title(app):
    line = now_line(app)
    return line[4:].split(" → ")[0] if line else None


def mixer_state(app, s=None):
    """The crossfader and the A and B channels' faders and EQ bands, as their controls read (in
    `s`, else in a new snapshot)."""
    s = s or app.snapshot()
    state = {"Crossfader": s.need("Crossfader", "slider").value}
    for deck in "AB":
        for control in ("fader", "HI", "MID", "LOW"):
            name = f"Channel {deck} {control}"
            state[name] = s.need(name, "slider").value
    return state


def auto_dj(app, s=None):
    """What the strip's AUTO key reads: "AUTO: ON" or "AUTO: OFF" (in `s`, else in a new
    snapshot)."""
    key = (s or app.snapshot()).find(re.compile("^AUTO: (ON|OFF)$"), "check box")
    return key.name if key is not None else None


def plan_cards(app):
    """The planned set's cards in the AUTO DJ tab, by their MIX keys (first card first)."""
    return app.snapshot().find_all("MIX", "push button")


def stop_decks(app):
    pressed = {"A": 0.0, "B": 0.0}
    started = time.monotonic()
    # What the walk saw and pressed, for the failure's text.
    seen = []

    def stopped():
        s = app.snapshot()
        for d in "AB":
            keys = deck_keys(s, d)
            pause = keys.find("PAUSE", "push button") if keys is not None else None
            # Once per 3 s at most: a second press before the first shows would play again.
            if pause is not None and time.monotonic() - pressed[d] > 3:
                click(pause)
                pressed[d] = time.monotonic()
                seen.append(f"{pressed[d] - started:.1f} s PAUSE on {d}")
        state = play_states(app)
        seen.append(f"{time.monotonic() - started:.1f} s {state}")
        return state == (False, False)

    try:
        wait_for(stopped, 20, "both decks stopped")
    except StepFailed as e:
        raise StepFailed(f"{e}; (A playing, B playing) and the presses: {', '.join(seen)}") from None


def load_and_see(app, title, deck):
    """`title` loaded on `deck` once its channel header shows the track's tempo and key; returns
    that header."""
    import first_day as day
    day.load_track(app, title, deck)
    header = day.header_for(deck, *day.TRACKS_BY_TITLE[title])
    wait_for(lambda: day.channel_header(app.snapshot(), deck) == header, 30, f"{title} on deck {deck}")
    return header


def choose_blend(app, bars):
    app.press(f"Blend length: {bars} bars", "check box")
    wait_for(lambda: "checked" in app.snapshot().need(f"Blend length: {bars} bars", "check box").states, 10,
             f"the {bars}-bar blend chosen")


def step_ai_dj(walk):
    import first_day as day
    app = walk.app
    titles = walk.facts.get("titles") or []
    if len(titles) < 3:
        raise StepFailed("the library's titles are not known")
    if auto_dj(app) != "AUTO: OFF":
        raise StepFailed(f"the AUTO key reads {auto_dj(app)!r} before the AI DJ's first mix")
    # The blend length, in the AI DJ's bay: 4 bars, the shortest.
    if app.snapshot().find("Blend length: 4 bars", "check box") is None:
        app.press("Toggle Live Bay", "push button")
        app.wait_screen("Blend length: 4 bars", "check box", deadline=20, what="the AI DJ's blend lengths")
    lengths = wait_for(lambda: [n.name for n in app.snapshot().find_all(re.compile(r"^Blend length: \d+ bars$"), "check box")],
                       10, "the blend lengths")
    if lengths[:1] != ["Blend length: 4 bars"]:
        raise StepFailed(f"the bay offers the blend lengths {lengths}, the shortest not 4 bars")
    choose_blend(app, 4)

    # A on air (no mix has made another deck the AI DJ's), B with a track of the DJ's: "+ Set"
    # plans it, at the end of the set the first start planned, and MIX on its card moves it to
    # the front and mixes it in.
    stop_decks(app)
    start_deck(app, titles[0], "A")
    theirs = titles[1]
    b_header = load_and_see(app, theirs, "B")
    cards = len(plan_cards(app))
    if cards == 0:
        raise StepFailed("the first start planned no set")

    def plan_b(snap):
        row = snap.need(re.compile(f"^Select {re.escape(theirs)}( by |$)"), "push button")
        click(snap.after(row, "+ Set", "push button"))
    app.act(plan_b, f"adding {theirs} to the planned set")
    wait_for(lambda: len(plan_cards(app)) == cards + 1, 20, f"{theirs}'s card at the end of the planned set")
    app.act(lambda snap: click(snap.find_all("MIX", "push button")[-1]), f"MIX on {theirs}'s card")
    wait_for(lambda: play_states(app) == (True, True) and auto_dj(app) == "AUTO: ON", 30,
             "both decks playing in the AI DJ's blend, the automatic DJ on")
    walk.shot("7-ai-dj-blend")
    if day.channel_header(app.snapshot(), "B") != b_header:
        raise StepFailed(f"the blend loaded another track over {theirs} on deck B")
    # The blend ends with A stopped and the crossfader over on B, which plays the DJ's track.
    wait_for(lambda: play_states(app) == (False, True) and app.snapshot().need("Crossfader", "slider").value == 1.0, 60,
             "deck B playing alone after the blend, the crossfader on B")
    ended = time.monotonic()
    wait_for(lambda: now_title(app) == theirs, 10, f"{theirs} playing")
    walk.log(f"the AI DJ mixed from A into {theirs}, the DJ's track on B")

    # AUTO stays on: the automatic DJ loads the next planned track onto A and starts the next
    # blend by itself. That one is longer, so that the walk catches it under way.
    choose_blend(app, 16)
    outgoing = day.header_for("A", *day.TRACKS_BY_TITLE[titles[0]])
    wait_for(lambda: day.channel_header(app.snapshot(), "A") != outgoing, 30,
             f"another track than {titles[0]}, the next of the set, loaded on deck A")
    line = now_line(app)
    following = line.split(" → ", 1)[1] if line and " → " in line else None
    if following not in day.TRACKS_BY_TITLE or following in (titles[0], theirs):
        raise StepFailed(f"the strip reads {line!r} with the next track on deck A")
    # That blend starts in B's outro, about ten seconds before B's track ends, and ends with it:
    # the walk presses AUTO the moment it sees the blend, with the key it found beforehand (a
    # snapshot on a busy machine takes most of a second).
    auto_key = app.snapshot().need("AUTO: ON", "check box")
    wait_for(lambda: play_states(app) == (True, True), 90, "the automatic DJ's next blend, from B into A")
    began = time.monotonic()
    try:
        click(auto_key)
    except GLib.Error:  # the strip was rebuilt since: look the key up again
        app.press("AUTO: ON", "check box")

    # AUTO off in the middle of that blend: the blend stops where it is, and nothing sets the mixer
    # back: a while later A still plays, the crossfader has not gone over to A, and what the AI had
    # moved on A's channel (its fader part-way, an EQ band cut) is still away from the DJ's
    # settings. B, in its outro, may reach the end of its track meanwhile and stop there. (The AI
    # actions level's own moves go on while a deck plays, so the values themselves may drift.)
    def auto_off():
        s = app.snapshot()
        return s if auto_dj(app, s) == "AUTO: OFF" else None
    s = wait_for(auto_off, 10, "AUTO: OFF")
    left, decks = mixer_state(app, s), play_states(app, s)
    walk.log(f"the next blend into {following} began {began - ended:.1f} s after the first ended; "
             f"AUTO off {time.monotonic() - began:.1f} s into it")
    if decks != (True, True):
        raise StepFailed(f"the blend was over before AUTO went off (the decks play {decks})")
    walk.shot("7-auto-off-mid-blend")
    walk.log(f"AUTO off mid-blend: {left}")

    def away(state):
        return [name for name, dj in [("Channel A fader", 1.0), ("Channel A HI", 0.5), ("Channel A MID", 0.5),
                                       ("Channel A LOW", 0.5)] if abs(state[name] - dj) > 0.05]
    if not away(left):
        raise StepFailed(f"the blend had moved nothing on A's channel: {left}")
    # What is looked for is that nothing happens: the mixer is read again after a while.
    time.sleep(2)
    s = app.snapshot()
    after, decks = mixer_state(app, s), play_states(app, s)
    if not decks or not decks[0] or abs(after["Crossfader"] - left["Crossfader"]) > 0.1 or not away(after):
        raise StepFailed(f"the blend went on or the mixer was set back after AUTO went off: {after} "
                         f"(the decks play {decks})")
    # The DJ takes the decks back by hand: the AI holds no control any more.
    stop_decks(app)
    app.set("Channel A fader", 1.0)
    app.set("Crossfader", 0.5)

    # MIX NOW with the set emptied by hand: it refills the set from the library, loads the
    # refilled first track onto the deck opposite the one on air (B, which the AI DJ last mixed
    # into) in place of the DJ's own, and blends into it.
    start_deck(app, titles[2], "B")
    mine = titles[0]
    mine_header = load_and_see(app, mine, "A")
    while plan_cards(app):
        app.press("Remove Slot", "push button")
    wait_for(lambda: not plan_cards(app), 10, "the planned set empty")
    app.press("MIX NOW", "check box")
    wait_for(lambda: plan_cards(app) and play_states(app) == (True, True) and auto_dj(app) == "AUTO: ON", 30,
             "the set refilled and both decks playing in the blend, the automatic DJ on")
    header = day.channel_header(app.snapshot(), "A")
    if header == mine_header:
        raise StepFailed(f"deck A still holds {mine}: MIX NOW did not load the refilled set's first track there")
    walk.log(f"MIX NOW refilled the set and blends into deck A ({header}) in place of {mine}")
    app.press("AUTO: ON", "check box")
    stop_decks(app)

    # The set architect plans a whole set: the strip's AI SET key beside MIX NOW opens it. The key
    # is named for what it does and tells assistive tools what it shows.
    def ai_set_key(s):
        keys = [n for n in s.find_all("Open AI Set Builder", "check box") if n.description == "AI SET"]
        if not keys:
            raise NotOnScreen("no key showing \"AI SET\" on the screen")
        return keys[0]
    app.act(lambda s: click(ai_set_key(s)), "pressing the AI SET key", 20)
    app.wait_screen(re.compile("^AI DJ Set Architect · "), "filler", deadline=20, what="the set architect")
    app.press("Close", "push button")


# ---- the Bluetooth pairing dialog and the live tracklist server --------------------------------

BLUETOOTH_SETTINGS = ("gnome-control-center", "systemsettings", "systemsettings5", "blueman-manager", "blueberry")


def app_listening_ports(app):
    """{port: address} of the TCP sockets the app itself listens on."""
    out = subprocess.run(["ss", "-Hltnp"], capture_output=True, text=True, timeout=20).stdout
    pid = f"pid={app.app_pid()},"
    ports = {}
    for line in out.splitlines():
        if pid in line:
            address, _, port = line.split()[3].rpartition(":")
            ports[int(port)] = address
    return ports


def page(port):
    """The live tracklist page on 127.0.0.1:`port`; None when nothing answers there."""
    import urllib.request
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as answer:
            return answer.read().decode()
    except OSError:
        return None


def step_bluetooth_and_lan(walk):
    app = walk.app
    # The top bar's BT key: without a Bluetooth adapter the pairing dialog says that Bluetooth MIDI
    # is unavailable, and without a settings program SYSTEM BT MIDI says it could not open one.
    app.press("Pair Bluetooth DJ Controller")
    s = app.wait_screen("Bluetooth DJ Controllers (DDJ-FLX4 / BLE-MIDI)", "label", deadline=20, what="the BT dialog")
    if glob.glob("/sys/class/bluetooth/hci*"):
        walk.log("this machine has a Bluetooth adapter: its unavailable state was not looked for")
    else:
        s.need("Bluetooth MIDI unavailable on this platform", "label")
    if any(shutil.which(p) for p in BLUETOOTH_SETTINGS):
        walk.log("a Bluetooth settings program is installed: SYSTEM BT MIDI was not pressed")
    else:
        app.press("Open Linux System Bluetooth MIDI window")
        app.wait_screen("Could not open system Bluetooth MIDI setup.", "label", deadline=20,
                        what="SYSTEM BT MIDI's answer without a Bluetooth settings program")
    app.press("Close Bluetooth pairing dialog")

    # The live tracklist server starts from its key on the pro DJ suite's Library & History tab,
    # not when the tab opens; SHARE ON LAN starts it again on a new port of every interface.
    app.press("Settings", "push button")
    app.press("Open History / Backup / LAN Sync", "push button")
    app.wait_screen("START LAN / LIVE TRACKLIST", "push button", deadline=20, what="the Library & History tab")
    if app_listening_ports(app):
        raise StepFailed(f"the app listens on {app_listening_ports(app)} before the live tracklist server was started")
    app.press("START LAN / LIVE TRACKLIST", "push button")
    status = re.compile(r"^Mobile Sync / Live Tracklist Server: Live on http://localhost:(\d+)/$")

    def port_shown():
        line = app.snapshot().find(status, "label")
        return int(status.match(line.name).group(1)) if line is not None else None

    first = wait_for(port_shown, 20, "the server's status")
    app.snapshot().need(f"LAN & LIVE TRACKLIST :{first}", "push button")
    if app_listening_ports(app) != {first: "127.0.0.1"}:
        raise StepFailed(f"the server listens on {app_listening_ports(app)}, not on 127.0.0.1:{first} alone")
    if "KavrelDJ Live Tracklist" not in (page(first) or ""):
        raise StepFailed(f"http://127.0.0.1:{first}/ is not the live tracklist")
    app.press("SHARE ON LAN", "push button")
    second = wait_for(lambda: (lambda port: port if port not in (None, first) else None)(port_shown()), 20,
                      "the server started again on another port")
    # The address a phone opens, where this machine has a network.
    app.wait_screen(re.compile(rf"^(On a phone on this network, open http://\S+:{second}/|"
                               r"No network connection: phones cannot reach this computer\.$)"), "label", deadline=20,
                    what="the address for a phone")
    listening = app_listening_ports(app)
    if listening != {second: "0.0.0.0"}:
        raise StepFailed(f"with SHARE ON LAN the server listens on {listening}, not on every interface at {second}")
    if page(first) is not None or "KavrelDJ Live Tracklist" not in (page(second) or ""):
        raise StepFailed(f"the old address (port {first}) still answers, or the new one (port {second}) does not")
    walk.log(f"live tracklist on port {first}, then shared on port {second}")
    app.press(f"LAN & LIVE TRACKLIST :{second}", "push button")
    app.wait_screen("START LAN / LIVE TRACKLIST", "push button", deadline=20, what="the server stopped")
    app.press("SHARE ON LAN", "push button")
    app.press("CLOSE", "push button")
    app.press("Perform", "push button")
    app.wait_screen("Crossfader", "slider", deadline=20, what="the decks again")


def steps():
    return [
        ("4-play-at-the-end", step_play_at_the_end),
        ("5-recording", step_record),
        ("6-club-usb", step_club_usb),
        ("7-ai-dj", step_ai_dj),
        ("7-bluetooth-lan", step_bluetooth_and_lan),
    ]
