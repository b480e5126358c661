/*
 * Supplies the per-block arithmetic of a deck's channel stage (gain smoothing, fader curve, filter
 * cutoffs, flip gate), the sliding-window meters, and the set-up, reset and copying of the state
 * kept between blocks. Constructing a DeckRenderState creates the native strip first and then runs
 * prepare, which derives every rate-dependent value and passes the rate on to the strip and
 * meters. The meters take one four-signal sample per push and share one ring of squared samples,
 * so their window, index, sums and counts must change together.
 */
#include "decks/deck_render_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "dsp/deck_dsp.h"
#include "dsp/fast_paths.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {
// DeckInstruments::prepare applies the same g and h formulas with its own literal 178.0, so
// changing this constant does not move the FX input filter.
constexpr double kLowBandHz = 178.0;
}  // namespace

// The cap at 1 keeps a long block from overshooting its target. At 48000 Hz, 5 ms is 240 frames: a
// 60-frame block gives k = 0.25, and 240 frames or more give 1.
double block_law_k(std::size_t frames, double rate) {
  return std::min(1.0, static_cast<double>(frames) / (0.005 * rate));
}

float block_law_step(float current, float target, double k) {
  if (!std::isfinite(target)) target = current;
  const auto v = static_cast<float>(current + (static_cast<double>(target) - current) * k);
  // Without the snap the value would keep creeping towards the target by ever smaller steps;
  // returning the target itself lets later equality tests succeed.
  return std::fabs(v - target) <= 1e-7f ? target : v;
}

float fader_curve_gain(float level, std::uint8_t curve) {
  const float x = std::isfinite(level) ? std::clamp(level, 0.0f, 1.0f) : 0.0f;
  switch (curve) {
    case 0: return x;
    // Full gain is reached at 5% of travel: level 0.025 gives 0.5, and 0.05 or above gives 1.
    case 2: return std::min(x / 0.05f, 1.0f);
    case 3: return x * x;
    default: return static_cast<float>(std::sin(x * kPi / 2.0));
  }
}

FilterCutoffs filter_cutoffs(float position) {
  FilterCutoffs c;
  const double p = std::isfinite(position) ? std::clamp(static_cast<double>(position), -1.0, 1.0) : 0.0;
  // Positions within 0.005 of centre leave both cutoffs at their wide-open defaults. Beyond that
  // the sweep is exponential, and one side moves at a time: -0.5 gives a low pass near 1789 Hz and
  // -1 gives 160 Hz, while 0.5 gives a high pass near 316 Hz and 1 gives 10000 Hz.
  if (p < -0.005)
    c.low_pass_hz = static_cast<float>(20000.0 * std::pow(0.008, -p));
  else if (p > 0.005)
    c.high_pass_hz = static_cast<float>(10.0 * std::pow(1000.0, p));
  return c;
}

float flip_gate_rule(std::uint8_t state, std::uint8_t mode, double x) {
  const double f = x - std::floor(x);
  // Each beat is cut into 24 steps. The clamp matters for a tiny negative x, whose fraction can
  // round up to exactly 1.0 and would otherwise give step 24.
  const int s = std::clamp(static_cast<int>(std::floor(f * 24.0)), 0, 23);
  const bool half = f < 0.5;
  const bool s1 = s <= 8 || (s >= 15 && s <= 20);
  const bool s2 = (s >= 4 && s <= 7) || (s >= 12 && s <= 15) || s == 18 || s == 19 || s == 22 || s == 23;
  // Reports whether the mode has a pattern as well as the pattern's value. At x = 2.4 the step is
  // 9, so mode 1 uses s1 and yields closed, while mode 2 uses !s2 and yields open.
  const auto flip_deck = [&](bool& defined) {
    defined = true;
    if (mode == 1) {
      if (x < 2.0) return half;
      if (x < 3.0) return s1;
      return s <= 5 || (s >= 12 && s <= 17);
    }
    if (mode == 2) return x < 2.0 ? s1 : !s2;
    defined = false;
    return true;
  };
  bool defined = false;
  switch (state) {
    case 1: return flip_deck(defined) ? 1.0f : 0.0f;
    case 2: {
      const bool open = flip_deck(defined);
      // State 2 is the complement of state 1, but a mode without a pattern must stay open for
      // both; inverting the fallback true would mute the deck.
      return (defined ? !open : true) ? 1.0f : 0.0f;
    }
    case 3:
    case 4:
      if (x < 3.0) return (s <= 8 || (s >= 12 && s <= 20)) ? 1.0f : 0.0f;
      return (s <= 3 || (s >= 6 && s <= 9) || (s >= 12 && s <= 14) || s == 18 || s == 19) ? 1.0f : 0.0f;
    default: return 1.0f;
  }
}

// Allocates for the largest window up front, so prepare can change the rate without allocating.
DeckMeters::DeckMeters() : history_(std::make_unique<std::array<double, 4>[]>(kMaxWindow)) {}

