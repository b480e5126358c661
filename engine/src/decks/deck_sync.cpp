// The deck's outside speed controls: continuous sync with phase correction, the live beat grid,
// manual scratch moves, the scratch-routine request, timecode input and tone play.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "decks/deck_transport.h"
#include "decks/deck_beat_clock.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {


double smoothstep(double e) { return (3.0 - 2.0 * e) * e * e; }

// A phase difference wrapped into -0.5..0.5.
double wrap_half(double u) {
  if (u > 0.5) return u - 1.0;
  if (u < -0.5) return u + 1.0;
  return u;
}

}  // namespace

DeckControls::DeckControls(double sample_rate) : dvs_decoder(kavrel_dvs_create(0, sample_rate)) {
  if (!dvs_decoder) throw std::runtime_error("failed to allocate KavrelDvsDecoder");
}

void DeckTransport::apply_continuous_sync_pll(double master_bpm, double beat_phase, double bar_phase) {
  if (sync_mode == 0 || scratch_active || scratch_routine != 0 || read_state.brake || !track) return;
  const double tempo = track_bpm;
  const double first_beat = track->first_beat;
  if (!(tempo > 0 && finite(tempo)) || !finite(first_beat)) return;
  if (!(master_bpm > 1) || !finite(master_bpm)) return;

  // Half and double time count as in tempo: the candidate closest to the track's own speed wins.
  double ratio = 1.0;
  double scale = 1.0;
  if (tempo > 1) {
    const double candidates[3][2] = {{master_bpm / tempo, 1.0}, {master_bpm / (2.0 * tempo), 0.5},
                                     {2.0 * master_bpm / tempo, 2.0}};
    ratio = candidates[0][0];
    scale = candidates[0][1];
    for (const auto& c : candidates) {
      if (std::fabs(c[0] - 1.0) < std::fabs(ratio - 1.0)) {
        ratio = c[0];
        scale = c[1];
      }
    }
  }
  ratio = std::clamp(ratio, 0.25, 4.0);

  if (playing && (sync_mode == 2 || sync_mode == 3)) {
    double beats = ((track_seconds(position_frames) - first_beat) / (60.0 / tempo)) / scale;
    if (!finite(beats)) beats = 0;
    double error = 0;
    if (sync_mode == 2) {
      error = wrap_half(positive_fraction(beat_phase) - positive_fraction(beats));
    } else {
      error = wrap_half(positive_fraction(bar_phase) - positive_fraction(beats / 4.0)) * 4.0;
    }
    phase_follower = true;
    if (sync_snap != kSnapNone) {
      // The deck takes the master's phase at once: the correction below would need seconds to
      // pull it in, and the beats would flam until then. A deck that has just started is moved
      // before anything of it is heard; one that plays moves with the read head's de-click.
      const double unit_s = 60.0 / tempo * scale;  // one master beat in track seconds
      const double period_s = (sync_mode == 2 ? 1.0 : 4.0) * unit_s;
      const double at = track_seconds(position_frames);
      double target = at + error * unit_s;
      if (target < 0) target += period_s;
      if (target > track_duration_s) target -= period_s;
      // Inside a loop the deck stays in it, a whole loop away from the beat it lands on; a loop
      // shorter than the phase period keeps its place.
      const LoopRegion& loop = commands.published_loop;
      const double loop_s = loop.end_s - loop.start_s;
      bool fits = finite(target) && target >= 0 && target <= track_duration_s;
      if (loop.active && at >= loop.start_s && at < loop.end_s) {
        if (target < loop.start_s) target += loop_s;
        if (target >= loop.end_s) target -= loop_s;
        fits = fits && loop_s + 1e-9 >= period_s;
      }
      if (fits && (sync_snap == kSnapBeforeHeard || std::fabs(error) > 0.001)) {
        if (sync_snap == kSnapWhileHeard) {
          seek(target);
        } else {
          place_playhead(target);
          render_state.position_at_play_start = position_frames;
        }
        error = 0;
      }
      sync_snap = kSnapNone;
    }
    if (std::fabs(error) > 0.001) ratio = std::clamp(ratio * (1.0 + std::clamp(0.55 * error, -0.025, 0.025)), 0.25, 4.0);
  }
  set_tempo(ratio);
}

