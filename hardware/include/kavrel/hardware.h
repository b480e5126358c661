#pragma once
// C interface of libkavrel_hardware.

#include <stddef.h>
#include <stdint.h>

#include "kavrel/export.h"
#include "kavrel/hw_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_hardware_free_string(char* text) KAVREL_NOEXCEPT;

// Fills `out` with this library's hardware record layout. 0, or -1 for a null pointer.
KAVREL_EXPORT int32_t kavrel_hardware_session_record_layout(KavrelHwRecordLayout* out) KAVREL_NOEXCEPT;

// The controller session. Status codes: 0 or more success; -1 null handle, pointer or text; -2 text
// not UTF-8; -3 could not start; -4 internal fault; -5 queue end busy; -6 not running; -7 binding
// conflict; -8 no such device or preset; -9 timed out; -10 invalid input; -11 learn error; -12 no
// user profiles folder; -13 profile not written. Texts returned are freed with
// kavrel_hardware_free_string.
typedef struct KavrelHardwareSession KavrelHardwareSession;

// flags bit 0: MIDI and Bluetooth LE MIDI; bit 1: HID. `config_json` may be null. On failure the
// answer is null and `*error_out` (when given) receives the reason.
KAVREL_EXPORT KavrelHardwareSession* kavrel_hardware_session_start(const char* presets_dir, uint32_t flags,
                                                                  const char* config_json,
                                                                  char** error_out) KAVREL_NOEXCEPT;
