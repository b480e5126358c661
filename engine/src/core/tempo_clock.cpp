/*
 * Picks one running deck per block as tempo master, turns its track position into a beat count and
 * lets the other decks follow it. run_tempo_master drives this: it fills the clock, hands tempo
 * and phases to the synced decks and the beat interval to the stopped ones, then steps the
 * mix-point link. The graph's master_clock carries deck and beat into the next block, so that
 * successive beat intervals join up.
 */
#include "core/tempo_clock.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/audio_graph.h"
#include "decks/deck_beat_clock.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


bool has_free_slots_only(const DeckTransport& d) {
  return std::all_of(d.pre_triggers.begin(), d.pre_triggers.end(), [](const PreTriggerSlot& s) { return s.state == 2; });
}

// An override counts only while it is in range and its deck runs; next comes the lowest-numbered
// running deck with sync_mode 0.
std::optional<std::uint8_t> choose_master(const AudioGraph& g) {
  const auto runs = [&](std::size_t d) { return g.decks[d]->has_track && g.decks[d]->playing; };
  if (g.master_deck_override && *g.master_deck_override <= 3 && runs(*g.master_deck_override))
    return g.master_deck_override;
  for (std::uint8_t d = 0; d < 4; ++d)
    if (runs(d) && g.decks[d]->sync_mode == 0) return d;
  // Every playing deck follows: the master that was playing stays, so that a synced deck which
  // starts takes its beat instead of pulling the playing deck over to its own.
  const MasterClockMemory& last = g.master_clock;
  if (last.valid && last.deck <= 3 && runs(static_cast<std::size_t>(last.deck))) return static_cast<std::uint8_t>(last.deck);
  for (std::uint8_t d = 0; d < 4; ++d)
    if (runs(d)) return d;
  return std::nullopt;
}

// The grid a deck counts beats by: beats = bpm/60 * (t - anchor), or, for a track without a
// usable grid, a tempo-only count from 0.
struct DeckGrid {
  double bpm;
  double anchor;
};

DeckGrid deck_grid(const DeckTransport& d) {
  const double first_beat = d.track ? d.track->first_beat : 0.0;
  const double tempo = d.track ? d.track_bpm : 120.0;
  if (d.live_grid_bpm) return {std::clamp(*d.live_grid_bpm, 40.0, 260.0), d.live_grid_anchor_s.value_or(first_beat)};
  if (d.live_grid_anchor_s) return {finite(tempo) ? std::clamp(tempo, 40.0, 260.0) : 120.0, *d.live_grid_anchor_s};
  if (!d.track) return {40.0, 0.0};
  if (tempo > 0 && finite(tempo) && finite(first_beat)) return {tempo, first_beat};
  // Reached when the tempo or the first beat is unusable: 120 BPM at ratio 1.05 with a non-finite
  // first beat counts 126 BPM from 0, and a tempo of 0 ends at the floor of 40.
  const double fallback = d.tempo_ratio * tempo;
  return {finite(fallback) ? std::max(fallback, 40.0) : 40.0, 0.0};
}

}  // namespace

double deck_grid_beats(const DeckTransport& deck, double seconds) {
  const DeckGrid g = deck_grid(deck);
  // At 120 BPM with the anchor at 0.5 s, 2.5 s is beat 4; times before the anchor give negative
  // beats.
  return g.bpm / 60.0 * (seconds - g.anchor);
}

double deck_grid_seconds(const DeckTransport& deck, double beats) {
  const DeckGrid g = deck_grid(deck);
  return 60.0 / g.bpm * beats + g.anchor;
}

