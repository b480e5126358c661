#include "decks/deck_transport.h"

#include <algorithm>
#include <cmath>

#include "decks/deck_instruments.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {
}  // namespace

DeckTransport::DeckTransport(std::uint8_t index, double rate,
                             std::shared_ptr<std::atomic<std::uint64_t>> overflows)
    : deck_index(index), sample_rate(std::max(finite(rate) ? rate : 8000.0, 8000.0)),
      reap_overflows(std::move(overflows)) {
  heard_tap.prepare(sample_rate);
  SwapRings rings = make_swap_rings();
  swap_ends_ = std::move(rings.deck);
  swapper_ = std::move(rings.swapper);
  work = std::make_unique<DeckWorkBuffers>();
  instruments = make_deck_instruments(sample_rate, reap_overflows);
}

ScratchPadController DeckTransport::take_scratch_pad_controller() {
  if (instruments)
    if (auto c = instruments->take_scratch_pad_controller()) return std::move(*c);
  return {};
}

DeckTransport::~DeckTransport() {
  if (track && !retire(track)) track.reset();
  TrackSwap s;
  while (swap_ends_.swaps.try_pop(s)) {
    if (s.buffer && !retire(s.buffer)) s.buffer.reset();
  }
}

bool DeckTransport::retire(SharedTrack& t) {
  // The producer end reloads the consumer's position once when the ring looks full.
  return swap_ends_.retire.try_push(std::move(t));
}

void DeckTransport::apply_swaps(std::optional<std::uint32_t> through) {
  while (TrackSwap* front = swap_ends_.swaps.peek()) {
    if (through && !sequence_reached(front->sequence, *through)) return;
    // The old buffer goes back first; with the retire ring full the swap waits for a later try.
    if (track && !retire(track)) {
      reap_overflows->fetch_add(1, std::memory_order_relaxed);
      return;
    }
    TrackSwap s;
    swap_ends_.swaps.try_pop(s);
    apply_track_swap(std::move(s.buffer));
  }
}

void DeckTransport::apply_track_swaps_through(std::uint32_t sequence) {
  applied_swap_sequence = sequence;
  apply_swaps(sequence);
}

void DeckTransport::apply_all_track_swaps() { apply_swaps(std::nullopt); }

void DeckTransport::apply_track_swap(SharedTrack next) {
  // Only ever called with the old buffer already retired: nothing is released here.
  track = std::move(next);
  last_command_status = 0;
  activity_hold_frames = 0;
  render_state.on_track_swap();
  has_track = track != nullptr;
  track_rate = has_track ? std::max(track->sample_rate, 8000.0) : 0.0;
  track_bpm = has_track ? track->bpm : 0.0;
  track_duration_s = has_track ? track->duration : 0.0;
  recompute_auto_gain();

  double start = pending_start_seconds.value_or(0.0);
  pending_start_seconds.reset();
  if (!finite(start)) start = 0;
  start = has_track ? std::clamp(start, 0.0, std::max(track_duration_s - 0.001, 0.0)) : 0.0;
  position_frames = has_track ? start * track_rate : 0.0;
  cue_seconds = start;
  shadow_position_seconds = start;
  read_state.reset_for_track(position_frames);

  playing = false;
  cue_held = false;
  commands.cue_return.reset();
  commands.published_loop = {};
  // Pre-triggers were armed on the old track's grid: they must not fire on the new one.
  for (auto& slot : pre_triggers) slot.state = 2;
  scratch_active = false;
  scratch_speed = 0;
  scratch_routine = 0;
  tone_play_active = false;
  for (auto& slot : fx_slots)
    if (slot.type > 4) slot.enabled = false;
  cancel_quantized_fx_starts();
  live_grid_bpm.reset();
  live_grid_anchor_s.reset();
  if (!sync_lock) sync_mode = 0;
  playback_elapsed_seconds = 0;
  dvs_silent_cue = false;
  play_start_pending = false;

  const bool stems_wanted = eq_mode != 0 || std::any_of(stem_gains.begin(), stem_gains.end(),
                                                        [](float g) { return std::fabs(g - 1.0f) > 1e-4f; });
  apply_stem_mode(stems_wanted);
}

void DeckTransport::recompute_auto_gain() {
  static constexpr float kTargets[4] = {0.0f, -14.0f, -12.0f, -9.0f};
  auto_gain_db = 0;
  if (auto_gain_target == 0 || !track || !track->loudness) return;
  const float l = *track->loudness;
  if (std::isfinite(l) && l > -70.0f) auto_gain_db = std::clamp(kTargets[auto_gain_target] - l, -12.0f, 12.0f);
}

