"""Drives libkavrel_hardware's session functions through ctypes, as the UI and the engine's bridge do.

Usage: session_harness.py <path to libkavrel_hardware.so>. Prints "ok" and exits 0 when every check
holds; every text the library returns is freed exactly once.
"""
import ctypes
import json
import sys
import threading

from session_ctypes import Command, Feedback, P, RawEvent, lib, text  # noqa: F401


def check(cond, what):
    if not cond:
        print("FAILED: " + what)
        sys.exit(1)


def start(config=None, flags=0):
    err = P(None)
    handle = lib.kavrel_hardware_session_start(None, flags, config, ctypes.byref(err))
    return handle, text(err.value)


# A start with an unknown configuration key fails with the reader's text.
handle, err = start(b'{"accepted_device_keys":[],"user_profiles_dir":null,"x":1}')
check(handle is None, "unknown key refused")
check(err.startswith("invalid session config: ") and "`x`" in err, "unknown key text: %r" % err)

# Null arguments.
check(lib.kavrel_hardware_session_stop(None) == 0, "stop(null)")
check(lib.kavrel_hardware_session_poll_commands(None, None, 1) == -1, "poll(null)")
check(lib.kavrel_hardware_session_devices_json(None) is None, "devices(null)")
check(lib.kavrel_hardware_session_now_us(None) == 0, "now_us(null)")

caps = text(lib.kavrel_hardware_session_capabilities_json())
check(len(caps.encode()) == 151 and json.loads(caps)["hid"] is True, "capabilities")

handle, err = start(None, 0)
check(handle is not None and err is None, "flags 0 start: %r" % err)
check(text(lib.kavrel_hardware_session_last_error(handle)) is None, "no error yet")

snapshot = json.loads(text(lib.kavrel_hardware_session_devices_json(handle)))
check(snapshot["running"] is True and snapshot["devices"] == [] and snapshot["transports"] == [], "snapshot")
report = json.loads(text(lib.kavrel_hardware_session_load_report_json(handle)))
check(report["presets"]["dir"] is None, "load report")

# A feedback batch whose 4th record is invalid queues nothing.
batch = (Feedback * 10)(*[Feedback(3, 0, 0, 0, 0xFFFF, 1.0) for _ in range(10)])
batch[3].kind = 0
check(lib.kavrel_hardware_session_send_feedback(handle, batch, 10) == -10, "bad batch -10")
check(text(lib.kavrel_hardware_session_last_error(handle)).startswith("invalid input: feedback record 3: "), "bad batch text")
batch[3].kind = 3
check(lib.kavrel_hardware_session_send_feedback(handle, batch, 10) == 10, "good batch")

# Showman lock.
check(lib.kavrel_hardware_session_set_showman_lock(handle, 3) == -10, "mode 3")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "invalid input: unknown Showman Lock mode", "mode 3 text")
check(lib.kavrel_hardware_session_set_showman_lock(handle, 1) == 0, "mode 1")
check(lib.kavrel_hardware_session_showman_lock(handle) == 1, "mode read back")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "invalid input: unknown Showman Lock mode", "sticky")
check(ctypes.sizeof(Command) == 56, "command size")

# The mode change reaches the bridge as one record without a device.
changed = (Command * 8)()
check(lib.kavrel_hardware_session_poll_commands(handle, changed, 8) == 1, "mode change record")
check(changed[0].kind == 215 and changed[0].code == 1 and changed[0].device == 0xFFFF, "mode change fields")

# The counter reaches the snapshot once the worker publishes again.
for _ in range(2000):
    snapshot = json.loads(text(lib.kavrel_hardware_session_devices_json(handle)))
    if snapshot["queues"]["feedbackRejected"] == 1:
        break
check(snapshot["queues"]["feedbackRejected"] == 1, "feedbackRejected 1")

# Raw monitor lease: the first drain answers 0, capacity 0 with a null buffer reaches the session.
raw = (RawEvent * 64)()
check(lib.kavrel_hardware_session_raw_monitor_drain(handle, raw, 64) == 0, "first raw drain")
check(lib.kavrel_hardware_session_raw_monitor_drain(handle, None, 0) == 0, "raw drain capacity 0")

# Polling from two threads never blocks; an empty queue answers 0.
results = []


def poller():
    out = (Command * 256)()
    for _ in range(200):
        results.append(lib.kavrel_hardware_session_poll_commands(handle, out, 256))


threads = [threading.Thread(target=poller) for _ in range(2)]
for t in threads:
    t.start()
for t in threads:
    t.join()
check(all(r in (0, -5) for r in results), "poll answers: %r" % set(results))
check(lib.kavrel_hardware_session_now_us(handle) > 0, "now_us")

