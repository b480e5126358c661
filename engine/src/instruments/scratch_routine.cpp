#include "instruments/scratch_routine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "performer/master_moves_223.h"
#include "core/numeric.h"

namespace kavrel::engine {

namespace {

constexpr double kClickBefore = 0.00275, kClickAfter = 0.002;

double wrap(double v, double m) { return v - std::floor(v / m) * m; }

}  // namespace

RoutineConstants RoutineConstants::at(double bpm, float intensity) {
  RoutineConstants k;
  k.intensity = intensity;
  k.bpm = scratch_routine_bpm(bpm, 1.0);
  k.beta = 60.0 / k.bpm;
  k.h = std::max(k.beta / 2, 1e-5);
  k.q = std::max(k.beta / 4, 1e-5);
  k.e = std::max(k.beta / 8, 1e-5);
  k.s = std::max(k.beta / 16, 1e-5);
  k.w3 = std::max(3 * k.beta / 8, 1e-5);
  k.fast = intensity >= 0.98f;
  k.V = k.fast ? 5 : 3;
  k.u = k.fast ? 0.82 : 0.76;
  k.a = k.fast ? 0.12 : 0.18;
  k.z = k.fast ? 0.24 : 0.3;
  return k;
}

namespace {

using Consts = RoutineConstants;

struct Stroke {
  double offset, velocity;
  bool forward;
  double time;  // elapsed seconds inside the current stroke
};

// One forward stroke over `half` beats of the cycle, then one backward stroke back to the start.
__attribute__((always_inline)) inline Stroke stroke_pair(double pos, double half, double beta, double fwd_dur, double back_dur, double d, double fa,
                   double fz, double ba, double bz) {
  if (pos < half) {
    const double t = beta * pos;
    auto [p, v] = performer::analytical_vinyl_stroke(t, fwd_dur, d, fa, fz);
    return {p, v, true, t};
  }
  const double t = std::min(back_dur, beta * (pos - half));
  auto [p, v] = performer::analytical_vinyl_stroke(t, back_dur, -d, ba, bz);
  return {p + d, v, false, t};
}

// A chain of strokes of `len` beats each between the given positions (seconds of track).
Stroke stroke_chain(double pos, double len, double beta, std::initializer_list<double> points, double scale, double fa,
                    double fz, double ba, double bz) {
  const double* p = points.begin();
  const int strokes = static_cast<int>(points.size()) - 1;
  const int j = std::min(static_cast<int>(std::floor(pos / len)), strokes - 1);
  const double from = p[j] * scale, to = p[j + 1] * scale;
  const double t = std::min(len, pos - j * len) * beta;
  const bool forward = to >= from;
  auto [x, v] = performer::analytical_vinyl_stroke(t, len * beta, to - from, forward ? fa : ba, forward ? fz : bz);
  return {from + x, v, forward, t};
}

bool near_click(double time, double at) { return time >= at - kClickBefore && time < at + kClickAfter; }
bool near_any(double time, std::initializer_list<double> clicks) {
  for (double c : clicks)
    if (near_click(time, c)) return true;
  return false;
}

double generic_cycle(std::uint16_t n) {
  if (n < 114 || n > 222) return 1.0;
  switch (n) {
    case 114: case 117: case 118: case 124: case 131: case 181: case 182: case 184:
    case 186: case 211: case 215: case 216: case 218: case 219: case 221: case 222: return 0.5;
    case 123: case 127: case 189: return 0.25;
    case 122: case 185: return 0.125;
    default: return 1.0;
  }
}

// Boomerang-style gate over one half beat at time t (seconds).
bool half_beat_gate(double t, double beta) {
  if (t < 0.002) return false;
  if (t < std::max(beta / 3 - kClickBefore, 0.004)) return true;
  if (t < beta / 3 + kClickAfter) return false;
  return t < std::max(beta / 2 - kClickBefore, beta / 3 + 0.004);
}

}  // namespace

double scratch_routine_bpm(double track_bpm, double tempo_ratio) {
  const double t = track_bpm * tempo_ratio;
  if (!std::isfinite(t)) return 120.0;
  return std::min(std::max(t, 40.0), 240.0);
}

bool scratch_routine_has_pattern(std::uint16_t n) {
  switch (n) {
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 113: case 115: case 116:
    case 128: case 174: case 175: case 176: case 177: case 178: case 179: case 183: case 212: case 214: case 217:
    case 220: return true;
    default: return false;
  }
}

RoutineMotion evaluate_scratch_routine(std::uint16_t n, double phi, double bpm, float intensity) {
  return evaluate_scratch_routine(n, phi, RoutineConstants::at(bpm, intensity));
}

RoutineMotion evaluate_scratch_routine(std::uint16_t n, double phi, const RoutineConstants& k) {
  const float intensity = k.intensity;
  if (!std::isfinite(phi) || phi < 0.0) phi = 0.0;
  const double beta = k.beta;
  const double c = frac(phi), b = wrap(phi, 0.5);
  RoutineMotion m;
  m.level = wrap(phi, 2.0) < 1.0 ? 1.0f : 0.86f;
  m.gate_open = true;
  auto set = [&](const Stroke& s) {
    m.offset_s = s.offset;
    m.velocity = s.velocity;
  };
  switch (n) {
    case 32:
    case 39:
    case 113:
    case 115: {
      const double dist = n == 32 ? 0.085 : n == 39 ? 0.095 : n == 113 ? 0.11 : 0.115;
      const Stroke s = stroke_pair(b, 0.25, beta, k.q, k.q, k.LV(dist, k.q), k.a, k.z, k.z, k.a);
      set(s);
      if (n == 39) m.gate_open = s.forward && s.time < 0.7 * k.q;
      if (n == 113) m.gate_open = !(b >= 0.1875 && b < 0.3125);
      if (n == 115) m.gate_open = b >= 0.09 && b < 0.41;
      break;
    }
    case 33:
    case 34: {
      const Stroke s = stroke_pair(c, 0.5, beta, k.h, k.h, k.LV(0.18, k.h), k.a, k.z, k.z, k.a);
      set(s);
      if (n == 33)
        m.gate_open = s.forward && s.time < k.h - kClickBefore;
      else
        m.gate_open = !s.forward && s.time >= 0.002 && s.time < k.h - kClickBefore;
      break;
    }
    case 35:
      set(stroke_pair(c, 0.5, beta, k.h, k.h, Consts::L3(0.12, k.h), 0.18, 0.3, 0.3, 0.18));
      m.level = 1.0f;
      break;
    case 36:
      set(stroke_pair(wrap(phi, 0.125), 0.0625, beta, k.s, k.s, Consts::L5(0.028, k.s), 0.12, 0.24, 0.24, 0.12));
      m.level = 1.0f;
      break;
    case 37: set(stroke_chain(c, 1.0 / 3.0, beta, {0, 1, 0.5, 0}, 0.15, k.a, k.z, k.z, k.a)); break;
    case 38: {
      const Stroke s = stroke_pair(b, 0.125, beta, k.e, k.w3, k.LV(0.105, k.e), k.a, k.z, k.z, k.a);
      set(s);
      m.gate_open = s.forward && s.time / k.e >= 0.125 && s.time / k.e < 0.875;
      break;
    }
    case 40: {
      const double C = k.fast ? 2.0 : 1.0;
      const double bc = beta * C;
      const double y = beta * wrap(phi, C);
      if (y < 0.1 * bc) {
        const double kk = y / (0.1 * bc);
        m.offset_s = -0.4 * bc * (kk / 2 - std::sin(kPi * kk) / (2 * kPi));
        m.velocity = -4.0 * (1 - std::cos(kPi * kk)) / 2;
      } else {
        const double kk = std::min(1.0, (y - 0.1 * bc) / (0.9 * bc));
        m.offset_s = -0.2 * bc - 3.6 * bc * (kk / 2 + std::sin(kPi * kk) / (2 * kPi));
        m.velocity = -4.0 * (1 + std::cos(kPi * kk)) / 2;
      }
      const double rho = wrap(phi, C) / C;
      m.level = static_cast<float>(1.0 - 0.875 * std::min(std::max(4 * (rho - 0.75), 0.0), 1.0));
      m.gate_open = rho < 0.985;
      break;
    }
    case 116:
    case 128: {
      const bool fixed = n == 116;
      set(stroke_chain(c, 0.25, beta, {0, 0.5, 1, 0.5, 0}, 0.15, fixed ? 0.12 : k.a, fixed ? 0.24 : k.z,
                       fixed ? 0.24 : k.z, fixed ? 0.12 : k.a));
      if (fixed) {
        const double t = beta * c;
        m.gate_open = !(near_click(t, k.q) || c < 0.02 || near_click(t, 0.75 * beta) || c > 0.98);
      }
      break;
    }
    case 174:
    case 175:
    case 176:
    case 177:
    case 178:
    case 183:
    case 220: {
      const double pos = c;  // for 220 frac(phi mod 4) equals frac(phi)
      const double dist = n == 176 ? 0.16 : n == 183 ? 0.165 : n == 220 ? 0.14 : 0.15;
      const Stroke s = stroke_pair(pos, 0.5, beta, k.h, k.h, Consts::L5(dist, k.h), 0.12, 0.24, 0.24, 0.12);
      set(s);
      const double h = k.h, t = s.time;
      switch (n) {
        case 174: m.gate_open = s.forward && !near_click(t, h / 2) && t < h - kClickBefore; break;
        case 175: m.gate_open = s.forward && !near_any(t, {h / 3, 2 * h / 3}) && t < h - kClickBefore; break;
        case 176: m.gate_open = s.forward && !near_any(t, {h / 4, h / 2, 3 * h / 4}) && t < h - kClickBefore; break;
        case 177:
          m.gate_open = s.forward ? t < 0.84 * h : (t >= 0.14 * h && !near_click(t, 0.55 * h));
          break;
        case 183: {
          const double e8 = 8 * c;
          m.gate_open = s.forward && (e8 - std::floor(e8)) < 0.5 && std::floor(e8) < 4;
          break;
        }
        default: m.gate_open = !near_any(t, {h / 3, 2 * h / 3}); break;  // 178, 220
      }
      if (n == 220) m.offset_s += (1 - std::cos(2 * kPi * wrap(phi, 4.0) / 4)) * 0.045;
      break;
    }
    case 179: {
      const bool second = c >= 0.5;
      const double cc = second ? c - 0.5 : c;
      const Stroke s = stroke_pair(cc, 0.25, beta, k.q, k.q, Consts::L5(0.09, k.q), 0.12, 0.24, 0.24, 0.12);
      set(s);
      if (!second)
        m.gate_open = !((c >= 0.1875 && c < 0.3125) || c >= 0.492);
      else
        m.gate_open = !(cc < 0.008 || near_click(s.time, k.q / 2));
      break;
    }
    case 212:
      set(stroke_chain(c, 1.0 / 6.0, beta, {0, 1, 0, 1, 0, 1, 0}, 0.065, 0.12, 0.24, 0.24, 0.12));
      m.gate_open = half_beat_gate(beta * b, beta);
      break;
    case 214:
      if (k.fast) {
        const double kk = wrap(phi, 2.0);
        if (kk >= 1.5) {
          m.gate_open = false;
          m.level = 1.0f;
          m.offset_s = 0.0;
          m.velocity = 0.0;
        } else {
          set(stroke_chain(kk, 1.0 / 6.0, beta, {0, 1, 0, 1, 2, 1, 2, 3, 1.5, 0}, 0.05, 0.12, 0.24, 0.24, 0.12));
          m.gate_open = half_beat_gate(beta * wrap(kk, 0.5), beta);
        }
      } else {
        set(stroke_chain(c, 1.0 / 6.0, beta, {0, 1, 0, 1, 2, 1, 0}, 0.06, 0.18, 0.3, 0.3, 0.18));
        m.gate_open = half_beat_gate(beta * b, beta);
      }
      break;
    case 217: {
      const double len = beta / 8;
      if (b < 0.125) {
        const double t = beta * b;
        auto [p, v] = performer::analytical_vinyl_stroke(t, len, 0.084, 0.1, 0.74);
        m.offset_s = p, m.velocity = v;
        m.gate_open = !near_any(t, {beta / 24, beta / 12});
      } else if (b < 0.25) {
        const double t = beta * (b - 0.125);
        auto [p, v] = performer::analytical_vinyl_stroke(t, len, -0.084, 0.1, 0.74);
        m.offset_s = p + 0.084, m.velocity = v;
        m.gate_open = !near_any(t, {beta / 24, beta / 12});
      } else {
        m.offset_s = 0.0, m.velocity = 0.0;
        m.gate_open = false;
        m.level = 1.0f;
      }
      break;
    }
    default: {
      const double D = generic_cycle(n);
      const double kk = wrap(phi, D), H = D / 2;
      const double d = std::max(beta * H, 1e-5);
      const double x = k.LV(std::min(std::max(0.145 * D, 0.03), 0.18), d);
      set(stroke_pair(kk, H, beta, d, d, x, k.a, k.z, k.z, k.a));
      const auto kin = performer::evaluate_turntablist_kinematics(n, static_cast<float>(frac(phi / 2)), intensity);
      m.gate_open = kin.gate_open;
      m.level *= kin.level;
      break;
    }
  }
  return m;
}

void ScratchRoutineRunner::start(std::uint16_t routine, float intensity, std::uint8_t option, double start_frames,
                                 double sample_rate) {
  switch_to(routine, intensity, option, start_frames);
  started_ = false;
  fader_ = 0.0f;
  target_ = -1.0f;
  ramp_start_ = 0.0f;
  ramp_pos_ = 0;
  entry_pos_ = 0;
  set_rate(sample_rate);
}

void ScratchRoutineRunner::switch_to(std::uint16_t routine, float intensity, std::uint8_t option,
                                     double start_frames) {
  routine_ = routine;
  intensity_ = std::min(std::max(intensity, 0.55f), 1.25f);
  option_ = option;
  start_frames_ = start_frames;
  phi_ = 0.0;
  forget_motion();
}

void ScratchRoutineRunner::set_rate(double sample_rate) {
  rate_ = sample_rate > 0 && std::isfinite(sample_rate) ? sample_rate : 48000.0;
  ramp_len_ = static_cast<std::uint32_t>(std::max(1.0, std::floor(0.00075 * rate_ + 0.5)));
  pole_ = std::exp(-2.0 * kPi * 15.0 / rate_);
  entry_len_ = static_cast<std::uint32_t>(std::max(std::floor(0.004 * rate_ + 0.5), 16.0));
  if (ramp_len_ <= kRampCurve && ramp_curve_len_ != ramp_len_) {
    for (std::uint32_t j = 0; j < ramp_len_; ++j)
      ramp_curve_[j] = static_cast<float>((1.0 - std::cos(kPi * j / ramp_len_)) / 2.0);
    ramp_curve_len_ = ramp_len_;
  } else if (ramp_len_ > kRampCurve) {
    ramp_curve_len_ = 0;
  }
}

ScratchRoutineRunner::Frame ScratchRoutineRunner::locate(double bpm, double track_rate, double max_frames) const {
  const RoutineMotion& m = motion(bpm);
  const double x = std::min(std::max(start_frames_ + m.offset_s * track_rate, 0.0), std::max(max_frames, 0.0));
  double step = m.velocity * track_rate / rate_;
  if (!std::isfinite(step)) step = 1.0;
  return {x, step};
}

void ScratchRoutineRunner::shape(const float in[2], const float normal[2], double bpm, float out[2]) {
  const RoutineMotion& m = motion(bpm);
  shape_with(in, normal, m.gate_open, m.level, out);
  phi_ += bpm / (60.0 * rate_);
}

ScratchRoutineRunner::Planned ScratchRoutineRunner::plan(double bpm, double track_rate, double max_frames) {
  const RoutineMotion& m = motion(bpm, true);
  const Frame f = locate(bpm, track_rate, max_frames);
  const Planned p{f, m.gate_open, m.level};
  phi_ += bpm / (60.0 * rate_);
  return p;
}

namespace {

// A routine whose motion is one stroke pair over the cycle wrap(phi, period), with its gate:
// the same values, branch for branch, as evaluate_scratch_routine works out frame by frame,
// with the pattern constants and both strokes' shapes worked out once for a run of frames.
struct PairPattern {
  double period = 1.0, inv_period = 1.0;  // a power of two
  double half = 0.5, beta = 0.5, back_dur = 0.0, d = 0.0;
  performer::VinylStroke fwd, back;
  bool full_level = false;  // level 1 throughout (else 1 and 0.86 on alternate beats)
};

PairPattern pair_pattern(double period, double half, double beta, double fwd_dur, double back_dur, double d,
                         double fa, double fz, double ba, double bz, bool full_level) {
  PairPattern p;
  p.period = period, p.inv_period = 1.0 / period, p.half = half, p.beta = beta, p.back_dur = back_dur, p.d = d;
  p.fwd = performer::VinylStroke(fwd_dur, d, fa, fz);
  p.back = performer::VinylStroke(back_dur, -d, ba, bz);
  p.full_level = full_level;
  return p;
}

// dsp::exact_floor, kept inline in the frame loop.
__attribute__((always_inline)) inline double floor_of(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  double t = static_cast<double>(static_cast<std::int64_t>(x));
  if (t > x) t -= 1.0;
  return t == 0.0 ? std::copysign(0.0, x) : t;
}

// wrap(v, m) for a period m that is a power of two: v / m is then v * (1 / m) exactly, so the
// division becomes a multiplication.
__attribute__((always_inline)) inline double exact_wrap(double v, double m, double inv_m) {
  return v - floor_of(v * inv_m) * m;
}

struct PairRun {
  double phi, clock_step;
  double start_frames, track_rate, max_frames, rate;
  RoutineMotion last;  // the motion of the last frame
  double last_phi;     // and its clock
};

// n frames of a stroke-pair routine: position, gate and level as plan() gives them. gate(pos,
// forward, time) is the routine's gate given the stroke's state.
template <class Gate>
void plan_pairs(const PairPattern& pp, const Gate& gate, PairRun& run, std::size_t n,
                ScratchRoutineRunner::Planned* out) {
  const double hi = std::max(run.max_frames, 0.0);
  const double start = run.start_frames, track_rate = run.track_rate, rate = run.rate;
  const double clock_step = run.clock_step;
  double phi_now = run.phi, last_phi = run.last_phi;
  // The velocity and step of the last located frame: within a stroke's flat part and at rest the
  // velocity holds, and so does its step. Velocity +0 to start with, and its step.
  double last_velocity = 0.0, last_step = 0.0 * track_rate / rate;
  if (!std::isfinite(last_step)) last_step = 1.0;
  std::pair<double, double> pv{};
  bool open = true;
  float level = 1.0f;
  // Inside one part of a stroke (its attack ramp, flat part, release ramp or end) the cycle, the
  // beat's level and the direction hold while the clock stays in the cycle and the beat, and
  // the stroke time only grows (the clock only moves forward): a frame whose time is still
  // short of the part's end is worked out from its position alone, as at() would.
  using Part = performer::VinylStroke::Part;
  const bool clock_forward = clock_step > 0.0 && std::isfinite(clock_step);
  bool in_part = false, part_forward = true;
  Part part = Part::Flat;
  double part_cycle = 0.0, part_next = 0.0, part_until = 0.0, level_until = 0.0;
  float part_level = 1.0f;
  // The frame of the motion worked out (pv, open, level), and the clock moved on by a frame.
  const auto emit = [&](ScratchRoutineRunner::Planned& frame) {
    const double x = std::min(std::max(start + pv.first * track_rate, 0.0), hi);
    if (std::bit_cast<std::uint64_t>(pv.second) != std::bit_cast<std::uint64_t>(last_velocity)) {
      last_velocity = pv.second;
      last_step = pv.second * track_rate / rate;
      if (!std::isfinite(last_step)) last_step = 1.0;
    }
    frame = {{x, last_step}, open, level};
    last_phi = phi_now;
    phi_now += clock_step;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (in_part && phi_now * pp.inv_period < part_next && (pp.full_level || phi_now < level_until)) {
      const double pos = phi_now - part_cycle;
      const double t = part_forward ? pp.beta * pos : std::min(pp.back_dur, pp.beta * (pos - pp.half));
      if ((!part_forward || pos < pp.half) && t < part_until) {
        pv = (part_forward ? pp.fwd : pp.back).in_part(part, t);
        if (!part_forward) pv.first += pp.d;
        open = gate(pos, part_forward, t);
        level = part_level;
        emit(out[i]);
        continue;
      }
    }
    in_part = false;
    double phi = phi_now;
    const bool phi_valid = std::isfinite(phi) && phi >= 0.0;
    if (!std::isfinite(phi) || phi < 0.0) phi = 0.0;
    const double pos = exact_wrap(phi, pp.period, pp.inv_period);
    level = pp.full_level ? 1.0f : (exact_wrap(phi, 2.0, 0.5) < 1.0 ? 1.0f : 0.86f);
    const bool forward = pos < pp.half;
    double t;
    if (forward) {
      t = pp.beta * pos;
      pv = pp.fwd.at(t);
    } else {
      t = std::min(pp.back_dur, pp.beta * (pos - pp.half));
      pv = pp.back.at(t);
      pv.first += pp.d;
    }
    open = gate(pos, forward, t);
    const performer::VinylStroke& stroke = forward ? pp.fwd : pp.back;
    if (clock_forward && phi_valid && !stroke.still && t >= 0.0) {
      // at() took this part (t needs no clamp from below, and clamping it to the duration
      // leaves the part as it is); the frames after it take the short way while they stay in it.
      in_part = true;
      part_forward = forward;
      part = stroke.part(t);
      part_until = part == Part::Attack ? stroke.ta
                   : part == Part::Flat ? stroke.flat_end
                   : part == Part::Release ? stroke.duration
                                           : std::numeric_limits<double>::infinity();
      const double cycles = floor_of(phi * pp.inv_period);
      part_cycle = cycles * pp.period;
      part_next = cycles + 1.0;
      // The level is 1 while wrap(phi, 2) < 1, that is (the wrap being exact) while phi is
      // below the pair of beats' start plus 1, and 0.86 until the next pair.
      const double pair_start = floor_of(phi * 0.5) * 2.0;
      level_until = pair_start + (phi - pair_start < 1.0 ? 1.0 : 2.0);
      part_level = level;
    }
    emit(out[i]);
  }
  run.last = {pv.first, pv.second, open, level};
  run.phi = phi_now;
  run.last_phi = last_phi;
}

}  // namespace

void ScratchRoutineRunner::plan_run(double bpm, double track_rate, double max_frames, std::size_t n, Planned* out) {
  const double clock_step = bpm / (60.0 * rate_);
  if (n == 0) return;
  if (!(phi_ == cached_phi_ && bpm == cached_bpm_) && plan_pair_run(bpm, track_rate, max_frames, n, out)) return;
  for (std::size_t i = 0; i < n; ++i) {
    const RoutineMotion& m = motion(bpm, true);
    out[i] = {locate(bpm, track_rate, max_frames), m.gate_open, m.level};
    phi_ += clock_step;
  }
}

bool ScratchRoutineRunner::plan_pair_run(double bpm, double track_rate, double max_frames, std::size_t n,
                                         Planned* out) {
  if (!(constants_for_bpm_ == bpm && constants_.intensity == intensity_)) {
    constants_ = RoutineConstants::at(bpm, intensity_);
    constants_for_bpm_ = bpm;
  }
  const RoutineConstants& k = constants_;
  const double beta = k.beta;
  PairRun run{phi_, bpm / (60.0 * rate_), start_frames_, track_rate, max_frames, rate_, {}, phi_};
  const auto open = [](double, bool, double) { return true; };
  switch (routine_) {
    case 32:
    case 39:
    case 113:
    case 115: {
      const std::uint16_t n0 = routine_;
      const double dist = n0 == 32 ? 0.085 : n0 == 39 ? 0.095 : n0 == 113 ? 0.11 : 0.115;
      const PairPattern pp = pair_pattern(0.5, 0.25, beta, k.q, k.q, k.LV(dist, k.q), k.a, k.z, k.z, k.a, false);
      if (n0 == 32) plan_pairs(pp, open, run, n, out);
      if (n0 == 39) {
        const double until = 0.7 * k.q;
        plan_pairs(pp, [until](double, bool fwd, double t) { return fwd && t < until; }, run, n, out);
      }
      if (n0 == 113) plan_pairs(pp, [](double b, bool, double) { return !(b >= 0.1875 && b < 0.3125); }, run, n, out);
      if (n0 == 115) plan_pairs(pp, [](double b, bool, double) { return b >= 0.09 && b < 0.41; }, run, n, out);
      break;
    }
    case 33:
    case 34: {
      const PairPattern pp = pair_pattern(1.0, 0.5, beta, k.h, k.h, k.LV(0.18, k.h), k.a, k.z, k.z, k.a, false);
      const double until = k.h - kClickBefore;
      if (routine_ == 33)
        plan_pairs(pp, [until](double, bool fwd, double t) { return fwd && t < until; }, run, n, out);
      else
        plan_pairs(pp, [until](double, bool fwd, double t) { return !fwd && t >= 0.002 && t < until; }, run, n, out);
      break;
    }
    case 35:
      plan_pairs(pair_pattern(1.0, 0.5, beta, k.h, k.h, Consts::L3(0.12, k.h), 0.18, 0.3, 0.3, 0.18, true), open,
                 run, n, out);
      break;
    case 36:
      plan_pairs(pair_pattern(0.125, 0.0625, beta, k.s, k.s, Consts::L5(0.028, k.s), 0.12, 0.24, 0.24, 0.12, true),
                 open, run, n, out);
      break;
    case 38: {
      const double e = k.e;
      plan_pairs(pair_pattern(0.5, 0.125, beta, k.e, k.w3, k.LV(0.105, k.e), k.a, k.z, k.z, k.a, false),
                 [e](double, bool fwd, double t) { return fwd && t / e >= 0.125 && t / e < 0.875; }, run, n, out);
      break;
    }
    default: return false;
  }
  phi_ = run.phi;
  // The motion of the last frame, as plan() leaves it for the next call.
  cached_ = run.last;
  cached_phi_ = run.last_phi;
  cached_bpm_ = bpm;
  return true;
}

void ScratchRoutineRunner::shape_planned(const float in[2], const float normal[2], const Planned& p, float out[2]) {
  shape_with(in, normal, p.gate_open, p.level, out);
}

void ScratchRoutineRunner::shape_with(const float in[2], const float normal[2], bool gate_open, float level,
                                      float out[2]) {
  if (!started_) {
    last_in_[0] = in[0], last_in_[1] = in[1];
    last_out_[0] = last_out_[1] = 0.0f;
    started_ = true;
  }
  // With option 1 the fader logic is reversed, as on a reversed crossfader.
  const bool gate_bit = gate_open;
  const float target = (static_cast<std::uint8_t>(gate_bit) == option_) ? 0.0f : level;
  if (std::fabs(target - target_) > 1e-6f) {
    ramp_start_ = fader_;
    ramp_pos_ = 0;
    target_ = target;
  }
  if (ramp_pos_ < ramp_len_) {
    fader_ = ramp_start_ + (target_ - ramp_start_) *
                               static_cast<float>((1.0 - std::cos(kPi * ramp_pos_ / ramp_len_)) / 2.0);
    ++ramp_pos_;
  } else {
    fader_ = target_;
  }
  for (int ch = 0; ch < 2; ++ch) {
    const float y = in[ch] - last_in_[ch] + last_out_[ch] * static_cast<float>(pole_);
    last_in_[ch] = in[ch];
    last_out_[ch] = y;
    out[ch] = y * fader_;
  }
  if (entry_pos_ < entry_len_) {
    const double cc = (1.0 - std::cos(kPi * std::min(static_cast<double>(entry_pos_) / entry_len_, 1.0))) / 2.0;
    for (int ch = 0; ch < 2; ++ch)
      out[ch] = static_cast<float>(out[ch] * cc + normal[ch] * (1.0 - cc));
    ++entry_pos_;
  }
}

void ScratchRoutineRunner::shape_run(const float* in_l, const float* in_r, const Planned* p, std::size_t n,
                                     float* out_l, float* out_r) {
  const float zero[2] = {0.0f, 0.0f};
  std::size_t i = 0;
  // The first frame and the entry fade frame by frame; then the fader, its ramp from the curve
  // table and the DC blocker with their state in registers.
  for (; i < n && (!started_ || entry_pos_ < entry_len_ || ramp_curve_len_ != ramp_len_); ++i) {
    const float in[2] = {in_l[i], in_r[i]};
    float out[2];
    shape_with(in, zero, p[i].gate_open, p[i].level, out);
    out_l[i] = out[0];
    out_r[i] = out[1];
  }
  if (i == n) return;
  const float pole = static_cast<float>(pole_);
  const std::uint8_t option = option_;
  const std::uint32_t ramp_len = ramp_len_;
  float fader = fader_, target_now = target_, ramp_start = ramp_start_;
  std::uint32_t ramp_pos = ramp_pos_;
  float li0 = last_in_[0], li1 = last_in_[1], lo0 = last_out_[0], lo1 = last_out_[1];
  for (; i < n; ++i) {
    const float target = (static_cast<std::uint8_t>(p[i].gate_open) == option) ? 0.0f : p[i].level;
    if (std::fabs(target - target_now) > 1e-6f) {
      ramp_start = fader;
      ramp_pos = 0;
      target_now = target;
    }
    if (ramp_pos < ramp_len) {
      fader = ramp_start + (target_now - ramp_start) * ramp_curve_[ramp_pos];
      ++ramp_pos;
    } else {
      fader = target_now;
    }
    const float x0 = in_l[i], x1 = in_r[i];
    const float y0 = x0 - li0 + lo0 * pole;
    const float y1 = x1 - li1 + lo1 * pole;
    li0 = x0, li1 = x1, lo0 = y0, lo1 = y1;
    out_l[i] = y0 * fader;
    out_r[i] = y1 * fader;
  }
  fader_ = fader, target_ = target_now, ramp_start_ = ramp_start, ramp_pos_ = ramp_pos;
  last_in_[0] = li0, last_in_[1] = li1, last_out_[0] = lo0, last_out_[1] = lo1;
}

void ScratchRoutineExit::begin(double old_position, double old_velocity, float gain, double sample_rate) {
  const double rate = sample_rate > 0 && std::isfinite(sample_rate) ? sample_rate : 48000.0;
  length_ = static_cast<std::uint32_t>(std::max(std::floor(0.004 * rate + 0.5), 16.0));
  remaining_ = length_;
  position_ = old_position;
  velocity_ = std::isfinite(old_velocity) ? old_velocity : 1.0;
  gain_ = gain;
}

ScratchRoutineExit::Step ScratchRoutineExit::next(double max_frames) {
  const double hi = std::max(max_frames, 0.0);
  const double k = std::min(static_cast<double>(length_ - remaining_) / std::max<std::uint32_t>(length_, 1), 1.0);
  Step s{std::min(std::max(position_, 0.0), hi), velocity_, static_cast<float>((1.0 - std::cos(kPi * k)) / 2.0), gain_};
  position_ = std::min(std::max(position_ + velocity_, 0.0), hi);
  if (remaining_ > 0) --remaining_;
  return s;
}

}  // namespace kavrel::engine