PullResult DeckTransport::read_source(std::span<float> left, std::span<float> right) {
  if (!playing || !track) {
    const std::size_t n = std::min(left.size(), right.size());
    std::fill_n(left.begin(), n, 0.0f);
    std::fill_n(right.begin(), n, 0.0f);
    PullResult r;
    r.position = position_frames;
    return r;
  }
  PullParams p;
  p.position = position_frames;
  p.step = (scratch_active ? static_cast<double>(scratch_speed) : tempo_ratio) * track_rate / sample_rate;
  p.slip_step = tempo_ratio * track_rate / sample_rate;
  p.output_rate = sample_rate;
  p.playing = true;
  p.quality = resampling_quality;
  p.scratching = scratch_active;
  for (std::size_t i = 0; i < 12; ++i) p.layer_gains[i] = {layer_gains[i], layer_gains[i]};
  const InMemorySource src{track.get()};
  read_state.other_deck_audible = other_deck_audible;
  PullResult r = SourceReader::pull(src, read_state, resampler, p, left, right);
  position_frames = r.position;
  refresh_published_loop();
  if (r.ended) playing = false;
  return r;
}

void DeckTransport::prepare(double rate) {
  const double r = std::max(finite(rate) ? rate : 8000.0, 8000.0);
  const double scaled = std::ceil(static_cast<double>(activity_hold_frames) * r / sample_rate);
  activity_hold_frames = scaled >= 1.8446744073709552e19 ? ~0ull : static_cast<std::uint64_t>(scaled);
  sample_rate = r;
  heard_tap.prepare(sample_rate);
  render_state.prepare(sample_rate);
  if (instruments) instruments->prepare(sample_rate);
  kavrel_dvs_set_sample_rate(controls.dvs_decoder.get(), sample_rate);
}

double DeckTransport::track_seconds(double frames) const {
  const double r = has_track && track_rate > 0 ? track_rate : sample_rate;
  return frames / r;
}

bool DeckTransport::transport_command(const TransportCommand& cmd, double block_time_s) {
  last_transport = cmd;
  last_command_status = 0;
  if (!cmd.valid()) {
    last_command_status = 3;
    return false;
  }
  ReadState& rs = read_state;
  if (!track) {
    // Settings are kept for the next track; releases have nothing to release.
    switch (cmd.code) {
      case 12:
        cancel_quantized_fx_starts();
        [[fallthrough]];
      case 13:
      case 16:
      case 17: rs.execute(cmd, position_frames, nullptr, false, std::nullopt, sample_rate); break;
      case 5:
      case 10: break;
      case 8:
      case 14:
      case 15:
        if (cmd.flag) last_command_status = 1;
        break;
      default: last_command_status = 1; break;
    }
    refresh_published_loop();
    return true;
  }

  if (cmd.code == 10 && commands.cue_return) {
    // A held cue that started the deck: stop and go back to where it started.
    const double back = *commands.cue_return;
    commands.cue_return.reset();
    playing = false;
    rs.pending = {};
    if (rs.cue_stash.active) {
      rs.loop = rs.cue_stash;
      rs.cue_stash = {};
      rs.holds |= kHoldLoop;
    }
    rs.holds = static_cast<std::uint8_t>(rs.holds & ~kHoldCue);
    if (rs.holds == 0) rs.slip_running = false;
    if (!scratch_active) rs.reset_crossfade();
    seek(std::min(back, track_duration_s));
    refresh_published_loop();
    return true;
  }

  if (cmd.code == 10 || (cmd.code == 8 && !cmd.flag && rs.pending.command.code == 8)) rs.pending = {};
  if (!quantize_command(cmd)) {
    const bool was_playing = playing;
    rs.execute(cmd, position_frames, track.get(), playing || scratch_active, std::nullopt, sample_rate);
    if (cmd.code == 9 && cmd.flag && !was_playing) {
      start_play(block_time_s);
      commands.cue_return = std::min(cmd.a, track_duration_s);
    }
  }
  if (cmd.code == 7) dvs_silent_cue = false;
  if (cmd.code == 12) cancel_quantized_fx_starts();
  refresh_published_loop();
  return true;
}

