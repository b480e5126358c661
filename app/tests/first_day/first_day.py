"""A DJ's first day in the running KavrelDJ: sign-up, the wizard, the library, two decks in the
mix with the AI playing along, and a second start that finds the library, the crate and the pro DJ
suite's preferences again and the rest of the booth at its defaults. Run by first_day.sh
(Debian's /usr/bin/python3, inside the private session, under Xvfb).

The step list is `STEPS`. Steps a module `later_steps.py` beside this file adds go between the
mix and the second start: when it is present, its `steps()` returns a list of (name, fn) pairs,
each fn taking the fdlib.Walk (the app, the run's folder, `facts` that steps leave for later ones:
"music" the folder of the tracks, "titles" their titles, "email" the account, "decks" the titles
on decks A and B; a step that makes a crate leaves its name as "crate", and the second start
looks for it).
"""
import os
import re
import time
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fdlib  # noqa: E402
from fdlib import StepFailed, click, type_text, wait_for  # noqa: E402

EMAIL = "first.day@example.org"
STAGE_NAME = "DJ First Light"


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


# Six tracks: three tempos and two minor keys, each pair of them once, so that a channel header
# (tempo and key) tells which track a deck holds; two files each of WAV, FLAC and MP3. 64 s long:
# the AI DJ's planner takes songs of a minute or more (and the library files anything under 38 s
# as a sample). A kick on every beat carries the tempo; the key is a held chord of the scale whose
# notes sound in as many octaves as the key profiles weigh them (tonic 4, third and fifth 3, the
# other scale notes 2), so that one key stands out clearly.
TRACKS = [
    ("Amber Road", 120, "A", "wav"),
    ("Blue Hour", 126, "A", "flac"),
    ("Copper Sky", 120, "E", "mp3"),
    ("Deep Harbor", 126, "E", "wav"),
    ("Ember Lane", 123, "A", "flac"),
    ("Frost Line", 123, "E", "mp3"),
]
TRACKS_BY_TITLE = {title: (bpm, key) for title, bpm, key, _ in TRACKS}
CAMELOT = {"A": "8A", "E": "9A"}
TONIC_MIDI = {"A": 45, "E": 52}  # A2, E3: every note between 100 Hz and 2 kHz, where keys are read
MINOR_SCALE_OCTAVES = [(0, 4), (2, 2), (3, 3), (5, 2), (7, 3), (8, 2), (10, 2)]  # semitones, octaves
SECONDS = 64


def make_music(folder):
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, "make")
    os.makedirs(tmp, exist_ok=True)

    def sox(*args):
        fdlib.run_tool(["sox", "-V1", *args], "sox")

    for bpm in sorted({t[1] for t in TRACKS}):
        beat = os.path.join(tmp, f"beat{bpm}.wav")
        sox("-n", "-r", "44100", "-c", "1", beat, "synth", "0.09", "sine", "55", "fade", "0", "0.09", "0.08",
            "pad", "0", f"{60.0 / bpm - 0.09:.6f}")
        sox(beat, os.path.join(tmp, f"kicks{bpm}.wav"), "repeat", str(int(SECONDS * bpm / 60) + 1), "trim", "0", str(SECONDS))
    for key in sorted({t[2] for t in TRACKS}):
        tones = []
        for semitones, octaves in MINOR_SCALE_OCTAVES:
            for octave in range(octaves):
                midi = TONIC_MIDI[key] + semitones + 12 * octave
                tone = os.path.join(tmp, f"tone{midi}.wav")
                if not os.path.exists(tone):
                    sox("-n", "-r", "44100", "-c", "1", tone, "synth", str(SECONDS), "sine", f"{440 * 2 ** ((midi - 69) / 12):.3f}")
                tones.append(tone)
        sox("-m", *tones, os.path.join(tmp, f"chord{key}.wav"))
    for title, bpm, key, ext in TRACKS:
        mixed = os.path.join(tmp, f"{title}.wav")
        sox("-m", "-v", "0.7", os.path.join(tmp, f"kicks{bpm}.wav"), "-v", "0.5", os.path.join(tmp, f"chord{key}.wav"),
            "-c", "2", mixed, "gain", "-n", "-1")
        out = os.path.join(folder, f"{title}.{ext}")
        if ext == "mp3":
            fdlib.run_tool(["lame", "--quiet", "-b", "192", "--tt", title, mixed, out], "lame")
        else:
            sox(mixed, out)
    for f in os.listdir(tmp):
        os.remove(os.path.join(tmp, f))
    os.rmdir(tmp)