void DeckMeters::prepare(double rate) {
  // A 0.3 s window: 14400 samples at 48000 Hz. The lower bound of 1 keeps window valid as a
  // divisor and modulus.
  window = static_cast<std::size_t>(std::clamp(std::round(0.3 * rate), 1.0, static_cast<double>(kMaxWindow)));
  // Per-sample factor that lowers a held peak by 20 dB every 1.5 s.
  decay = static_cast<float>(std::pow(10.0, -1.0 / (1.5 * rate)));
  std::fill_n(history_.get(), kMaxWindow, std::array<double, 4>{});
  peaks = {};
  sums = {};
  counts = {};
  index = 0;
}

namespace {

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
using Doubles2 = double __attribute__((vector_size(16)));

}  // namespace

void DeckMeters::push(const std::array<float, 4>& in) {
  // Both paths update the same members, so samples may go through either one in turn.
  if (dsp::fast_instrument_paths()) {
    push_lanes(in);
    return;
  }
  std::array<double, 4>& slot = history_[index];
  for (std::size_t k = 0; k < 4; ++k) {
    const float x = std::isfinite(in[k]) ? in[k] : 0.0f;
    const float a = std::fabs(x);
    // Latched: a push can set clip but never lowers it.
    clip = clip || a > 1.0f;
    float p = std::max(a, peaks[k] * decay);
    // Flushing tiny peaks to exact zero lets push_silence recognise rest; decay alone would linger
    // in minute values.
    peaks[k] = p < 1e-12f ? 0.0f : p;
    const double sq = static_cast<double>(x) * x;
    // The slot at index holds the square from one full window ago; it must be read before being
    // overwritten below.
    const double old = slot[k];
    sums[k] = std::max(sums[k] + sq - old, 0.0);
    counts[k] += static_cast<std::int32_t>(sq != 0.0) - static_cast<std::int32_t>(old != 0.0);
    // Adding and subtracting squares leaves rounding residue in the sum. Once the window holds no
    // non-zero square, the sum is set to exactly 0.
    if (counts[k] == 0) sums[k] = 0.0;
    slot[k] = sq;
  }
  index = (index + 1) % window;
}

// push with the four signals side by side: the same operations lane by lane, std::max as the
// select it is defined as, and the window index stepped without a division.
void DeckMeters::push_lanes(const std::array<float, 4>& in) {
  std::array<double, 4>& slot = history_[index];
  Floats4 x;
  std::memcpy(&x, in.data(), sizeof x);
  const Floats4 mag = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & 0x7FFFFFFF);
  const Ints4 finite_x = mag <= std::numeric_limits<float>::max();  // NaN fails
  // The comparison yields all ones or all zeros per lane, so this mask turns NaN and infinite
  // inputs into 0.
  x = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & finite_x);
  const Floats4 a = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & 0x7FFFFFFF);
  const Ints4 over = a > 1.0f;
  clip = clip || (over[0] | over[1] | over[2] | over[3]) != 0;
  Floats4 pk;
  std::memcpy(&pk, peaks.data(), sizeof pk);
  const Floats4 decayed = pk * decay;
  const Floats4 p = a < decayed ? decayed : a;
  const Floats4 kept = p < 1e-12f ? Floats4{} : p;
  std::memcpy(peaks.data(), &kept, sizeof kept);

  // The squares and window sums two lanes at a time.
  for (std::size_t h = 0; h < 4; h += 2) {
    const Doubles2 xd = {static_cast<double>(x[h]), static_cast<double>(x[h + 1])};
    const Doubles2 sq = xd * xd;
    Doubles2 old, sum;
    std::memcpy(&old, slot.data() + h, sizeof old);
    std::memcpy(&sum, sums.data() + h, sizeof sum);
    Doubles2 next = sum + sq - old;
    next = next < 0.0 ? Doubles2{} : next;
    for (std::size_t k = 0; k < 2; ++k) {
      counts[h + k] += static_cast<std::int32_t>(sq[k] != 0.0) - static_cast<std::int32_t>(old[k] != 0.0);
      if (counts[h + k] == 0) next[k] = 0.0;
    }
    std::memcpy(sums.data() + h, &next, sizeof next);
    std::memcpy(slot.data() + h, &sq, sizeof sq);
  }
  const std::size_t step = index + 1;
  index = step < window ? step : step % window;
}

// The shortcut needs peaks at exactly 0, and a full-scale peak takes about 18 s of silence to
// decay below 1e-12. Until then zeros are pushed one by one.
void DeckMeters::push_silence(std::size_t n) {
  bool at_rest = true;
  for (std::size_t k = 0; k < 4; ++k) at_rest = at_rest && peaks[k] == 0.0f && counts[k] == 0;
  if (!at_rest) {
    for (std::size_t i = 0; i < n; ++i) push({0.0f, 0.0f, 0.0f, 0.0f});
    return;
  }
  // No non-zero square in the window: every slot already holds 0 and the sums are 0.
  sums = {};
  // With window 14400, index 14000 and n = 512, the index lands on 112, just as 512 pushes would
  // leave it.
  index = (index + n) % window;
}

