#pragma once
// C interface of libkavrel_engine.
//
// Status codes of the integer exports: 0 done, -1 null handle or pointer, -2 invalid argument,
// -3 command ring full (the command was dropped; the caller may retry), -4 text that is not a
// valid JSON document, -5 engine error or a fault caught in an older export, -9 a fault caught in
// a newer export.
//
// Threads: every export runs on its caller's thread. Thread-safe on one handle (the UI thread
// and its workers may call them at the same time): the exports that push real-time commands
// (transport, deck, mixer, routing, test tone, performance, intensity, the JSON command entry,
// track loading and the telemetry polls, which commit finished loads) are serialised inside the
// engine; scratch gestures and captures are serialised per deck; device open, selection and
// channel map are serialised by the engine's back-end lock. The readers (watchdog state,
// spectrum, the per-deck readers, telemetry, device listing and audio status) may run at any
// time. Not thread-safe: start, stop and destroy must not overlap each other or any other export
// on the same handle; no export may be called on a handle after kavrel_engine_destroy. Exports
// without a handle may run on any thread.
// Texts returned by this library are freed with kavrel_engine_free_string, byte buffers with
// kavrel_engine_free_bytes.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kavrel/export.h"
#include "kavrel/hw_records.h"

#ifdef __cplusplus
extern "C" {
#endif

// The opaque engine handle.
typedef struct KavrelEngineHandle KavrelEngineHandle;

// The layout of the packed telemetry frame.
typedef struct FfiTelemetryLayout {
  uint32_t version;     // 3
  uint32_t size;        // 1080 bytes
  uint64_t layout_hash; // 0xA5F423A0AFEC8C8C
} FfiTelemetryLayout;

// ---- Conventions --------------------------------------------------------------------------

// Version of the contract between the engine library and its hosts.
KAVREL_EXPORT uint32_t kavrel_engine_contract_version(void) KAVREL_NOEXCEPT;

// Frees a string returned by any function of this library. Null is ignored.
KAVREL_EXPORT void kavrel_engine_free_string(char* text) KAVREL_NOEXCEPT;

// Frees a byte buffer of `len` bytes returned by this library. Null data or a zero length is
// ignored (empty results point at a placeholder that owns nothing).
KAVREL_EXPORT void kavrel_engine_free_bytes(uint8_t* data, size_t len) KAVREL_NOEXCEPT;

// ---- Lifecycle ----------------------------------------------------------------------------

KAVREL_EXPORT FfiTelemetryLayout kavrel_engine_telemetry_layout(void) KAVREL_NOEXCEPT;
// Builds an engine on the platform's audio devices (no audio runs yet; a machine without an
// output device makes kavrel_engine_start answer -5). A rate below 8000 becomes 48000, a block
// size below 64 becomes 512. Never null.
KAVREL_EXPORT KavrelEngineHandle* kavrel_engine_create(uint32_t sample_rate, uint32_t block_size) KAVREL_NOEXCEPT;
// The same on the simulated back end: an in-memory device model that never renders, for hosts and
// tests without audio devices.
KAVREL_EXPORT KavrelEngineHandle* kavrel_engine_create_simulated(uint32_t sample_rate,
                                                                 uint32_t block_size) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_start(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_stop(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_maintain(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// 0 stopped (or null handle), 1 healthy, 2 recovering, 3 failed.
KAVREL_EXPORT uint8_t kavrel_engine_watchdog_state(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Stops the engine and frees the handle. Null is ignored.
KAVREL_EXPORT void kavrel_engine_destroy(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;

// ---- Transport operations -----------------------------------------------------------------

// One of the 48 deck and performance operations (op 0..47) with two values. Operation 43 copies
// the deck's active loop (else b beats from its playhead) into sampler pad a on the calling
// thread: 0, or -5 when the deck has nothing to copy or the pad upload queue is full.
KAVREL_EXPORT int32_t kavrel_engine_transport(KavrelEngineHandle* engine, uint8_t deck, uint8_t op, double a,
                                              double b) KAVREL_NOEXCEPT;
// Copies the source deck onto the target (a load of the target still under way is given up):
// 0, -1 null handle, -2 a deck above 3 or the same deck twice, -3 the command ring is full.
KAVREL_EXPORT int32_t kavrel_engine_copy_deck(KavrelEngineHandle* engine, uint8_t source_deck,
                                              uint8_t target_deck) KAVREL_NOEXCEPT;

// ---- Track loading --------------------------------------------------------------------------
// Null handle, track id or path -1; deck above 3 or text that is not UTF-8 -2; a full queue -3;
// any other load failure -5. `load_track` and `load_track_with_meta` decode on the caller's thread
// and commit before they return; `load_track_async` queues the load for the loader thread (it is
// committed on a later telemetry poll or maintenance call). A BPM outside 40..240 or a negative
// grid offset counts as unknown; the key may be null, a Camelot key or a musical key.
// Serialised per handle: safe to call from several threads.

KAVREL_EXPORT int32_t kavrel_engine_load_track(KavrelEngineHandle* engine, uint8_t deck,
                                               const char* track_id, const char* path) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_load_track_with_meta(KavrelEngineHandle* engine, uint8_t deck,
                                                         const char* track_id, const char* path,
                                                         double bpm, const char* key,
                                                         double grid_offset) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_load_track_async(KavrelEngineHandle* engine, uint8_t deck,
                                                     const char* track_id, const char* path,
                                                     double bpm, const char* key,
                                                     double grid_offset) KAVREL_NOEXCEPT;
// Null handle -1, deck above 3 -2, 0 when the deck's track is dropped, -3 when it could not be.
KAVREL_EXPORT int32_t kavrel_engine_unload_deck(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;

// Where a deck's newest queued load (`load_track_async`) stands (104 bytes). Each deck has its
// own reader: a read that does not return holds no other deck's load, nor a newer load of its
// deck; a request made while the deck's reader is busy leaves that read to its thread (its result
// is dropped) and goes to a fresh reader. The engine keeps at most 8 such reads that have not
// returned, over all its decks; at that bound a newer request waits for a busy reader.
typedef struct FfiDeckLoadProgress {
  uint8_t state;            // 0 none under way, 1 queued, 2 reading, 3 decoded (its commit follows), 4 failed
  uint8_t abandoned_reads;  // reads of given-up loads of the deck that have not returned (0 to 8)
  uint8_t waits_for_read;   // 1: queued, the engine's bound of reads that have not returned reached
  uint8_t track_id_len;     // bytes of track_id, at most 64
  uint32_t reserved;        // 0
  uint64_t generation;      // the deck's load counter now
  uint64_t load_generation; // the counter value of the deck's newest queued load (0 none yet); it
                            // is still the deck's load while it equals `generation`
  uint64_t bytes_read;      // of the load being read, so far
  uint64_t frames_decoded;  // of the load being read, so far
  uint8_t track_id[64];     // of the newest queued load, not terminated
} FfiDeckLoadProgress;
// Fills the record: 0, -1 null handle or record, -2 deck above 3.
KAVREL_EXPORT int32_t kavrel_engine_deck_load_progress(KavrelEngineHandle* engine, uint8_t deck,
                                                       FfiDeckLoadProgress* out) KAVREL_NOEXCEPT;
// Gives up the deck's queued load while it is under way (its read is left to its thread and its
// result dropped; the deck keeps what it holds): 1 given up, 0 none was under way, -1 null
// handle, -2 deck above 3.
KAVREL_EXPORT int32_t kavrel_engine_cancel_track_load(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;

// ---- Deck transport -----------------------------------------------------------------------
// Bad values answer -2 before a null handle is looked at.

KAVREL_EXPORT int32_t kavrel_engine_play_pause(KavrelEngineHandle* engine, uint8_t deck, bool play) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_seek(KavrelEngineHandle* engine, uint8_t deck, double position_s) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_cue(KavrelEngineHandle* engine, uint8_t deck, double position_s,
                                        bool play_while_held) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_sync(KavrelEngineHandle* engine, uint8_t deck, int8_t master_deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_tempo(KavrelEngineHandle* engine, uint8_t deck, double ratio) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_pitch_cents(KavrelEngineHandle* engine, uint8_t deck,
                                                    float cents) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_key_lock(KavrelEngineHandle* engine, uint8_t deck, bool on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_sync_lock(KavrelEngineHandle* engine, uint8_t deck, bool on,
                                                  int8_t master_deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_deck_load_point(KavrelEngineHandle* engine, uint8_t deck,
                                                        double seconds) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_sync_mode(KavrelEngineHandle* engine, uint8_t deck, uint8_t mode) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_tempo_range(KavrelEngineHandle* engine, uint8_t deck,
                                                    float range_percent) KAVREL_NOEXCEPT;

// ---- Mixer and effects --------------------------------------------------------------------
// Output family (trim .. booth EQ): a null handle answers -1 even when a value is also bad.

KAVREL_EXPORT int32_t kavrel_engine_set_trim(KavrelEngineHandle* engine, uint8_t deck, float gain) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_channel_fader(KavrelEngineHandle* engine, uint8_t deck,
                                                      float level) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_fader_curve(KavrelEngineHandle* engine, uint8_t deck,
                                                    uint8_t curve) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_auto_gain_target(KavrelEngineHandle* engine, uint8_t deck,
                                                         uint8_t target) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_assign(KavrelEngineHandle* engine, uint8_t deck,
                                                          uint8_t side) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_reverse(KavrelEngineHandle* engine, uint8_t reverse) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_contour(KavrelEngineHandle* engine, float contour) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_cut_in(KavrelEngineHandle* engine, float cut_in) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_clear_clip(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_cue_mix(KavrelEngineHandle* engine, float mix) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_split_cue(KavrelEngineHandle* engine, uint8_t on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_headphone_gain(KavrelEngineHandle* engine, float gain) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_sampler_cue(KavrelEngineHandle* engine, uint8_t on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_master_gain(KavrelEngineHandle* engine, float gain) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_master_mono(KavrelEngineHandle* engine, uint8_t on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_limiter_ceiling(KavrelEngineHandle* engine, float ceiling_db) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_booth_gain(KavrelEngineHandle* engine, float gain) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_booth_mono(KavrelEngineHandle* engine, uint8_t on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_booth_eq(KavrelEngineHandle* engine, float low_db, float mid_db,
                                                 float high_db) KAVREL_NOEXCEPT;
// Value-first family: a bad value answers -2 whatever the handle.
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader(KavrelEngineHandle* engine, float position) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_curve(KavrelEngineHandle* engine, uint8_t curve) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_crossfader_fusion(KavrelEngineHandle* engine, uint8_t mode) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_eq(KavrelEngineHandle* engine, uint8_t deck, float high_db, float mid_db,
                                           float low_db) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_eq_mode(KavrelEngineHandle* engine, uint8_t deck, uint8_t mode) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_stem_gain(KavrelEngineHandle* engine, uint8_t deck, uint8_t stem,
                                                  float gain) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_deck_gain(KavrelEngineHandle* engine, uint8_t deck, float gain) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_filter(KavrelEngineHandle* engine, uint8_t deck, float position) KAVREL_NOEXCEPT;
// Effect slots are 0..2.
KAVREL_EXPORT int32_t kavrel_engine_set_fx(KavrelEngineHandle* engine, uint8_t deck, uint8_t slot, uint8_t effect,
                                           float amount, bool on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_headphone_pfl(KavrelEngineHandle* engine, uint8_t deck, bool on) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_talkover(KavrelEngineHandle* engine, bool on, float depth_db) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_fx_owned(KavrelEngineHandle* engine, uint8_t deck, uint8_t slot,
                                                 uint8_t effect, float amount, bool on,
                                                 uint8_t owner) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_release_fx_owner(KavrelEngineHandle* engine, uint8_t deck, uint8_t slot,
                                                     uint8_t owner) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_club_maximizer(KavrelEngineHandle* engine, bool on, float drive,
                                                       float mix) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_xy_fx_pad(KavrelEngineHandle* engine, bool active, float x,
                                                  float y) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_dvs_silent_cue(KavrelEngineHandle* engine, uint8_t deck, bool on) KAVREL_NOEXCEPT;

// ---- JSON commands, telemetry and spectrum ------------------------------------------------

KAVREL_EXPORT int32_t kavrel_engine_push_command_json(KavrelEngineHandle* engine, const char* json) KAVREL_NOEXCEPT;
// Copies the newest 1080-byte telemetry frame into `out` (commits finished track loads first).
KAVREL_EXPORT int32_t kavrel_engine_poll_telemetry(KavrelEngineHandle* engine, void* out) KAVREL_NOEXCEPT;
// The telemetry as JSON, with the key "loadFailures": per deck the reason its newest queued load
// failed, or null; and "loadsInProgress": per deck whether that load is still being read, decoded
// or committed. Null for a null handle.
KAVREL_EXPORT char* kavrel_engine_poll_telemetry_json(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Copies the 31 third-octave band levels in dB (20 Hz band first).
KAVREL_EXPORT int32_t kavrel_engine_poll_spectrum(KavrelEngineHandle* engine, float* out31) KAVREL_NOEXCEPT;
KAVREL_EXPORT double kavrel_engine_deck_playback_elapsed_s(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT double kavrel_engine_deck_shadow_playhead_s(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT uint64_t kavrel_engine_deck_pre_trigger_fired_count(KavrelEngineHandle* engine,
                                                                  uint8_t deck) KAVREL_NOEXCEPT;

// One deck's road into the master as the render thread applied it in a block (20 bytes).
typedef struct KavrelRoomMixDeck {
  float master_gain;      // fader_gain × crossfader_gain: the deck's gain into the master, 0..1
  float fader_gain;       // the channel fader through its curve
  float crossfader_gain;  // the crossfader's gain on the deck: its side's, 1 for thru (and for the
                          // decks of a running crossfader flip)
  float channel_fader;    // the channel fader as set, 0..1
  uint8_t assign;         // 0 side a, 1 thru, 2 side b
  uint8_t fader_curve;    // as set: 0 linear, 1 sine, 2 cut (full from 0.05), 3 square
  uint8_t reserved[2];
} KavrelRoomMixDeck;

// The mix the room hears as the render thread applied it in one block (104 bytes): the gains are
// the ones the block's smoothing runs to, and a command the engine has not yet drained shows from
// the block that applies it.
typedef struct KavrelRoomMix {
  uint64_t sequence;  // the block, as the telemetry frame's sequence; 0 before the first block
  float crossfader;   // the position as set (before reverse), 0..1
  float contour;      // 0..1
  float cut_in;       // 0..0.1
  uint8_t reverse;    // 1 while crossfader reverse is on
  uint8_t fusion;     // the crossfader fusion mode, 0 off
  uint8_t curve;      // the curve preset last set
  uint8_t reserved;
  KavrelRoomMixDeck decks[4];
} KavrelRoomMix;

// Copies the newest block's room mix into `out`: 0, or -1 for a null handle or record. A reader;
// it never holds up the render thread.
KAVREL_EXPORT int32_t kavrel_engine_poll_room_mix(KavrelEngineHandle* engine, KavrelRoomMix* out) KAVREL_NOEXCEPT;
// The crossfader gain deck `deck` would get with the crossfader at `position` (as set, before
// reverse; kept within 0..1) under the law of `mix`: its fusion mode, reverse, contour and cut-in
// and the deck's side (thru gives 1). Pure. -1 for a null record, a deck above 3 or a position
// that is not a number.
KAVREL_EXPORT float kavrel_engine_room_mix_side_gain(const KavrelRoomMix* mix, uint8_t deck,
                                                     float position) KAVREL_NOEXCEPT;

// One mixer control as the engine applies it (12 bytes): its value, a version that advances by
// 2 on every change of the value (wrapping; 0 before the first), and whether that last change
// came from a command of the hardware bridge (a DJ controller on the bridge) rather than the app.
typedef struct KavrelMixerCell {
  float value;
  uint32_t version;
  uint8_t from_bridge;  // 1 when the last change came from the hardware bridge
  uint8_t reserved[3];
} KavrelMixerCell;

// One deck channel's controls (108 bytes). Trim is a gain (0..+12 dB), the EQ bands are dB,
// the filter -1..1, PFL and the values below are whole numbers: the EQ mode as set, the
// crossfader side 0 a, 1 thru, 2 b.
typedef struct KavrelMixerChannelCells {
  KavrelMixerCell trim;
  KavrelMixerCell channel_fader;
  KavrelMixerCell eq_low;
  KavrelMixerCell eq_mid;
  KavrelMixerCell eq_high;
  KavrelMixerCell filter;
  KavrelMixerCell pfl;
  KavrelMixerCell eq_mode;
  KavrelMixerCell assign;
} KavrelMixerChannelCells;

// The mixer's controls as the engine applies them (496 bytes): the four channels, then the
// crossfader's position (as set, before reverse), its curve preset (0 smooth, 1 club, 2 cut), the
// contour (0..1) and cut-in (0..0.1) applied (a curve preset sets both), and reverse (1 on).
typedef struct KavrelMixerCells {
  uint32_t size;  // the bytes written, at most the size the caller passed
  KavrelMixerChannelCells channels[4];
  KavrelMixerCell crossfader;
  KavrelMixerCell curve;
  KavrelMixerCell contour;
  KavrelMixerCell cut_in;
  KavrelMixerCell reverse;
} KavrelMixerCells;

// Copies the mixer's controls into `out`, at most `out_size` bytes of it (a caller built against
// a shorter record gets its own part), and sets `size` to the bytes written when it fits: 0, or
// -1 for a null handle or record or a size too small for `size`. A reader; it never holds up the
// render thread.
KAVREL_EXPORT int32_t kavrel_engine_poll_mixer_cells(KavrelEngineHandle* engine, KavrelMixerCells* out,
                                                     uint32_t out_size) KAVREL_NOEXCEPT;

// ---- Audio devices and routing ------------------------------------------------------------

// A JSON array of the devices with their capabilities; null for a null handle or on failure.
KAVREL_EXPORT char* kavrel_engine_list_audio_devices_json(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Opens a device: {"deviceId": string|null, "sampleRate": 8000..384000, "bufferFrames": 64..4096,
// "shareMode": "shared"|"exclusive"} (or the four values as an array; unknown keys refused).
// -1 null handle or text, -2 text not UTF-8 or a value out of range, -4 not such a document,
// -5 the device cannot be opened.
KAVREL_EXPORT int32_t kavrel_engine_open_audio_device_json(KavrelEngineHandle* engine,
                                                           const char* request) KAVREL_NOEXCEPT;
// Pins the output device by id (a stopped engine opens it at the next start): 0, -1, -2 (not
// UTF-8) or -5 (no such output, or the switch failed; the old output is restored).
KAVREL_EXPORT int32_t kavrel_engine_select_output_device(KavrelEngineHandle* engine,
                                                         const char* device_id) KAVREL_NOEXCEPT;
// Sets the channel map of the device in use (or of the one the next start picks):
// {"master","cue","booth": [left,right]|null, "splitMono": bool, "input": [8 × channel|null]}.
// -1, -2 (not UTF-8, or the map does not fit the device), -4 (not a channel map), -5 (the
// back end's lock is broken).
KAVREL_EXPORT int32_t kavrel_engine_set_audio_channel_map_json(KavrelEngineHandle* engine,
                                                               const char* map) KAVREL_NOEXCEPT;
// The audio supervisor's status document, with "loadFailures" as in the telemetry JSON; null for
// a null handle or on failure.
KAVREL_EXPORT char* kavrel_engine_audio_status_json(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_audio_routing(KavrelEngineHandle* engine, uint8_t mode) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_play_test_tone(KavrelEngineHandle* engine, uint8_t output_channel,
                                                   uint8_t signal) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_stop_test_tone(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;

// ---- Performance --------------------------------------------------------------------------
// Bad values answer -2 before a null handle is looked at. Sampler pads are 0..63.

KAVREL_EXPORT int32_t kavrel_engine_trigger_sampler(KavrelEngineHandle* engine, uint8_t pad, float level) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_sampler_stop(KavrelEngineHandle* engine, uint8_t pad) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_sampler_set_loop(KavrelEngineHandle* engine, uint8_t pad, bool loop) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_sampler_set_config(KavrelEngineHandle* engine, uint8_t pad, float level,
                                                       uint8_t mode, bool flag) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_sampler_set_level(KavrelEngineHandle* engine, float level) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_sampler_configure_slot(KavrelEngineHandle* engine, uint8_t pad, bool first_flag,
                                                           bool second_flag, float length_beats,
                                                           float bpm) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_scratch_move(KavrelEngineHandle* engine, uint8_t deck, float value,
                                                 bool flag) KAVREL_NOEXCEPT;
// One touch gesture on the deck's scratch pad (first flag: start a throw; second: the finger holds
// the pad; position in seconds from the capture's anchor; speed clamped to 0..2): 0, -1 null
// handle (tested first), -2 deck above 3 or a value not finite. A full gesture ring drops it.
KAVREL_EXPORT int32_t kavrel_engine_scratch_gesture(KavrelEngineHandle* engine, uint8_t deck, bool first_flag,
                                                    bool second_flag, double position,
                                                    double speed) KAVREL_NOEXCEPT;
// Captures the deck's audio around its playhead into its scratch pad:
// {"ok":true,"revision":N,"waveform":[128 numbers]}, {"error":"invalid deck id","ok":false} for a
// deck above 3, {"error":<sentence>,"ok":false} when nothing can be captured; null for a null
// handle.
KAVREL_EXPORT char* kavrel_engine_scratch_capture_deck_json(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_pattern_player(KavrelEngineHandle* engine, bool on, uint8_t kit, float level,
                                                       float second_amount) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_pattern_set_step_prob(KavrelEngineHandle* engine, uint8_t row, uint8_t step,
                                                          float probability) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_pattern_step(KavrelEngineHandle* engine, uint8_t row, uint8_t step,
                                                     float velocity) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_set_ai_layer_state(KavrelEngineHandle* engine, uint8_t layer_mask, float gain_db,
                                                       uint8_t level_index) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_queue_pre_trigger(KavrelEngineHandle* engine, uint8_t deck, uint8_t kind,
                                                      uint8_t boundary, double target_beat, double value,
                                                      uint8_t stem_slot, bool flag) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_clear_pre_triggers(KavrelEngineHandle* engine, uint8_t deck) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_arm_mix_point_link(KavrelEngineHandle* engine, uint8_t from_deck, uint8_t to_deck,
                                                       double from_position, double to_position) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_disarm_mix_point_link(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Starts (style 0..3, target length in minutes) or stops the engine's automatic set: 0, or -3
// when the engine refuses the command.
KAVREL_EXPORT int32_t kavrel_engine_run_auto_set(KavrelEngineHandle* engine, uint8_t style,
                                                 uint16_t target_minutes) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_stop_auto_set(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Steps master move `move` (1..223) at progress `t` on `deck` with partner deck `second_index`
// (flag: the hamster variant; amount: the energy): 0, -1 null handle, -2 a deck above 3, -3 when
// the engine refuses the step.
KAVREL_EXPORT int32_t kavrel_engine_step_master_move(KavrelEngineHandle* engine, uint16_t move, double t, uint8_t deck,
                                                     uint8_t second_index, bool flag, float amount) KAVREL_NOEXCEPT;
// {"total":223,"moves":[...]}; no handle needed.
KAVREL_EXPORT char* kavrel_engine_master_moves_catalog_json(void) KAVREL_NOEXCEPT;
// Decodes a WAV file on the calling thread into sampler pad 0..63: 0, -1 null handle or path,
// -2 a path that is not UTF-8 or a pad above 63, -3 the pad upload queue is full, -5 the file
// cannot be decoded.
KAVREL_EXPORT int32_t kavrel_engine_sampler_load_wav(KavrelEngineHandle* engine, uint8_t pad,
                                                     const char* path) KAVREL_NOEXCEPT;
// Loads a WAV file into sampler pad 63 and plays it on the cue output only: 0, -1, -2 (not
// UTF-8) or -5.
KAVREL_EXPORT int32_t kavrel_engine_audition_wav_pfl_start(KavrelEngineHandle* engine, const char* path) KAVREL_NOEXCEPT;
// Stops the audition on sampler pad 63: 0, or -5 when the ring is full.
KAVREL_EXPORT int32_t kavrel_engine_audition_wav_pfl_stop(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;

// ---- Hardware records ---------------------------------------------------------------------

// Fills `out` with this library's hardware record layout. 0, or -1 for a null pointer.
KAVREL_EXPORT int32_t kavrel_engine_hw_record_layout(KavrelHwRecordLayout* out) KAVREL_NOEXCEPT;

// ---- Hardware bridge ----------------------------------------------------------------------
// A worker thread ("kavrel-hwbridge") that polls controller records straight out of a hardware
// session every millisecond, routes engine-bound kinds to the render thread, queues the others
// for kavrel_engine_hw_bridge_drain_app and sends feedback about 30 times a second. The session is
// reached only through the three addresses given (the hardware library's
// kavrel_hardware_session_poll_commands, _send_feedback and _record_layout).

typedef int32_t (*KavrelHwPollCommandsFn)(void* session, KavrelHwCommand* out, uint32_t max);
typedef int32_t (*KavrelHwSendFeedbackFn)(void* session, const KavrelHwFeedback* records, uint32_t count);
typedef int32_t (*KavrelHwRecordLayoutFn)(KavrelHwRecordLayout* out);

// 0 attached; -1 a null handle, session or address; -2 already attached (also after the worker
// ended by a fault, until detach); -6 the session's record layout differs from the engine's (no
// thread is started); -5 the thread could not start; -9 the bridge has no command ring or a fault.
KAVREL_EXPORT int32_t kavrel_engine_hw_bridge_attach(KavrelEngineHandle* engine, void* session,
                                                     KavrelHwPollCommandsFn poll,
                                                     KavrelHwSendFeedbackFn send_feedback,
                                                     KavrelHwRecordLayoutFn record_layout) KAVREL_NOEXCEPT;
// Stops and joins the worker: 0 (also when not attached), -1 null handle, -9 the worker had ended
// by a fault (a later attach still works).
KAVREL_EXPORT int32_t kavrel_engine_hw_bridge_detach(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Copies queued application-bound records, oldest first: their number (at most max and 4096);
// 0 for max 0 whatever `out` is; -1 null handle or a null `out`; -9 a fault. Records queued
// before a detach can still be drained.
KAVREL_EXPORT int32_t kavrel_engine_hw_bridge_drain_app(KavrelEngineHandle* engine, KavrelHwCommand* out,
                                                        uint32_t max) KAVREL_NOEXCEPT;
// {"attached","polls","poll_errors","wait_errors","max_poll_gap_us","app_ring_dropped",
// "offline_drains","feedback_records_sent","feedback_ticks","feedback_max_tick_gap_us",
// "feedback_short","echo_suppressed","mirror_resyncs","invalid_records", and the objects "engine",
// "app","pending","hw_ring_dropped","feedback_by_kind" keyed by kind}; null for a null handle.
// Free with kavrel_engine_free_string.
KAVREL_EXPORT char* kavrel_engine_hw_bridge_stats_json(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;

// ---- Performer intensity ------------------------------------------------------------------
// Levels 0 off, 1 subtle, 2 club, 3 wild. Setters: -2 for a level above 3 (before the handle),
// -1 null handle, -5 when the intensity state was left broken by an earlier fault, -9 a fault.

KAVREL_EXPORT char* kavrel_engine_intensity_json(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_intensity_set_layer_cap(KavrelEngineHandle* engine, uint8_t cap) KAVREL_NOEXCEPT;
KAVREL_EXPORT int32_t kavrel_engine_intensity_set_operator(KavrelEngineHandle* engine, uint8_t level) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_engine_intensity_table_json(void) KAVREL_NOEXCEPT;

// ---- Feature availability -----------------------------------------------------------------

// {"features":[{"compiled","id","ownerCard","reason","state"}...],"schema":N}, or null.
KAVREL_EXPORT char* kavrel_engine_feature_availability_json(void) KAVREL_NOEXCEPT;

// ---- Technique catalogue ------------------------------------------------------------------

// The public view of the compiled-in technique catalogue, compact JSON with sorted keys:
// {"revision":"<16 hex>","rows":[...],"schema":"kavrel-repertoire-view/1"}. A new text on every
// call; null when the catalogue failed to parse. The catalogue is parsed once per process.
KAVREL_EXPORT char* kavrel_engine_repertoire_json(void) KAVREL_NOEXCEPT;
// The catalogue's revision (FNV-1a 64 of the document bytes), or 0 when it failed to parse.
KAVREL_EXPORT uint64_t kavrel_engine_repertoire_revision(void) KAVREL_NOEXCEPT;

// ---- AI link preview ------------------------------------------------------------------------

// What the link planner would do now for a transition from one deck to another, without touching
// the decks. `request_json`: {"outDeck":0..3,"inDeck":0..3,"style":0..3,"seed":u64,
// "capBars":1..32 (optional),"call":{"move":0..11,"exitFx":0..3} (optional, null = absent)}.
// Answers {"ok":true,"plan":{...}|null,"receipt":{...}} or {"ok":false,"error":"E_INVALID_REQUEST"|
// "E_NO_TRACK"|"E_INTEL_UNAVAILABLE","message":...,"field":...}; keys sorted. Never null; free
// with kavrel_engine_free_string.
KAVREL_EXPORT char* kavrel_engine_ai_link_preview_json(KavrelEngineHandle* handle,
                                                      const char* request_json) KAVREL_NOEXCEPT;

// ---- Planning and transition exports (no engine handle; run on the calling thread) ----------
// One JSON text in, one compact JSON text out with object keys in ascending byte order; release
// it with kavrel_engine_free_string. A fault inside answers {"error":"E_PANIC","message",...,"ok":false}.

// Vets a pair of tracks: renders one transition offline, lets the critic judge it, writes the
// audition WAV to "auditionOutputPath" and appends the record to "pairLabPath" when given.
// Request {"fromTrackId","toTrackId","fromPath","toPath","fromBpm"?,"toBpm"?,"fromKey"?,"toKey"?,
// "preferredMove"?,"overlapBars"?,"pairLabPath"?,"auditionOutputPath"?,"sampleRate"?}. Answers
// {"ok":true,"record":{...}} or {"error":<sentence>,"ok":false}.
KAVREL_EXPORT char* kavrel_engine_vet_transition_json(const char* request_json) KAVREL_NOEXCEPT;
// The same request, work and answers as kavrel_engine_vet_transition_json.
KAVREL_EXPORT char* kavrel_engine_audition_transition_json(const char* request_json) KAVREL_NOEXCEPT;
// Stored pair records: {"pairLabPath","fromTrackId"?,"toTrackId"?,"limit"?} answers
// {"count":N,"ok":true,"records":[...]} (best record per pair, highest score first, 1..200 of
// them) or {"error":<sentence>,"ok":false}.
KAVREL_EXPORT char* kavrel_engine_pair_lab_lookup_json(const char* request_json) KAVREL_NOEXCEPT;
// No transition can be previewed without measured track intel: any request answers
// {"error":"E_INTEL_UNAVAILABLE","message":...,"ok":false}; null for a null request.
KAVREL_EXPORT char* kavrel_engine_plan_transition_json(const char* request_json) KAVREL_NOEXCEPT;
// A short set from a free-text prompt: {"prompt","tracks":[{"id","title","artist","genre","bpm",
// "energy","durationS","vibeTags","camelotKey"?}...]} answers {"ok":true,"plan":{...}} or
// {"error":<sentence>,"ok":false}.
KAVREL_EXPORT char* kavrel_engine_prompt_architect_json(const char* request_json) KAVREL_NOEXCEPT;
// Plans a whole set from a set-plan request (schemaVersion 1). Answers the plan object
// {"chapters","excluded","facts","ok":true,"plannedOrder","score","startSeconds","why"} or
// {"error":"E_INVALID_REQUEST"|"E_EMPTY_CRATE"|"E_START_NOT_IN_REQUEST"|"E_PLANNER","message",
// "ok":false}. The same request always gives the same bytes.
KAVREL_EXPORT char* kavrel_engine_ai_plan_set_v2_json(const char* request_json) KAVREL_NOEXCEPT;

// --- Waveform cache and audio header probe (no engine handle; any thread) ---------------------

// Decodes the audio file at its own rate and writes its KWVF waveform cache to `output_path`
// atomically (folders created; a failed build leaves the target as it was). 0 on success; -1 for
// a null path, -2 for a path that is not UTF-8, -5 when decoding, building or writing fails.
KAVREL_EXPORT int32_t kavrel_engine_kwvf_build(const char* audio_path,
                                               const char* output_path) KAVREL_NOEXCEPT;

// The KWVF cache bytes of the audio file, in a buffer of exactly `*out_len` bytes that the caller
// gives back with kavrel_engine_free_bytes(*out_bytes, *out_len). Codes as kavrel_engine_kwvf_build;
// on failure the out-parameters are left untouched.
KAVREL_EXPORT int32_t kavrel_engine_kwvf_build_bytes(const char* audio_path, uint8_t** out_bytes,
                                                     size_t* out_len) KAVREL_NOEXCEPT;

// Header facts of a KWVF file: {"ok":true,"version","flags","sampleRate","durationMs",
// "referenceAmplitude","overviewBins","bins75hz","bins150hz","bins300hz","totalBytes"}, or
// {"ok":false,"error":<sentence>}. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_kwvf_metadata_json(const char* cache_path) KAVREL_NOEXCEPT;

// Up to `max_bins` bins of one level (0 overview, 1/2/3 the 75/150/300 bins-per-second levels)
// from `start_bin` (clamped to the level's length): {"ok":true,"level","totalBins","startBin",
// "bins":[[6 bytes]...]}, or {"ok":false,"error":<sentence>}. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_kwvf_read_level_json(const char* cache_path, uint8_t level,
                                                       uint32_t start_bin,
                                                       uint32_t max_bins) KAVREL_NOEXCEPT;

// Tags and Mixed In Key facts of an audio file: {"ok":true,"title","artist","album","genre",
// "bpmTag","initialKey","durationS","ratingStars","mixedInKeyDetected","mixedInKeyEnergy",
// "mixedInKeyCamelot"}, absent values null. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_probe_audio_header_json(const char* audio_path) KAVREL_NOEXCEPT;

// --- Track analysis (no engine handle; any thread) ----------------------------------------------
// Each decodes the start of the file as mono at 22050 Hz and answers a JSON object with "ok" true,
// or {"ok":false,"error":<decoder's sentence>} when the file cannot be decoded; null for a null or
// non-UTF-8 path. Texts are released with kavrel_engine_free_string.

// Tempo and beat grid (carried to the end of the file, at most 2400 beats), key, loudness,
// energy, sections, cue points and tags from the first 90 seconds.
KAVREL_EXPORT char* kavrel_engine_analyze_track_json(const char* path) KAVREL_NOEXCEPT;

// The melody riff of the melody pad mode from the first 60 seconds: {"ok":true,"riff":{...}}.
KAVREL_EXPORT char* kavrel_engine_extract_melody_riff_json(const char* path) KAVREL_NOEXCEPT;

// Up to 64 vocal word slices of the word pad mode from the first 60 seconds:
// {"ok":true,"durationS","slices":[{"index","startS","endS","peakEnergy"}...]}.
KAVREL_EXPORT char* kavrel_engine_extract_vocal_slices_json(const char* path) KAVREL_NOEXCEPT;

// --- Mix recorder and short captures ------------------------------------------------------------

// The recorder's status, filled by kavrel_engine_recording_poll (48 bytes, little-endian). Live
// values while a take runs, the result's once it is done or failed; before any start all zero with
// format 255.
typedef struct FfiRecordingStatus {
  uint8_t state;             // 0 idle, 1 recording, 2 finalising, 3 done, 4 failed
  uint8_t format;            // 0 wav, 1 mp3, 2 flac; 255 before any start
  uint8_t bit_depth;         // 0 for mp3, else 16, 24 or 32
  uint8_t has_error;         // 1 when the take has an error text
  uint32_t sample_rate;      // Hz
  uint32_t mp3_bitrate_kbps; // 0 unless mp3
  float peak_linear;
  uint64_t frames;
  uint64_t dropped_frames;
  uint64_t bytes;
  double duration_s;
} FfiRecordingStatus;

// Starts a take through the engine command path (16-bit WAV, 24-bit MP3/FLAC input, MP3 at
// 192 kbps): 0, -1 null handle or path, -2 format above 2 or a non-UTF-8 path, -3 the engine's
// command queue is full, -5 refused (the text is the result JSON's "startError").
KAVREL_EXPORT int32_t kavrel_engine_start_recording(KavrelEngineHandle* engine, const char* output_path,
                                                    uint8_t format) KAVREL_NOEXCEPT;
// Asks a running take to finish (never waits): 0, or -1 for a null handle.
KAVREL_EXPORT int32_t kavrel_engine_stop_recording(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Starts a take with all options: bit depth 0 (24), 16, 24 or 32 (float); MP3 kbit/s 192, 256 or
// 320, 0 meaning 320. 0, -1 null handle or path, -2 bad arguments or options, -5 refused.
KAVREL_EXPORT int32_t kavrel_engine_recording_start(KavrelEngineHandle* engine, const char* output_path,
                                                    uint8_t format, uint8_t bit_depth,
                                                    uint32_t mp3_bitrate_kbps) KAVREL_NOEXCEPT;
// Fills the status record: 0, -1 null handle or record, -5 a fault.
KAVREL_EXPORT int32_t kavrel_engine_recording_poll(KavrelEngineHandle* engine, FfiRecordingStatus* out) KAVREL_NOEXCEPT;
// The last take's result once done or failed, else its live status; both with "state" and
// "startError". Null for a null handle.
KAVREL_EXPORT char* kavrel_engine_recording_result_json(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Title and artist (null for none) of the deck's current track for the cue sheet and track list:
// 0, -1 null handle or title, -2 deck above 3 or non-UTF-8 text, -5 a fault.
KAVREL_EXPORT int32_t kavrel_engine_recording_set_deck_track_meta(KavrelEngineHandle* engine, uint8_t deck,
                                                                  const char* title,
                                                                  const char* artist) KAVREL_NOEXCEPT;
// Starts (or restarts) the dry microphone take: 0, or -1 for a null handle.
KAVREL_EXPORT int32_t kavrel_engine_mic_dry_take_start(KavrelEngineHandle* engine) KAVREL_NOEXCEPT;
// Stops the dry take and writes it as 24-bit stereo WAV: {"ok":true,"path","durationS","peak"} or
// {"ok":false,"error"} (also when nothing was captured). Never null.
KAVREL_EXPORT char* kavrel_engine_mic_dry_take_stop_json(KavrelEngineHandle* engine,
                                                         const char* wav_path) KAVREL_NOEXCEPT;
// Writes the last 0.5..15 s of the master output as 24-bit stereo WAV: {"ok":true,"path",
// "durationS"} or {"ok":false,"error"} (also when nothing was played yet). Never null.
KAVREL_EXPORT char* kavrel_engine_export_master_ring_wav_json(KavrelEngineHandle* engine, const char* wav_path,
                                                              double seconds) KAVREL_NOEXCEPT;

// --- Recordings left behind by a crash (no engine handle; any thread) ----------------------------
// A take's marker "<name>.recovering" stays beside its recording when the take did not end.

// The markers of a folder: {"recordings":[{"audioExists","audioPath","bytes","durationS","format",
// "framesOnDisk","markerPath","playableFrames","sampleRate","startedUnixS"}...],"error":null}, or
// {"recordings":[],"error":<text>} when the folder cannot be read. Markers of running takes and
// damaged markers are left out. Null for a null or non-UTF-8 folder.
KAVREL_EXPORT char* kavrel_engine_recording_recover_list(const char* folder) KAVREL_NOEXCEPT;
// Deletes a marker and leaves its recording as it is: 0 done, -1 null path, -2 a non-UTF-8 path or
// any refusal, -5 a fault.
KAVREL_EXPORT int32_t kavrel_engine_recording_recover_dismiss(const char* marker_path) KAVREL_NOEXCEPT;
// Completes a recording (a WAV header written by this app is repaired from the file's length) and
// deletes its marker: {"ok":true,"recording":{...as listed},"error":null} or
// {"ok":false,"recording":null,"error":<text>}. Null for a null or non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_recording_recover_finalize(const char* marker_path) KAVREL_NOEXCEPT;

// --- Lyrics store (engine handle; any thread, calls run one at a time) -----------------------
// Each takes a JSON request (an object with exactly the keys named, all strings, or an array of
// their values in that order; at most 64 KiB) and answers a JSON text, never null, released with
// kavrel_engine_free_string. A failure answers {"error":<code>,"message":<text>,"ok":false} with the
// code "invalid_argument", "not_configured", "io" or "unsupported".

// {"storeDir"}: an absolute folder, created when missing. Answers {"ok":true}.
KAVREL_EXPORT char* kavrel_engine_lyrics_configure_json(KavrelEngineHandle* engine,
                                                        const char* request) KAVREL_NOEXCEPT;
// {"contentHash"}: {"corrupt","found","lyrics":<document or null>,"ok":true}.
KAVREL_EXPORT char* kavrel_engine_lyrics_get_json(KavrelEngineHandle* engine,
                                                  const char* request) KAVREL_NOEXCEPT;
// {"contentHash","kind":"imported"|"transcribed"}: {"deleted","ok":true}.
KAVREL_EXPORT char* kavrel_engine_lyrics_delete_json(KavrelEngineHandle* engine,
                                                     const char* request) KAVREL_NOEXCEPT;
// {"trackPath","contentHash"}: reads the track's SYLT lyrics or its LRC companion and stores them:
// {"error"?,"found","message"?,"ok","provenance","untimedAvailable"}.
KAVREL_EXPORT char* kavrel_engine_lyrics_import_json(KavrelEngineHandle* engine,
                                                     const char* request) KAVREL_NOEXCEPT;

// Splits an audio file into stem WAV files "<track>_<role>.wav" (16-bit stereo) in output_dir:
// {"ok":true,"trackId","stemCount","backend","stems":{role:path},"maxReconstructionError",
// "rmsReconstructionError"} or {"ok":false,"error"}. stem_count is 2, 4 or 6. Null for a null or
// non-UTF-8 path.
KAVREL_EXPORT char* kavrel_engine_ai_separate_stems_json(const char* input_path, const char* output_dir,
                                                         uint8_t stem_count) KAVREL_NOEXCEPT;

// Renders a stem house remix from a request object (outputDir required; sourcePath, title,
// artist, grooveTemplate, sourceBpm, targetBpm, camelotKey, stemGains, format, maxDurationS,
// crateDbPath optional): {"ok":true,"report":{...}} or {"ok":false,"error"}.
KAVREL_EXPORT char* kavrel_engine_bounce_stem_remix_json(const char* request_json) KAVREL_NOEXCEPT;

// Model packs below a models root: {"ok":true,"pack"} / {"ok":true} /
// {"ok":true,"packs":[...],"default4","default6"}, or {"ok":false,"error":code,"message"}.
KAVREL_EXPORT char* kavrel_engine_stems_model_install_json(const char* models_root,
                                                           const char* source_dir) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_engine_stems_model_remove_json(const char* models_root, const char* id,
                                                          const char* version) KAVREL_NOEXCEPT;
KAVREL_EXPORT char* kavrel_engine_stems_model_status_json(const char* models_root) KAVREL_NOEXCEPT;

// --- Lighting output (no handle; any thread) --------------------------------------------------
// Evaluates one lighting frame and, when "transmit" is true and the bridge is enabled, sends it
// once over UDP (Art-Net ArtDMX to port 6454 or WLED realtime to port 21324 when "targetHost" names
// no port; "255.255.255.255" when it is absent). Request:
// {"bridge":{"enabled","protocol","universe","masterDimmer","strobeArmed","blackout"},"phrase",
//  "beatPhase","bassEnergy","barIndex","sequence"?,"transmit"?,"targetHost"?,"manualOverride"?,
//  "fixtures"?}. Answers {"artNetHeaderLen":18,"artNetPacketLen":530,"frame":{...},"ok":true,
// "transmitError":<text or null>,"transmitted","wledJson":<text>} or {"error":<sentence>,"ok":false}
// ("null lighting JSON", "invalid lighting request JSON"). Never null; release with
// kavrel_engine_free_string.
KAVREL_EXPORT char* kavrel_engine_lighting_frame_json(const char* request_json) KAVREL_NOEXCEPT;

// --- Timeline export and harmonize (no handle; any thread) -------------------------------------
// Exports an arranged timeline. Request {"format","outputPath","arrangement", "sampleRate"?,
// "bitDepth"?, "maxRenderSeconds"?, "width"?, "height"?, "fps"?, "scene"?, "cueMode"?,
// "addFileNumbers"?, "includeTrackEdits"?, "audioFormat"?}; formats "wav", "flac", "mp3",
// "flac_mp3", "mp4"/"video_mp4", "video_manifest", "m3u8"/"playlist", "serato"/"serato_crate",
// "rekordbox"/"rekordbox_xml", "ableton_als", "backup"/"project_backup", "tracklist"/"mixcloud".
// Answers {"ok":true,"format",...} or {"error":<sentence>,"ok":false}. Never null; release with
// kavrel_engine_free_string.
KAVREL_EXPORT char* kavrel_engine_timeline_export_json(const char* request_json) KAVREL_NOEXCEPT;
// Reorders an arrangement for harmonic and energy flow, realigns it on 16-beat phrases and builds
// its hand-off to the live decks: {"arrangement","handoff","harmonicScore","ok":true} or
// {"error":<sentence>,"ok":false}. Never null; release with kavrel_engine_free_string.
KAVREL_EXPORT char* kavrel_engine_timeline_harmonize_json(const char* arrangement_json) KAVREL_NOEXCEPT;

#ifdef __cplusplus
}
#endif
