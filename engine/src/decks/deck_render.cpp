// The deck's render block: one block of one deck, from the track swap to the buses, with the
// playback watchdog, the sample-exact pre-triggers, the read at the tempo ratio, key lock, tone
// play and the render-clock publication. The channel end lives in deck_channel.cpp.
#include <algorithm>
#include <cmath>

#include "decks/deck_transport.h"
#include "dsp/deck_dsp.h"
#include "dsp/silent_blocks.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }

// The tone-play retrigger dip: the shifted part dips to 0.62 at the middle of a retrigger.
float retrigger_dip(std::uint32_t& left, std::uint32_t length) {
  if (left == 0) return 1.0f;
  const double a = 1.0 - 0.38 * std::sin(kPi * static_cast<double>(left) / std::max<std::uint32_t>(length, 1));
  --left;
  return static_cast<float>(a);
}

}  // namespace

void DeckTransport::mark_play_start(double now) {
  DeckRenderState& rs = render_state;
  play_started_at = now;
  rs.play_resumed_at = now;
  rs.watchdog_armed = false;
  rs.frames_at_play_start = rs.frames_rendered;
  rs.frames_asked_since_play_start = 0;
  rs.position_at_play_start = position_frames;
  rs.stall_seconds = 0;
  rs.clock->mark_play_start(now);
}

void DeckTransport::render_block(std::size_t frames, std::span<float> main_l, std::span<float> main_r,
                                 double now, std::span<float> cue_l, std::span<float> cue_r) {
  const std::size_t n = std::min({frames, main_l.size(), main_r.size(), cue_l.size(), cue_r.size(), kMaxBlockFrames});
  if (n == 0) return;
  DeckRenderState& rs = render_state;
  DeckWorkBuffers& w = *work;
  const double rate = sample_rate;

  apply_all_track_swaps();
  // A phase snap happens before this block or not at all.
  sync_snap = kSnapNone;

  // A play started by an offline command drain gets its marks here (the drain counted it).
  if (play_start_pending) {
    play_start_pending = false;
    if (playing) mark_play_start(now);
  }

  // Stems that lag playback drop the deck back to the full mix.
  if (playing && stem_mode) {
    const bool ready = track && track->stems_ready != 0;
    const auto lag = static_cast<std::uint64_t>(std::floor(0.75 * rate));
    if (!ready || rs.frames_rendered > saturating_add(rs.stem_frames_rendered, lag)) {
      stem_mode = false;
      layer_gains[0] = 1.0f;
      for (std::size_t i = 1; i <= 6; ++i) layer_gains[i] = 0.0f;
    }
  }

  // A deck gain held near silence is released after 0.6 s.
  if (rs.deck_gain.current < 0.05f) {
    rs.deck_gain_timer += static_cast<double>(n) / rate;
    if (rs.deck_gain_timer >= 0.6) {
      rs.deck_gain_target = 1.0f;
      rs.deck_gain_timer = 0;
    }
  } else {
    rs.deck_gain_timer = 0;
  }

  if (playing) run_playback_watchdog(n, now);

  // The source and send pairs start the block at +0 (left as they are when they hold it already).
  if (!(dsp::silent_block_shortcuts() && w.source_zero_frames >= n)) {
    std::fill_n(w.source_l.begin(), n, 0.0f);
    std::fill_n(w.source_r.begin(), n, 0.0f);
    std::fill_n(w.send_l.begin(), n, 0.0f);
    std::fill_n(w.send_r.begin(), n, 0.0f);
    w.source_zero_frames = n;
  }
  rs.cue_released_in_block = false;

  smooth_source_gains(n);

  // Pre-triggers due at the first frame fire before anything is read.
  for (int guard = 0; guard < 16; ++guard) {
    const auto due = next_due_pre_trigger(n);
    if (!due || due->frame != 0) break;
    fire_pre_trigger(pre_triggers[due->slot], now);
    if (!track) break;
  }

  const bool routine = has_track && scratch_routine_running();
  if (routine) {
    w.source_zero_frames = 0;
    render_scratch_routine(n, now);
  } else if (playing || scratch_active) {
    w.source_zero_frames = 0;
    render_playback(n, now);
  }
  render_scratch_routine_exit(n);

  if (has_track && (playing || scratch_active || routine)) {
    const double dt = static_cast<double>(n) / rate * std::clamp(tempo_ratio, 0.25, 4.0);
    playback_elapsed_seconds += dt;
    shadow_position_seconds += dt;
  }

  add_scratch_pad_voice(n);

  advance_block_beat_clock(n, now);  // fills block_clock

  smooth_channel_gains(n);
  process_stems_groove_fx(n);
  if (playing) run_scheduled_fx_starts(n, now);
  run_channel_strip(n, now, main_l, main_r, cue_l, cue_r);

  rs.play_resumed_at = now;
  const std::span<const float> out_l(w.strip_out_l.data(), n), out_r(w.strip_out_r.data(), n);
  rs.clock->publish(now, position_frames, out_l, out_r, rate);
  if (dsp::silent_block_shortcuts() && w.strip_zero_frames >= n)
    heard_tap.push_silence(n);
  else
    heard_tap.push_block(out_l, out_r);
}

