"""A DJ's first day in the running KavrelDJ: sign-up, the wizard, the library, two decks in the
mix, and a second start that finds it all again. Run by first_day.sh (Debian's /usr/bin/python3,
inside the private session, under Xvfb).

The step list is `STEPS`. Steps a module `later_steps.py` beside this file adds go between the
mix and the second start: when it is present, its `steps()` returns a list of (name, fn) pairs,
each fn taking the fdlib.Walk (the app, the run's folder, `facts` that steps leave for later ones:
"music" the folder of the tracks, "titles" their titles, "email" the account).
"""
import os
import re
import subprocess
import time
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fdlib  # noqa: E402
from fdlib import StepFailed, click, type_text, wait_for  # noqa: E402

EMAIL = "first.day@example.org"


def outbox_code(walk, email):
    """The newest sign-in code the local account service mailed to `email`."""
    path = os.path.join(walk.home, ".local", "share", "kavreldj", "account-service", "outbox.txt")
    try:
        text = open(path).read()
    except FileNotFoundError:
        return None
    codes = []
    for mail in text.split("\nTo: "):
        head, _, body = mail.partition("\n\n")
        if email in head:
            codes += re.findall(r"\b(\d{6})\b", body)
    return codes[-1] if codes else None


# Six tracks: two tempos, two keys (a minor triad held under a kick on every beat), two files each
# of WAV, FLAC and MP3. 40 s long: the library files anything under 38 s as a sample.
TRACKS = [
    ("Amber Road", 120, "A", "wav"),
    ("Blue Hour", 128, "A", "flac"),
    ("Copper Sky", 120, "E", "mp3"),
    ("Deep Harbor", 128, "E", "wav"),
    ("Ember Lane", 120, "A", "flac"),
    ("Frost Line", 128, "E", "mp3"),
]
MINOR_TRIADS = {"A": (220.0, 261.63, 329.63), "E": (164.81, 196.0, 246.94)}
SECONDS = 40


def make_music(folder):
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, ".make")
    os.makedirs(tmp, exist_ok=True)
    for title, bpm, key, ext in TRACKS:
        beat = os.path.join(tmp, f"beat{bpm}.wav")
        if not os.path.exists(beat):
            period = 60.0 / bpm
            fdlib.run_tool(["sox", "-n", "-r", "44100", "-c", "2", beat, "synth", "0.09", "sine", "55",
                            "fade", "0", "0.09", "0.08", "gain", "-3", "pad", "0", f"{period - 0.09:.6f}"], "sox (kick)")
        kicks = os.path.join(tmp, f"kicks-{title}.wav")
        fdlib.run_tool(["sox", beat, kicks, "repeat", str(int(SECONDS * bpm / 60) + 1), "trim", "0", str(SECONDS)], "sox (beat)")
        chord = os.path.join(tmp, f"chord-{title}.wav")
        fdlib.run_tool(["sox", "-n", "-r", "44100", "-c", "2", chord, "synth", str(SECONDS)]
                       + [a for f in MINOR_TRIADS[key] for a in ("sine", str(f))] + ["gain", "-12"], "sox (chord)")
        mixed = os.path.join(tmp, f"{title}.wav")
        fdlib.run_tool(["sox", "-m", kicks, chord, mixed, "gain", "-n", "-1"], "sox (mix)")
        out = os.path.join(folder, f"{title}.{ext}")
        if ext == "mp3":
            fdlib.run_tool(["lame", "--quiet", "-b", "192", "--tt", title, mixed, out], "lame")
        else:
            fdlib.run_tool(["sox", mixed, out], f"sox ({ext})")
    for f in os.listdir(tmp):
        os.remove(os.path.join(tmp, f))
    os.rmdir(tmp)


def step_account(walk):
    app = walk.app
    app.start()
    app.fill_screen()
    s = app.wait_screen("Email Code", "push button", what="the sign-in screen")
    click(s.need("Email Code", "push button"))
    s = app.wait_screen("Send 6-Digit Code", "push button", deadline=20)
    type_text(s.need(re.compile("you@example.com"), "text"), EMAIL)
    click(s.need("Send 6-Digit Code", "push button"))
    code = wait_for(lambda: outbox_code(walk, EMAIL), 30, "the sign-in code in the service's outbox")
    s = app.wait_screen("Verify Code & Sign In", "push button", deadline=20)
    type_text(s.need("123456", "text"), code)
    click(s.need("Verify Code & Sign In", "push button"))
    walk.facts["email"] = EMAIL


def step_wizard(walk):
    app = walk.app
    music = os.path.join(walk.home, "Music")
    make_music(music)
    walk.facts["music"] = music
    walk.facts["titles"] = [t[0] for t in TRACKS]
    s = app.wait_screen("Continue", "push button", what="the wizard")
    click(s.need("Continue", "push button"))
    s = app.wait_screen("Select Music Folder", "push button", deadline=20, what="the wizard's music step")
    click(s.need("Select Music Folder", "push button"))
    s = app.wait_screen("Select Music Folder for KavrelDJ", "dialog", deadline=20, what="the folder chooser")
    type_text(s.need("Directory:", "text"), music)
    click(s.need("Choose", "push button"))
    # The import lists the six; the wizard's summary counts them.
    app.wait_screen("6 Tracks Indexed", "label", deadline=60, what="the six tracks indexed")
    click(app.snapshot().need("Continue", "push button"))
    # The audio step: the JACK server's outputs are the "system" device.
    s = app.wait_screen(re.compile(r"^system \(\d+ch\)$"), "push button", deadline=30, what="the JACK output on the audio step")
    click(s.need(re.compile(r"^system \(\d+ch\)$"), "push button"))
    app.wait_screen("Audio engine: The audio engine is running on system.", "label", deadline=30,
                    what="the engine running on the JACK output")
    click(app.snapshot().need("Continue", "push button"))
    s = app.wait_screen("Quick Booth Walkthrough", "label", deadline=20, what="the wizard's guide step")
    click(s.need("Continue", "push button"))
    s = app.wait_screen("Launch KavrelDJ Booth", "push button", deadline=20, what="the wizard's last step")
    click(s.need("Launch KavrelDJ Booth", "push button"))
    # The workspace, sized to the screen so that the layout shows its mixer.
    app.wait_screen("Crossfader", "slider", deadline=30, what="the workspace")
    app.fill_screen()
    wait_for(lambda: app.snapshot().find("Crossfader", "slider").extents()[2] > 0, 20, "the mixer on the screen")


STEPS = [
    ("1-account", step_account),
    ("2-wizard", step_wizard),
]


def steps():
    try:
        import later_steps
    except ImportError:
        later = []
    else:
        later = later_steps.steps()
    # Steps 5-7 of the day come from later_steps, between the mix and the second start.
    return STEPS[:4] + list(later) + STEPS[4:]


if __name__ == "__main__":
    fdlib.main_guard(lambda: fdlib.Walk().run(steps()))
