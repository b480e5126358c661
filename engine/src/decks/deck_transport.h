// The player of one deck as the mix graph sees it: the state that real-time commands set and the
// operations the render cycle calls.
//
// The graph owns four of these and touches them only on the render thread (or in an offline
// drain holding the graph's busy flag). Per block the render cycle calls, in this order:
// prepare() when the device rate changed, process_dvs_input() for decks 0 and 1 when a timecode
// pair is routed, snapshot() for the tempo master, sets crossfader_gain / crossfader_gate, reads
// audible() of all four decks, sets other_deck_audible, then render_block(), which adds the
// deck's channel output into main and its headphone send into cue. After the block it reads
// snapshot() and the mixer-side fields for the telemetry frame. The setters below are what the
// real-time command kinds call. render_block applies queued track swaps, keeps the playback
// watchdog, reads the track at the tempo ratio with key lock, tone play and sample-exact
// pre-triggers, runs the instrument stages and the native channel strip, and adds the channel
// output into main and the pre-fader signal into cue (deck_render.cpp, deck_channel.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "decks/deck_beat_clock.h"
#include "decks/deck_block.h"
#include "decks/deck_commands.h"
#include "decks/deck_controls.h"
#include "decks/deck_render_state.h"
#include "decks/deck_stage_types.h"
#include "devices/device_render.h"
#include "instruments/scratch_pad.h"
#include "decks/source_reader.h"
#include "decks/track_swap.h"
#include "decks/transport_command.h"

namespace kavrel::engine {

struct DeckSnapshot {
  std::uint8_t deck_index = 0;
  bool loaded = false;
  bool playing = false;
  double position_s = 0;
  double duration_s = 0;
  double track_bpm = 0;
  double tempo_ratio = 1.0;
  float beat_phase = 0;  // fractional part of the grid beat count
  std::uint32_t bar_index = 0;
  std::uint8_t beat_in_bar = 0;
  std::array<std::uint8_t, 64> track_id{};
  std::uint8_t track_id_len = 0;
  std::uint8_t key_mode = 2;  // 0 A, 1 B, 2 no key
  std::uint8_t key_number = 0;
  bool has_stems = false;
  bool near_end = false;  // a track over 30 s with less than 30 s left
  // Meters: the pre-fader pair in dB, the post-fader pair in dB and linear.
  std::array<float, 2> peak_db{-120.0f, -120.0f}, rms_db{-120.0f, -120.0f};
  std::array<float, 2> cue_peak_db{-120.0f, -120.0f}, cue_rms_db{-120.0f, -120.0f};
  std::array<float, 2> cue_peak_linear{};
  bool clip = false;
};

struct FxSlot {
  float amount = 0;
  float beats = 0.75f;
  std::uint8_t type = 0;
  bool enabled = false;
};

struct PreTriggerSlot {
  double target_beat = 0;     // grid beat at which the slot fires
  double value = 0;           // seconds for a seek, beats for a loop, amount for an FX
  std::uint8_t sub_index = 0; // stem index of the stem action
  std::uint8_t action = 0;    // 0 play, 1 pause, 2/3 seek, 4 beat loop, 5 loop exit, 6 stem, 7 FX switch
  std::uint8_t quantize = 0;  // 0 beat, 1 bar, 2 16 beats, 3 32 beats, 4 explicit beat
  std::uint8_t state = 2;     // 2 free, else the armed slot's flag
};

struct PreTriggerArmed {
  bool armed = false;
  double target_beat = 0;
};

class DeckTransport {
 public:
  DeckTransport(std::uint8_t index, double sample_rate,
                std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows);
  // Retires the current buffer and every queued one; a buffer that finds the retire ring full is
  // released here (the deck is gone, so no render thread runs it).
  ~DeckTransport();
  DeckTransport(const DeckTransport&) = delete;
  DeckTransport& operator=(const DeckTransport&) = delete;

  // The control side of this deck's swap rings; the graph hands it to the engine once.
  DeckBufferSwapper take_swapper() { return std::move(swapper_); }
  // The control end of this deck's scratch pad; the graph hands it to the engine once.
  ScratchPadController take_scratch_pad_controller();

  void prepare(double sample_rate);