DeckMeters::Readout DeckMeters::readout() const {
  Readout r;
  const auto db20 = [](float v) { return v <= 1e-6f ? -120.0f : static_cast<float>(20.0 * std::log10(v)); };
  // Divides by the whole window even before it has filled, so loudness climbs over the first 0.3 s
  // after prepare. The 1e-12 floor on the mean square matches the 1e-6 amplitude floor of db20:
  // both read -120 dB.
  const auto db10 = [this](double sum) {
    const double ms = sum / static_cast<double>(window);
    return ms <= 1e-12 ? -120.0f : static_cast<float>(10.0 * std::log10(ms));
  };
  for (std::size_t c = 0; c < 2; ++c) {
    r.peak_db[c] = db20(peaks[c]);
    r.rms_db[c] = db10(sums[c]);
    r.cue_peak_db[c] = db20(peaks[2 + c]);
    r.cue_rms_db[c] = db10(sums[2 + c]);
    r.cue_peak_linear[c] = peaks[2 + c];
  }
  r.clip = clip;
  return r;
}

DeckRenderState::DeckRenderState(double r) : clock(std::make_shared<RenderClock>()) {
  strip = kavrel_deck_dsp_create(192000.0);
  if (strip == nullptr) throw std::runtime_error("failed to allocate KavrelDeckDsp");
  gate_smoother.value = gate_smoother.target = gate_smoother.last_output = 1.0;
  gate_smoother.time_constant = 0.01;
  gate_smoother.time_offset = 0.012;
  gate_smoother.mode = 2;
  silent_cue.current = silent_cue.start = 1.0f;
  prepare(r);
}

DeckRenderState::~DeckRenderState() { kavrel_deck_dsp_destroy(strip); }

void DeckRenderState::prepare(double r) {
  // The rate is a divisor in the filter and meter formulas; a non-finite or low value becomes
  // 8000.
  rate = std::max(std::isfinite(r) ? r : 8000.0, 8000.0);
  tone_split.set_coefficients(dsp::ToneSplitCoefficients::at(rate));
  tone_split.clear();
  tone_shifter.clear();
  kavrel_deck_dsp_prepare(strip, rate);
  // Coefficients of a two-pole low pass with damping sqrt(2). At 48000 Hz, g is about 0.01165 and
  // h about 0.984.
  const double g = std::tan(kPi * kLowBandHz / rate);
  low_band_g = static_cast<float>(g);
  low_band_h = static_cast<float>(1.0 / ((g + std::sqrt(2.0)) * g + 1.0));
  low_band_state = {};
  meters.prepare(rate);
}

void DeckRenderState::on_track_swap() {
  // Setting start as well as current prevents a ramp from the previous track's gain.
  deck_gain.current = deck_gain.start = 1.0f;
  deck_gain_target = 1.0f;
  deck_gain_timer = 0;
  watchdog_armed = false;
  last_recovery_at = -100.0;
}

// The rate, meters, clock and low-band coefficients remain this deck's own.
void DeckRenderState::copy_from(const DeckRenderState& src) {
  if (&src == this) return;
  key_lock_shifter.copy_from(src.key_lock_shifter);
  tone_shifter.copy_from(src.tone_shifter);
  tone_split = src.tone_split;
  frames_rendered = src.frames_rendered;
  stem_frames_rendered = src.stem_frames_rendered;
  frames_at_play_start = src.frames_at_play_start;
  frames_asked_since_play_start = src.frames_asked_since_play_start;
  play_resumed_at = src.play_resumed_at;
  position_at_play_start = src.position_at_play_start;
  stall_seconds = src.stall_seconds;
  last_recovery_at = src.last_recovery_at;
  watchdog_armed = src.watchdog_armed;
  layer_current = src.layer_current;
  deck_gain = src.deck_gain;
  deck_gain_target = src.deck_gain_target;
  tone_retrigger_left = src.tone_retrigger_left;
  tone_retrigger_length = src.tone_retrigger_length;
  tone_mix = src.tone_mix;
  tone_split_running = src.tone_split_running;
  fader = src.fader;
  trim = src.trim;
  auto_gain = src.auto_gain;
  crossfader = src.crossfader;
  silent_cue = src.silent_cue;
  gate = src.gate;
  gate_smoother = src.gate_smoother;
  gate_tick_accumulator = src.gate_tick_accumulator;
  low_band_state = {};
  // Copies the state into this deck's strip, not the pointer: each deck owns and destroys its own.
  kavrel_deck_dsp_copy_state(strip, src.strip);
}

}  // namespace kavrel::engine