void DeckTransport::run_playback_watchdog(std::size_t n, double now) {
  DeckRenderState& rs = render_state;
  // The frames handed to the deck before this block, since its play start.
  const std::uint64_t asked = rs.frames_asked_since_play_start;
  rs.frames_asked_since_play_start = saturating_add(asked, static_cast<std::uint64_t>(n));
  const auto restart = [&] {
    play_started_at = now;
    rs.frames_at_play_start = rs.frames_rendered;
    rs.frames_asked_since_play_start = 0;
    rs.position_at_play_start = position_frames;
    rs.clock->mark_play_start(now);
  };
  const double track_r = track_rate > 0 ? track_rate : sample_rate;

  // Stalled start: nothing rendered 0.3 s after the start moves the deck to where it should be.
  if (!rs.watchdog_armed && track && now - play_started_at >= 0.3) {
    rs.watchdog_armed = true;
    if (rs.frames_rendered == rs.frames_at_play_start && phase_follower) {
      // A phase follower's place is the master's phase, not the wall clock's.
      sync_snap = kSnapWhileHeard;
      restart();
    } else if (rs.frames_rendered == rs.frames_at_play_start) {
      double p = (now - play_started_at + rs.watchdog_lead_seconds) * tempo_ratio + position_frames / track_r;
      p = std::max(p, 0.0);
      const LoopRegion& loop = commands.published_loop;
      const double len = loop.end_s - loop.start_s;
      if (loop.active && p >= loop.end_s && len > 0.01) p = loop.start_s + std::fmod(p - loop.end_s, len);
      p = std::clamp(p, 0.0, std::max(track_duration_s - 0.001, 0.0));
      seek(p);
      restart();
      watchdog_moved = true;
    }
  }

  if (!track || (read_state.holds & kHoldScratch) != 0 || scratch_active) return;
  if (now - play_started_at < 0.85 || now - rs.last_recovery_at < 1.5) return;
  const bool gap = rs.play_resumed_at > 0 && now - rs.play_resumed_at >= 0.9;
  if (std::fabs(position_frames - rs.position_at_play_start) < 1e-6) {
    rs.stall_seconds += static_cast<double>(n) / sample_rate;
  } else {
    rs.position_at_play_start = position_frames;
    rs.stall_seconds = 0;
  }
  if (gap || rs.stall_seconds >= 0.9) {
    rs.last_recovery_at = now;
    play_started_at = now;
    rs.watchdog_armed = false;
    rs.frames_at_play_start = rs.frames_rendered;
    rs.frames_asked_since_play_start = 0;
    rs.stall_seconds = 0;
    kavrel_deck_dsp_reset(rs.strip);
    rs.clock->mark_play_start(now);
    return;
  }
  // Lag: a deck that rendered more than 1.5 s less than the stream asked of it since its play
  // start (its read held) jumps ahead. The frames asked are the stream's own clock: an output whose
  // clock runs slower than the wall clock (a sound card's crystal, a server starved of processor
  // time) never makes a deck that renders every block skip a beat.
  const std::uint64_t expected = saturating_add(asked, rs.frames_at_play_start);
  const std::uint64_t limit =
      saturating_add(static_cast<std::uint64_t>(std::floor(1.5 * sample_rate)), rs.frames_rendered);
  if (expected > limit) {
    rs.last_recovery_at = now;
    if (phase_follower) {
      // Jumping ahead alone would put it off the master's beat for seconds.
      sync_snap = kSnapWhileHeard;
    } else {
      seek(fold_into_loop(rs.watchdog_lead_seconds * tempo_ratio + position_frames / track_r));
      watchdog_moved = true;
    }
    restart();
  }
}

