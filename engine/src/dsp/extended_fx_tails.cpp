// The type-independent end of the extended effect chain: switch-off crossfades, the colour
// effect, the merge riser, the main- and short-ring tails and the release effects.

#include <algorithm>
#include <numbers>

#include "dsp/extended_fx.h"
#include "core/numeric.h"

namespace kavrel::engine::dsp {

namespace {


// q is the number of steps per unit: v = 0.3 with q = 4 gives round(1.2) / 4 = 0.25. Magnitudes
// below half a step become 0.
inline double round_to_steps(double v, double q) { return std::round(v * q) / q; }

}  // namespace

// The two fades are independent and may run in the same call; the slow one then works on the
// result of the spin one. Each counter falls by one per call and its fade ends at 0.
void ExtendedDeckFx::run_switch_off_fades(Wet& w) {
  if (spin_fade != 0) {
    const double n = ms4_count();
    // At spin_fade = n the weight is 0 and only the held output sounds; at n / 2 both sides have
    // half. The max keeps a count above n at weight 0, where the cosine would otherwise rise
    // again.
    const double wt = 0.5 - 0.5 * std::cos(kPi * std::max(n - double(spin_fade), 0.0) / n);
    w.ml = w.ml * wt + spin_hold[0] * (1.0 - wt);
    w.mr = w.mr * wt + spin_hold[1] * (1.0 - wt);
    --spin_fade;
  }
  if (slow_fade != 0) {
    // At least 1, so that a zero length cannot divide by zero below.
    const double len = std::max<uint32_t>(slow_fade_len, 1);
    const double wt =
        0.5 - 0.5 * std::cos(kPi * std::max(double(slow_fade_len) - double(slow_fade), 0.0) / len);
    // Unlike the spin's fixed held pair, the outgoing slice keeps playing: it is read from the
    // capture at a position that advances by its own rate.
    const StereoFrame s = sinc_tables->sample_ring_stereo(capture, slow_fade_pos, slow_fade_rate);
    w.ml = w.ml * wt + s.l * (1.0 - wt);
    w.mr = w.mr * wt + s.r * (1.0 - wt);
    slow_fade_pos += slow_fade_rate;
    --slow_fade;
  }
}

// The sign of the value picks one of two characters and its magnitude, capped at 1, the amount X.
// Kinds that write a ring set its wrote flag, so that run_tails does not write the same position
// again, and leave their delay, feedback and gain behind for run_tails to continue the repeats
// once they stop writing.
void ExtendedDeckFx::run_colour(Ctx& c, Wet& w) {
  const double Y = colour_value;
  const double X = std::min(std::fabs(Y), 1.0);
  const bool up = Y > 0.0;
  const float rate = c.rate;
  switch (colour_kind) {
    case 1: {  // diffuse space
      static constexpr uint64_t kL[4] = {1607, 2411, 3583, 4931};
      static constexpr uint64_t kR[4] = {1734, 2538, 3710, 5058};
      double L[4], R[4];
      for (int i = 0; i < 4; ++i) {
        // short_pos may be smaller than the delay: the unsigned difference wraps and the ring
        // masks it, which still lands on the right index because the length is a power of two.
        L[i] = short_ring.left(short_pos - kL[i]);
        R[i] = short_ring.right(short_pos - kR[i]);
      }
      double u[2] = {0.27 * (L[0] + L[1] + L[2] + L[3]) + 0.11 * (R[0] - R[1] + R[2] - R[3]),
                     0.27 * (R[0] + R[1] + R[2] + R[3]) + 0.11 * (L[1] - L[0] + L[3] - L[2])};
      for (int ch = 0; ch < 2; ++ch) {
        float* s = &allpass_state[ch * 4];
        double in = u[ch];
        for (int k = 0; k < 4; ++k) {
          // A first-order all-pass: it shifts phase but leaves the level of every frequency alone.
          // y needs the state of the previous sample, so the state is updated after it. An input
          // of 1 on a zero state gives y = -0.52 and state 1 - 0.2704 = 0.7296, which is the next
          // output if silence follows.
          const double y = s[k] - 0.52 * in;
          s[k] = fx_guard(in + 0.52 * y);
          in = y;
        }
        u[ch] = in;
      }
      const float cut = static_cast<float>(up ? 320.0 + 2800.0 * X : 5200.0 - 4100.0 * X);
      const auto f = svf_colour.process_with_damping(static_cast<float>(u[0]), static_cast<float>(u[1]),
                                                     cut, 0.78f, rate);
      const double fl = up ? f.high_l : f.low_l, fr = up ? f.high_r : f.low_r;
      const double cc = std::min(0.38 * X + 0.48, 0.88);
      // Must come before w.ml and w.mr are changed below, or the reverb's own output would enter
      // the ring a second time.
      short_ring.write(short_pos, cc * fl + (w.ml - 0.15 * f.low_l) * c.g_in * 0.72,
                       cc * fr + (w.mr - 0.15 * f.low_r) * c.g_in * 0.72);
      tail_size = 1.15;
      short_feedback = static_cast<float>(cc);
      short_gain = static_cast<float>(0.78 * X);
      w.wl += 0.78 * X * fl;
      w.wr += 0.78 * X * fr;
      w.ml = w.ml * (1.0 - 0.28 * X) + 0.78 * X * fl;
      w.mr = w.mr * (1.0 - 0.28 * X) + 0.78 * X * fr;
      w.wrote_short = true;
      break;
    }
    case 2: {  // colour echo
      // Half a beat or three quarters, in samples: with c.spb = 0.5 at 48000 Hz, 12000 or 18000.
      // The right channel reads 1.6 % further back.
      const double d = clampd((up ? 0.5 : 0.75) * c.spb * sample_rate, 64.0, 262112.0);
      const StereoFrame t = read_delay_frac(ring, ring_pos, d, 1.016 * d);
      const float cut = static_cast<float>(up ? 950.0 + 1900.0 * X : 1600.0 - 900.0 * X);
      const auto f = svf_colour.process_with_damping(t.l, t.r, cut, 0.58f, rate);
      // tanh keeps each echo within -1..+1, so a resonant peak of the filter cannot make the
      // feedback grow without limit.
      const double el = std::tanh(1.35 * f.band_l), er = std::tanh(1.35 * f.band_r);
      const double cc = std::min(0.44 * X + 0.36, 0.84);
      // The channels are crossed, so repeats alternate between the sides. The tail in run_tails
      // feeds each channel back to itself.
      ring.write(ring_pos, cc * er + 0.78 * c.g_in * w.ml, cc * el + 0.78 * c.g_in * w.mr);
      tail_delay = d;
      tail_feedback = static_cast<float>(cc);
      tail_gain = static_cast<float>(0.68 * X);
      w.ml += 0.68 * X * el;
      w.mr += 0.68 * X * er;
      w.wl += 0.68 * X * el;
      w.wr += 0.68 * X * er;
      w.wrote_main = true;
      break;
    }
    case 3: {  // filter
      // Upwards the cut-off runs from 380 to 6080 Hz, downwards from 3200 to 288 Hz, as X goes
      // from 0 to 1.
      const float cut = static_cast<float>(up ? 380.0 * std::exp2(4.0 * X) : 3200.0 * std::pow(0.09, X));
      const float damp = static_cast<float>(std::max(1.0 - std::min(0.52 * X, 0.92), 0.08));
      const auto f = svf_colour.process_with_damping(static_cast<float>(w.ml), static_cast<float>(w.mr),
                                                     cut, damp, rate);
      const double fl = up ? 0.45 * f.band_l + 0.75 * f.high_l : f.low_l;
      const double fr = up ? 0.45 * f.band_r + 0.75 * f.high_r : f.low_r;
      w.ml = w.ml * (1.0 - 0.78 * X) + 0.95 * X * fl;
      w.mr = w.mr * (1.0 - 0.78 * X) + 0.95 * X * fr;
      break;
    }
    case 4: {  // noise
      const double k = 0.24 * std::pow(X, 1.25);
      const float nl = static_cast<float>(noise() * k), nr = static_cast<float>(noise() * k);
      const float cut = static_cast<float>(up ? 220.0 * std::pow(38.0, X) : 3800.0 * std::pow(0.06, X));
      const auto f = svf_colour.process_with_damping(nl, nr, cut, 0.32f, rate);
      w.ml += f.band_l;
      w.mr += f.band_r;
      break;
    }
    case 5: {  // crush
      // From 4096 steps per unit at X = 0 down to 2^3.5, about 11.3, at X = 1.
      const double q = std::exp2(clampd(12.0 - 8.5 * X, 2.5, 12.0));
      w.ml = X * round_to_steps(w.ml, q) + (1.0 - X) * w.ml;
      w.mr = X * round_to_steps(w.mr, q) + (1.0 - X) * w.mr;
      break;
    }
    case 6: {  // colour dub
      const double d = clampd(0.75 * c.spb * sample_rate, 64.0, 262136.0);
      const StereoFrame t = read_delay_frac(ring, ring_pos, d);
      const float cut = static_cast<float>(up ? 180.0 + 3800.0 * X : 10000.0 * std::pow(0.04, X));
      const float damp = static_cast<float>(std::max(1.0 - std::min(0.45 * X, 0.92), 0.08));
      const auto f = svf_colour.process_with_damping(static_cast<float>(w.ml), static_cast<float>(w.mr),
                                                     cut, damp, rate);
      const double hl = up ? f.high_l : f.low_l, hr = up ? f.high_r : f.low_r;
      const double cc = std::min(0.42 * X + 0.4, 0.84);
      // Only the new input is filtered; the repeats return unfiltered, each on its own side.
      ring.write(ring_pos, cc * t.l + c.g_in * hl, cc * t.r + c.g_in * hr);
      tail_delay = d;
      tail_feedback = static_cast<float>(cc);
      tail_gain = static_cast<float>(0.65 * X);
      w.ml = hl * (1.0 - 0.25 * X) + 0.65 * X * t.l;
      w.mr = hr * (1.0 - 0.25 * X) + 0.65 * X * t.r;
      w.wl += 0.65 * X * t.l;
      w.wr += 0.65 * X * t.r;
      w.wrote_main = true;
      break;
    }
    default:
      break;
  }
}

void ExtendedDeckFx::run_merge(Ctx& c, Wet& w) {
  const double p = merge_progress;
  const float damp = static_cast<float>(std::max(1.0 - std::min(std::max(0.45 * p + 0.35, 0.0), 0.92), 0.08));
  const auto h = svf_merge.process_with_damping(static_cast<float>(w.ml), static_cast<float>(w.mr),
                                                static_cast<float>(120.0 + 3600.0 * p * p), damp, c.rate);
  const double n = noise();
  // The echo shortens from 0.5 to 0.15 beat as p goes from 0 to 1.
  const double d = clampd(std::max(0.5 - 0.35 * p, 0.08) * c.spb * sample_rate, 64.0, 262136.0);
  const StereoFrame t = read_delay_frac(ring, ring_pos, d);
  const double cc = std::min(0.45 * p + 0.4, 0.85);
  ring.write(ring_pos, cc * t.l + c.g_in * h.high_l, cc * t.r + c.g_in * h.high_r);
  tail_delay = d;
  tail_feedback = static_cast<float>(cc);
  tail_gain = static_cast<float>(0.55 * p);
  w.wrote_main = true;
  w.wl += 0.55 * p * t.l;
  w.wr += 0.55 * p * t.r;
  // The noise grows with the square of p: 0.07 at half progress, 0.28 at the end.
  w.ml = h.high_l * (1.0 - 0.25 * p) + 0.55 * p * t.l + 0.28 * p * p * n;
  w.mr = h.high_r * (1.0 - 0.25 * p) + 0.55 * p * t.r + 0.28 * p * p * n;
}

namespace {
// One ring's tail: repeats read at the given delays, fed back and added to both pairs; a ring
// without a live tail is written with silence.
void ring_tail(FxRing& ring, uint64_t pos, bool live, double delay_l, double delay_r,
               double feedback, double gain, double& ml, double& mr, double& wl, double& wr) {
  // The silent write is needed: a skipped position would keep its old sample, which a later read
  // could play.
  if (!live) {
    ring.write(pos, 0.0, 0.0);
    return;
  }
  const StereoFrame t = read_delay_frac(ring, pos, delay_l, delay_r);
  ring.write(pos, feedback * t.l, feedback * t.r);
  ml += gain * t.l;
  mr += gain * t.r;
  wl += gain * t.l;
  wr += gain * t.r;
}
}  // namespace

void ExtendedDeckFx::run_tails(Wet& w) {
  if (!w.wrote_main) {
    // An echo-out release reads this ring itself, so the tail stays live for it even after the
    // envelope has died away.
    const bool live = tail_gain > 1e-4f && (tail_env > 1e-5f || release_type == kReleaseEchoOut);
    const double d = clampd(tail_delay, 32.0, 262136.0);
    ring_tail(ring, ring_pos, live, d, d, clampd(tail_feedback, 0.0, 0.86), tail_gain, w.ml, w.mr,
              w.wl, w.wr);
  }
  if (!w.wrote_short) {
    const bool live = short_gain > 1e-4f && tail_env > 1e-5f;
    const double s = clampd(tail_size, 0.25, 2.0);
    ring_tail(short_ring, short_pos, live, 2111.0 * s, 2971.0 * s, clampd(short_feedback, 0.0, 0.88),
              short_gain, w.ml, w.mr, w.wl, w.wr);
  }
}

// Replaces the wet pair with the release sound, adds it to tl and tr, and lets the level decay
// until the release ends.
void ExtendedDeckFx::run_release(Ctx& c, Wet& w, double& tl, double& tr) {
  float b = release_level;
  const double rate = sample_rate;
  StereoFrame R;
  switch (release_type) {
    case kReleaseBrake: {
      const double speed = std::pow(double(b), 1.85);
      const StereoFrame s = read_ring_frac(capture, double(release_head) + release_phase);
      // Full gain until the level falls below 1/6, then a fade to silence as the playback nears
      // standstill.
      const double g = std::min(1.0, 6.0 * b);
      R = {static_cast<float>(g * s.l), static_cast<float>(g * s.r)};
      release_phase += speed;
      break;
    }
    case kReleaseEchoOut: {
      const double d = clampd(0.5 * c.spb * rate, 64.0, 262136.0);
      const StereoFrame t = read_delay_frac(ring, ring_pos, d);
      R = {b * t.l, b * t.r};
      // Feedback shrinks with the level too, so later repeats die faster than 0.65 alone would
      // give.
      ring.write(ring_pos, 0.65 * b * t.l, 0.65 * b * t.r);
      break;
    }
    case kReleaseBackspin: {
      const double T = clampd(clampd(c.div, 1.0, 2.0) * c.spb, 0.35, 1.5);
      const double t = clampd(effect_clock / T, 0.0, 1.0);
      const SpinbackLaw law = player_spinback_speed_and_taper(t);
      release_offset += law.speed;
      // The cap keeps the reversed read inside the ring's length, and the floor of 0.25 affects
      // only the speed given to the reader, not the distance travelled.
      const StereoFrame s = sinc_tables->sample_ring_stereo(
          capture, double(release_head) - std::min(release_offset, 261952.0), std::max(law.speed, 0.25));
      // Fills spin_lp, which R takes below.
      spin_voice(s, t, law.speed);
      effect_clock += 1.0 / rate;
      R = {law.taper * spin_lp[0], law.taper * spin_lp[1]};
      if (t >= 1.0) b = 0.0f;
      break;
    }
    default:
      b = 0.0f;
      break;
  }
  w.ml = R.l;
  w.mr = R.r;
  if (b >= 3.1622778e-5f) {
    // Adds only what the current level lacks: a reference of 1.0 and a level of 0.25 give k =
    // 0.75, and a level at or above the reference gives 0.
    const double k = clampd(double(release_ref) - c.level, 0.0, 1.0);
    tl += R.l * k;
    tr += R.r * k;
  }
  // An exponential decay with a time constant of 0.75 s: from 1 the level reaches the 1e-5 limit
  // below after about 8.6 s, which clears the release type.
  b = static_cast<float>(b * (1.0 - 1.0 / (0.75 * rate)));
  if (b <= 1e-5f) {
    release_level = 0.0f;
    release_type = 0;
  } else {
    release_level = b;
  }
}

}  // namespace kavrel::engine::dsp
