"""Bad input on a DJ's first road in the running KavrelDJ, each with its clear error and nothing
lost: three wrong sign-in codes, then the limit; a music folder that also holds a broken audio
file, an empty one and a text file (the text file is left out; the two unreadable ones are counted,
listed without tempo and named by the analysis); a club USB export of the whole library, which
stops at an unreadable file, names it and leaves the drive unchanged, then a collection without
them and the whole library once the files are replaced by readable ones; MIX NOW cutting when
the library holds nothing the AI DJ can plan; a recording drive that fills up during a take (the
error, and the take so far kept). Run by first_day.sh with the driver argument "bad_input".
"""
import os
import re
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


def make_folder(music):
    os.makedirs(music, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for i, (title, bpm) in enumerate(GOOD):
            # A kick on every beat over a held fifth, 16-bit.
            beat, kicks, tone = (os.path.join(scratch, f"{part}{i}.wav") for part in ("beat", "kicks", "tone"))
            sox = ["sox", "-V1"]
            fdlib.run_tool(sox + ["-n", "-r", "44100", "-c", "1", beat, "synth", "0.09", "sine", "55", "fade", "0", "0.09",
                                  "0.08", "pad", "0", f"{60.0 / bpm - 0.09:.6f}"], "sox")
            fdlib.run_tool(sox + [beat, kicks, "repeat", str(40 * bpm // 60 + 1), "trim", "0", "40"], "sox")
            fdlib.run_tool(sox + ["-n", "-r", "44100", "-c", "1", tone, "synth", "40", "sine", str(220 + 110 * i), "sine",
                                  str(330 + 110 * i)], "sox")
            fdlib.run_tool(sox + ["-m", "-v", "0.7", kicks, "-v", "0.3", tone, "-b", "16", "-c", "2",
                                  os.path.join(music, f"{title}.wav"), "gain", "-n", "-3"], "sox")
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


STEPS = [
    ("1-wrong-codes", step_wrong_codes),
    ("2-broken-music", step_broken_music),
    ("3-club-usb", step_club_usb),
    ("4-mix-now-cuts", step_mix_now_cuts),
    ("5-full-drive", step_full_drive),
]

if __name__ == "__main__":
    fdlib.main_guard(lambda: fdlib.Walk().run(STEPS))