void DeckTransport::smooth_source_gains(std::size_t n) {
  DeckRenderState& rs = render_state;
  const double k = block_law_k(n, sample_rate);
  std::array<float, 12> target = layer_gains;
  if (stem_mode && eq_mode != 0) {
    const auto factor = [](float db) {
      return !(db > -23.5f) ? 0.0f : static_cast<float>(std::pow(10.0, std::min(db, 12.0f) / 20.0));
    };
    const float lo = factor(eq_low_db), mid = factor(eq_mid_db), hi = factor(eq_high_db);
    target[1] *= std::max(hi, 0.35f * mid);
    target[2] *= std::min(2.0f, 0.55f * lo + 0.45f * hi);
    target[3] *= lo;
    target[4] *= mid;
    target[5] *= mid;
    target[6] *= hi;
  }
  if (stem_mode && mix_in.fusion_active)
    for (std::size_t i = 0; i < 6; ++i) target[1 + i] *= std::clamp(mix_in.fusion_lanes[i], 0.0f, 1.0f);
  for (std::size_t i = 0; i < 12; ++i) {
    rs.layer_pairs[i][0] = rs.layer_current[i];
    rs.layer_current[i] = block_law_step(rs.layer_current[i], target[i], k);
    rs.layer_pairs[i][1] = rs.layer_current[i];
  }
  rs.deck_gain.step(rs.deck_gain_target, k);
}

std::optional<DeckTransport::DuePreTrigger> DeckTransport::next_due_pre_trigger(std::size_t n) const {
  if (!playing || !track || scratch_active || !(track_rate > 0)) return std::nullopt;
  const double s = track_rate / sample_rate * tempo_ratio;
  if (!(s > 0) || !std::isfinite(s)) return std::nullopt;
  const double first_beat = track->first_beat;
  const bool grid_ok = track_bpm > 0 && std::isfinite(track_bpm) && std::isfinite(first_beat);
  std::optional<DuePreTrigger> best;
  for (std::size_t i = 0; i < pre_triggers.size(); ++i) {
    const PreTriggerSlot& slot = pre_triggers[i];
    if (slot.state == 2) continue;
    double t_s, p;
    if (slot.action == 5 && (commands.published_loop.active || read_state.loop.active)) {
      // A loop exit counts on the unlooped timeline.
      const double anchor = live_grid_anchor_s.value_or(first_beat);
      t_s = 60.0 / std::max(track_bpm, 40.0) * slot.target_beat + anchor;
      p = shadow_position_seconds * track_rate;
    } else if (grid_ok) {
      t_s = std::isfinite(slot.target_beat) ? first_beat + 60.0 / track_bpm * slot.target_beat : first_beat;
      p = position_frames;
    } else {
      const double b = live_grid_bpm.value_or(track_bpm) * tempo_ratio;
      t_s = 60.0 / std::max(b, 40.0) * slot.target_beat;
      p = position_frames;
    }
    const double f = t_s * track_rate;
    if (!(s * static_cast<double>(n) + p + 0.5 >= f)) continue;
    const double due_d = p >= f ? 0.0 : std::round((f - p) / s);
    if (!(due_d < static_cast<double>(n))) continue;
    const auto due = static_cast<std::size_t>(due_d);
    if (!best || due < best->frame) best = DuePreTrigger{due, i};
  }
  return best;
}