bool DeckTransport::quantize_command(const TransportCommand& cmd) {
  const std::uint8_t c = cmd.code;
  const bool quantisable = c == 0 || c == 1 || c == 2 || c == 7 || c == 9 || c == 11 || (c == 8 && cmd.flag);
  const double g = read_state.quantize_beats;
  const double bpm = track->bpm;
  const double first = track->first_beat;
  if (!quantisable || !playing || !(g > 0) || !(bpm > 0) || !finite(bpm) || !finite(first)) return false;

  ReadState& rs = read_state;
  rs.pending = {};  // the newer command replaces a pending one
  const double beat_s = 60.0 / bpm;
  const double o = ((position_frames / track_rate - first) / beat_s) / g;
  const auto frames_at = [&](double grid_units) { return (first + grid_units * g * beat_s) * track_rate; };
  double target = 0;
  double direction = 1;
  if (rs.reverse) {
    target = frames_at(std::floor(o + 1e-9));
    direction = -1;
  } else {
    const double line = std::floor(o);
    if (o - line <= 0.15) {
      // Close enough after a grid line: run now, as if the playhead stood on it.
      const double at = frames_at(line);
      const double at_s = at / track_rate;
      const bool fits = c == 1 ? rs.loop_in && at_s > *rs.loop_in + 1e-4 : at_s >= 0 && at_s <= track_duration_s;
      if (fits) rs.execute(cmd, position_frames, track.get(), true, at, sample_rate);
      return true;
    }
    target = frames_at(std::ceil(o - 1e-9));
    if (!(target > position_frames)) target = position_frames;
  }
  rs.pending = PendingCommand{cmd, target, direction, (target - position_frames) * direction};
  return true;
}

void DeckTransport::cancel_quantized_fx_starts() {
  for (auto& start : quantized_fx_starts) start.state = 255;
}

void DeckTransport::note_speed_change() {
  if (std::fabs(previous_tempo_ratio - 1.0) > 1e-6 || std::fabs(commands.previous_pitch_cents) > 1e-6f)
    commands.speed_touched = true;
  const bool keep_engaged = pitch_cents == 0.0f && commands.speed_touched && std::fabs(tempo_ratio - 1.0) <= 0.004;
  commands.shifter_pitch_cents = keep_engaged ? 0.01f : pitch_cents;
}

void DeckTransport::copy_from(const DeckTransport& src) {
  if (&src == this) return;
  if (!src.track || src.sample_rate != sample_rate) {
    last_command_status = 1;
    return;
  }
  if (track && !retire(track)) {
    reap_overflows->fetch_add(1, std::memory_order_relaxed);
    last_command_status = 2;
    return;
  }
  track = src.track;
  read_state = src.read_state;
  commands = src.commands;  // published loop, speed latch and shifter pitch
  commands.cue_return.reset();
  layer_gains = src.layer_gains;
  stem_mode = src.stem_mode;
  has_track = src.has_track;
  track_rate = src.track_rate;
  track_bpm = src.track_bpm;
  track_duration_s = src.track_duration_s;
  position_frames = src.position_frames;
  tempo_ratio = src.tempo_ratio;
  pitch_cents = src.pitch_cents;
  key_lock = src.key_lock;
  render_state.copy_from(src.render_state);
  last_command_status = 0;
}

void DeckTransport::set_resampling_quality(std::uint8_t q) {
  q = q == 1 ? 1 : 0;
  if (q == resampling_quality) return;
  // A playing deck cross-fades from the old kernel over 4 ms so the change makes no click.
  if (playing && !scratch_active && read_state.holds == 0 && finite(position_frames) && finite(sample_rate) &&
      read_state.last_read_valid) {
    read_state.jump(position_frames, sample_rate);
    read_state.fade.old_quality = resampling_quality;
  }
  resampling_quality = q;
}

void DeckTransport::release_brake() {
  if (!read_state.brake && (read_state.holds & kHoldBrake) == 0) return;
  read_state.execute(TransportCommand{15, 0, 0, 0}, position_frames, track.get(), playing || scratch_active,
                     std::nullopt, sample_rate);
  for (auto& slot : fx_slots)
    if (slot.type == 6) slot.enabled = false;
}

void DeckTransport::start_play(double now) {
  commands.cue_return.reset();
  release_brake();
  if (!playing) {
    read_state.spin_up_elapsed = 0;
    read_state.start_spin_up();
    read_state.brake = false;
    if (sync_mode == 2 || sync_mode == 3) sync_snap = kSnapBeforeHeard;
  }
  playing = true;
  play_count += 1;
  mark_play_start(now);
}

