"""Learn, binding rows and profile edits through libkavrel_hardware's C interface, with a real
controller: a Bluetooth LE MIDI peripheral fed as the runner relays it ("ble"), or a virtual
controller made with mido on a running JACK server ("jack").

Usage: learn_harness.py <library> <presets folder> <profiles folder> ble|jack
The presets folder holds the demo controller (note 11 plays deck a, cc 7 is deck a's volume)
matched by "Deck One" over BLE, or by "DDJ-TEST MIDI 1" over JACK. Prints "ok" and exits 0 when
every check holds.
"""
import ctypes
import glob
import json
import os
import shutil
import subprocess
import sys
import time
import tomllib

from session_ctypes import P, lib, text

PRESETS, PROFILES, MODE = sys.argv[2], sys.argv[3], sys.argv[4]
BLE_ID = b"deck"
KEY = "ble:deck" if MODE == "ble" else "midi:KavrelLearn:DDJ-TEST MIDI 1"


def end(code):
    """Ends the process at once. python-rtmidi closes a JACK port by unregistering it while its
    client is still active, which races with the server's latency walk on that client's own
    thread; the end of the process takes the controller's clients away whole."""
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)


def check(cond, what):
    if not cond:
        print("FAILED: " + what)
        end(1)


def fnv1a64(s):
    h = 0xCBF29CE484222325
    for b in s.encode():
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def last_error():
    return text(lib.kavrel_hardware_session_last_error(handle))


def devices():
    return json.loads(text(lib.kavrel_hardware_session_devices_json(handle)))["devices"]


def messages_seen():
    return json.loads(text(lib.kavrel_hardware_session_learn_capture(handle)))["messagesSeen"]


def capture_text():
    """The capture, checked for keys in byte order (also with jq when it is installed)."""
    t = text(lib.kavrel_hardware_session_learn_capture(handle))
    check(t is not None, "capture answered: %r" % last_error())
    # Keys in byte order at every level: the text equals its key-sorted form.
    check(json.dumps(json.loads(t), sort_keys=True, separators=(",", ":"), ensure_ascii=False) == t, "sorted " + t)
    if shutil.which("jq"):
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}  # jq needs no sanitizer runtime
        jq = lambda *args: subprocess.run(["jq", *args], input=t, capture_output=True, text=True, check=True, env=env)
        plain, ordered = jq("-c", ".").stdout, jq("-cS", ".").stdout
        check(plain == ordered, "jq -c and jq -cS agree on " + t)
    return t


def capture():
    return json.loads(capture_text())


def begin(target, layer=0):
    check(lib.kavrel_hardware_session_learn_begin(handle, json.dumps(target).encode(), layer) == 0,
          "learn begin %r: %r" % (target, last_error()))


def commit(resolution):
    return lib.kavrel_hardware_session_learn_commit(handle, resolution)


def rows():
    t = text(lib.kavrel_hardware_session_profile_bindings_json(handle, 0))
    check(t is not None, "rows: %r" % last_error())
    return t


if MODE == "jack":
    import mido

    backend = mido.Backend("mido.backends.rtmidi/UNIX_JACK", load=True)
    port_out = backend.open_output("DDJ-TEST MIDI 1", virtual=True, client_name="KavrelLearn")
    port_in = backend.open_input("DDJ-TEST MIDI 1", virtual=True, client_name="KavrelLearn")


def move(messages):
    """Sends each message and waits until the capture has counted it; JACK drops what a fresh
    client writes in a cycle it misses, so a message is sent again until it is seen."""
    for message in messages:
        seen = messages_seen()
        for _ in range(10):
            if MODE == "ble":
                packet = bytes([0x80, 0x80] + message)
                check(lib.kavrel_hardware_session_ble_feed_packet(handle, BLE_ID, packet, len(packet), 0) == 1,
                      "packet delivered")
            else:
                port_out.send(mido.Message.from_bytes(message))
            for _ in range(200):
                if messages_seen() > seen:
                    break
                time.sleep(0.005)
            else:
                continue
            break
        else:
            check(False, "message %r never reached the capture: %r %r" % (message, capture(), devices()))
    return capture()