def request_code(walk, email):
    """Starts the app and asks for a sign-in code for `email`; returns the code it mailed."""
    app = walk.app
    app.start()
    app.fill_screen()
    app.wait_screen("Email Code", "push button", what="the sign-in screen")
    app.press("Email Code", "push button")
    s = app.wait_screen("Send 6-Digit Code", "push button", deadline=20)
    type_text(s.need(re.compile("you@example.com"), "text"), email)
    app.press("Send 6-Digit Code", "push button")
    return wait_for(lambda: outbox_code(walk, email), 30, "the sign-in code in the service's outbox")


def step_account(walk):
    app = walk.app
    code = request_code(walk, EMAIL)
    s = app.wait_screen("Verify Code & Sign In", "push button", deadline=20)
    type_text(s.need("123456", "text"), code)
    app.press("Verify Code & Sign In", "push button")
    walk.facts["email"] = EMAIL


def next_step(app, here, there, what, deadline=40):
    """Continues from the wizard step showing `here` until `there` shows; presses again when the
    step is still there (an engine start in between swallows a press)."""
    def moved():
        s = app.snapshot()
        if s.find(there):
            return True
        if s.find(here) and s.find("Continue", "push button"):
            app.press("Continue", "push button")
            end = time.monotonic() + 5
            while time.monotonic() < end:
                s = app.snapshot()
                if s.find(there):
                    return True
                if not s.find(here):
                    return False
                time.sleep(0.2)
        return False
    wait_for(moved, deadline, what)


def choose_music_folder(app, music):
    """On the wizard's music step, the folder chooser picks `music`."""
    app.wait_screen("Select Music Folder", "push button", deadline=20, what="the wizard's music step")
    app.press("Select Music Folder", "push button")
    s = app.wait_screen("Select Music Folder for KavrelDJ", "dialog", deadline=20, what="the folder chooser")
    type_text(s.need("Directory:", "text"), music)
    app.press("Choose", "push button")


def step_wizard(walk):
    app = walk.app
    music = os.path.join(walk.home, "Music")
    make_music(music)
    walk.facts["music"] = music
    walk.facts["titles"] = [t[0] for t in TRACKS]
    s = app.wait_screen("Continue", "push button", what="the wizard")
    type_text(s.need("Enter DJ Stage Name", "text"), STAGE_NAME)
    app.press("Continue", "push button")
    choose_music_folder(app, music)
    # The import lists the six; the wizard's summary counts them.
    app.wait_screen("6 Tracks Indexed", "label", deadline=60, what="the six tracks indexed")
    jack_output = re.compile(r"^system \(\d+ch\)$")
    next_step(app, "Find & Import All Your Music", jack_output, "the wizard's audio step with the JACK output")
    # The audio step: the JACK server's outputs are the "system" device.
    app.press(jack_output)
    app.wait_screen("Audio engine: The audio engine is running on system.", "label", deadline=30,
                    what="the engine running on the JACK output")
    next_step(app, "Audio Routing & Hardware Setup", "Quick Booth Walkthrough", "the wizard's guide step")
    next_step(app, "Quick Booth Walkthrough", "Launch KavrelDJ Booth", "the wizard's last step")
    app.press("Launch KavrelDJ Booth")
    # The workspace, sized to the screen so that the layout shows its mixer.
    app.wait_screen("Crossfader", "slider", deadline=30, what="the workspace")
    app.fill_screen()
    wait_for(lambda: app.snapshot().find("Crossfader", "slider").extents()[2] > 0, 20, "the mixer on the screen")


ROW_FACTS = re.compile(r"^(\S+) BPM, key (~?)(\S+)$")


def step_signed_up_and_indexed(walk):
    """Signs up and runs the wizard over the walk's music, then quits: the first start of a walk
    that goes on with a library of its own."""
    step_account(walk)
    step_wizard(walk)
    status = walk.app.quit()
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status}")


def library_rows(snap):
    """{title: (bpm or None, key text)} of the library rows on the screen."""
    rows = {}
    for title, *_ in TRACKS:
        for row in snap.find_all(title, "filler"):
            m = ROW_FACTS.match(row.description)
            if m:
                bpm = float(m.group(1)) if re.match(r"^\d+(\.\d+)?$", m.group(1)) else None
                rows[title] = (bpm, m.group(3))
    return rows


