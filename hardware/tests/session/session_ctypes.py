"""ctypes bindings of libkavrel_hardware's session functions, shared by the session test scripts.

The library's path is the script's first argument. `text` copies and frees a returned text.
"""
import ctypes
import sys


class Command(ctypes.Structure):
    _fields_ = [("timestamp_us", ctypes.c_uint64), ("seq", ctypes.c_uint32), ("kind", ctypes.c_uint16),
                ("flags", ctypes.c_uint16), ("device", ctypes.c_uint16), ("deck", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8), ("index", ctypes.c_uint16), ("code", ctypes.c_uint16),
                ("ticks", ctypes.c_int32), ("reserved2", ctypes.c_uint32), ("value", ctypes.c_double),
                ("value2", ctypes.c_double), ("value3", ctypes.c_double)]


class Feedback(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint16), ("flags", ctypes.c_uint16), ("deck", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8), ("index", ctypes.c_uint16), ("value", ctypes.c_double)]


class RawEvent(ctypes.Structure):
    _fields_ = [("raw", ctypes.c_uint8 * 32)]


lib = ctypes.CDLL(sys.argv[1])
P = ctypes.c_void_p
lib.kavrel_hardware_session_start.restype = P
lib.kavrel_hardware_session_start.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.POINTER(P)]
lib.kavrel_hardware_session_stop.argtypes = [P]
lib.kavrel_hardware_free_string.argtypes = [P]
for name in ("last_error", "devices_json", "load_report_json"):
    f = getattr(lib, "kavrel_hardware_session_" + name)
    f.restype = P
    f.argtypes = [P]
lib.kavrel_hardware_session_capabilities_json.restype = P
lib.kavrel_hardware_session_capabilities_json.argtypes = []
lib.kavrel_hardware_session_now_us.restype = ctypes.c_uint64
lib.kavrel_hardware_session_now_us.argtypes = [P]
lib.kavrel_hardware_session_poll_commands.argtypes = [P, ctypes.POINTER(Command), ctypes.c_uint32]
lib.kavrel_hardware_session_send_feedback.argtypes = [P, ctypes.POINTER(Feedback), ctypes.c_uint32]
lib.kavrel_hardware_session_raw_monitor_drain.argtypes = [P, ctypes.POINTER(RawEvent), ctypes.c_uint32]
lib.kavrel_hardware_session_showman_lock.argtypes = [P]
lib.kavrel_hardware_session_set_showman_lock.argtypes = [P, ctypes.c_uint8]
lib.kavrel_hardware_session_rescan_now.argtypes = [P]
lib.kavrel_hardware_session_select_preset.argtypes = [P, ctypes.c_int16, ctypes.c_char_p, ctypes.c_uint32]
lib.kavrel_hardware_session_import_profile_toml.argtypes = [P, ctypes.c_char_p, ctypes.c_char_p]
lib.kavrel_hardware_session_export_profile_toml.restype = P
lib.kavrel_hardware_session_export_profile_toml.argtypes = [P, ctypes.c_char_p]
lib.kavrel_hardware_session_profile_bindings_json.restype = P
lib.kavrel_hardware_session_profile_bindings_json.argtypes = [P, ctypes.c_int16]
lib.kavrel_hardware_session_profile_edit_json.restype = P
lib.kavrel_hardware_session_profile_edit_json.argtypes = [P, ctypes.c_int16, ctypes.c_char_p]
lib.kavrel_hardware_session_learn_targets_json.restype = P
lib.kavrel_hardware_session_learn_targets_json.argtypes = []
lib.kavrel_hardware_session_learn_begin.argtypes = [P, ctypes.c_char_p, ctypes.c_uint8]
lib.kavrel_hardware_session_learn_capture.restype = P
lib.kavrel_hardware_session_learn_capture.argtypes = [P]
lib.kavrel_hardware_session_learn_commit.argtypes = [P, ctypes.c_uint8]
lib.kavrel_hardware_session_learn_cancel.argtypes = [P]
lib.kavrel_hardware_session_ble_connect.argtypes = [P, ctypes.c_char_p, ctypes.c_char_p]
lib.kavrel_hardware_session_ble_disconnect.argtypes = [P, ctypes.c_char_p]
lib.kavrel_hardware_session_ble_feed_packet.argtypes = [P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ssize_t,
                                                        ctypes.c_uint64]
lib.kavrel_hardware_session_ble_drain_out_json.restype = P
lib.kavrel_hardware_session_ble_drain_out_json.argtypes = [P, ctypes.c_char_p]


def text(ptr):
    """Copies and frees a returned text; None for null."""
    if not ptr:
        return None
    value = ctypes.string_at(ptr).decode("utf-8")
    lib.kavrel_hardware_free_string(ptr)
    return value