config = json.dumps({"accepted_device_keys": [KEY], "user_profiles_dir": PROFILES}).encode()
err = P(None)
handle = lib.kavrel_hardware_session_start(PRESETS.encode(), 1, config, ctypes.byref(err))
check(handle is not None, "start: %r" % text(err.value))
if MODE == "ble":
    check(lib.kavrel_hardware_session_ble_connect(handle, BLE_ID, b"Deck One") == 0, "ble connect")
for _ in range(400):
    found = [d for d in devices() if d["id"] == KEY]
    if found and found[0]["input"]["state"] == "open":
        break
    time.sleep(0.025)
check(found and found[0]["input"]["state"] == "open", "device open: %r" % devices())
check(found[0]["slot"] == 0, "slot 0")

check(capture_text() == '{"conflict":null,"state":"idle"}', "idle capture")

# A knob for a free target: no conflict, so keep_both is refused and no resolution commits.
begin({"control": {"kind": "eq_high"}, "deck": "a"})
doc = move([[0xB0, 20, 10], [0xB0, 20, 40], [0xB0, 20, 80]])
cand = doc["candidate"]
check(cand["deviceId"] == KEY and cand["msgType"] == "cc" and cand["number"] == 20, "candidate %r" % doc)
check(cand["behaviour"] == "absolute" and cand["resolution"] == "seven_bit", "knob %r" % cand)
check(doc["compatible"] is True and doc["incompatibleReason"] is None, "compatible %r" % doc)
check(doc["conflict"] is None and doc["conflictsWith"] is None, "no conflict %r" % doc)
check(doc["candidateDeviceSlot"] == 0 and doc["state"] == "listening", "listening %r" % doc)
check(0 < doc["remainingMs"] <= 10000 and doc["layer"] == "normal", "remaining %r" % doc)
check(commit(2) == -10, "keep_both without a conflict")
check(last_error() == "invalid input: keep_both requires a target_already_bound conflict", "keep_both text")
check(commit(0) == 0, "commit: %r" % last_error())
doc = capture()
check(doc["state"] == "bound" and doc["presetId"].startswith("user-") and doc["control"]["number"] == 20, "bound %r" % doc)
profile_id = doc["presetId"]
device = [d for d in devices() if d["id"] == KEY][0]
check(device["presetId"] == profile_id and device["presetMatch"] == "manual", "runs the profile %r" % device)

# The play button's note is in use: only replace takes it.
begin({"control": {"kind": "cue"}, "deck": "a"})
doc = move([[0x90, 11, 127], [0x90, 11, 0]])
check(doc["conflict"] == {"existing_target": "play", "kind": "message_in_use", "resolutions": ["replace", "cancel"]},
      "message in use %r" % doc)
check(doc["conflictsWith"] == {"control": {"kind": "play"}, "deck": "a"}, "conflicts with %r" % doc)
for refused in (0, 2):
    check(commit(refused) == -7, "resolution %d refused" % refused)
    check(last_error() == "binding conflict: choose a resolution offered by the learn capture", "conflict text")
check(commit(1) == 0, "replace: %r" % last_error())

# The volume of deck A is bound to cc 7: keep both, then replace every control of it.
begin({"control": {"kind": "volume_fader"}, "deck": "a"})
doc = move([[0xB0, 8, 1], [0xB0, 8, 50], [0xB0, 8, 100]])
check(doc["conflict"] == {"existing_description": "CC ch 1 #7", "kind": "target_already_bound",
                          "resolutions": ["replace", "keep_both", "cancel"]}, "target bound %r" % doc)