def step_library(walk):
    app = walk.app
    expected = {title: (bpm, CAMELOT[key]) for title, bpm, key, _ in TRACKS}

    def analysed():
        rows = library_rows(app.snapshot())
        walk.facts["rows"] = rows
        return len(rows) == len(TRACKS) and all(
            rows[t][0] is not None and abs(rows[t][0] - bpm) <= 0.5 and rows[t][1] == key for t, (bpm, key) in expected.items())

    try:
        wait_for(analysed, 90, "all six tracks listed with their tempo and key")
    except StepFailed as e:
        raise StepFailed(f"{e}; the rows read {walk.facts.get('rows')}, expected {expected}")
    # The first booth start put the library's first two songs on decks A and B, and the AI DJ
    # planned a set.
    import later_steps
    s = app.snapshot()
    order = [n.name for n in s.find_all(re.compile("^(" + "|".join(re.escape(t) for t, *_ in TRACKS) + ")$"), "filler")
             if ROW_FACTS.match(n.description or "")]
    for deck, title in zip("AB", order):
        bpm, key = TRACKS_BY_TITLE[title]
        if channel_header(s, deck) != header_for(deck, bpm, key):
            raise StepFailed(f"deck {deck} reads {channel_header(s, deck)!r}, not {title}, the library's "
                             f"{'first' if deck == 'A' else 'second'} song ({order})")
    wait_for(lambda: later_steps.plan_cards(app), 30, "the set the AI DJ planned at the first start")
    # A search by title and one by the analysed tempo narrow the list.
    searches = [("Copper", {"Copper Sky"}),
                ("bpm:125-127", {t for t, bpm, *_ in TRACKS if bpm == 126})]
    for query, titles in searches:
        type_text(app.snapshot().need("Search library", "text"), query)
        wait_for(lambda: set(library_rows(app.snapshot())) == titles, 20, f"the search {query!r} to list {sorted(titles)}")
    walk.shot("3-library-search")
    type_text(app.snapshot().need("Search library", "text"), "")
    wait_for(lambda: len(library_rows(app.snapshot())) == len(TRACKS), 20, "the whole library back after the search")


def deck_controls(snap, deck):
    """The transport row of deck `deck` ("A", "B"): PLAY, CUE, SYNC and the rest."""
    return snap.subtree(snap.parent(snap.need(re.compile(f"^Deck {deck} tempo range"), "push button")))


def load_track(app, title, deck):
    def load(snap):
        row = snap.need(re.compile(f"^Select {re.escape(title)}( by |$)"), "push button")
        click(snap.after(row, f"Load {deck}", "push button"))
    app.act(load, f"loading {title} to deck {deck}")


def channel_header(snap, deck):
    return snap.need(re.compile(f"^Channel {deck}, "), "filler").name


def header_for(deck, bpm, key):
    return f"Channel {deck}, {bpm:.1f} BPM, key {CAMELOT[key]}"


def playing(snap, deck):
    """A playing deck's transport offers PAUSE where a stopped one offers PLAY."""
    c = deck_controls(snap, deck)
    return c.find("PAUSE", "push button") is not None and c.find("PLAY", "push button") is None


