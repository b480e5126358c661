"""Drives every export of libkavrel_hardware's single-handle family through ctypes.

Usage: single_handle_suite.py --lib <libkavrel_hardware.so> --presets <folder> --empty <folder>
       --broken <folder> --telemetry <file> [--hooks <test hooks module>]
Prints "ok" and exits 0 when every check holds. Every text the library returns is freed exactly
once. Without the hooks module the two checks that need it are skipped.
"""
import argparse
import ctypes
import json
import os
import subprocess
import sys

parser = argparse.ArgumentParser()
for name in ("lib", "presets", "empty", "broken", "telemetry"):
    parser.add_argument("--" + name, required=True)
parser.add_argument("--hooks")
args = parser.parse_args()

lib = ctypes.CDLL(args.lib)
P = ctypes.c_void_p
S = ctypes.c_char_p
U8, U64, I32, SZ = ctypes.c_uint8, ctypes.c_uint64, ctypes.c_int32, ctypes.c_size_t
MAX64 = 2**64 - 1

SIGNATURES = {
    "create": (P, [S]),
    "destroy": (None, [P]),
    "preset_count": (I32, [P]),
    "select_preset": (I32, [P, S, S]),
    "on_device_connected": (I32, [P, S, S, U8]),
    "on_device_disconnected": (I32, [P, S]),
    "feed_midi_bytes": (I32, [P, S, S, SZ, U64]),
    "feed_midi_bytes_clocked": (I32, [P, S, S, SZ, U64, U64]),
    "feed_ble_midi_packet": (I32, [P, S, S, SZ, U64]),
    "feed_hid_report": (I32, [P, S, S, SZ, U64]),
    "tick_feedback": (I32, [P, S, U64]),
    "drain_commands_json": (P, [P]),
    "drain_events_json": (P, [P]),
    "drain_ui_events_json": (P, [P]),
    "drain_midi_out_json": (P, [P]),
    "drain_hid_out_json": (P, [P]),
    "export_mapping_json": (P, [P, S]),
    "import_mapping_json": (I32, [P, S]),
    "learn_start": (I32, [P, S, U8, U64]),
    "learn_cancel": (I32, [P]),
    "learn_state_json": (P, [P, U64]),
    "learn_resolve_conflict": (I32, [P, U8]),
    "set_showman_lock": (I32, [P, U8]),
    "get_showman_lock": (I32, [P]),
    "compute_audio_routing_json": (P, [P, S, U8]),
    "free_string": (None, [P]),
}
assert len(SIGNATURES) == 26
fn = {}
for name, (restype, argtypes) in SIGNATURES.items():
    f = getattr(lib, "kavrel_hardware_" + name)
    f.restype = restype
    f.argtypes = argtypes
    fn[name] = f