check(doc["conflictsWith"] is None, "no existing target for target_already_bound")
check(commit(2) == 0, "keep both: %r" % last_error())
check(sum(1 for r in json.loads(rows()) if r["target_id"] == "volume_fader") == 2, "two volume controls")
begin({"control": {"kind": "volume_fader"}, "deck": "a"})
move([[0xB0, 9, 1], [0xB0, 9, 50], [0xB0, 9, 100]])
check(commit(1) == 0, "replace target: %r" % last_error())

# The stored profile reads as TOML and holds exactly what was learned.
files = glob.glob(os.path.join(PROFILES, "user-*.toml"))
check(len(files) == 1 and os.path.basename(files[0]) == profile_id + ".toml", "one profile file %r" % files)
with open(files[0], "rb") as f:
    stored = tomllib.load(f)
bound = sorted((m["msg_type"], m["number"], m["target"]["kind"]) for m in stored["mappings"])
check(bound == [("cc", 9, "volume_fader"), ("cc", 20, "eq_high"), ("note", 11, "cue")], "stored %r" % bound)

# Rows: keys in declared order, ids are FNV-1a of type|channel|number|layer.
listed = json.loads(rows(), object_pairs_hook=lambda pairs: pairs)
for row in listed:
    keys = [k for k, _ in row]
    check(keys == ["binding_id", "message", "description", "layer", "target_id", "index", "deck", "control",
                   "takeover", "origin"], "row keys %r" % keys)
    r = dict(row)
    m = dict(r["message"])
    check([k for k, _ in r["message"]] == ["type", "channel", "number", "fourteen_bit", "relative_mode"], "message keys")
    check(r["binding_id"] == fnv1a64("%s|%d|%d|%s" % (m["type"], m["channel"], m["number"], r["layer"])), "id %r" % r)
    check(r["origin"] == "user", "origin")
eq = [dict(r) for r in listed if dict(r)["target_id"] == "eq_high"][0]
check(eq["description"] == "CC ch 1 #20" and eq["control"] == "absolute" and eq["deck"] == "a", "eq row %r" % eq)

# Edits: the answer carries the rows; an oversized edit is refused without a last error.
answer = json.loads(text(lib.kavrel_hardware_session_profile_edit_json(
    handle, 0, json.dumps({"op": "set_layer", "binding_id": eq["binding_id"], "layer": "shift"}).encode())))
check(answer["ok"] is True, "edit %r" % answer)
shifted = [r for r in answer["rows"] if r["target_id"] == "eq_high"][0]
check(shifted["layer"] == "shift" and shifted["binding_id"] == fnv1a64("cc|0|20|shift"), "moved %r" % shifted)
check(json.loads(rows()) == answer["rows"], "the device runs the edited profile")
before = last_error()
head, tail = b'{"op":"delete","binding_id":"', b'"}'
oversized = head + b"x" * (16385 - len(head) - len(tail)) + tail
check(text(lib.kavrel_hardware_session_profile_edit_json(handle, 0, oversized))
      == '{"error":{"code":"invalid_input"},"ok":false}', "oversized edit")
check(last_error() == before, "the oversized edit records nothing")

if MODE == "ble":
    # Ten seconds after begin the learn has timed out, whatever was moved.
    begin({"control": {"kind": "sync"}, "deck": "b"})
    move([[0x90, 30, 127]])
    time.sleep(10.05)
    check(commit(0) == -11, "late commit")
    check(last_error() == "MIDI learn: the learn timed out before it was committed", "timeout text")
    check(capture_text() == '{"conflict":null,"state":"timed_out","target":{"control":{"kind":"sync"},"deck":"b"}}',
          "timed out capture")
    check(lib.kavrel_hardware_session_learn_cancel(handle) == 0, "cancel")
    check(capture_text() == '{"conflict":null,"state":"idle"}', "idle after cancel")

check(lib.kavrel_hardware_session_stop(handle) in (0, -9), "stop")
print("ok")
end(0)