  // Operations the real-time command kinds call.
  // Validates, quantises to the beat grid when asked and runs the command; returns its validity
  // (the outcome is in last_command_status).
  bool transport_command(const TransportCommand& cmd, double block_time_s = 0);
  void copy_from(const DeckTransport& source);
  void set_resampling_quality(std::uint8_t quality);
  void set_play_pause(bool playing, double block_time_s);
  void seek(double seconds);
  // Cue button: held jumps to the cue point and plays while held; released stops there.
  void cue(bool play_while_held, double seconds, double block_time_s);
  void set_tempo(double ratio);
  void set_pitch_cents(float cents);
  void set_eq_mode(std::uint8_t mode);
  void set_stem_gain(std::uint8_t stem, float gain);
  void set_auto_gain_target(std::uint8_t target);
  // False when refused: an automation owner (2 and above) never takes a slot the user (1) holds.
  bool set_fx_owned(std::uint8_t slot, std::uint8_t effect, bool on, std::uint8_t owner, float amount);
  // Stem layers instead of the full mix, when the track has its stems ready.
  void apply_stem_mode(bool enable);
  // Arms the first free pre-trigger slot (deck_pre_triggers.cpp).
  PreTriggerArmed queue_pre_trigger(std::uint8_t action, std::uint8_t quantize, std::uint8_t sub_index,
                                    std::uint8_t flag, double explicit_beat, double value);
  void execute_pre_trigger(PreTriggerSlot slot, double now);
  // Frees the slot and performs its action with the flag it was armed with.
  void fire_pre_trigger(PreTriggerSlot& slot, double now);
  // Steps play pre-triggers of a stopped deck against the master beat count of the block.
  void step_stopped_pre_triggers(double master_beat_before, double master_beat_after, double now);
  // Seconds folded into the active loop and clamped to the track.
  double fold_into_loop(double seconds) const;
  void set_scratch_move(bool on, float speed);
  // Applies queued swaps up to and including `sequence` (signed 32-bit comparison).
  void apply_track_swaps_through(std::uint32_t sequence);
  void apply_all_track_swaps();
  // Installs a new track (or none) and resets the deck's state for it.
  void apply_track_swap(SharedTrack next);
  void set_live_beatgrid(double bpm, double anchor_s);
  void set_scratch_routine(std::uint16_t routine, bool hamster, float intensity);
  void set_tone_play(bool on, float cents);
  // Sync, called once per block for every follower by the tempo master (deck_sync.cpp).
  void apply_continuous_sync_pll(double master_bpm, double beat_phase, double bar_phase);

  // Reads the next frames of the track at the tempo ratio into left/right (zeroed first) and
  // advances the playhead; a stopped deck or one without a track reads silence.
  PullResult read_source(std::span<float> left, std::span<float> right);

  // Render thread.
  void process_dvs_input(std::span<const float> left, std::span<const float> right);
  DeckSnapshot snapshot() const;
  // Adds the deck's channel output into main and its headphone send into cue.
  void render_block(std::size_t frames, std::span<float> main_l, std::span<float> main_r,
                    double block_time_s, std::span<float> cue_l, std::span<float> cue_r);
  // Has a track, plays, and its trim, fader and crossfader gain are open.
  bool audible() const;
  double track_seconds(double frames) const;

  // Stages of the render block that live beside the deck's instruments (deck_stages.cpp), in
  // block order. They work on `work` and `block_gains`.
  // Brings the routine up to date with the deck's routine setting (start, switch, stop) and
  // tells whether it renders this block.
  bool scratch_routine_running();
  void render_scratch_routine(std::size_t n, double now);       // fills the source pair
  void render_scratch_routine_exit(std::size_t n);              // exit cross-fade of a stopped one
  void add_scratch_pad_voice(std::size_t n);                    // into the source pair
  void advance_block_beat_clock(std::size_t n, double now);     // the block's beat clock
  void process_stems_groove_fx(std::size_t n);                  // source pair in place, send pair
  void run_scheduled_fx_starts(std::size_t n, double now);      // beat-quantised FX starts

  // Identity and rate.
  std::uint8_t deck_index;
  double sample_rate;

  // The current track and the values of it the render cycle reads.
  SharedTrack track;
  bool has_track = false;
  double track_rate = 0;
  double track_bpm = 0;
  double track_duration_s = 0;

  // Read head and play state.
  double position_frames = 0;
  bool playing = false;
  std::uint32_t play_count = 0;
  bool play_start_pending = false;
  double play_started_at = 0;
  double cue_seconds = 0;
  bool cue_held = false;
  std::optional<double> pending_start_seconds;
  std::uint8_t last_command_status = 0;
  std::uint32_t applied_swap_sequence = 0;
  TransportCommand last_transport{};
  std::uint64_t activity_hold_frames = 0;
  double shadow_position_seconds = 0;
  double playback_elapsed_seconds = 0;
  std::uint64_t pre_triggers_fired = 0;

  // Speed and pitch.
  double tempo_ratio = 1.0;
  double previous_tempo_ratio = 1.0;
  float pitch_cents = 0;
  bool key_lock = false;
  std::uint8_t resampling_quality = 0;
  float tempo_range_percent = 8.0f;

