// Loop, pitch and slice types of the extended effects: rolls and stutter replay a frozen
// capture, the slip roll re-arms on every beat slot, brake and backspin play the capture slowed
// or reversed, the slice types replay recent audio at a fraction of its speed, and the Spiral
// family and helix shift pitch with two crossfaded read heads on the main rings.

#include <algorithm>
#include <numbers>

#include "dsp/extended_fx.h"
#include "core/numeric.h"

namespace kavrel::engine::dsp {

namespace {


inline double wrap_phase(double phase, double len) {
  double p = std::fmod(phase, len);
  if (p < 0.0) p += len;
  return p;
}

inline double raised_cos(double x, double len) { return 0.5 - 0.5 * std::cos(kPi * x / len); }

inline StereoFrame blend(StereoFrame a, StereoFrame b, double w) {
  return {static_cast<float>(a.l * w + b.l * (1.0 - w)), static_cast<float>(a.r * w + b.r * (1.0 - w))};
}

// 4 ms fade-in from the dry signal into the effect, at least 16 samples.
inline double fade_in(uint32_t& count, uint32_t n, double a) {
  if (count < n) {
    const double e = a * (1.0 - std::cos(kPi * double(count) / double(n))) / 2.0;
    ++count;
    return e;
  }
  return a;
}

}  // namespace

void ExtendedDeckFx::run_loop_effect(Ctx& c, Wet& w) {
  const double xl = c.xl, xr = c.xr, a = c.a, dry = c.dry;
  const double rate = sample_rate;
  switch (fx_type) {
    case kFxRoll:
    case kFxLoopRoll:
    case kFxStutter: {
      const double raw = fx_type == kFxStutter ? rate * std::min(c.div, 0.25) * c.spb : c.D;
      const uint64_t L = static_cast<uint64_t>(clampd(std::round(raw), 128.0, 131072.0));
      if (!loop_armed) {
        loop_armed = true;
        loop_len = L;
        loop_start = (capture_pos - L) & kMainMask;
        loop_phase = 0.0;
        loop_age = 0;
      } else if (L != loop_len) {
        loop_len = L;
        loop_phase = wrap_phase(loop_phase, double(L));
      }
      // The capture is frozen, so the audio that followed the loop's end was never recorded:
      // the seams blend with what is known instead. The first pass fades in from the live
      // deck; ahead of every wrap the loop's end fades into the audio just before its start,
      // which then runs on into the start without a step.
      StereoFrame s = read_ring_frac(capture, double(loop_start) + loop_phase);
      const double xf = std::min(0.25 * double(L), 96.0);
      if (loop_age < L && loop_phase < xf) {
        s = blend(s, StereoFrame{c.xl, c.xr}, raised_cos(loop_phase, xf));
      }
      const double into_wrap = loop_phase - (double(L) - xf);
      if (into_wrap >= 0.0) {
        const StereoFrame before = read_ring_frac(capture, double(loop_start) - xf + into_wrap);
        s = blend(before, s, raised_cos(into_wrap, xf));
      }
      loop_phase = wrap_phase(loop_phase + 1.0, double(L));
      if (loop_age != UINT64_MAX) ++loop_age;
      w.ml = s.l * a + xl * dry;
      w.mr = s.r * a + xr * dry;
      break;
    }
    case kFxSlipRoll: {
      // Saturating: a position far outside any track still maps to a slot.
      const int64_t slot = static_cast<int64_t>(clampd(std::floor(c.beat / std::max(c.div, 1.0)), -9.0e18, 9.0e18));
      const uint64_t L = static_cast<uint64_t>(clampd(std::round(c.D), 128.0, 65536.0));
      if (loop_armed && slot == loop_slot) {
        if (L != loop_len) {
          loop_len = L;
          loop_phase = wrap_phase(loop_phase, double(L));
        }
      } else {
        const uint64_t s = (capture_pos - L) & kMainMask;
        loop_prev =
            loop_armed ? (loop_start + static_cast<uint64_t>(std::floor(loop_phase))) & kMainMask : s;
        loop_armed = true;
        loop_slot = slot;
        loop_len = L;
        loop_start = s;
        loop_phase = 0.0;
        loop_age = 0;
      }
      StereoFrame s = read_ring_frac(capture, double(loop_start) + loop_phase);
      const double xf = std::min(0.25 * double(L), 96.0);
      if (double(loop_age) < xf && loop_prev != loop_start) {
        const StereoFrame other = read_ring_frac(capture, double(loop_prev + loop_age));
        s = blend(s, other, raised_cos(double(loop_age), xf));
      } else if (loop_phase < xf) {
        const StereoFrame other = read_ring_frac(capture, double(loop_start + L) + loop_phase);
        s = blend(s, other, raised_cos(loop_phase, xf));
      }
      loop_phase = wrap_phase(loop_phase + 1.0, double(L));
      if (loop_age != UINT64_MAX) ++loop_age;
      w.ml = s.l * a + xl * dry;
      w.mr = s.r * a + xr * dry;
      break;
    }
    case kFxBrake: {
      const double T = clampd(clampd(c.div, 0.5, 8.0) * c.spb, 0.25, 4.5);
      if (!loop_armed) {
        loop_armed = true;
        loop_start = (capture_pos - 4) & kMainMask;
        loop_phase = 0.0;
        effect_clock = 0.0;
      }
      const double speed = std::pow(1.0 - clampd(effect_clock / T, 0.0, 1.0), 1.85);
      const StereoFrame s = read_ring_frac(capture, double(loop_start) + loop_phase);
      if (rate * effect_clock - loop_phase < 261888.0) loop_phase += speed;
      effect_clock += 1.0 / rate;
      const double g = clampd(18.0 * speed, 0.0, 1.0);
      w.ml = s.l * g * a + xl * dry;
      w.mr = s.r * g * a + xr * dry;
      break;
    }
    case kFxBackspin: {
      double back = 0.0;
      if (!loop_armed) {
        loop_armed = true;
        loop_start = (capture_pos - 64) & kMainMask;
        loop_phase = 0.0;
        svf_spin.clear();
        effect_clock = 0.0;
        spin_progress = 0.0;
        spin_lp[0] = spin_lp[1] = 0.0f;
        fade_in_count = 0;
        spin_fade = 0;
      } else {
        back = std::min(loop_phase, 261952.0);
      }
      const double T = clampd(clampd(c.div, 0.5, 4.0) * c.spb, 0.2, 2.5);
      const double t = clampd(spin_progress, 0.0, 1.0);
      const SpinbackLaw law = player_spinback_speed_and_taper(t);
      const StereoFrame s =
          sinc_tables->sample_ring_stereo(capture, double(loop_start) - back, std::max(law.speed, 0.25));
      spin_voice(s, t, law.speed);
      const double e = fade_in(fade_in_count, ms4_count(), a);
      loop_phase += law.speed;
      const double k = 1.0 / (T * rate);
      spin_progress += k;
      const double ee = clampd(e, 0.0, 1.0);
      w.ml = law.taper * spin_lp[0] * ee + xl * std::max(1.0 - ee, 0.0);
      w.mr = law.taper * spin_lp[1] * ee + xr * std::max(1.0 - ee, 0.0);
      spin_hold[0] = fx_guard(w.ml);
      spin_hold[1] = fx_guard(w.mr);
      if (spin_progress + 0.5 * k >= 1.0) {
        // The spin has run its course: switch off (starting the 4 ms crossfade from the held
        // output) and ignore a repeated selection until another type is chosen.
        set_extended_fx(0, 0.0f);
        spin_latch = true;
      }
      break;
    }
    case kFxSlowDownSlices:
    case kFxHalftimeSlices: {
      const bool slow = fx_type == kFxSlowDownSlices;
      const double beats = slow ? std::max(c.div, 0.5) : std::max(c.div, 1.0);
      const double speed = slow ? 0.38 : 0.5;
      const uint64_t S = static_cast<uint64_t>(clampd(std::round(rate * beats * c.spb), 256.0, 131072.0));
      loop_len = S;
      if (!loop_armed) {
        loop_armed = true;
        loop_start = loop_prev = (capture_pos - 64) & kMainMask;
        loop_age = 0;
        loop_phase = 0.0;
        slow_count = 0;
        slow_fade = 0;
      }
      StereoFrame s = sinc_tables->sample_ring_stereo(capture, double(loop_start) + loop_phase, speed);
      const uint64_t n4 = static_cast<uint64_t>(std::lround(0.004 * rate));
      const uint64_t xf = n4 < 32 ? 32 : std::min<uint64_t>(S >= 132 ? S / 4 : 32, n4);
      if (loop_age < xf && loop_prev != loop_start) {
        const StereoFrame other =
            sinc_tables->sample_ring_stereo(capture, double(loop_prev) + loop_phase, speed);
        s = blend(s, other, raised_cos(double(loop_age), double(xf)));
      }
      const double e = fade_in(slow_count, ms4_count(), a);
      loop_phase += speed;
      loop_age += 1;
      if (loop_age >= loop_len) {
        loop_prev = (loop_start + static_cast<uint64_t>(std::floor(loop_phase))) & kMainMask;
        loop_start = (capture_pos - 64) & kMainMask;
        loop_age = 0;
        loop_phase = 0.0;
      }
      const double ee = clampd(e, 0.0, 1.0);
      w.ml = s.l * ee + xl * std::max(1.0 - ee, 0.0);
      w.mr = s.r * ee + xr * std::max(1.0 - ee, 0.0);
      break;
    }
    default:
      break;
  }
}

// The tone of a spin: a high-pass rising from 160 to 650 Hz over the progress, then a one-pole
// low-pass that opens with the speed, into `spin_lp`.
void ExtendedDeckFx::spin_voice(StereoFrame s, double t, double speed) {
  const auto h = svf_spin.process_with_damping(s.l, s.r, static_cast<float>(160.0 * std::pow(4.0625, t)),
                                               static_cast<float>(std::numbers::sqrt2),
                                               static_cast<float>(sample_rate));
  const double fc = std::min(0.46 * sample_rate, 1800.0 + 18000.0 * clampd(speed / 4.0, 0.0, 1.0));
  const double k1 = 1.0 - std::exp(-2.0 * kPi * fc / sample_rate);
  spin_lp[0] = fx_guard(spin_lp[0] + k1 * (h.high_l - spin_lp[0]));
  spin_lp[1] = fx_guard(spin_lp[1] + k1 * (h.high_r - spin_lp[1]));
}

void ExtendedDeckFx::run_pitch_effect(Ctx& c, Wet& w) {
  double st = 0.0;
  switch (fx_type) {
    case kFxSpiral: st = 3.0 * (c.lfo01 - 0.5); break;
    case kFxSpiralUp: st = 2.5 * c.p1 + 1.0; break;
    case kFxSpiralDown: st = -2.5 * c.p1 - 1.0; break;
    default: st = 12.0; break;  // helix: one octave up
  }
  const double r = std::exp2(st / 12.0);
  pitch_phase += std::fabs(1.0 - r) / 1024.0;
  pitch_phase -= std::floor(pitch_phase);
  const double base = clampd(c.delay, 128.0, 260096.0);
  double q = pitch_phase + 0.5;
  q -= std::floor(q);
  double da, db;
  if (r >= 1.0) {
    da = (1.0 - pitch_phase) * 1024.0 + base;
    db = (1.0 - q) * 1024.0 + base;
  } else {
    da = pitch_phase * 1024.0 + base;
    db = q * 1024.0 + base;
  }
  da = clampd(da, 16.0, 262136.0);
  db = clampd(db, 16.0, 262136.0);
  const StereoFrame A = read_delay_frac(ring, ring_pos, da, 1.008 * da);
  const StereoFrame B = read_delay_frac(ring, ring_pos, db, 1.008 * db);
  const double sw = std::sin(kPi * pitch_phase);
  const double wA = sw * sw;
  const float il = static_cast<float>(B.l * (1.0 - wA) + A.l * wA);
  const float ir = static_cast<float>(B.r * (1.0 - wA) + A.r * wA);
  const auto f = svf_main.process_with_damping(il, ir, 950.0f + 3400.0f * c.p2, 0.72f, c.rate);
  const double yl = 0.55 * f.band_l + 0.45 * f.high_l;
  const double yr = 0.55 * f.band_r + 0.45 * f.high_r;
  const float e = (fx_type == kFxHelix && c.p1 >= 0.5f) ? std::max(c.fb, 0.82f) : std::min(c.fb, 0.86f);
  ring.write(ring_pos, yr * e + c.xl * c.g_in, yl * e + c.xr * c.g_in);
  tail_delay = base;
  tail_feedback = std::min(e, 0.86f);
  tail_gain = c.a;
  w.wl = yl * c.a;
  w.wr = yr * c.a;
  w.ml = c.xl * c.dry + w.wl;
  w.mr = c.xr * c.dry + w.wr;
  w.wrote_main = true;
}

}  // namespace kavrel::engine::dsp