void DeckTransport::render_playback(std::size_t n, double now) {
  const auto due = next_due_pre_trigger(n);
  const std::size_t h = due ? due->frame : n;
  pull_range(0, h, n);
  if (due && h < n) {
    const double beat = pre_triggers[due->slot].target_beat;
    fire_pre_trigger(pre_triggers[due->slot], now);
    for (PreTriggerSlot& slot : pre_triggers)
      if (slot.state != 2 && std::fabs(slot.target_beat - beat) <= 1e-4) fire_pre_trigger(slot, now);
    if ((playing || scratch_active) && track) pull_range(h, n, n);
  }
  apply_key_lock_and_tone(n);
}

void DeckTransport::pull_range(std::size_t from, std::size_t to, std::size_t n) {
  if (from >= to || !track) return;
  DeckRenderState& rs = render_state;
  DeckWorkBuffers& w = *work;
  const double q = track_rate / sample_rate;
  PullParams p;
  p.position = position_frames;
  p.step = (scratch_active ? static_cast<double>(scratch_speed) : tempo_ratio) * q;
  p.slip_step = tempo_ratio * q;
  p.output_rate = sample_rate;
  p.playing = playing;
  p.quality = resampling_quality;
  p.scratching = scratch_active;
  // Each layer gain moves linearly across the whole block; a part of it takes its share.
  const float a = static_cast<float>(from) / static_cast<float>(n);
  const float b = static_cast<float>(to) / static_cast<float>(n);
  for (std::size_t i = 0; i < 12; ++i) {
    const float s0 = rs.layer_pairs[i][0], s1 = rs.layer_pairs[i][1];
    p.layer_gains[i] = {s0 + (s1 - s0) * a, s0 + (s1 - s0) * b};
  }
  const InMemorySource src{track.get()};
  read_state.other_deck_audible = other_deck_audible;
  const std::size_t len = to - from;

  if (tone_play_active && track->stems_ready != 0) {
    // Drums and bass keep the track's key: read them into the side pair from a copy of the read
    // head; the main pass reads the tonal stems, which the shifter moves by the tone offset.
    PullParams side = p;
    for (auto& g : side.layer_gains) g = {0.0f, 0.0f};
    side.layer_gains[2] = {stem_gains[1], stem_gains[1]};
    side.layer_gains[3] = {stem_gains[2], stem_gains[2]};
    rs.side_read_state = read_state;
    (void)SourceReader::pull(src, rs.side_read_state, resampler, side, std::span<float>(w.side_l.data() + from, len),
                             std::span<float>(w.side_r.data() + from, len));
    p.layer_gains[0] = p.layer_gains[2] = p.layer_gains[3] = {0.0f, 0.0f};
    p.layer_gains[1] = {stem_gains[0], stem_gains[0]};
    p.layer_gains[4] = {stem_gains[3], stem_gains[3]};
    p.layer_gains[5] = track->stems[4] ? std::array<float, 2>{stem_gains[4], stem_gains[4]} : std::array<float, 2>{};
    p.layer_gains[6] = track->stems[5] ? std::array<float, 2>{stem_gains[5], stem_gains[5]} : std::array<float, 2>{};
  }

  const PullResult res = SourceReader::pull(src, read_state, resampler, p, std::span<float>(w.source_l.data() + from, len),
                                            std::span<float>(w.source_r.data() + from, len));
  position_frames = res.position;
  refresh_published_loop();
  if (res.ended) playing = false;
  rs.frames_rendered = saturating_add(rs.frames_rendered, res.frames);
  rs.stem_frames_rendered = saturating_add(rs.stem_frames_rendered, res.stem_frames);
  if (res.cue_jump_frame && dvs_silent_cue) {
    dvs_silent_cue = false;
    rs.cue_released_in_block = true;
    rs.cue_release_frame = std::min(from + *res.cue_jump_frame, n - 1);
  }
}