def step_mix(walk):
    app = walk.app
    s = app.snapshot()
    # Two tracks of different tempos, each unlike what its deck holds, so that the channel header
    # shows that the load arrived.
    picks = {}
    for deck in "AB":
        now = channel_header(s, deck)
        for title, bpm, key, _ in TRACKS:
            if header_for(deck, bpm, key) != now and all(bpm != TRACKS_BY_TITLE[t][0] for t in picks.values()):
                picks[deck] = title
                break
    for deck, title in picks.items():
        load_track(app, title, deck)
    for deck, title in picks.items():
        bpm, key = TRACKS_BY_TITLE[title]
        wait_for(lambda: channel_header(app.snapshot(), deck) == header_for(deck, bpm, key), 30,
                 f"{title} on deck {deck}")
    walk.facts["decks"] = picks
    walk.log(f"loaded {picks}")
    # Deck A plays first and leads; deck B follows its tempo with sync.
    app.press("PLAY", scope=lambda s: deck_controls(s, "A"))
    wait_for(lambda: playing(app.snapshot(), "A"), 20, "deck A playing")
    app.press("SYNC", scope=lambda s: deck_controls(s, "B"))
    app.press("PLAY", scope=lambda s: deck_controls(s, "B"))
    wait_for(lambda: all(playing(snap, d) for snap in [app.snapshot()] for d in "AB"), 20, "both decks playing")
    walk.log("both decks playing")
    a_bpm, b_bpm = (TRACKS_BY_TITLE[picks[d]][0] for d in "AB")
    synced = f"{(a_bpm / b_bpm - 1) * 100:+.1f}%"
    wait_for(lambda: app.snapshot().need("Deck B pitch").description == synced, 20,
             f"deck B pitched to {synced} by sync")
    if app.snapshot().need("Deck A pitch").description != "+0.0%":
        raise StepFailed("sync on deck B moved deck A's pitch")
    # The sound goes to the JACK server's outputs.
    # Polled like every other wait, and a first miss is logged: on a loaded two-core machine one
    # look found no connection while both decks played and the meters moved.
    def connected():
        return re.search(r"^system:playback_1\n\s+\S", fdlib.run_tool(["jack_lsp", "-c"], "jack_lsp"), re.M)

    if not connected():
        walk.log("nothing connected to system:playback_1 at the first look; waiting")
        wait_for(connected, 20, "the engine connected to the JACK server's outputs")
    # A four-beat loop on each keeps the short tracks playing while the mixer moves.
    for deck in "AB":
        app.press("Loop 4B", scope=lambda s: deck_controls(s, deck))
    wait_for(lambda: loudest(app) > -25, 20, "the master meter showing the two decks")
    walk.shot("4-mix-playing")
    walk.log("the master meter shows the two decks")
    # The crossfader and deck A's low band move through their controls and back.
    for name, value in (("Crossfader", 0.0), ("Channel A LOW", 0.0)):
        app.set(name, value)
    walk.shot("4-mix-moved")
    for name, value in (("Channel A LOW", 0.5), ("Crossfader", 0.5)):
        app.set(name, value)
    wait_for(lambda: loudest(app) > -25, 15, "the master meter with both decks")
    ai_plays_along(app)
    for deck in "AB":
        app.press("Loop 4B", scope=lambda s: deck_controls(s, deck))


def ai_plays_along(app):
    """The AI actions level starts at "Club": its layer synth plays into the master while the
    decks play, with both channel faders closed too, and "None" silences it."""
    levels = {n.name: "checked" in n.states for n in app.snapshot().find_all(re.compile("^AI Actions "), "check box")}
    if [name for name, on in levels.items() if on] != ["AI Actions Club"]:
        raise StepFailed(f"the AI actions level does not start at Club: {levels}")
    faders = {deck: app.snapshot().need(f"Channel {deck} fader", "slider").value for deck in "AB"}
    for deck in "AB":
        app.set(f"Channel {deck} fader", 0.0)
    wait_for(lambda: loudest(app) > -30, 20, "the AI layer in the master with both channel faders closed")
    app.press("AI Actions None", "check box")
    wait_for(lambda: loudest(app) < -50, 20, "the master silent with AI actions at None and the faders closed")
    app.press("AI Actions Club", "check box")
    for deck in "AB":
        app.set(f"Channel {deck} fader", faders[deck])


def loudest(app, seconds=1.5):
    """The loudest master meter reading over `seconds` (the kick comes and goes within a beat)."""
    meter = app.snapshot().need(re.compile("^Master level"))
    end = time.monotonic() + seconds
    levels = []
    while time.monotonic() < end:
        levels.append(meter.value)
        time.sleep(0.1)
    return max(levels)


def settings_seen(snap):
    """What the workspace shows of the settings: the top bar's switches, the profile, the AI
    actions level and the crossfader curve."""
    switches = {n.name: "checked" in n.states for n in snap.find_all(None, "check box")
                if n.name in ("4-Deck", "Daylight", "External", "Club USB")}
    profile = [n.name for n in snap.find_all(re.compile("^Onboarding · "), "push button")]
    level = [n.name for n in snap.find_all(re.compile("^AI Actions "), "check box") if "checked" in n.states]
    curve = [n.name for n in snap.find_all(re.compile("^(Smooth|Club|Cut)$"), "radio button") if "checked" in n.states]
    return switches, profile, level, curve