// Stops the session and frees the handle in every case. Null: 0.
KAVREL_EXPORT int32_t kavrel_hardware_session_stop(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_session_last_error(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
KAVREL_EXPORT uint64_t kavrel_hardware_session_now_us(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_session_poll_commands(KavrelHardwareSession* session, KavrelHwCommand* out,
                                                            uint32_t capacity) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_session_send_feedback(KavrelHardwareSession* session,
                                                            const KavrelHwFeedback* records,
                                                            uint32_t count) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_session_raw_monitor_drain(KavrelHardwareSession* session, KavrelHwRawEvent* out,
                                                                uint32_t capacity) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_session_devices_json(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_session_load_report_json(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_session_capabilities_json(void) KAVREL_NOEXCEPT;
// 0 off, 1 stage_safe, 2 full_lock.
KAVREL_EXPORT int32_t kavrel_hardware_session_showman_lock(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_session_set_showman_lock(KavrelHardwareSession* session,
                                                               uint8_t mode) KAVREL_NOEXCEPT;
// Scans the transports now and publishes the devices snapshot.
KAVREL_EXPORT int32_t kavrel_hardware_session_rescan_now(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
// Opens the device of `slot` (as the devices snapshot lists it) with `preset_id`, or goes back to
// the automatic choice when it is null. flags bit 0 accepts an unverified preset for the device.
KAVREL_EXPORT int32_t kavrel_hardware_session_select_preset(KavrelHardwareSession* session, int16_t slot,
                                                            const char* preset_id, uint32_t flags) KAVREL_NOEXCEPT;
// Stores a user profile from TOML text, for the device `device_id` when given.
KAVREL_EXPORT int32_t kavrel_hardware_session_import_profile_toml(KavrelHardwareSession* session, const char* toml,
                                                                  const char* device_id) KAVREL_NOEXCEPT;
// The user profile of the device as TOML text (derived from its preset when it has none yet).
KAVREL_EXPORT char* kavrel_hardware_session_export_profile_toml(KavrelHardwareSession* session,
                                                                const char* device_id) KAVREL_NOEXCEPT;
// The binding rows of the profile that drives the device in `slot`, as a JSON array; null on
// failure (recorded as the last error).
KAVREL_EXPORT char* kavrel_hardware_session_profile_bindings_json(KavrelHardwareSession* session,
                                                                  int16_t slot) KAVREL_NOEXCEPT;
// Applies one edit (JSON, at most 16384 bytes) to the device's user profile, for example
// {"op":"delete","binding_id":"<id from the rows>"}. Answers {"ok":true,"rows":[...]} or
// {"error":{"code":"<code>",...},"ok":false}; null only for a null session.
KAVREL_EXPORT char* kavrel_hardware_session_profile_edit_json(KavrelHardwareSession* session, int16_t slot,
                                                              const char* edit_json) KAVREL_NOEXCEPT;
// Every learnable target's descriptor as a JSON array.
KAVREL_EXPORT char* kavrel_hardware_session_learn_targets_json(void) KAVREL_NOEXCEPT;
// Starts listening for the control to bind to the target ({"control":{...},"deck":"a"});
// layer 0 normal, 1 shift.
KAVREL_EXPORT int32_t kavrel_hardware_session_learn_begin(KavrelHardwareSession* session, const char* target_json,
                                                          uint8_t layer) KAVREL_NOEXCEPT;
// The learn state as a JSON object; null on failure (recorded as the last error).
KAVREL_EXPORT char* kavrel_hardware_session_learn_capture(KavrelHardwareSession* session) KAVREL_NOEXCEPT;
// Binds the captured control; resolution 0 none, 1 replace, 2 keep both.
KAVREL_EXPORT int32_t kavrel_hardware_session_learn_commit(KavrelHardwareSession* session,
                                                           uint8_t resolution) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_session_learn_cancel(KavrelHardwareSession* session) KAVREL_NOEXCEPT;

// Bluetooth LE MIDI peripherals relayed by the UI (session started with flags bit 0). The device id
// is trimmed and gets "ble:" in front unless it has it. A null or blank name shows as
// "BLE-MIDI Controller". Connect and disconnect rescan at once and answer the rescan's status.
KAVREL_EXPORT int32_t kavrel_hardware_session_ble_connect(KavrelHardwareSession* session, const char* device_id,
                                                          const char* name) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_session_ble_disconnect(KavrelHardwareSession* session,
                                                             const char* device_id) KAVREL_NOEXCEPT;
// Decodes one BLE-MIDI notification packet; answers how many MIDI messages the open port took
// (0 before the session has opened it). `timestamp_us` is the host's receive time and is unused.
KAVREL_EXPORT int32_t kavrel_hardware_session_ble_feed_packet(KavrelHardwareSession* session, const char* device_id,
                                                              const uint8_t* bytes, intptr_t length,
                                                              uint64_t timestamp_us) KAVREL_NOEXCEPT;
// The packets (of at most 20 bytes) to write to the peripheral, as a JSON array of byte arrays;
// null when nothing waits or on failure.
KAVREL_EXPORT char* kavrel_hardware_session_ble_drain_out_json(KavrelHardwareSession* session,
                                                              const char* device_id) KAVREL_NOEXCEPT;

// The single-handle family: one mapping engine per handle, driven entirely by the caller (no
// thread, no lock; one thread at a time per handle). Status codes: 0 success (a count for
// kavrel_hardware_import_mapping_json); -1 null handle, pointer or text, or a non-empty buffer
// without a pointer; -2 text not UTF-8; -3 value out of range, malformed JSON or an engine error;
// -4 internal fault. Text results are null on any failure and are freed with
// kavrel_hardware_free_string. A buffer of length 0 may have a null pointer.
typedef struct KavrelHardwareHandle KavrelHardwareHandle;

// Null `presets_dir`: only the built-in generic preset. Otherwise the trimmed path must name an
// existing folder from which at least one preset loads, else null.
KAVREL_EXPORT KavrelHardwareHandle* kavrel_hardware_create(const char* presets_dir) KAVREL_NOEXCEPT;
KAVREL_EXPORT void kavrel_hardware_destroy(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_preset_count(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
// A null preset id selects "generic".
KAVREL_EXPORT int32_t kavrel_hardware_select_preset(KavrelHardwareHandle* handle, const char* device_id,
                                                    const char* preset_id) KAVREL_NOEXCEPT;
// transport 0 usb_midi, 1 ble_midi, 2 usb_hid.
KAVREL_EXPORT int32_t kavrel_hardware_on_device_connected(KavrelHardwareHandle* handle, const char* device_id,
                                                          const char* name, uint8_t transport) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_on_device_disconnected(KavrelHardwareHandle* handle,
                                                             const char* device_id) KAVREL_NOEXCEPT;
// timestamp_us 0: the library's own microsecond clock stands in as the current time.
KAVREL_EXPORT int32_t kavrel_hardware_feed_midi_bytes(KavrelHardwareHandle* handle, const char* device_id,
                                                      const uint8_t* bytes, size_t len,
                                                      uint64_t timestamp_us) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_feed_midi_bytes_clocked(KavrelHardwareHandle* handle, const char* device_id,
                                                              const uint8_t* bytes, size_t len,
                                                              uint64_t timestamp_us,
                                                              uint64_t now_us) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_feed_ble_midi_packet(KavrelHardwareHandle* handle, const char* device_id,
                                                           const uint8_t* packet, size_t len,
                                                           uint64_t timestamp_us) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_feed_hid_report(KavrelHardwareHandle* handle, const char* device_id,
                                                      const uint8_t* report, size_t len,
                                                      uint64_t timestamp_us) KAVREL_NOEXCEPT;
// Runs the periodic step with one engine telemetry JSON document.
KAVREL_EXPORT int32_t kavrel_hardware_tick_feedback(KavrelHardwareHandle* handle, const char* telemetry_json,
                                                    uint64_t now_us) KAVREL_NOEXCEPT;
// Each drain empties its queue into a compact JSON array ("[]" when empty).
KAVREL_EXPORT char* kavrel_hardware_drain_commands_json(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_drain_events_json(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_drain_ui_events_json(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
// [{"deviceId":"...","bytes":[b0,b1,b2]}, ...]
KAVREL_EXPORT char* kavrel_hardware_drain_midi_out_json(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
// [{"deviceId":"...","report":[...]}, ...]
KAVREL_EXPORT char* kavrel_hardware_drain_hid_out_json(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
// The learned bindings as an indented mapping payload.
KAVREL_EXPORT char* kavrel_hardware_export_mapping_json(KavrelHardwareHandle* handle,
                                                        const char* device_id) KAVREL_NOEXCEPT;
// Adds a mapping payload's acceptable bindings; answers how many were imported.
KAVREL_EXPORT int32_t kavrel_hardware_import_mapping_json(KavrelHardwareHandle* handle,
                                                          const char* payload_json) KAVREL_NOEXCEPT;
// target_json: {"deck":"a"|null,"control":{"kind":...}}; layer 1 shift, anything else normal.
KAVREL_EXPORT int32_t kavrel_hardware_learn_start(KavrelHardwareHandle* handle, const char* target_json,
                                                  uint8_t layer, uint64_t now_us) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_learn_cancel(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_hardware_learn_state_json(KavrelHardwareHandle* handle, uint64_t now_us) KAVREL_NOEXCEPT;
// accept non-zero binds the captured message over the existing target; zero declines.
KAVREL_EXPORT int32_t kavrel_hardware_learn_resolve_conflict(KavrelHardwareHandle* handle,
                                                             uint8_t accept) KAVREL_NOEXCEPT;
// mode 0 off, 1 stage_safe, 2 full_lock.
KAVREL_EXPORT int32_t kavrel_hardware_set_showman_lock(KavrelHardwareHandle* handle, uint8_t mode) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_hardware_get_showman_lock(KavrelHardwareHandle* handle) KAVREL_NOEXCEPT;
// The audio routing plan for a JSON array of audio devices; null when none is eligible.
KAVREL_EXPORT char* kavrel_hardware_compute_audio_routing_json(KavrelHardwareHandle* handle,
                                                               const char* devices_json,
                                                               uint8_t split_mono) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
