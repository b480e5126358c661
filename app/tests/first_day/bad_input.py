"""Bad input on a DJ's first road in the running KavrelDJ, each with its clear error and nothing
lost: three wrong sign-in codes, then the limit; a music folder that also holds a broken audio
file, an empty one and a text file (the text file is left out; the two unreadable ones are counted,
listed without tempo and named by the analysis); a club USB export of the whole library, which
stops at an unreadable file, names it and leaves the drive unchanged, then a collection without
them and the whole library once the files are replaced by readable ones; MIX NOW cutting when
the library holds nothing the AI DJ can plan; a recording drive that fills up during a take (the
error, and the take so far kept); the library's notices in the booth's notice band (a catalog that
is not JSON, set aside at the next start, and a full disk under the library's data folder), each
dismissed by itself. Run by first_day.sh with the driver argument "bad_input".
"""
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fdlib  # noqa: E402
import first_day as day  # noqa: E402
import later_steps  # noqa: E402
from fdlib import StepFailed, click, type_text, wait_for  # noqa: E402

EMAIL = "bad.input@example.org"
# Two readable tracks of 128 BPM or more, so that the club USB sheet's "Peak-Time 128+ BPM" holds
# them and not the unreadable files, which have no tempo.
GOOD = [("Night Ferry", 128), ("Salt Flats", 132)]
GOOD_TITLES = [title for title, _ in GOOD]
BROKEN = "Broken Take.flac"
EMPTY = "Empty Song.mp3"


def sign_in_answer(app):
    n = app.snapshot().find(re.compile(r"^Sign-in failed: "), "label")
    return n.name if n else None


def verify_idle(app):
    """The verify key, once the account request it sent has been answered."""
    n = app.snapshot().find("Verify Code & Sign In", "push button")
    return n if n is not None and "enabled" in n.states else None


def step_wrong_codes(walk):
    app = walk.app
    code = day.request_code(walk, EMAIL)
    wrong = "000000" if code != "000000" else "111111"
    answers = ["Sign-in failed: Invalid or expired code"] * 2 + ["Sign-in failed: Too many wrong codes; request a new code."]
    for attempt, expected in enumerate(answers, 1):
        s = app.wait_screen("Verify Code & Sign In", "push button", deadline=20)
        type_text(s.need("123456", "text"), wrong)
        app.press("Verify Code & Sign In", "push button")
        wait_for(lambda: verify_idle(app), 20, f"the answer to wrong code {attempt}")
        got = wait_for(lambda: sign_in_answer(app), 10, f"the error for wrong code {attempt}")
        if got != expected:
            raise StepFailed(f"wrong code {attempt} reads {got!r}, expected {expected!r}")
    # Nothing lost: the address stays, and a new code signs in.
    field = app.snapshot().need(re.compile("you@example.com"), "text")
    if EMAIL not in (field.text or ""):
        raise StepFailed(f"the address field lost {EMAIL}: it reads {field.text!r}")

    def new_code():
        now = day.outbox_code(walk, EMAIL)
        if now and now != code:
            return now
        # The service sends one mail every few seconds: ask again until it does (a refusal to
        # send so soon may leave the screen on another tab).
        s = app.snapshot()
        for name in ("Resend Code", "Send 6-Digit Code", "Email Code"):
            key = s.find(name, "push button")
            if key is not None and "enabled" in key.states:
                if name == "Send 6-Digit Code":
                    type_text(s.need(re.compile("you@example.com"), "text"), EMAIL)
                click(key)
                break
        return None

    fresh = wait_for(new_code, 60, "a new sign-in code after the limit", interval=3)
    s = app.wait_screen("Verify Code & Sign In", "push button", deadline=20)
    type_text(s.need("123456", "text"), fresh)
    app.press("Verify Code & Sign In", "push button")
    app.wait_screen("Continue", "push button", deadline=30, what="the wizard after signing in with the new code")


