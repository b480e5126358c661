// Closed-form platter and fader curves of the scratch moves.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "performer/master_moves_223.h"
#include "core/numeric.h"

namespace kavrel::engine::performer {

namespace {

constexpr float kMaxSpeed = 3.85f;

float clamp_speed(float v) { return clampf(v, -kMaxSpeed, kMaxSpeed); }
float fracf(float v) { return v - std::floor(v); }
// Fast attack, slower fall.
float stroke(float u, float amplitude) { return amplitude * std::sin(kPiF * std::pow(u, 0.75f)); }

bool in_any(float p, std::initializer_list<std::pair<float, float>> ranges) {
  for (const auto& r : ranges)
    if (p >= r.first && p < r.second) return true;
  return false;
}

struct Kin {
  float g;      // phase across the move
  float c;      // drive
  float swell;  // default level
  float f(float k) const { return fracf(k * g); }
  long whole(float k) const { return static_cast<long>(std::floor(k * g)); }
};

TurntablistKinematics dispatch(std::uint16_t id, float phase, float c);

TurntablistKinematics played(std::uint16_t id, float phase, float c) { return dispatch(id, phase, c); }

TurntablistKinematics dispatch(std::uint16_t id, float phase, float c) {
  const float g = clampf(std::isnan(phase) ? 0.0f : phase, 0.0f, 1.0f);
  const Kin k{g, c, clampf(0.76f + 0.24f * std::sin(0.85f * kPiF * g), 0.58f, 1.0f)};
  TurntablistKinematics r;
  r.level = k.swell;
  r.gate_open = true;
  r.key_lock = false;
  float v = 0.0f;
  switch (id) {
    case 32: v = vinyl_cycle_vel(k.f(4), 0.5f, 1.85f * c); break;
    case 33:
      v = vinyl_cycle_vel(k.f(4), 0.48f, 2.05f * c);
      r.gate_open = k.f(4) < 0.46f;
      break;
    case 34:
      v = vinyl_cycle_vel(k.f(4), 0.5f, 2.0f * c);
      r.gate_open = k.f(4) >= 0.52f;
      break;
    case 35: v = vinyl_cycle_vel(k.f(4), 0.54f, 0.58f * c); break;
    case 36: v = vinyl_cycle_vel(k.f(12), 0.5f, 2.55f * c); break;
    case 37: v = vinyl_tear_1f2b_vel(k.f(3), 1.95f * c); break;
    case 38:
      v = vinyl_cycle_vel(k.f(4), 0.44f, 2.55f * c);
      r.gate_open = k.f(4) < 0.24f;
      break;
    case 39:
      v = vinyl_cycle_vel(k.f(4), 0.5f, 1.85f * c);
      r.gate_open = k.f(4) < 0.34f;
      break;
    case 40:
      if (g < 0.78f) {
        const float u = g / 0.78f;
        v = clampf(-3.65f * std::exp(-1.85f * u) * std::min(u / 0.1f, 1.0f), -3.85f, -0.25f);
      } else {
        v = 1.0f;
      }
      break;
    case 41:
      v = g < 0.12f ? 0.55f + 0.45f * g / 0.12f : 1.0f;
      r.key_lock = g >= 0.12f;
      break;
    case 113: {
      const float p = k.f(4);
      v = vinyl_cycle_vel(p, 0.48f, 2.35f * c);
      r.gate_open = p < 0.35f || (p >= 0.56f && p < 0.94f);
      break;
    }
    case 114: {
      v = vinyl_cycle_vel(k.f(2), 0.52f, 1.35f * c);
      const long s = k.whole(16) % 8;
      r.gate_open = s == 0 || s == 2 || s == 4 || s == 5 || s == 7;
      break;
    }
    case 115: {
      const float p = k.f(4);
      v = vinyl_cycle_vel(p, 0.5f, 2.05f * c);
      r.gate_open = p >= 0.18f && p < 0.82f;
      break;
    }
    case 116: {
      const float p = k.f(2);
      v = vinyl_clover_2f2b_vel(p, 1.85f * c);
      r.gate_open = p >= 0.03f && p < 0.95f && !in_any(p, {{0.2f, 0.28f}, {0.68f, 0.76f}});
      break;
    }
    case 117: {
      const float p = k.f(3);
      v = vinyl_cycle_vel(p, 0.5f, 1.95f * c);
      r.gate_open = in_any(p, {{0.14f, 0.34f}, {0.41f, 0.86f}});
      break;
    }
    case 118:
      v = vinyl_cycle_vel(k.f(5), 0.48f, 1.95f * c);
      r.gate_open = k.f(5) < 0.44f;
      r.level = clampf(1.0f - 0.78f * g, 0.18f, 1.0f);
      break;
    case 119: v = c * (vinyl_cycle_vel(g, 0.54f, 0.62f) + 0.34f * std::sin(28.0f * kPiF * g)); break;
    case 120: v = c * (vinyl_cycle_vel(k.f(3), 0.5f, 1.45f) + 0.38f * std::sin(36.0f * kPiF * g)); break;
    case 121: v = 0.68f * c * std::cos(3.0f * kPiF * g); break;
    case 122:
      v = vinyl_cycle_vel(k.f(16), 0.5f, 2.75f * c);
      r.gate_open = k.whole(32) % 2 == 0;
      break;
    case 123: v = vinyl_tear_1f2b_vel(k.f(6), 2.35f * c); break;
    case 124: v = vinyl_cycle_vel(k.f(4), 0.46f, 3.15f * c); break;
    case 125: {
      const float p = k.f(3);
      v = in_any(p, {{0.23f, 0.27f}, {0.73f, 0.77f}}) ? 0.0f : vinyl_cycle_vel(p, 0.5f, 1.95f * c);
      break;
    }
    case 126: v = c * (0.88f * std::sin(12.0f * kPiF * g) + 0.26f * std::cos(30.0f * kPiF * g)); break;
    case 127: {
      const float p = k.f(8);
      v = p < 0.72f ? vinyl_cycle_vel(p / 0.72f, 0.5f, 1.55f * c) : 0.0f;
      break;
    }
    case 128: v = vinyl_clover_2f2b_vel(k.f(2), 1.85f * c); break;
    case 129: v = c * (1.0f - 0.25f * g) * (0.95f + 0.78f * std::sin(6.0f * kPiF * g)); break;
    case 130: {
      static constexpr float kAmp[8] = {2.05f, -1.75f, 2.75f, -1.75f, 2.05f, -1.75f, 2.75f, -2.25f};
      const long s = k.whole(8) % 8;
      v = c * std::sin(kPiF * std::pow(k.f(8), 0.75f)) * kAmp[s];
      r.gate_open = s != 7;
      break;
    }
    case 131: {
      const float p = k.f(4);
      v = vinyl_cycle_vel(p, 0.56f, 1.45f * c);
      r.gate_open = p < 0.52f || p > 0.74f;
      break;
    }
    case 174: {
      const float p = k.f(3);
      v = vinyl_cycle_vel(p, 0.52f, 1.9f * c);
      r.gate_open = !in_any(p, {{0.22f, 0.28f}});
      break;
    }
    case 175: {
      const float p = k.f(3);
      v = vinyl_cycle_vel(p, 0.54f, 1.85f * c);
      r.gate_open = !in_any(p, {{0.16f, 0.21f}, {0.34f, 0.39f}});
      break;
    }
    case 176: {
      const float p = k.f(2.5f);
      v = vinyl_cycle_vel(p, 0.56f, 1.85f * c);
      r.gate_open = !in_any(p, {{0.12f, 0.16f}, {0.26f, 0.3f}, {0.4f, 0.44f}});
      break;
    }
    case 177: {
      const float p = k.f(3);
      v = vinyl_cycle_vel(p, 0.48f, 1.95f * c);
      r.gate_open = !in_any(p, {{0.43f, 0.52f}, {0.72f, 0.78f}});
      break;
    }
    case 178: {
      const float p = k.f(2);
      v = vinyl_cycle_vel(p, 0.5f, 1.8f * c);
      r.gate_open = !in_any(p, {{0.15f, 0.2f}, {0.32f, 0.37f}, {0.65f, 0.7f}, {0.82f, 0.87f}});
      break;
    }
    case 179: return g < 0.5f ? played(113, 2.0f * g, c) : played(174, 2.0f * (g - 0.5f), c);
    case 180:
      if (g < 0.35f) return played(113, g / 0.35f, c);
      if (g < 0.82f) return played(178, (g - 0.35f) / 0.47f, c);
      r.speed = 1.0f;
      r.level = 1.0f;
      r.gate_open = true;
      return r;
    case 181: {
      const float p = k.f(2.5f);
      v = vinyl_cycle_vel(p, 0.5f, 1.9f * c);
      r.gate_open = !in_any(p, {{0.22f, 0.27f}, {0.47f, 0.53f}, {0.72f, 0.77f}});
      break;
    }
    case 182: {
      const float p = k.f(3);
      v = vinyl_cycle_vel(p, 0.54f, 1.7f * c);
      r.gate_open = fracf(6.0f * p) > 0.22f;
      break;
    }
    case 183: {
      const float p = k.f(2);
      v = vinyl_cycle_vel(p, 0.66f, 1.65f * c);
      r.gate_open = p < 0.66f && static_cast<long>(std::floor(8.0f * p / 0.66f)) % 2 == 0;
      break;
    }
    case 184:
      v = vinyl_cycle_vel(k.f(2), 0.5f, 1.8f * c);
      r.gate_open = !in_any(k.f(4), {{0.2f, 0.25f}, {0.45f, 0.5f}, {0.7f, 0.75f}});
      break;
    case 185:
      v = vinyl_cycle_vel(g, 0.74f, 1.35f * c);
      r.gate_open = g < 0.76f && k.whole(32) % 2 == 0;
      break;
    case 186:
      v = vinyl_cycle_vel(k.f(2.5f), 0.5f, 1.8f * c);
      r.gate_open = k.f(16) < 0.68f;
      r.level = fracf(16.0f * g + 0.5f) < 0.68f ? k.swell : 0.0f;
      break;
    case 187: return g < 0.45f ? played(175, g / 0.45f, c) : played(184, (g - 0.45f) / 0.55f, c);
    case 188: {
      const float p = k.f(3);
      return p < 0.55f ? played(184, p / 0.55f, c) : played(123, (p - 0.55f) / 0.45f, c);
    }
    case 189: {
      const float p = k.f(5);
      v = vinyl_cycle_vel(p, 0.45f, 2.25f * c * clampf(1.0f - 0.65f * g, 0.25f, 1.0f));
      r.gate_open = p < 0.26f;
      break;
    }
    case 211: return g < 0.5f ? played(32, 2.0f * g, c) : played(38, 2.0f * (g - 0.5f), c);
    case 212: {
      const float p = k.f(2);
      v = vinyl_clover_2f2b_vel(p, 1.9f * c);
      r.gate_open = in_any(p, {{0.06f, 0.2f}, {0.28f, 0.46f}, {0.54f, 0.68f}, {0.76f, 0.94f}});
      break;
    }
    case 213: {
      const float p = k.f(1.5f);
      v = (p >= 0.44f && p < 0.54f) ? 0.0f : vinyl_cycle_vel(p, 0.49f, 0.92f * c);
      r.gate_open = !in_any(p, {{0.14f, 0.19f}, {0.3f, 0.35f}, {0.68f, 0.73f}, {0.84f, 0.89f}});
      break;
    }
    case 214: {
      const float p = k.f(2);
      v = vinyl_cycle_vel(p, 0.5f, 2.15f * c);
      r.gate_open = p >= 0.05f && p < 0.95f && fracf(9.0f * p) >= 0.22f;
      break;
    }
    case 215: {
      const float p = std::pow(k.f(2), 0.82f);
      v = vinyl_cycle_vel(p, 0.52f, 1.95f * c);
      r.gate_open = p >= 0.06f && p < 0.94f && !in_any(p, {{0.28f, 0.34f}, {0.64f, 0.7f}});
      break;
    }
    case 216: {
      const float p = k.f(2);
      v = in_any(p, {{0.31f, 0.36f}, {0.64f, 0.69f}}) ? 0.0f : vinyl_cycle_vel(p, 0.5f, 2.05f * c);
      r.gate_open = !in_any(p, {{0.15f, 0.2f}, {0.46f, 0.52f}, {0.8f, 0.85f}});
      break;
    }
    case 217: {
      const float p = k.f(3);
      v = -vinyl_cycle_vel(p, 0.48f, 3.35f);
      r.gate_open = !in_any(p, {{0.44f, 0.51f}, {0.74f, 0.8f}});
      break;
    }
    case 218: {
      const float p = k.f(3);
      if (p < 0.66f) {
        v = (p >= 0.3f && p < 0.36f) ? 0.0f : stroke(fracf(p / 0.66f), -1.35f * c);
        r.gate_open = true;
      } else {
        v = stroke((p - 0.66f) / 0.34f, 2.45f * c);
        r.gate_open = p < 0.84f;
      }
      break;
    }
    case 219: return g < 0.45f ? played(37, g / 0.45f, c) : played(113, (g - 0.45f) / 0.55f, c);
    case 220: {
      TurntablistKinematics o = played(178, g, c);
      o.speed = clamp_speed(o.speed + 0.28f);
      return o;
    }
    case 221: {
      const float p = k.f(3);
      if (p < 0.34f) {
        v = 1.0f;
        r.level = 0.95f;
        r.gate_open = true;
      } else if (p < 0.66f) {
        v = stroke((p - 0.34f) / 0.32f, 2.45f * c);
        r.level = 1.0f;
        r.gate_open = p < 0.56f;
      } else {
        v = stroke((p - 0.66f) / 0.34f, -3.25f * c);
        r.level = 0.8f;
        r.gate_open = true;
      }
      break;
    }
    default:  // 222 and every id outside the table
      return g < 0.55f ? played(178, g / 0.55f, c) : played(177, (g - 0.55f) / 0.45f, c);
  }
  r.speed = clamp_speed(v);
  return r;
}

}  // namespace

float vinyl_cycle_vel(float phase, float forward_share, float amplitude) {
  const float s = clampf(forward_share, 0.18f, 0.82f);
  float v;
  if (phase < s) {
    v = stroke(clampf(phase / s, 0.0f, 1.0f), amplitude);
  } else {
    v = -(s / (1.0f - s)) * stroke(clampf((phase - s) / (1.0f - s), 0.0f, 1.0f), amplitude);
  }
  return clamp_speed(v);
}

float vinyl_tear_1f2b_vel(float phase, float a) {
  float v;
  if (phase < 0.38f) {
    v = stroke(clampf(phase / 0.38f, 0.0f, 1.0f), a);
  } else if (phase < 0.62f) {
    v = -0.7916667f * stroke((phase - 0.38f) / 0.24f, a);
  } else if (phase < 0.7f) {
    v = 0.0f;
  } else {
    v = -0.6333333f * stroke(std::min((phase - 0.7f) / 0.3f, 1.0f), a);
  }
  return clamp_speed(v);
}

float vinyl_clover_2f2b_vel(float phase, float a) {
  float v = 0.0f;
  if (phase < 0.21f) {
    v = stroke(std::max(phase, 0.0f) / 0.21f, a);
  } else if (phase < 0.27f) {
    v = 0.0f;
  } else if (phase < 0.48f) {
    v = stroke((phase - 0.27f) / 0.21f, a);
  } else if (phase < 0.69f) {
    v = -stroke((phase - 0.48f) / 0.21f, a);
  } else if (phase < 0.75f) {
    v = 0.0f;
  } else if (phase < 0.96f) {
    v = -stroke((phase - 0.75f) / 0.21f, a);
  }
  return clamp_speed(v);
}

bool evaluate_flip_rhythm_open(double x) {
  if (!std::isfinite(x)) return false;
  double xm = std::fmod(x, 4.0);
  if (xm < 0.0) xm += 4.0;
  if (xm >= 4.0) xm = 0.0;
  const int slot = std::min(23, static_cast<int>(std::floor((xm - std::floor(xm)) * 24.0)));
  if (xm < 2.0) return slot <= 8 || (slot >= 15 && slot <= 20);
  return slot <= 3 || (slot >= 8 && slot <= 11) || (slot >= 16 && slot <= 17) || (slot >= 20 && slot <= 21);
}

TurntablistKinematics evaluate_turntablist_kinematics(std::uint16_t move_id, float phase, float drive) {
  const float c = clampf(std::isnan(drive) ? 1.0f : drive, 0.75f, 1.22f);
  return dispatch(move_id, phase, c);
}

bool is_turntablist_move(std::uint16_t id) {
  return (id >= 32 && id <= 41) || (id >= 113 && id <= 131) || (id >= 174 && id <= 189) || (id >= 211 && id <= 222);
}

}  // namespace kavrel::engine::performer