void DeckTransport::apply_key_lock_and_tone(std::size_t n) {
  DeckRenderState& rs = render_state;
  DeckWorkBuffers& w = *work;
  const double rate = sample_rate;

  const double pitch = std::exp2(static_cast<double>(commands.shifter_pitch_cents) / 1200.0);
  const bool scratching = scratch_active || scratch_routine_running();
  const bool holding = (read_state.holds & kHoldScratch) != 0;
  const double lock = key_lock && !scratching && !holding && !read_state.reverse
                          ? 1.0 / std::clamp(tempo_ratio, 0.25, 4.0)
                          : 1.0;
  const float tone_cents = tone_play_active && std::isfinite(tone_play_cents) ? tone_play_cents : 0.0f;
  const double tone = std::exp2(static_cast<double>(tone_cents) / 1200.0);

  // The retrigger dip is armed by set_tone_play, per command.

  const std::span<float> src_l(w.source_l.data(), n), src_r(w.source_r.data(), n);
  const std::span<float> side_l(w.side_l.data(), n), side_r(w.side_r.data(), n);
  const bool stems_ready = track && track->stems_ready != 0;

  if (tone_play_active && stems_ready) {
    rs.key_lock_shifter.process_block(src_l, src_r, lock * pitch * tone);
    for (std::size_t i = 0; i < n; ++i) {
      const float a = retrigger_dip(rs.tone_retrigger_left, rs.tone_retrigger_length);
      src_l[i] = src_l[i] * a + side_l[i];
      src_r[i] = src_r[i] * a + side_r[i];
    }
    return;
  }
  rs.key_lock_shifter.process_block(src_l, src_r, lock * pitch);
  if (stems_ready) return;

  // Tone play through the 280 Hz split: the high part is shifted, the low part stays. At rest
  // (mix 0) the split hands back its input unchanged, so it is skipped and starts clean.
  if (!tone_play_active && !(rs.tone_mix > 0.0)) {
    if (rs.tone_split_running) {
      rs.tone_split.clear();
      rs.tone_shifter.clear();
      rs.tone_split_running = false;
    }
    return;
  }
  rs.tone_split_running = true;
  const double step = 1.0 / (0.018 * rate);
  const double m0 = rs.tone_mix;
  double m = m0;
  for (std::size_t i = 0; i < n; ++i) {
    m = std::clamp(m + (tone_play_active ? step : -step), 0.0, 1.0);
    rs.tone_split.set_mix(m);
    const auto l = rs.tone_split.sample(0, src_l[i]);
    const auto r = rs.tone_split.sample(1, src_r[i]);
    src_l[i] = l.low;
    src_r[i] = r.low;
    side_l[i] = l.high;
    side_r[i] = r.high;
  }
  rs.tone_mix = m;
  rs.tone_shifter.process_block(side_l, side_r, tone);
  if (!(m0 > 0.0) && !tone_play_active) return;
  m = m0;
  for (std::size_t i = 0; i < n; ++i) {
    m = std::clamp(m + (tone_play_active ? step : -step), 0.0, 1.0);
    const double e = std::min(6.0 * m, 1.0);
    const auto wgt = static_cast<float>((3.0 - 2.0 * e) * e * e) * retrigger_dip(rs.tone_retrigger_left, rs.tone_retrigger_length);
    src_l[i] += side_l[i] * wgt;
    src_r[i] += side_r[i] * wgt;
  }
}

}  // namespace kavrel::engine