  // Mixer-side values.
  float eq_low_db = 0, eq_mid_db = 0, eq_high_db = 0;
  float filter = 0;
  float trim = 1.0f;
  float channel_fader = 1.0f;
  std::uint8_t fader_curve = 0;
  bool headphone_cue = false;
  std::uint8_t eq_mode = 0;
  std::uint8_t auto_gain_target = 0;
  float auto_gain_db = 0;
  bool clip = false;
  bool classic_eq_shelving = false;
  std::array<float, 6> stem_gains{1, 1, 1, 1, 1, 1};

  // Crossfader gain and gate for this block (set by the render cycle), and the audibility of the
  // other decks.
  float crossfader_gain = 1.0f;
  bool crossfader_gate = true;
  bool other_deck_audible = false;

  // Effects.
  std::array<FxSlot, 3> fx_slots{};
  std::array<std::uint8_t, 3> fx_owners{};

  // Pre-triggers, sync, scratch and timecode.
  std::array<PreTriggerSlot, 16> pre_triggers{};
  std::uint8_t sync_mode = 0;
  bool sync_lock = false;
  // Phase sync (deck_sync.cpp): a deck started from stop in a phase mode lands on the master's
  // beat (or bar) before its first block is heard; a follower the playback watchdog would move,
  // or whose master it moved, takes the master's phase again with the read head's de-click.
  // Every block clears the request, whether or not a master took it.
  enum SyncSnap : std::uint8_t { kSnapNone = 0, kSnapBeforeHeard = 1, kSnapWhileHeard = 2 };
  std::uint8_t sync_snap = kSnapNone;
  // Set by this block's phase lock: the deck follows the master's phase (the tempo master clears
  // it before each block).
  bool phase_follower = false;
  // The playback watchdog moved the playhead in the last block (read and cleared by the tempo
  // master).
  bool watchdog_moved = false;
  std::optional<double> live_grid_bpm;
  std::optional<double> live_grid_anchor_s;
  bool scratch_active = false;
  float scratch_speed = 0;
  std::uint16_t scratch_routine = 0;
  bool scratch_hamster = false;
  float scratch_intensity = 1.0f;
  std::uint8_t dvs_mode = 0;
  bool dvs_active = false;
  bool dvs_silent_cue = false;
  std::uint64_t dvs_frames_seen = 0;
  bool tone_play_active = false;
  float tone_play_cents = 0;

  // Transport commands and pre-triggers (deck_transport.cpp, deck_pre_triggers.cpp).
  DeckCommandState commands;
  // Timecode decoder and its last reading (deck_sync.cpp).
  DeckControls controls{sample_rate};

  HeardTap heard_tap;
  std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows;

  // Read head.
  ReadState read_state;
  Resampler resampler;
  std::array<float, 12> layer_gains{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool stem_mode = false;

  // Block working memory (allocated with the deck) and this block's channel gains.
  std::unique_ptr<DeckWorkBuffers> work;
  DeckBlockGains block_gains{};
  DeckMixInputs mix_in{};

  // Render block (deck_render.cpp, deck_channel.cpp): the block's beat clock, the state the block
  // keeps between blocks, and its stages.
  DeckBeatClock block_clock{};
  DeckRenderState render_state{sample_rate};
  // Watchdog and clock marks of a start of play at `now`.
  void mark_play_start(double now);
  struct DuePreTrigger {
    std::size_t frame = 0;
    std::size_t slot = 0;
  };
  // The armed pre-trigger that falls due first within the next n frames, if any.
  std::optional<DuePreTrigger> next_due_pre_trigger(std::size_t n) const;

  // Instrument stages: the beat-quantised FX starts and the deck's effect, groove and scratch
  // state (deck_instruments.h).
  std::array<QuantizedFxStart, 3> quantized_fx_starts{};
  DeckInstrumentsPtr instruments;

 private:
  void run_playback_watchdog(std::size_t n, double now);
  void smooth_source_gains(std::size_t n);
  void render_playback(std::size_t n, double now);
  void pull_range(std::size_t from, std::size_t to, std::size_t n);
  void apply_key_lock_and_tone(std::size_t n);
  void smooth_channel_gains(std::size_t n);
  void run_channel_strip(std::size_t n, double now, std::span<float> main_l, std::span<float> main_r,
                         std::span<float> cue_l, std::span<float> cue_r);

  // Hands a buffer to the retire ring; false when the ring is full (the buffer stays in `t`).
  bool retire(SharedTrack& t);
  void apply_swaps(std::optional<std::uint32_t> through);
  void recompute_auto_gain();
  // Command helpers (deck_transport.cpp).
  void start_play(double now);
  void release_brake();
  void cancel_quantized_fx_starts();
  void note_speed_change();
  void refresh_published_loop() { commands.published_loop = read_state.loop; }
  // Moves the playhead without a de-click cross-fade (nothing of the old position is heard).
  void place_playhead(double seconds);
  bool quantize_command(const TransportCommand& cmd);

  DeckSwapEnds swap_ends_;
  DeckBufferSwapper swapper_;
};

}  // namespace kavrel::engine