void DeckTransport::set_live_beatgrid(double bpm, double anchor_s) {
  if (finite(bpm) && bpm >= 40.0 && bpm <= 260.0) {
    live_grid_bpm = bpm;
  } else if (bpm == 0.0) {
    live_grid_bpm.reset();
  }
  if (anchor_s == 0.0 || (finite(anchor_s) && anchor_s > 0.0)) {
    live_grid_anchor_s = anchor_s == 0.0 ? 0.0 : anchor_s;
  } else if (anchor_s < 0.0) {
    live_grid_anchor_s.reset();
  }
}

void DeckTransport::set_scratch_move(bool on, float speed) {
  if (!std::isnan(speed)) scratch_speed = std::clamp(speed, -8.0f, 8.0f);
  // A scratch ends a running routine (its exit fade and slip return) before it takes the scratch
  // hold itself.
  if (on && scratch_routine != 0) {
    scratch_routine = 0;
    (void)scratch_routine_running();
  }
  if (on && !scratch_active) {
    const double source_rate = has_track ? track_rate : sample_rate;
    const double v = source_rate / std::max(sample_rate, 8000.0) * static_cast<double>(scratch_speed);
    read_state.scratch_fade = static_cast<float>(smoothstep(std::min(std::fabs(v) / 0.028, 1.0)));
  }
  read_state.hold(kHoldScratch, on, position_frames, playing, sample_rate);
  scratch_active = on;
}

// The routine starts, switches or stops at the start of the deck's next render block
// (deck_stages.cpp), which moves the read head and the slip mode with it.
void DeckTransport::set_scratch_routine(std::uint16_t routine, bool option, float intensity) {
  if (routine > 223) return;
  scratch_routine = routine;
  scratch_hamster = option;
  if (routine != 0) scratch_intensity = std::isfinite(intensity) ? std::clamp(intensity, 0.55f, 1.25f) : 1.0f;
}

void DeckTransport::process_dvs_input(std::span<const float> left, std::span<const float> right) {
  DeckControls& c = controls;
  if (dvs_mode == 0) {
    c.dvs_quality = 0;
    c.dvs_level = 0;
    return;
  }
  const std::size_t n = std::min(left.size(), right.size());
  dvs_frames_seen += n;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double l = std::isfinite(left[i]) ? left[i] : 0.0, r = std::isfinite(right[i]) ? right[i] : 0.0;
    sum += l * l + r * r;
  }
  const double level = n > 0 ? std::sqrt(sum / (2.0 * static_cast<double>(n))) : 0.0;
  c.dvs_level = static_cast<float>(finite(level) ? std::min(level, 1.0) : 1.0);

  KavrelDvsReading reading{0.0, 0.0, 0.0f, 0};
  kavrel_dvs_process(c.dvs_decoder.get(), left.data(), right.data(), static_cast<std::uint32_t>(n), &reading);
  c.dvs_quality = std::isfinite(reading.quality) ? std::clamp(reading.quality, 0.0f, 1.0f) : 0.0f;
  if (c.dvs_quality <= 0.05f || !finite(reading.speed)) return;

  const double speed = reading.speed;
  set_tempo(std::clamp(std::fabs(speed), 0.25, 4.0));
  const float scratch = static_cast<float>(std::clamp(speed, -8.0, 8.0));
  if (speed < -0.05) {
    set_scratch_move(true, scratch);
  } else {
    read_state.hold(kHoldScratch, false, position_frames, playing, sample_rate);
    scratch_active = false;
    scratch_speed = scratch;
  }

  if (dvs_mode == 2 && reading.locked != 0 && finite(reading.position_s) && track) {
    const double at = reading.position_s;
    if (std::fabs(at - track_seconds(position_frames)) > 0.25 && at < track_duration_s) seek(at);
  }
}

// Tone play: a start, or a move of 45 cents or more from the current setting, arms the 3 ms
// retrigger accent that the render block plays.
void DeckTransport::set_tone_play(bool on, float cents) {
  if (!on) {
    tone_play_active = false;
    tone_play_cents = 0.0f;
    return;
  }
  const float c = std::isfinite(cents) ? std::clamp(cents, -2400.0f, 2400.0f) : 0.0f;
  // A smaller move only changes the cents.
  const bool retrigger = !tone_play_active || std::fabs(c - tone_play_cents) >= 45.0f;
  tone_play_active = true;
  tone_play_cents = c;
  if (retrigger) {
    DeckRenderState& rs = render_state;
    rs.tone_retrigger_length = std::max<std::uint32_t>(16, static_cast<std::uint32_t>(std::round(0.003 * sample_rate)));
    rs.tone_retrigger_left = rs.tone_retrigger_length;
  }
}

}  // namespace kavrel::engine