# Device requests on a session without devices.
check(lib.kavrel_hardware_session_rescan_now(None) == -1, "rescan null")
check(lib.kavrel_hardware_session_rescan_now(handle) == 0, "rescan")
check(lib.kavrel_hardware_session_select_preset(handle, 7, b"generic", 0) == -8, "select unknown slot")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "no connected device `slot 7`", "select slot text")
check(lib.kavrel_hardware_session_select_preset(handle, -3, None, 0) == -8, "negative slot")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "no connected device `slot -3`", "negative slot text")
check(lib.kavrel_hardware_session_export_profile_toml(handle, b"midi:none") is None, "export unknown device")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "no connected device `midi:none`", "export text")
check(lib.kavrel_hardware_session_export_profile_toml(handle, b"\xff") is None, "export bad UTF-8")
check(lib.kavrel_hardware_session_import_profile_toml(handle, b"\xff", None) == -2, "import bad UTF-8")
check(lib.kavrel_hardware_session_import_profile_toml(handle, None, None) == -1, "import null")
check(lib.kavrel_hardware_session_import_profile_toml(handle, b'id = "x"', None) == -10, "import bad profile")

# Learn, binding rows and edits at the boundary.
check(len(json.loads(text(lib.kavrel_hardware_session_learn_targets_json()))) == 51, "learn targets")
check(lib.kavrel_hardware_session_learn_begin(None, b"{}", 0) == -1, "learn begin null")
check(lib.kavrel_hardware_session_learn_begin(handle, b"\xff", 0) == -2, "learn begin bad UTF-8")
check(lib.kavrel_hardware_session_learn_begin(handle, b'{"control":{"kind":"nope"}}', 0) == -10, "learn bad target")
check(text(lib.kavrel_hardware_session_last_error(handle)).startswith("invalid input: learn target: "), "target text")
check(lib.kavrel_hardware_session_learn_begin(handle, b'{"control":{"kind":"play"},"deck":"a"}', 2) == -10, "layer 2")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "invalid input: unknown layer 2", "layer text")
check(lib.kavrel_hardware_session_learn_begin(handle, b'{"control":{"kind":"play"},"deck":"a"}', 1) == 0, "learn begin")
capture = json.loads(text(lib.kavrel_hardware_session_learn_capture(handle)))
check(capture["state"] == "listening" and capture["layer"] == "shift", "capture %r" % capture)
check(lib.kavrel_hardware_session_learn_commit(handle, 3) == -10, "resolution 3")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "invalid input: unknown learn resolution", "resolution text")
check(lib.kavrel_hardware_session_learn_commit(handle, 0) == -11, "commit without a control")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "MIDI learn: no control has been moved yet", "commit text")
check(lib.kavrel_hardware_session_learn_cancel(handle) == 0, "learn cancel")
check(lib.kavrel_hardware_session_profile_bindings_json(handle, 7) is None, "bindings unknown slot")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "no connected device `slot 7`", "bindings text")
check(lib.kavrel_hardware_session_profile_edit_json(None, 0, b"{}") is None, "edit null session")
before = text(lib.kavrel_hardware_session_last_error(handle))
refused = '{"error":{"code":"invalid_input"},"ok":false}'
head, tail = b'{"op":"delete","binding_id":"', b'"}'
long_edit = head + b"x" * (16385 - len(head) - len(tail)) + tail
check(len(long_edit) == 16385, "edit of 16,385 bytes")
for bad in (None, b"\xff", b"{", long_edit, b'{"op":"delete","binding":"x"}'):
    check(text(lib.kavrel_hardware_session_profile_edit_json(handle, 0, bad)) == refused, "edit refused %r" % bad[:20] if bad else "null")
check(text(lib.kavrel_hardware_session_profile_edit_json(handle, 0, b'{"op":"delete","binding_id":"x"}'))
      == '{"error":{"code":"unknown_device"},"ok":false}', "edit unknown device")
check(text(lib.kavrel_hardware_session_last_error(handle)) == before, "edits record no last error")

# Bluetooth LE MIDI peripherals: flags 0 lists none, but the calls and their refusals hold.
check(lib.kavrel_hardware_session_ble_connect(None, b"AB", None) == -1, "ble connect null session")
check(lib.kavrel_hardware_session_ble_connect(handle, b"   ", None) == -10, "ble blank id")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "invalid input: BLE device_id is empty", "blank text")
check(lib.kavrel_hardware_session_ble_connect(handle, b"  AB  ", None) == 0, "ble connect")
check(lib.kavrel_hardware_session_ble_feed_packet(handle, b"AB", None, -1, 0) == -10, "negative length")
check(text(lib.kavrel_hardware_session_last_error(handle)) == "invalid input: BLE packet length is negative",
      "negative length text")
check(lib.kavrel_hardware_session_ble_feed_packet(handle, b"AB", None, 4, 0) == -1, "null bytes")
check(lib.kavrel_hardware_session_ble_feed_packet(handle, b"AB", b"\x80", 1, 0) == -10, "one byte")
check(text(lib.kavrel_hardware_session_last_error(handle)) ==
      "invalid input: malformed BLE-MIDI packet: BLE-MIDI packet must be at least 2 bytes", "one byte text")
check(lib.kavrel_hardware_session_ble_feed_packet(handle, b"AB", b"\x80\x80\x90\x0b\x7f", 5, 0) == 0,
      "not opened without the MIDI flag")
check(lib.kavrel_hardware_session_ble_drain_out_json(handle, b"AB") is None, "nothing to send")
check(lib.kavrel_hardware_session_ble_disconnect(handle, b"ble:AB") == 0, "ble disconnect")

check(lib.kavrel_hardware_session_stop(handle) == 0, "stop code")
print("ok")