void DeckTransport::set_play_pause(bool play, double block_time_s) {
  if (play) {
    start_play(block_time_s);
    return;
  }
  playing = false;
  release_brake();
  commands.cue_return.reset();
  cancel_quantized_fx_starts();
  read_state.pending = {};
  if (!scratch_active) read_state.reset_crossfade();
}

void DeckTransport::seek(double seconds) {
  if (!finite(seconds)) return;
  if (playing || scratch_active) {
    read_state.jump(position_frames, sample_rate);
  } else {
    read_state.reset_crossfade();
  }
  dvs_silent_cue = false;
  place_playhead(seconds);
}

void DeckTransport::place_playhead(double seconds) {
  read_state.pending = {};
  seconds = has_track ? std::clamp(seconds, 0.0, track_duration_s) : std::max(seconds, 0.0);
  position_frames = seconds * (has_track && track_rate > 0 ? track_rate : sample_rate);
  if (!read_state.slip_running) {
    read_state.slip_position = position_frames;
    if (!scratch_active) shadow_position_seconds = seconds;
  }
}

void DeckTransport::cue(bool play_while_held, double seconds, double block_time_s) {
  dvs_silent_cue = false;
  if (finite(seconds)) cue_seconds = std::max(seconds, 0.0);
  cue_held = play_while_held;
  if (!play_while_held) {
    set_play_pause(false, block_time_s);
    seek(cue_seconds);
    return;
  }
  if (playing) {
    transport_command(TransportCommand{9, 0, cue_seconds, 0}, block_time_s);
  } else {
    seek(cue_seconds);
  }
  start_play(block_time_s);
}

void DeckTransport::set_tempo(double ratio) {
  if (!finite(ratio)) return;
  previous_tempo_ratio = tempo_ratio;
  tempo_ratio = std::clamp(ratio, 0.25, 4.0);
  note_speed_change();
}

void DeckTransport::set_pitch_cents(float cents) {
  if (!std::isfinite(cents)) return;
  commands.previous_pitch_cents = pitch_cents;
  pitch_cents = std::clamp(cents, -2400.0f, 2400.0f);
  note_speed_change();
}

void DeckTransport::apply_stem_mode(bool enable) {
  stem_mode = enable && track && track->stems_ready != 0;
  layer_gains.fill(0.0f);
  if (!stem_mode) {
    layer_gains[0] = 1.0f;
    return;
  }
  for (std::size_t i = 0; i < 6; ++i)
    if (track->stems[i] && std::isfinite(stem_gains[i])) layer_gains[1 + i] = stem_gains[i];
}

void DeckTransport::set_eq_mode(std::uint8_t mode) {
  eq_mode = mode;
  if (mode != 0) {
    apply_stem_mode(true);
  } else if (std::all_of(stem_gains.begin(), stem_gains.end(), [](float g) { return std::fabs(g - 1.0f) <= 1e-4f; })) {
    apply_stem_mode(false);
  }
}

void DeckTransport::set_stem_gain(std::uint8_t stem, float gain) {
  if (stem >= stem_gains.size() || !std::isfinite(gain)) return;
  stem_gains[stem] = std::clamp(gain, 0.0f, 2.0f);
  if (track && track->stems[stem] && !stem_mode) {
    apply_stem_mode(true);
  } else if (stem_mode) {
    layer_gains[1 + stem] = stem_gains[stem];
  }
}

void DeckTransport::set_auto_gain_target(std::uint8_t target) {
  auto_gain_target = std::min<std::uint8_t>(target, 3);
  recompute_auto_gain();
}