MasterBeatClock run_tempo_master(AudioGraph& g, std::size_t frames) {
  MasterBeatClock clock;
  const std::optional<std::uint8_t> master = choose_master(g);
  // A master the playback watchdog moved takes its phase followers along.
  const bool master_moved = master && g.decks[*master]->watchdog_moved;
  // Clears watchdog_moved on all decks, so master_moved has to be read before it.
  for (auto& d : g.decks) {
    d->phase_follower = false;
    d->watchdog_moved = false;
  }
  if (!master) {
    g.master_clock.valid = false;
    step_mix_point_link(g);
    return clock;
  }

  DeckTransport& m = *g.decks[*master];
  const DeckSnapshot s = m.snapshot();
  const double p = deck_grid_beats(m, s.position_s);
  const double tempo = s.track_bpm * s.tempo_ratio;
  clock.valid = true;
  clock.deck = *master;
  clock.beat = finite(p) ? p : 0.0;
  clock.tempo_bpm = finite(tempo) ? std::clamp(tempo, 40.0, 240.0) : 40.0;
  clock.beat_phase = positive_fraction(clock.beat);
  clock.bar_phase = positive_fraction(clock.beat / 4.0);
  const MasterClockMemory& last = g.master_clock;
  if (last.valid && last.deck == *master && clock.beat >= last.beat) {
    clock.previous_beat = last.beat;
  } else {
    const double block_s = g.sample_rate > 0 ? static_cast<double>(frames) / g.sample_rate : 0.0;
    // A new master, or one that moved back, has no earlier beat to join to, so one block is
    // subtracted: 480 frames at 48000 Hz and 120 BPM are 0.02 beats.
    clock.previous_beat = std::max(0.0, clock.beat - clock.tempo_bpm / 60.0 * block_s);
  }
  // `last` refers to this same object, so it is overwritten only after previous_beat is derived
  // from it.
  g.master_clock = MasterClockMemory{true, *master, clock.beat};
  clock.key_mode = s.key_mode;
  clock.key_number = s.key_number;

  for (std::uint8_t d = 0; d < 4; ++d) {
    if (d == *master || g.decks[d]->sync_mode == 0) continue;
    DeckTransport& f = *g.decks[d];
    if (master_moved && f.sync_snap == DeckTransport::kSnapNone) f.sync_snap = DeckTransport::kSnapWhileHeard;
    f.apply_continuous_sync_pll(clock.tempo_bpm, clock.beat_phase, clock.bar_phase);
  }
  for (auto& d : g.decks)
    if (!d->playing && !has_free_slots_only(*d)) d->step_stopped_pre_triggers(clock.previous_beat, clock.beat, g.block_time_s);

  step_mix_point_link(g);
  return clock;
}

void step_mix_point_link(AudioGraph& g) {
  MixPointLink& link = g.mix_point_link;
  if (link.state == 255 || link.state == 3 || link.from_deck > 3 || link.to_deck > 3) return;
  DeckTransport& from = *g.decks[link.from_deck];
  const DeckSnapshot fs = from.snapshot();
  if (!(fs.loaded && fs.playing && fs.track_bpm > 1)) return;
  const double b = deck_grid_beats(from, fs.position_s);
  const double end = deck_grid_beats(from, fs.duration_s);

  if (link.state == 1) {
    // Fires up to 0.02 beats early, 10 ms at 120 BPM; the negated form also returns when b is NaN.
    if (!(b >= link.position_a - 0.02)) return;
    DeckTransport& to = *g.decks[link.to_deck];
    if (to.has_track && !to.playing) {
      // Carries the overshoot across: with position_a 64, position_b 16 and b at 64.1, the other
      // deck starts at its own beat 16.1.
      const double target = link.position_b + std::max(0.0, b - link.position_a);
      to.seek(std::max(0.0, deck_grid_seconds(to, target)));
      to.set_play_pause(true, g.block_time_s);
    }
    // Also reached when the other deck already plays or has no track, so the start is not tried
    // again on later blocks.
    link.state = 2;
  } else if (link.state == 2 && b >= end - 0.1) {
    link.state = 3;
  }
}

double align_pattern_player(PatternPlayer& player, const MasterBeatClock& clock, double rate) {
  const double tempo = clock.valid ? std::clamp(clock.tempo_bpm, 60.0, 200.0) : 124.0;
  if (!clock.valid || !(rate > 0) || !finite(rate) || !finite(clock.beat)) return tempo;
  double in_bar = std::fmod(clock.beat, 4.0);
  if (in_bar < 0) in_bar += 4.0;
  const double q = in_bar * 4.0;
  const double whole = std::floor(q);
  // Adding 4 to a tiny negative remainder can round to exactly 4.0, which would give step 16; the
  // modulo wraps it to 0.
  const auto step = static_cast<std::uint64_t>(std::fmod(whole, 16.0));
  const double f = q - whole;
  const double sixteenth = 60.0 / tempo * 0.25 * rate;
  const double to_next = std::max(0.0, (1.0 - f) * sixteenth);
  if (step != player.step_index) {
    player.step_index = step;
    // At 120 BPM and 48000 Hz a sixteenth is 6000 frames: a step entered at f = 0.05 gets no wait,
    // one entered at f = 0.5 waits 3000 frames.
    player.frames_to_next_step = f < 0.08 ? 0.0 : to_next;
  } else if (std::fabs(player.frames_to_next_step - to_next) > 0.15 * sixteenth) {
    // Within the same step a drift of up to 15 percent (900 of 6000 frames) is left alone.
    player.frames_to_next_step = to_next;
  }
  return tempo;
}

}  // namespace kavrel::engine