def in_mixer_suite(app, action, until=None):
    """Runs action(snapshot) on the pro DJ suite's mixer page (the Settings section's "Open Mixer
    Pro / Mic / DVS"), waits for until(snapshot) when given, then closes the suite and goes back
    to the decks. Returns what the action returned."""
    app.press("Settings", "push button")
    app.press("Open Mixer Pro / Mic / DVS", "push button")
    app.wait_screen("FAST CUT", "push button", deadline=20, what="the pro DJ suite's mixer page")
    result = app.act(action, "the pro DJ suite's mixer page")
    if until:
        wait_for(lambda: until(app.snapshot()), 10, "the pro DJ suite's mixer page to show the change")
    app.press("CLOSE", "push button")
    app.press("Perform", "push button")
    app.wait_screen("Crossfader", "slider", deadline=20, what="the decks again")
    return result


def fader_curve(snap):
    """The channel fader curve the suite shows as chosen."""
    chosen = [n.name for n in snap.find_all(None, "push button")
              if n.name in ("LINEAR", "CONST PWR", "FAST CUT", "LOG CLUB") and "selected" in n.states]
    if len(chosen) != 1:
        raise fdlib.NotOnScreen(f"the suite shows the fader curves {chosen} as chosen")
    return chosen[0]


def step_second_start(walk):
    app = walk.app
    s = app.snapshot()
    if settings_seen(s)[1] != [f"Onboarding · {STAGE_NAME}"]:
        raise StepFailed(f"the top bar shows {settings_seen(s)[1]}, not the stage name {STAGE_NAME!r}")
    # A preference the pro DJ suite keeps (the channel fader curve), and three the booth does not
    # (the theme, the AI actions level and the crossfader curve), changed before quitting.
    defaults = settings_seen(s)
    if defaults[0].get("Daylight") or defaults[2] != ["AI Actions Club"] or defaults[3] != ["Club"]:
        raise StepFailed(f"the booth is not at its defaults (Daylight off, AI actions Club, crossfader Club): {defaults}")

    def fast_cut(snap):
        first = fader_curve(snap)
        if first != "FAST CUT":
            click(snap.need("FAST CUT", "push button"))
        return first

    first = in_mixer_suite(app, fast_cut, until=lambda snap: fader_curve(snap) == "FAST CUT")
    if first != "LOG CLUB":
        raise StepFailed(f"the channel fader curve starts at {first}, not LOG CLUB")
    app.press("Daylight", "check box")
    app.press("AI Actions Subtle", "check box")
    app.press("Cut", "radio button")

    def changed():
        seen = settings_seen(app.snapshot())
        return seen[0].get("Daylight") and seen[2] == ["AI Actions Subtle"] and seen[3] == ["Cut"]
    wait_for(changed, 10, "Daylight on, AI actions at Subtle and the crossfader curve Cut")
    status = app.quit()
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status} (see {app.log_path})")
    app.start()
    # Straight to the workspace: no sign-in and no wizard.
    s = app.wait_screen("Crossfader", "slider", deadline=60, what="the workspace without signing in")
    for gone in ("Email Code", "Send 6-Digit Code", "Continue"):
        if s.find(gone, "push button"):
            raise StepFailed(f"the second start shows {gone!r}")
    app.fill_screen()
    expected = {title: (float(bpm), CAMELOT[key]) for title, bpm, key, _ in TRACKS}
    wait_for(lambda: library_rows(app.snapshot()) == expected, 30, "the same six tracks with their tempo and key")
    # The stage name is kept; the theme, the AI actions level and the crossfader curve are back at
    # their defaults.
    after = settings_seen(app.snapshot())
    if after != defaults:
        raise StepFailed(f"the booth started with {after}, not the stage name and the defaults {defaults}")
    kept = in_mixer_suite(app, fader_curve)
    if kept != "FAST CUT":
        raise StepFailed(f"the channel fader curve reads {kept} after the restart, not FAST CUT")
    crate = walk.facts.get("crate")
    if crate:
        import later_steps
        later_steps.find_crate(app, crate)
    walk.shot("8-second-start")
    status = app.quit()
    if status != 0:
        raise StepFailed(f"KavrelDJ quit with status {status} the second time (see {app.log_path})")


STEPS = [
    ("1-account", step_account),
    ("2-wizard", step_wizard),
    ("3-library", step_library),
    ("4-mix", step_mix),
    ("8-second-start", step_second_start),
]


def steps():
    try:
        import later_steps
    except ImportError:
        later = []
    else:
        later = later_steps.steps()
    # The later steps of the day come from later_steps, between the mix and the second start.
    return STEPS[:4] + list(later) + STEPS[4:]


if __name__ == "__main__":
    fdlib.main_guard(lambda: fdlib.Walk().run(steps()))