bool DeckTransport::set_fx_owned(std::uint8_t slot, std::uint8_t effect, bool on, std::uint8_t owner,
                                 float amount) {
  constexpr std::uint8_t kRoll = 5, kBrake = 6;
  slot = std::min<std::uint8_t>(slot, 2);
  // Automation never takes a slot the user holds.
  if (owner >= 2 && fx_owners[slot] == 1) return false;
  FxSlot& s = fx_slots[slot];
  QuantizedFxStart& scheduled = quantized_fx_starts[slot];
  const auto clamped = [&](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : s.amount; };

  // A user start off the grid waits for the next grid line; a start just after a line is on time.
  const double g = read_state.quantize_beats;
  if (on && owner == 1 && !s.enabled && g > 0 && effect != kRoll && playing && track && track->bpm > 0 &&
      finite(track->bpm) && finite(track->first_beat)) {
    const double seconds = position_frames / std::max(track->sample_rate, 1.0);
    const double b = (seconds - track->first_beat) / (60.0 / track->bpm) / g;
    if (finite(b) && b - std::floor(b) > 0.15) {
      fx_owners[slot] = 1;
      s.amount = clamped(amount);
      s.type = effect;
      scheduled = QuantizedFxStart{g * (std::floor(b) + 1.0), s.amount, effect, 1};
      return true;
    }
  }

  scheduled.state = 255;
  if (on) {
    fx_owners[slot] = owner;
  } else if (owner == 1 || owner == fx_owners[slot]) {
    fx_owners[slot] = 0;
  }
  // Roll and brake live in the read head: switching away from them ends them there.
  if (s.enabled && s.type != effect) {
    if (s.type == kRoll) transport_command(TransportCommand{8, 0, std::clamp<double>(s.beats, 1.0 / 32, 32), 0});
    if (s.type == kBrake) transport_command(TransportCommand{15, 0, 0, 0});
  }
  s.amount = clamped(amount);
  s.type = effect;
  s.enabled = on;
  if (effect == kRoll)
    transport_command(TransportCommand{8, static_cast<std::uint8_t>(on), std::clamp<double>(s.beats, 1.0 / 32, 32), 0});
  if (effect == kBrake) transport_command(TransportCommand{15, static_cast<std::uint8_t>(on), 0, 0});
  return true;
}








DeckSnapshot DeckTransport::snapshot() const {
  DeckSnapshot s;
  s.deck_index = deck_index;
  s.loaded = has_track;
  s.playing = playing;
  s.position_s = track_seconds(position_frames);
  s.duration_s = has_track ? track_duration_s : 0.0;
  s.tempo_ratio = tempo_ratio;
  if (track) {
    s.track_id = track->inline_id;
    s.track_id_len = track->inline_id_len;
    s.has_stems = track->stems_ready != 0;
    if (track->key) {
      s.key_mode = static_cast<std::uint8_t>(track->key->mode);
      s.key_number = track->key->number;
    }
  }
  s.near_end = has_track && s.duration_s > 30.0 && s.duration_s - s.position_s < 30.0;
  const DeckMeters::Readout meters = render_state.meters.readout();
  s.peak_db = meters.peak_db;
  s.rms_db = meters.rms_db;
  s.cue_peak_db = meters.cue_peak_db;
  s.cue_rms_db = meters.cue_rms_db;
  s.cue_peak_linear = meters.cue_peak_linear;
  s.clip = meters.clip;

  // Grid beat count at the playhead: a live grid overrides the track's tempo and anchor.
  const double t = s.position_s;
  const double track_tempo = has_track ? track_bpm : 0.0;
  const double first_beat = track ? track->first_beat : 0.0;
  double beats = 0;
  if (live_grid_bpm) {
    s.track_bpm = std::clamp(*live_grid_bpm, 40.0, 260.0);
    beats = s.track_bpm / 60.0 * (t - live_grid_anchor_s.value_or(first_beat));
  } else if (live_grid_anchor_s) {
    s.track_bpm = std::clamp(track_tempo, 40.0, 260.0);
    beats = s.track_bpm / 60.0 * (t - *live_grid_anchor_s);
  } else if (!(track_tempo > 0 && finite(track_tempo)) || !finite(first_beat)) {
    s.track_bpm = track_tempo;
    beats = std::max(tempo_ratio * track_tempo, 40.0) / 60.0 * t;
  } else {
    s.track_bpm = track_tempo;
    beats = (t - first_beat) / (60.0 / track_tempo);
  }
  if (!has_track && !live_grid_bpm) beats = 0;
  if (!(beats > 0) || !finite(beats)) beats = 0;
  s.beat_phase = std::min(static_cast<float>(beats - std::floor(beats)), 0.9999f);
  const double bars = std::floor(beats) / 4.0;
  s.bar_index = bars >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bars);
  s.beat_in_bar = static_cast<std::uint8_t>(std::fmod(std::floor(beats), 4.0));
  return s;
}

bool DeckTransport::audible() const {
  // A playing deck that has been silent for the activity hold (half a second) is not heard.
  return has_track && playing && activity_hold_frames > 0 && trim > 0.001f && channel_fader > 0.001f &&
         crossfader_gain > 0.001f && !dvs_silent_cue;
}


}  // namespace kavrel::engine
