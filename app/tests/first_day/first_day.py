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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import fdlib  # noqa: E402
from fdlib import StepFailed, click, type_text, wait_for  # noqa: E402

EMAIL = "first.day@example.org"


def outbox_code(walk, email):
    """The newest sign-in code the local account service mailed to `email`."""
    path = os.path.join(walk.work, "home", ".local", "share", "kavreldj", "account-service", "outbox.txt")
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


STEPS = [
    ("1-account", step_account),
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