hooks = None
if args.hooks and os.path.exists(args.hooks):
    hooks = ctypes.CDLL(args.hooks)
    hooks.hooks_queue_midi_out.argtypes = [P, S, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    hooks.hooks_fault_on_dispatch.argtypes = [P]

BAD = b"\xff\xfe"  # not UTF-8


def check(cond, what):
    if not cond:
        print("FAILED: " + what)
        sys.exit(1)


def jq_reads(value, what):
    run = subprocess.run(["jq", "-e", "."], input=value.encode(), capture_output=True)
    check(run.returncode == 0, "jq reads %s: %r" % (what, value))


def text(ptr, what="text"):
    """Copies and frees a returned text; None for null. Every text is checked by jq."""
    if not ptr:
        return None
    value = ctypes.string_at(ptr).decode("utf-8")
    fn["free_string"](ptr)
    jq_reads(value, what)
    return value


def drain(h, queue):
    return json.loads(text(fn["drain_%s_json" % queue](h), queue))


def drained_twice(h, queue):
    first = drain(h, queue)
    check(text(fn["drain_%s_json" % queue](h)) == "[]", "second %s drain is []" % queue)
    return first


def state(h, now):
    return json.loads(text(fn["learn_state_json"](h, now), "learn state"))


fn["free_string"](None)

# ---- create ----
h0 = fn["create"](None)
check(h0 is not None and fn["preset_count"](h0) == 1, "null path: only the generic preset")
padded = b"  " + args.presets.encode() + b" \t\n"
h = fn["create"](padded)
check(h is not None and fn["preset_count"](h) == 2, "trimmed presets folder loads (nested files too)")
for bad_path in (args.empty.encode(), args.broken.encode(), b"   ", b"", BAD, b"/nonexistent/kavrel",
                 args.telemetry.encode()):
    check(fn["create"](bad_path) is None, "create refuses %r" % bad_path)
fn["destroy"](None)

# ---- null and non-UTF-8 arguments, in argument order ----
check(fn["preset_count"](None) == -1, "preset_count(null)")
check(fn["select_preset"](None, None, None) == -1, "select: handle first")
check(fn["select_preset"](h, None, b"generic") == -1, "select: null device")
check(fn["select_preset"](h, BAD, None) == -2, "select: device not UTF-8")
check(fn["select_preset"](h, b"dev", BAD) == -2, "select: preset not UTF-8")
check(fn["select_preset"](h, b"dev", b"no-such-preset") == -3, "select: unknown preset")
check(fn["select_preset"](h, b"dev", None) == 0, "select: null means generic")
check(fn["on_device_connected"](None, BAD, BAD, 9) == -1, "connect: handle first")
check(fn["on_device_connected"](h, None, b"n", 0) == -1, "connect: null device")
check(fn["on_device_connected"](h, BAD, None, 9) == -2, "connect: device before name")
check(fn["on_device_connected"](h, b"d", None, 9) == -1, "connect: name before transport")
check(fn["on_device_connected"](h, b"d", BAD, 9) == -2, "connect: name not UTF-8")
check(fn["on_device_connected"](h, b"d", b"Other", 3) == -3, "connect: transport 3")
check(drained_twice(h, "ui_events") == [], "transport 3 attaches nothing")
check(fn["on_device_disconnected"](None, None) == -1, "disconnect(null)")
check(fn["on_device_disconnected"](h, None) == -1, "disconnect: null device")
check(fn["on_device_disconnected"](h, BAD) == -2, "disconnect: not UTF-8")
check(fn["on_device_disconnected"](h, b"never-attached") == 0, "disconnect unknown")
ui = drained_twice(h, "ui_events")
check([e["type"] for e in ui] == ["device_disconnected"], "unknown detach still reports: %r" % ui)
# An empty buffer may come without a pointer: MIDI bytes have nothing to parse, while an empty
# BLE-MIDI packet or HID report is malformed.
for feed, empty in (("feed_midi_bytes", 0), ("feed_ble_midi_packet", -3), ("feed_hid_report", -3)):
    f = fn[feed]
    check(f(None, None, None, 3, 0) == -1, feed + "(null)")
    check(f(h, None, b"\x90\x24\x7f", 3, 0) == -1, feed + ": null device")
    check(f(h, BAD, None, 3, 0) == -2, feed + ": device text before buffer")
    check(f(h, b"pad", None, 3, 0) == -1, feed + ": null buffer of length 3")
    check(f(h, b"pad", None, 0, 0) == empty, feed + ": empty buffer")
check(fn["feed_midi_bytes_clocked"](h, BAD, None, 3, 0, 0) == -2, "clocked: device first")
check(fn["feed_midi_bytes_clocked"](h, b"pad", None, 3, 0, 0) == -1, "clocked: null buffer")
check(fn["feed_ble_midi_packet"](h, b"pad", b"\x00", 1, 5) == -3, "malformed BLE-MIDI packet")
check(fn["feed_hid_report"](h, b"pad", b"\x01", 1, 5) == 0, "a report no layout knows is ignored")
telemetry = open(args.telemetry, "rb").read()
check(fn["tick_feedback"](None, telemetry, 0) == -1, "tick(null)")
check(fn["tick_feedback"](h, None, 0) == -1, "tick: null text")
check(fn["tick_feedback"](h, BAD, 0) == -2, "tick: not UTF-8")
check(fn["tick_feedback"](h, b"{}", 0) == -3, "tick: not a telemetry document")
check(fn["tick_feedback"](h, telemetry + b",", 0) == -3, "tick: trailing characters")
for queue in ("commands", "events", "ui_events", "midi_out", "hid_out"):
    check(fn["drain_%s_json" % queue](None) is None, queue + "(null)")
check(fn["export_mapping_json"](None, b"d") is None, "export(null)")
check(fn["export_mapping_json"](h, None) is None, "export: null device")
check(fn["export_mapping_json"](h, BAD) is None, "export: not UTF-8")
check(fn["import_mapping_json"](None, b"{}") == -1, "import(null)")
check(fn["import_mapping_json"](h, None) == -1, "import: null text")
check(fn["import_mapping_json"](h, BAD) == -2, "import: not UTF-8")
check(fn["import_mapping_json"](h, b"not json") == -3, "import: not JSON")
check(fn["import_mapping_json"](h, b'{"bindings":null}') == -3, "import: bindings not an array")
check(fn["learn_start"](None, None, 0, 0) == -1, "learn_start(null)")
check(fn["learn_start"](h, None, 0, 0) == -1, "learn_start: null target")
check(fn["learn_start"](h, BAD, 0, 0) == -2, "learn_start: not UTF-8")
check(fn["learn_start"](h, b'{"deck":"b"}', 0, 0) == -3, "learn_start: control required")
check(fn["learn_cancel"](None) == -1, "learn_cancel(null)")
check(fn["learn_state_json"](None, 0) is None, "learn_state(null)")
check(fn["learn_resolve_conflict"](None, 1) == -1, "resolve(null)")
check(fn["learn_resolve_conflict"](h, 1) == -3, "resolve without a conflict")
check(fn["set_showman_lock"](None, 0) == -1, "set_showman(null)")
check(fn["get_showman_lock"](None) == -1, "get_showman(null)")
DEVICES = [
    {"id": "spk", "name": "Speakers", "driver": "core_audio_auhal", "outputChannels": 2, "inputChannels": 0,
     "sampleRate": 48000, "transport": "built_in", "isVirtual": False},
    {"id": "pad-audio", "name": "SUITE PAD Audio", "driver": "core_audio_auhal", "outputChannels": 4,
     "inputChannels": 2, "sampleRate": 44100, "transport": "usb", "isVirtual": False},
]
devices = json.dumps(DEVICES).encode()
check(fn["compute_audio_routing_json"](None, devices, 0) is None, "routing(null handle)")
check(fn["compute_audio_routing_json"](h, None, 0) is None, "routing: null list")
check(fn["compute_audio_routing_json"](h, BAD, 0) is None, "routing: not UTF-8")
check(fn["compute_audio_routing_json"](h, b"[]", 0) is None, "routing: empty list")
lacking = json.dumps([{k: v for k, v in DEVICES[0].items() if k != "isVirtual"}, DEVICES[1]]).encode()
check(fn["compute_audio_routing_json"](h, lacking, 0) is None, "routing: a device without isVirtual")
drain(h, "ui_events")

# ---- routing, with and without an attached controller ----
plan = json.loads(text(fn["compute_audio_routing_json"](h, devices, 0), "plan"))
check(plan["deviceId"] == "spk" and plan["mode"] == "system_stereo" and plan["cueChannels"] is None,
      "no controller: the built-in device: %r" % plan)
check(list(plan) == ["deviceId", "deviceName", "mode", "masterChannels", "cueChannels", "splitMonoAvailable",
                     "requiresMainMute"], "plan keys in order")
split = json.loads(text(fn["compute_audio_routing_json"](h, devices, 1)))
check(split["mode"] == "split_mono" and split["masterChannels"] == [1] and split["cueChannels"] == [0], "split mono")

# ---- a controller: input, drains, feedback ----
check(fn["on_device_connected"](h, b"pad", b"Suite Pad", 0) == 0, "attach pad")
connected = drained_twice(h, "ui_events")
check(connected[0]["type"] == "device_connected" and connected[0]["preset_id"] == "suite-pad",
      "preset chosen by name: %r" % connected)
plan = json.loads(text(fn["compute_audio_routing_json"](h, devices, 0)))
check(plan["deviceId"] == "pad-audio" and plan["masterChannels"] == [0, 1] and plan["cueChannels"] == [2, 3],
      "the controller's name picks its own audio device: %r" % plan)
check(fn["feed_midi_bytes"](h, b"pad", b"\x90\x24\x7f", 3, 0) == 0, "play press (fallback clock)")
check(fn["feed_midi_bytes_clocked"](h, b"pad", b"\xb0\x07\x40", 3, 1_000_000, 1_000_100) == 0, "volume move")
commands = drained_twice(h, "commands")
check(any(c["type"] == "play_pause" and c["deck"] == "a" for c in commands), "play command: %r" % commands)
events = drained_twice(h, "events")
check(any(e["control"] == "play" and e["deviceId"] == "pad" for e in events), "play event: %r" % events)
check(fn["tick_feedback"](h, telemetry, 2_000_000) == 0, "tick")
midi = drained_twice(h, "midi_out")
check(all(set(m) == {"deviceId", "bytes"} and len(m["bytes"]) == 3 for m in midi), "midi out shape: %r" % midi)
check({"deviceId": "pad", "bytes": [0x90, 36, 0]} in midi, "play LED off after the tick: %r" % midi)
check(drained_twice(h, "hid_out") == [], "no HID output")
drain(h, "ui_events")
if hooks:
    hooks.hooks_queue_midi_out(h, b"pad", 2, 2, 0, 20000)
    check(drain(h, "midi_out") == [{"deviceId": "pad", "bytes": [226, 127, 127]}], "pitch bend 20000 limited")
else:
    print("skipped: pitch bend of 20000 (no hooks module)")

# ---- learn ----
hot_cue = b'{"deck":"a","control":{"kind":"hot_cue","index":1}}'
check(fn["learn_start"](h, hot_cue, 0, MAX64) == 0, "learn start at the largest time")
listening = state(h, 0)
check(listening["state"] == "listening" and listening["deadline_us"] == MAX64 and listening["started_at_us"] == MAX64,
      "deadline saturates: %r" % listening)
drain(h, "ui_events")
check(state(h, MAX64) == {"state": "idle"}, "idle exactly at the deadline")
updates = drained_twice(h, "ui_events")
check(updates == [{"type": "learn_state_updated", "state": {"state": "idle"}}], "one update: %r" % updates)

check(fn["learn_start"](h, hot_cue, 0, 1000) == 0, "learn start")
check(state(h, 10_000_999)["state"] == "listening", "still listening before the deadline")
check(fn["feed_midi_bytes_clocked"](h, b"pad", b"\x90\x24\x7f", 3, 2000, 2000) == 0, "bound note during learn")
conflict = state(h, 3000)
check(conflict["state"] == "conflict_check" and
      conflict["existing_target"] == {"deck": "a", "control": {"kind": "play"}}, "conflict: %r" % conflict)
check(fn["learn_resolve_conflict"](h, 7) == 0, "any non-zero accepts")
check(state(h, 3000)["state"] == "bound", "bound after accepting")
check(fn["learn_resolve_conflict"](h, 0) == -3, "no second resolve")
check(fn["learn_start"](h, b'[null,{"kind":"crossfader"}]', 1, 4000) == 0, "learn on shift, array form")
check(fn["feed_midi_bytes_clocked"](h, b"pad", b"\xb1\x14\x10", 3, 5000, 5000) == 0, "unbound control")
check(state(h, 5000)["state"] == "bound", "unbound control binds at once")
check(fn["learn_start"](h, hot_cue, 0, 6000) == 0 and fn["learn_cancel"](h) == 0, "cancel")
check(state(h, 6000) == {"state": "idle"}, "idle after cancel")
drain(h, "ui_events")

# ---- export, import, export again ----
exported = text(fn["export_mapping_json"](h, b"pad"), "export")
doc = json.loads(exported)
check(exported == json.dumps(doc, indent=2, ensure_ascii=False), "two-space indentation")
check(doc["deviceName"] == "Suite Pad" and doc["brand"] == "Suite" and doc["model"] == "Pad One", "header")
check([(b["binding"]["channel"], b["binding"]["number"]) for b in doc["bindings"]] == [(0, 36), (1, 20)],
      "sorted bindings: %r" % doc["bindings"])
ghost = json.loads(text(fn["export_mapping_json"](h, b"ghost")))
check(ghost["deviceName"] == "Generic MIDI Controller" and ghost["motorFeedbackMode"] == "auto" and
      len(ghost["bindings"]) == 2, "export for a device not attached")

h2 = fn["create"](args.presets.encode())
check(fn["on_device_connected"](h2, b"pad", b"Suite Pad", 0) == 0, "attach pad to the second handle")
check(fn["import_mapping_json"](h2, exported.encode()) == 2, "import both learned bindings")
check(text(fn["export_mapping_json"](h2, b"pad")) == exported, "the same bindings export again")
mixed = json.dumps({"bindings": [doc["bindings"][0], 5, dict(doc["bindings"][1], binding=["cc", 16, 1])]}).encode()
check(fn["import_mapping_json"](h2, mixed) == 1, "import accepts 1 and rejects 2")

# ---- showman lock ----
check(fn["set_showman_lock"](h, 1) == 0 and fn["get_showman_lock"](h) == 1, "stage_safe")
check(fn["set_showman_lock"](h, 3) == -3, "mode 3 refused")
check(fn["get_showman_lock"](h) == 1, "mode unchanged")

# ---- a fault inside the engine stops at the boundary ----
if hooks:
    hooks.hooks_fault_on_dispatch(h2)
    check(fn["feed_midi_bytes_clocked"](h2, b"pad", b"\x90\x25\x7f", 3, 9000, 9000) == -4, "fault answers -4")
    check(fn["preset_count"](h2) == 2, "the handle still answers")
else:
    print("skipped: fault at the boundary (no hooks module)")

for handle in (h0, h, h2):
    fn["destroy"](handle)
print("ok")