def make_beat_track(scratch, out, bpm, i):
    """A 40 s track at `out` (WAV, FLAC or MP3 by its name): a kick on every beat over a held
    fifth (the `i`th of a few), 16-bit."""
    beat, kicks, tone, mixed = (os.path.join(scratch, f"{part}{i}.wav") for part in ("beat", "kicks", "tone", "mixed"))
    sox = ["sox", "-V1"]
    fdlib.run_tool(sox + ["-n", "-r", "44100", "-c", "1", beat, "synth", "0.09", "sine", "55", "fade", "0", "0.09",
                          "0.08", "pad", "0", f"{60.0 / bpm - 0.09:.6f}"], "sox")
    fdlib.run_tool(sox + [beat, kicks, "repeat", str(40 * bpm // 60 + 1), "trim", "0", "40"], "sox")
    fdlib.run_tool(sox + ["-n", "-r", "44100", "-c", "1", tone, "synth", "40", "sine", str(220 + 110 * i), "sine",
                          str(330 + 110 * i)], "sox")
    mp3 = out.endswith(".mp3")
    fdlib.run_tool(sox + ["-m", "-v", "0.7", kicks, "-v", "0.3", tone, "-b", "16", "-c", "2", mixed if mp3 else out,
                          "gain", "-n", "-3"], "sox")
    if mp3:
        fdlib.run_tool(["lame", "--quiet", "-b", "192", mixed, out], "lame")


def make_folder(music):
    os.makedirs(music, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for i, (title, bpm) in enumerate(GOOD):
            make_beat_track(scratch, os.path.join(music, f"{title}.wav"), bpm, i)
    # A file that calls itself FLAC and is none, and notes beside the music.
    with open(os.path.join(music, BROKEN), "wb") as f:
        f.write(b"fLaC" + os.urandom(96 * 1024))
    open(os.path.join(music, EMPTY), "wb").close()
    with open(os.path.join(music, "setlist notes.txt"), "w") as f:
        f.write("open with Night Ferry\n")


def step_broken_music(walk):
    app = walk.app
    music = os.path.join(walk.home, "Music")
    make_folder(music)
    app.press("Continue", "push button")
    day.choose_music_folder(app, music)
    # Both unreadable files are indexed as tracks, and the wizard's status line names them once
    # the analysis could not read them (in the order it took them).
    unreadable = [BROKEN, EMPTY]
    named = re.compile(f"^Analyzed {len(GOOD)} of {len(GOOD) + 2} tracks · 2 unreadable: "
                       f"({re.escape(', '.join(unreadable))}|{re.escape(', '.join(reversed(unreadable)))})$")
    s = app.wait_screen(named, "label", deadline=60, what=f"the wizard naming {BROKEN} and {EMPTY}")
    s.need(f"{len(GOOD) + 2} Tracks Indexed", "label")
    app.press("Skip to Booth", "push button")
    app.wait_screen("Crossfader", "slider", deadline=30, what="the workspace")
    app.fill_screen()
    s = app.wait_screen(re.compile(f"^Select {re.escape(GOOD_TITLES[-1])}( by |$)"), "push button", deadline=30,
                        what="the library rows")
    for title in GOOD_TITLES:
        s.need(re.compile(f"^Select {re.escape(title)}( by |$)"), "push button")
    # The unreadable files are listed as tracks without a tempo.
    for name in unreadable:
        title = os.path.splitext(name)[0]
        rows = [r.description for r in s.find_all(title, "filler")]
        if not any(d.startswith("— BPM") for d in rows):
            raise StepFailed(f"{name} is not listed as a track without tempo: its rows read {rows}")
    if s.find(re.compile(r"setlist notes"), None) is not None:
        raise StepFailed("the text file is listed in the library")
    walk.facts["titles"] = GOOD_TITLES


def step_club_usb(walk):
    later_steps.with_stick(walk, "3-club-usb", lambda stick: export_past_unreadable(walk, stick))


def export_past_unreadable(walk, stick):
    """The whole library's export stops at the first unreadable file, names it and leaves the drive
    as it was; a collection without the unreadable files exports; with a file deleted the export
    stops at it as missing; the whole library exports once the files are replaced by readable
    ones of the same names."""
    app = walk.app
    drive = os.path.basename(stick.mount_point)
    s = later_steps.open_sheet(app, stick)
    total = len(GOOD) + 2
    if later_steps.offered(s) != {"Main Room Crate": total, "Peak-Time 128+ BPM": len(GOOD)}:
        raise StepFailed(f"the sheet offers {later_steps.offered(s)}, not {total} tracks in all and {len(GOOD)} of 128+ BPM")
    before = later_steps.drive_files(stick)
    later_steps.choose_collection(app, "Main Room Crate")
    failed = later_steps.sync_to_club_usb(app)
    music = os.path.join(walk.home, "Music")
    named = re.compile("^club USB export failed, the drive was not changed: .*" +
                       f"({re.escape(os.path.join(music, BROKEN))}|{re.escape(os.path.join(music, EMPTY))})")
    if not named.match(failed) or (EMPTY in failed and not failed.endswith(f"{EMPTY}` is too small (0 bytes)")):
        raise StepFailed(f"the export of the whole library says {failed!r}, not that it stopped at {BROKEN} or {EMPTY}")
    app.snapshot().need("Export Failed", "label")
    if later_steps.drive_files(stick) != before:
        raise StepFailed(f"the failed export changed the drive: {later_steps.drive_files(stick)}, before {before}")
    walk.log(f"whole library: {failed}")
    # A collection without the unreadable files (they have no tempo, so none is of 128+ BPM).
    later_steps.choose_collection(app, "Peak-Time 128+ BPM")
    done = later_steps.sync_to_club_usb(app)
    if done != f"Exported {len(GOOD)} tracks to {drive}.":
        raise StepFailed(f"the export of Peak-Time 128+ BPM says {done!r}")
    later_steps.check_pdb(walk, stick, GOOD_TITLES)
    # A deleted file stays in the library: the export stops at it as missing.
    on_drive = later_steps.drive_files(stick)
    os.remove(os.path.join(music, EMPTY))
    later_steps.choose_collection(app, "Main Room Crate")
    missing = later_steps.sync_to_club_usb(app)
    if not missing.startswith("club USB export failed, the drive was not changed: ") or \
            f"source audio file not found for club USB export: {os.path.join(music, EMPTY)}" not in missing:
        raise StepFailed(f"with {EMPTY} deleted the export says {missing!r}")
    if later_steps.drive_files(stick) != on_drive:
        raise StepFailed("the export that stopped at the missing file changed the drive")
    # The unreadable files replaced by readable ones of the same names: the whole library exports.
    with tempfile.TemporaryDirectory() as scratch:
        tone = os.path.join(scratch, "tone.wav")
        fdlib.run_tool(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "40", "sine", "440",
                        "gain", "-9"], "sox")
        fdlib.run_tool(["sox", "-V1", tone, os.path.join(music, BROKEN)], "sox")
        fdlib.run_tool(["lame", "--quiet", "-b", "192", tone, os.path.join(music, EMPTY)], "lame")
    later_steps.choose_collection(app, "Main Room Crate")
    done = later_steps.sync_to_club_usb(app)
    if done != f"Exported {total} tracks to {drive}.":
        raise StepFailed(f"the export of the whole library with the files replaced says {done!r}")
    later_steps.check_pdb(walk, stick, GOOD_TITLES + [os.path.splitext(name)[0] for name in (BROKEN, EMPTY)])


def step_mix_now_cuts(walk):
    """MIX NOW with nothing to plan (every track is shorter than the minute the AI DJ's planner
    asks for): the other deck starts and the crossfader jumps over to it; AUTO stays off."""
    app = walk.app
    later_steps.start_deck(app, GOOD_TITLES[0], "A")
    day.load_track(app, GOOD_TITLES[1], "B")
    wait_for(lambda: later_steps.now_line(app) == f"NOW {GOOD_TITLES[0]} → {GOOD_TITLES[1]}", 30,
             f"{GOOD_TITLES[1]} on deck B, next to {GOOD_TITLES[0]} on air")
    app.press("MIX NOW", "check box")
    wait_for(lambda: later_steps.play_states(app) == (True, True) and
             app.snapshot().need("Crossfader", "slider").value == 1.0, 20, "deck B started and the crossfader over on B")
    if later_steps.plan_cards(app) or later_steps.auto_dj(app) != "AUTO: OFF":
        raise StepFailed(f"after the cut the set holds {len(later_steps.plan_cards(app))} cards and the AUTO key reads "
                         f"{later_steps.auto_dj(app)!r}")
    later_steps.stop_decks(app)


def step_full_drive(walk):
    app = walk.app
    folder = os.path.join(walk.home, "Music", "KavrelDJ Recordings")
    os.makedirs(folder, exist_ok=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", folder], capture_output=True, text=True)
    if mounted.returncode != 0:
        walk.log(f"step skipped: a small tmpfs cannot be mounted here ({mounted.stderr.strip()})")
        return
    try:
        record_until_full(walk, folder)
    finally:
        subprocess.run(["umount", "-l", folder], check=False, capture_output=True)


def record_until_full(walk, folder):
    app = walk.app
    # Nearly full already: a few seconds of the mix fill the rest.
    stats = os.statvfs(folder)
    with open(os.path.join(folder, "filler.bin"), "wb") as f:
        f.write(b"\0" * max(stats.f_bavail * stats.f_frsize - 320 * 1024, 0))
    later_steps.start_deck(app, GOOD_TITLES[0], "A")
    app.press("FLAC", "push button")
    app.press("Record Mix", "check box")
    failed = wait_for(lambda: app.snapshot().find(re.compile(r"^Recording failed: "), "label"), 60,
                      "the recording's error on the full drive")
    m = re.search(r"Partial file: (.+\.flac)\.", failed.name)
    if "disk full" not in failed.name or not m:
        raise StepFailed(f"the error reads {failed.name!r}: no disk-full cause or no partial file")
    take = m.group(1)
    if os.path.dirname(take) != folder or not os.path.isfile(take):
        raise StepFailed(f"the partial take {take} is not in {folder}")
    fdlib.run_tool(["flac", "-t", "-s", take], "flac -t on the partial take")
    app.wait_screen("Record Mix", "check box", deadline=20, what="the record key ready for another take")
    walk.log(f"full drive: {failed.name}")


# ---- the library's notices in the booth's notice band ------------------------------------------

DISMISS_LIBRARY_NOTICE = "Dismiss library notice"


def library_notices(snap):
    """The texts of the library's notice strips on the screen, top first: each strip reads as its
    text and holds its dismiss key."""
    return [snap.parent(key).name for key in snap.find_all(DISMISS_LIBRARY_NOTICE, "push button")]


def dismiss_library_notice(app, text):
    """Dismisses the library's notice strip reading `text`; fails unless that strip alone goes."""
    before = library_notices(app.snapshot())

    def dismiss(snap):
        for key in snap.find_all(DISMISS_LIBRARY_NOTICE, "push button"):
            if snap.parent(key).name == text:
                return click(key)
        raise fdlib.NotOnScreen(f"no library notice reading {text!r}")
    app.act(dismiss, "dismissing a library notice")
    rest = [n for n in before if n != text]
    wait_for(lambda: library_notices(app.snapshot()) == rest, 10, f"only the dismissed notice gone, {rest} left")


def star_group(snap, title):
    return snap.need(re.compile(rf"^Rate {re.escape(title)} 1 to 5 stars, current rating \d$"))


def rate(app, title, stars):
    """A click on the `stars`th star of `title`'s row; waits for the row to read that rating."""
    # Five stars of one width after a 2 px inset: the middle of the star.
    app.act(lambda snap: fdlib.click_at(star_group(snap, title), (stars - 0.5) / 5), f"rating {title} {stars} stars")
    wait_for(lambda: star_group(app.snapshot(), title).name.endswith(f"current rating {stars}"), 10,
             f"{title}'s row at {stars} stars")


def fill_up(folder):
    """Fills the file system of `folder` to the last byte with a file of zeros; returns its path."""
    path = os.path.join(folder, "filler.bin")
    chunk = b"\0" * (64 * 1024)
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(chunk)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    with open(path, "ab", buffering=0) as f:
        try:  # what is left of the last chunk
            while f.write(b"\0"):
                pass
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    return path


def stored_rating(data, title):
    """The rating track_metadata.json in `data` holds for the track whose file is named `title`."""
    with open(os.path.join(data, "track_metadata.json")) as f:
        tracks = json.load(f)["tracks"]
    ratings = {meta["rating"] for key, meta in tracks.items() if f"/{title.lower()}." in key}
    return ratings.pop() if len(ratings) == 1 else ratings


def step_library_notices(walk):
    """The library's failure notices in the booth's notice band, read through the tree. A catalog
    that is not JSON is set aside at the next start, kept, and the library starts from its database
    copy: the notice shows, and stays after the start-up analysis reports. Then the library's disk
    fills up: a rating's failed save shows its notice beside it. Dismissing the first takes only
    that strip; once there is room again the next rating saves."""
    app = walk.app
    data = os.path.join(walk.home, ".kavreldj")
    if not os.path.isfile(os.path.join(data, "library_catalog.json")):
        raise StepFailed(f"no library_catalog.json in {data}")
    status = app.quit()
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status} (see {app.log_path})")
    # The two files the analysis could not read get beats: the start-up analysis, which takes
    # the tracks not analysed yet, then gives them a tempo.
    music = os.path.join(walk.home, "Music")
    replaced = {os.path.splitext(name)[0]: 124 for name in (BROKEN, EMPTY)}
    with tempfile.TemporaryDirectory() as scratch:
        for i, name in enumerate((BROKEN, EMPTY)):
            make_beat_track(scratch, os.path.join(music, name), 124, i)
    # The data folder goes onto a small file system of its own, with everything in it: the walk
    # fills that one up later. The folder under the mount stays as it was.
    kept = os.path.join(walk.work, "library-data-before")
    shutil.copytree(data, kept, symlinks=True)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", data], capture_output=True, text=True)
    if mounted.returncode != 0:
        walk.log(f"the full disk is left out: a small tmpfs cannot be mounted here ({mounted.stderr.strip()})")
    else:
        shutil.copytree(kept, data, symlinks=True, dirs_exist_ok=True)
    try:
        notices_on(walk, data, replaced, full_disk=mounted.returncode == 0)
    finally:
        if mounted.returncode == 0:
            left = os.path.join(walk.work, "library-data-after")
            if not app.running():
                # What the app left goes back into the data folder under the mount.
                shutil.copytree(data, left, symlinks=True, ignore=shutil.ignore_patterns("filler.bin"))
            subprocess.run(["umount", "-l", data], check=False, capture_output=True)
            if os.path.isdir(left):
                shutil.rmtree(data)
                shutil.copytree(left, data, symlinks=True)


def notices_on(walk, data, replaced, full_disk):
    app = walk.app
    garbage = b"{ this is not JSON: the catalog was cut off mid-write"
    with open(os.path.join(data, "library_catalog.json"), "wb") as f:
        f.write(garbage)
    app.start()
    app.wait_screen("Crossfader", "slider", deadline=60, what="the workspace")
    app.fill_screen()
    aside_notice = re.compile(r"^library_catalog\.json could not be read \(.+\) and was set aside as "
                              rf"(\S+) in {re.escape(data)} — the library starts from its copy in kavrel_library\.db$")

    def set_aside():
        found = [n for n in library_notices(app.snapshot()) if aside_notice.match(n)]
        return found[0] if found else None
    notice = wait_for(set_aside, 30, "the set-aside catalog's notice in the notice band")
    aside = os.path.join(data, aside_notice.match(notice).group(1))
    with open(aside, "rb") as f:
        if f.read() != garbage:
            raise StepFailed(f"the file set aside as {aside} is not the unreadable catalog")
    walk.log(f"notice: {notice}")

    # The start-up analysis reports (its strip gone, the two tracks with their tempo): the
    # notice stays.
    def tempo(snap, title):
        for row in snap.find_all(title, "filler"):
            m = re.match(r"^(\d+(\.\d+)?) BPM", row.description)
            if m:
                return float(m.group(1))
        return None

    def analysed():
        s = app.snapshot()
        done = all(abs((tempo(s, title) or 0) - bpm) <= 0.5 for title, bpm in replaced.items())
        return s if done and s.find(re.compile(r"^Analyzing \d+/\d+"), "label") is None else None
    s = wait_for(analysed, 60, f"the start-up analysis giving {sorted(replaced)} their tempo")
    for title in GOOD_TITLES:
        s.need(re.compile(f"^Select {re.escape(title)}( by |$)"), "push button")
    if notice not in library_notices(s):
        raise StepFailed(f"the set-aside notice went when the start-up analysis reported: the band holds {library_notices(s)}")
    walk.shot("6-catalog-set-aside")
    if not full_disk:
        dismiss_library_notice(app, notice)
        return

    # The disk fills up; a rating's save fails and says so beside the set-aside notice.
    filler = fill_up(data)
    title = GOOD_TITLES[0]
    rate(app, title, 4)
    could_not = "Could not save track_metadata.json: No space left on device — your changes are kept and saved again at the next change"
    wait_for(lambda: library_notices(app.snapshot()) == [notice, could_not], 30,
             "the full disk's notice beside the set-aside one")
    walk.shot("6-library-disk-full")
    walk.log(f"notice: {could_not}")
    dismiss_library_notice(app, notice)
    # Room again: the next change saves, the rating with it, and the save that went through ends
    # the notice of the one that failed.
    os.remove(filler)
    rate(app, title, 3)
    wait_for(lambda: stored_rating(data, title) == 3, 20, f"{title}'s rating of 3 saved once there is room")
    wait_for(lambda: could_not not in library_notices(app.snapshot()), 10, "the full disk's notice gone with the good save")
    status = app.quit()
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status} (see {app.log_path})")


STEPS = [
    ("1-wrong-codes", step_wrong_codes),
    ("2-broken-music", step_broken_music),
    ("3-club-usb", step_club_usb),
    ("4-mix-now-cuts", step_mix_now_cuts),
    ("5-full-drive", step_full_drive),
    ("6-library-notices", step_library_notices),
]

if __name__ == "__main__":
    fdlib.main_guard(lambda: fdlib.Walk().run(STEPS))
