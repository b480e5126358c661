// The frame every performer move asks for at a given progress.
#include <algorithm>
#include <cmath>

#include "performer/master_moves_223.h"
#include "core/numeric.h"

namespace kavrel::engine::performer {

namespace {


// Computes one mixer frame for a move id and a progress value, as a plain function of its inputs
// with nothing stored between calls. evaluate_master_move_frame limits progress to 0..1, creates a
// default frame and hands it by reference to Curves, whose small helpers write groups of related
// fields. Control then goes either to turntablist_frame, which turns scratch kinematics into fader
// and crossfader positions, or to move_frame, a switch with one recipe per id. Fields that a
// recipe leaves alone keep their defaults, so a move can be evaluated at any progress and in any
// order.
double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// Holds references to the frame and context, so every helper edits the caller's frame directly and
// the object must not outlive either one. Later writes win, which lets a recipe call a helper and
// then override a single field.
struct Curves {
  MasterMoveFrame& f;
  const MasterMoveContext& ctx;
  double t;

  // Splits the move into k equal steps and returns the current one. It yields k itself when t is
  // exactly 1 (whole(4) gives 0 to 3, then 4), so table lookups must cap it or take a remainder. A
  // NaN progress gives 0, because converting a non-finite value to long is undefined.
  long whole(double k) const {
    const double v = std::floor(k * t);
    return std::isfinite(v) ? static_cast<long>(v) : 0;
  }
  bool odd(double k) const { return (whole(k) & 1) != 0; }
  // Position inside the current step, from 0 up to but not including 1. With a whole-number k it
  // falls back to 0 at t = 1, so gates built on it see the start of a step there.
  double frac(double k) const { return k * t - std::floor(k * t); }
  // Bounds the context's energy before it scales effect amounts. Moves 59 and 60 read the raw
  // value instead.
  double energy() const { return clampd(ctx.energy, 0.4, 1.35); }
  // Tempo ratio that brings a deck at `from` BPM to `to` BPM.
  static double ratio(double to, double from, double lo, double hi) { return clampd(to / std::max(from, 60.0), lo, hi); }

  void faders(double a, double b) {
    f.fader_a = static_cast<float>(a);
    f.fader_b = static_cast<float>(b);
  }
  // Crossfade with a plateau for k above 1. With k = 1.25, A stays full until t = 0.2, both sit at
  // 0.625 halfway, and B is full from t = 0.8.
  void blend(double k) { faders(std::min(k * (1 - t), 1.0), std::min(k * t, 1.0)); }
  // Lowers one deck's low band per call: B's before s, A's from s on. The other deck's low band is
  // not written, so it keeps whatever the frame already held.
  void bass_swap(double s, float db = -24.0f) {
    if (t < s)
      f.eq_b[kEqLow] = db;
    else
      f.eq_a[kEqLow] = db;
  }
  void cut(double s) {
    if (t < s)
      faders(1, 0);
    else
      faders(0, 1);
  }
  // When off, neither loop field is touched, so the loop ends by falling back to the frame's
  // defaults rather than by an explicit stop.
  void loop(double beats, bool on) {
    if (!on) return;
    f.loop_active = 1;
    f.loop_beats = static_cast<float>(beats);
  }
  void fx(std::uint8_t type, double amount) {
    f.fx_type = type;
    f.fx_amount = static_cast<float>(amount);
  }
  // Only the parity of the counter matters: even puts the crossfader at -1, odd at 1. Both channel
  // faders stay up so that the crossfader alone decides which copy is heard. Callers with another
  // pattern pass 0 and overwrite the crossfader afterwards.
  void juggle(long counter) {
    f.clone = true;
    f.curve = 1;
    faders(1, 1);
    f.crossfader = (counter & 1) ? 1.0f : -1.0f;
  }
  void color(std::uint8_t type, double amount) {
    f.color_fx = type;
    f.color_fx_amount = static_cast<float>(amount);
  }
  void trigger(std::uint8_t pad) {
    f.sampler_trigger = true;
    f.sampler_pad = pad;
  }
  void cue(std::uint8_t index) {
    f.hot_cue = true;
    f.hot_cue_index = index;
  }
  // Deck stems through their slots: drums, bass, melody, vocals.
  void stems_a(float drums, float bass, float melody) {
    f.stems_a[kStemDrums] = drums;
    f.stems_a[kStemBass] = bass;
    f.stems_a[kStemMelody] = melody;
  }
  void stems_b(float drums, float bass, float melody) {
    f.stems_b[kStemDrums] = drums;
    f.stems_b[kStemBass] = bass;
    f.stems_b[kStemMelody] = melody;
  }
  // Vinyl stop or spin-back ending used by several moves from 0.75 on.
  void stop_ending(std::uint8_t fx_type, bool hand_over) {
    // The effect runs only in 0.75 <= t < 1. At exactly 1 it is no longer written, and the faders
    // pass to B only if hand_over is set; move 90 uses the same ending without the handover.
    if (t < 0.75) return;
    if (t >= 1.0) {
      if (hand_over) faders(0, 1);
      return;
    }
    fx(fx_type, 1.0);
    f.fx_division = 1.0f;
    f.key_lock = false;
  }
  // Acapella of deck A over deck B's instrumental.
  void acapella_over(bool eq_fallback_b) {
    // Without separated stems, EQ stands in for them: deck A is shaped by strong cuts and a small
    // boost instead of muting its stems, and deck B's mid is lowered only on request.
    if (ctx.stems_available) {
      stems_a(0, 0, 0);
      f.stems_b[kStemMelody] = 1;
      f.stems_b[kStemVocals] = 0;
    } else {
      f.eq_a = {-24.0f, 2.5f, -6.0f};
      if (eq_fallback_b) f.eq_b[kEqMid] = -7.5f;
    }
  }
};

// Converts the kinematics for this progress into deck controls. f.hamster must already be set,
// because the gate test below depends on it.
void turntablist_frame(std::uint16_t id, Curves& c) {
  MasterMoveFrame& f = c.f;
  // Values this close to 1 would round to 1.0f in the cast below; anything smaller stays at
  // 0.99999994f or less. Returning here leaves all fields except hamster at their defaults.
  if (c.t >= 0.99999997) return;  // the last step releases scratch and slip
  const TurntablistKinematics k =
      evaluate_turntablist_kinematics(id, static_cast<float>(c.t), static_cast<float>(c.energy()));
  f.scratch_speed = k.speed;
  f.key_lock = k.key_lock;
  f.curve = 1;
  f.scratch_active = true;
  f.slip = true;
  // Without hamster, a closed gate mutes A and sends the crossfader to 1. With hamster set the
  // test flips, so the open gate takes the muted branch and the closed gate gets k.level.
  if (k.gate_open == f.hamster) {
    f.fader_a = 0.0f;
    f.crossfader = 1.0f;
  } else {
    f.fader_a = k.level;
    f.crossfader = -1.0f;
  }
}

// Each case describes the whole state at progress t, not a change from the previous frame. Grouped
// ids share a recipe, sometimes with small id checks inside. Time limits are fractions of the
// move, and since t is at most 1, a test such as t >= 1 means the final frame only.
void move_frame(std::uint16_t id, Curves& c) {
  MasterMoveFrame& f = c.f;
  const MasterMoveContext& ctx = c.ctx;
  const double t = c.t;
  const double E = c.energy();
  const double ta = ctx.tempo_a_bpm, tb = ctx.tempo_b_bpm;
  const double s_pi = std::sin(kPi * t);
  auto F = [](double v) { return static_cast<float>(v); };

  switch (id) {
    case 1:
    case 2: f.pfl_partner = true; break;
    case 3:
      f.trim_a = f.trim_b = 0.89f;
      c.faders(1 - 0.5 * t, t);
      break;
    case 4:
      c.faders(1 - 0.85 * t, t);
      c.bass_swap(0.5);
      // B follows A's tempo with a wobble that makes two full cycles and dies out by the end. At t
      // = 0.125 the sine peaks and adds 0.018 * 0.875 = 0.01575 to the ratio; at t = 1 it adds
      // nothing.
      f.tempo_b = F(Curves::ratio(ta, tb, 0.5, 2) + 0.018 * (1 - t) * std::sin(4 * kPi * t));
      break;
    case 5:
      c.faders(1 - t, t);
      c.bass_swap(0.5);
      f.tempo_b = F(Curves::ratio(ta, tb, 0.5, 2));
      break;
    case 6:
      f.fader_b = 0.92f;
      f.clone = true;
      f.eq_b[kEqLow] = -12;
      f.tempo_b = F(1 + 0.008 * (1 - t));
      break;
    case 7:
      f.fader_b = 0.85f;
      f.eq_b[kEqLow] = -18;
      f.tempo_b = F(1 + 0.025 * s_pi);
      break;
    case 8:
    case 12:
    case 103:
    case 106:
    case 112:
      c.blend(1.25);
      c.bass_swap(0.5);
      break;
    case 9:
      // A reaches zero at t = 2/3, and the lower clamp keeps it from going negative after that.
      c.faders(clampd(1 - 1.5 * t, 0, 1), 1);
      f.eq_a[kEqLow] = -24;
      break;
    case 10:
      // Equal-power fade: the squares of the two gains add up to 1, so both are about 0.707
      // halfway, where a linear fade would give 0.5.
      c.faders(std::cos(kPi * t / 2), std::sin(kPi * t / 2));
      c.bass_swap(0.5, -18);
      break;
    case 11:
      c.faders(1, 1);
      f.crossfader = F(2 * t - 1);
      c.bass_swap(0.5, -18);
      break;
    case 13:
      f.curve = 1;
      c.cut(0.5);
      f.crossfader = t < 0.5 ? -1.0f : 1.0f;
      break;
    // B stays shut until 0.72, when A has already fallen to about 0.08, then rises to full over
    // the rest; at t = 0.86 it is at 0.5.
    case 14: c.faders((1 - t) * (1 - t), t <= 0.72 ? 0.0 : (t - 0.72) / 0.28); break;
    case 15:
      c.blend(1.2);
      // Each band's cut moves from B to A in proportion, so the two decks' cuts always add up to
      // the same total: -18 dB in the first slot, split as -9 and -9 at t = 0.5.
      f.eq_a = {F(-18 * t), F(-6 * t), F(-9 * t)};
      f.eq_b = {F(-18 * (1 - t)), F(-6 * (1 - t)), F(-9 * (1 - t))};
      break;
    case 16:
      c.blend(1.35);
      c.bass_swap(0.5);
      break;
    case 17:
      c.blend(1.25);
      f.filter_a = F(0.68 * t);
      f.filter_b = F(0.58 * (1 - t));
      break;
    case 18:
      c.fx(2, std::min(0.65 * E, 0.9));
      if (t < 0.56)
        c.faders(1 - 0.5 * t, 0);
      else
        c.faders(0, 1);
      break;
    case 19:
      // The cap matters at high energy: 0.72 * 1.35 = 0.972 is held at 0.92.
      c.fx(5, std::min(0.72 * E, 0.92));
      // B starts at 0.55 while A drops out at 0.6, so the decks overlap briefly.
      c.faders(t < 0.6 ? 1 - 0.6 * t : 0.0, t < 0.55 ? 0.0 : std::min((t - 0.55) / 0.45, 1.0));
      break;
    case 20: c.stop_ending(28, true); break;
    case 21: c.stop_ending(27, true); break;
    case 90: c.stop_ending(27, false); break;
    case 22:
      if (t >= 0.75) f.fader_a = 0;
      if (t >= 1) f.fader_b = 1;
      break;
    case 23:
      if (t < 0.75)
        c.faders(1 - 0.35 * t, 0);
      else
        c.faders(0, 1);
      break;
    case 24: c.loop(8, t < 0.88); break;
    case 25: c.loop(4, t < 0.88); break;
    case 26:
      c.loop(16, t < 0.75);
      c.blend(1.3);
      c.bass_swap(0.55);
      break;
    // whole(4) is 4 at t = 1, so the cap keeps the final frame on cue 3.
    case 27: c.cue(static_cast<std::uint8_t>(std::min<long>(c.whole(4), 3))); break;
    case 69: c.cue(t < 0.5 ? 1 : 2); break;
    case 28: f.eq_a[kEqLow] = t < 0.82 ? -24.0f : 1.8f; break;
    case 29: f.filter_a = t < 0.86 ? F(0.65 * t / 0.86) : 0.0f; break;
    case 30:
      f.eq_a[kEqLow] = F(3 * std::sin(8 * kPi * t));
      f.eq_a[kEqHigh] = F(-2.5 * std::sin(8 * kPi * t));
      break;
    case 31:
      if (t < 0.15) c.trigger(0);
      break;
    case 42: {
      c.faders(std::min(1.35 * (1 - t), 1.0), std::min(1.3 * t, 1.0));
      struct Band {
        int band;
        double at;
        float db;
      };
      // Each band changes owner at its own time, and at any moment is cut on exactly one deck. At
      // t = 0.6, high and mid have moved over and are cut on A, while low is still cut on B.
      for (const Band& b : {Band{kEqHigh, 0.25, -18}, Band{kEqMid, 0.55, -18}, Band{kEqLow, 0.8, -24}}) {
        if (t < b.at)
          f.eq_b[b.band] = b.db;
        else
          f.eq_a[b.band] = b.db;
      }
      break;
    }
    case 43:
      c.blend(1.15);
      f.eq_a[kEqMid] = F(-3.5 * t);
      f.eq_b[kEqMid] = F(-3.5 * (1 - t));
      c.bass_swap(0.5);
      break;
    case 44:
    case 145:
      c.faders(1 - t, t);
      f.eq_a[kEqLow] = -18;
      f.filter_a = F(0.28 * t);
      break;
    case 45:
    case 142:
      if (t < 0.78)
        f.filter_a = F(0.42 * t / 0.78);
      else
        c.faders(0, 1);
      break;
    case 46:
      c.faders(0.92, 0.96);
      f.eq_a[kEqLow] = -24;
      break;
    case 47:
      f.fader_b = F(0.78 * s_pi);
      f.filter_b = 0.32f;
      f.eq_b[kEqLow] = -24;
      break;
    case 48:
      if (t < 0.85) {
        // B is chopped by muting the odd sixteenths of the move. From 0.85 it stays open and takes
        // the lows while A fades out, reaching 0.5 at t = 0.925.
        f.fader_b = c.odd(16) ? 0.0f : 0.88f;
        f.eq_b[kEqLow] = -24;
      } else {
        f.fader_b = 1;
        f.eq_a[kEqLow] = -24;
        f.fader_a = F(1 - (t - 0.85) / 0.15);
      }
      break;
    case 49:
      c.faders(1, 1);
      f.curve = 1;
      f.crossfader = (t < 0.9 && evaluate_flip_rhythm_open(8 * t)) ? -1.0f : 1.0f;
      break;
    case 50:
      c.loop(4, t < 0.85);
      c.faders(1 - t, std::min(1.25 * t, 1.0));
      c.bass_swap(0.5);
      break;
    case 51:
      if (t < 0.85) {
        // The loop halves at 0.25, 0.5 and 0.7. Past 0.85 loop() is not called, so it drops out in
        // the same frame as the handover to B.
        c.loop(t < 0.25 ? 1 : t < 0.5 ? 0.5 : t < 0.7 ? 0.25 : 0.125, true);
        f.filter_a = F(0.45 * t / 0.85);
      } else {
        c.faders(0, 1);
      }
      break;
    case 52:
      c.fx(12, 0.85);
      c.faders(t < 0.45 ? 1.0 : 0.0, t < 0.45 ? 0.0 : std::min((t - 0.45) / 0.55, 1.0));
      break;
    case 53:
      c.fx(3, (t >= 0.35 && t < 0.6) ? 0.72 : 0.0);
      f.fx_division = 1;
      break;
    case 54:
    case 157:
      c.faders(t < 0.82 ? 0.95 : 1 - (t - 0.82) / 0.18, std::min(1.4 * t, 1.0));
      if (ctx.stems_available) {
        c.stems_a(0, 0, 0);
        f.stems_b[kStemMelody] = 1;
        // B's vocals return at 0.8, just before A starts to fade at 0.82. acapella_over would hold
        // them at 0 to the end, so the stem values are written out here.
        f.stems_b[kStemVocals] = t < 0.8 ? 0.0f : 1.0f;
      } else {
        f.eq_a = {-24.0f, 2.0f, -6.0f};
      }
      break;
    case 55:
      c.faders(1 - 0.85 * t, t);
      if (ctx.stems_available) {
        f.stems_a[kStemBass] = 0;
        f.stems_a[kStemVocals] = 0;
      } else {
        f.eq_a = {-12.0f, -20.0f, 1.5f};
      }
      break;
    case 56:
      c.blend(1.3);
      f.eq_a[kEqLow] = t < 0.5 ? 0.0f : -24.0f;
      f.eq_b[kEqLow] = t < 0.5 ? -24.0f : 1.5f;
      break;
    case 57:
      c.cut(0.65);
      if (ctx.stems_available && t >= 0.5 && t < 0.65) c.stems_a(0, 0, 0);
      break;
    case 58:
      f.curve = 1;
      c.cut(0.55);
      c.fx(2, (t >= 0.4 && t < 0.6) ? 0.45 : 0.0);
      break;
    case 59:
    case 60: {
      f.slip = true;
      // High energy starts the reverse at the halfway point instead of 0.75. The variable u then
      // rescales the remaining stretch to 0..1: with d = 0.5, t = 0.75 gives u = 0.5 and a filter
      // of about 0.503.
      const double d = ctx.energy >= 0.96f ? 0.5 : 0.75;
      if (t >= d && t < 1) {
        const double u = clampd((t - d) / (1 - d), 0, 1);
        f.reverse = true;
        f.filter_a = F(0.2029 * u + 0.4014);
        if (id == 60) f.fader_a = F(0.85 + 0.15 * u);
      }
      if (id == 60 && t >= 1) c.faders(0, 1);
      break;
    }
    case 61:
      f.wide_range = true;
      c.loop(4, t < 0.8);
      // A glides to B's tempo over the first 80% and then holds. With A at 100 and B at 150 BPM
      // the target is 1.5, so t = 0.4 gives 1.25. B enters at 0.8, when the glide is finished, and
      // A leaves at 0.85.
      f.tempo_a = F(1 + std::min(t / 0.8, 1.0) * (Curves::ratio(tb, ta, 0.5, 2) - 1));
      c.faders(t < 0.85 ? 1 : 0, t < 0.8 ? 0 : 1);
      break;
    case 62:
      if (t < 0.9) {
        c.loop(t < 0.25 ? 4 : t < 0.5 ? 2 : t < 0.7 ? 1 : t < 0.82 ? 0.5 : 0.25, true);
        f.filter_a = F(0.48 * t / 0.9);
      }
      break;
    case 63: c.loop(t < 0.25 ? 0.25 : t < 0.5 ? 0.5 : t < 0.75 ? 1 : t < 0.92 ? 2 : 4, t < 0.96); break;
    case 64: c.loop(4, true); break;
    case 65:
      // Every frame evaluated inside this window carries the jump, and progress steps that skip
      // over the window never request it.
      if (t >= 0.48 && t < 0.54) f.beat_jump = 16;
      break;
    case 66: c.loop(8, true); break;
    case 67:
      f.slip = true;
      c.loop(0.5, t < 0.75);
      break;
    case 68:
      f.slip = true;
      c.fx(22, t < 0.88 ? 0.9 : 0.0);
      f.fx_division = t < 0.5 ? 0.25f : 0.125f;
      break;
    case 70:
      f.fader_b = 0;
      f.fader_a = c.frac(8) < 0.35 ? 1.0f : 0.0f;
      break;
    case 71:
      f.curve = 1;
      f.fader_b = 0;
      if (t < 0.9) {
        c.loop(c.odd(4) ? 0.5 : 1, true);
        // Mutes every third sixteenth (steps 2, 5, 8 and so on) while the loop length alternates
        // each quarter of the move, so the two patterns shift against each other.
        f.fader_a = c.whole(16) % 3 == 2 ? 0.0f : 1.0f;
      }
      break;
    case 72:
      if (t < 0.45) {
        f.filter_a = F(0.52 * t / 0.45);
      } else if (t < 0.7) {
        f.fader_a = 0.08f;
        f.eq_a[kEqLow] = -24;
      } else {
        f.eq_a[kEqLow] = 2;
      }
      break;
    case 73: f.eq_a[kEqLow] = t < 0.85 ? -24.0f : 1.5f; break;
    case 74:
      f.fader_b = 0;
      f.fader_a = (t < 0.92 && c.odd(16)) ? 0.12f : 1.0f;
      break;
    case 75: f.pitch_cents_a = F(42 * std::sin(8 * kPi * t)); break;
    case 76:
      f.key_lock = true;
      f.tempo_a = 1.04f;
      break;
    case 77:
      f.key_lock = true;
      // Limited to one or two semitones upward: 0 or a negative value still gives 100 cents, and 5
      // gives 200. Move 144 caps only the top, so there 0 stays 0 and negative values pass
      // through.
      f.pitch_cents_a = F(100.0 * std::max(1, std::min<int>(ctx.semitones, 2)));
      break;
    case 78:
      c.fx(1, 0.42 * E);
      c.color(1, 0.45 * s_pi);
      break;
    case 79: c.fx(1, std::min(0.55 * E * s_pi, 0.85)); break;
    case 80: c.fx(3, std::min(0.48 * E * s_pi, 0.8)); break;
    case 81:
      c.fx(26, std::min(0.52 * E * s_pi, 0.85));
      f.fx_division = 0.75f;
      break;
    case 82:
      c.fx(4, std::min(0.56 * E * s_pi, 0.85));
      c.color(1, 0.48 * s_pi);
      break;
    case 83: c.fx(6, std::min(0.62 * E * s_pi, 0.85)); break;
    case 84: c.fx(7, std::min(0.54 * E * s_pi, 0.82)); break;
    case 85:
      c.fx(19, t < 0.9 ? 0.85 : 0.0);
      f.fx_division = 0.25f;
      break;
    case 86:
      c.fx(22, t < 0.88 ? 0.88 : 0.0);
      f.fx_division = t < 0.5 ? 0.5f : 0.25f;
      break;
    case 87:
      c.fx(24, t < 0.9 ? 0.7 * t / 0.9 : 0.0);
      f.fx_division = F(std::max(0.75 - 0.6 * t, 0.125));
      break;
    case 88: c.fx(33, t < 0.88 ? 0.78 : 0.0); break;
    case 89:
      c.color(4, t < 0.88 ? 0.75 * t / 0.88 : 0.0);
      f.filter_a = t < 0.88 ? F(0.42 * t / 0.88) : 0.0f;
      break;
    case 91:
      if (t >= 0.5 && t < 1) {
        f.slip = f.reverse = true;
        c.fx(4, 0.56 * (1 - t));
      }
      break;
    case 92: f.pitch_cents_a = t < 0.88 ? F(1200 * t / 0.88) : 0.0f; break;
    case 93:
      c.fx(10, t < 0.9 ? 0.76 : 0.0);
      // A sawtooth that climbs from 0 towards 700 cents twice; t = 0.25 is midway through the
      // first climb and gives 350.
      f.pitch_cents_a = t < 0.9 ? F(700 * c.frac(2)) : 0.0f;
      f.fx_division = F(1.0 / 3.0);
      break;
    case 94:
      c.faders(1 - t, std::min(1.15 * t, 1.0));
      c.fx(2, 0.6 * t);
      f.filter_b = F(0.52 * (1 - t));
      f.partner_fx_amount = F(0.35 * (1 - t));
      break;
    case 95:
      c.fx(1, 0.62);
      f.fx_division = 0.75f;
      f.stem_mask = 5;
      break;
    case 96:
      c.fx(12, 0.55 * s_pi);
      c.color(2, 0.5 * s_pi);
      break;
    case 97:
      if (t < 0.12) c.trigger(1);
      break;
    case 98:
      f.pattern_level = 0.68f;
      f.pattern_swing = 0.08f;
      break;
    case 99:
      if (t < 0.85) c.color(4, 0.65 * t / 0.85);
      c.cut(0.85);
      if (t >= 0.85 && t < 0.95) c.trigger(3);
      break;
    case 100: f.fader_c = 0.78f; break;
    case 101: f.talkover = t < 0.88 ? 1 : 0; break;
    case 102:
      if (t < 0.68) {
        f.scratch_active = true;
        f.scratch_speed = -3.75f;
        f.key_lock = false;
      }
      break;
    case 104:
      if (t < 0.62) {
        f.fader_b = F(0.85 * t);
        f.eq_b[kEqLow] = -24;
      } else {
        c.faders(0, 1);
        f.eq_a[kEqLow] = -24;
        f.eq_b[kEqLow] = 1.5f;
      }
      break;
    case 105:
      c.fx(2, 0.68);
      c.cut(0.58);
      break;
    case 107: {
      c.blend(1.2);
      c.bass_swap(0.5);
      // Both decks move together from A's tempo to B's. With A at 120 and B at 132 BPM, t = 0.5
      // gives tempo_a = 1.05, or 126 BPM, and tempo_b = 126 / 132 = 0.955, also 126 BPM. The match
      // holds only while neither value hits its limits.
      const double tempo_a = 1 + t * (Curves::ratio(tb, ta, 0.75, 1.35) - 1);
      f.tempo_a = F(tempo_a);
      f.tempo_b = F(clampd(tempo_a * ta / std::max(tb, 60.0), 0.75, 1.35));
      break;
    }
    case 108:
      c.loop(4, t < 0.78);
      f.tempo_a = F(1 + std::min(t / 0.78, 1.0) * (Curves::ratio(tb, ta, 0.65, 1.55) - 1));
      c.faders(t < 0.85 ? 1 : 0, t < 0.78 ? 0 : 1);
      break;
    case 109:
      c.fx(2, 0.75);
      f.fx_division = 0.75f;
      f.tempo_b = 1;
      c.faders(t < 0.5 ? 1 : 0, t < 0.52 ? 0 : 1);
      break;
    case 110:
      // Matches B to half of A's tempo: A at 174 and B at 90 BPM gives 87 / 90 = 0.967.
      f.tempo_b = F(clampd(0.5 * ta / std::max(tb, 60.0), 0.85, 1.15));
      c.faders(t < 0.5 ? 1 : 2 - 2 * t, t < 0.5 ? t : 1);
      c.bass_swap(0.5);
      break;
    case 111: {
      // Matches B to double A's tempo, but only if that needs at most a 12% change. A at 70 and B
      // at 140 gives 1.0 and a blend; A at 80 gives 1.14, so the move falls back to an effect and
      // a quick cut, leaving tempo_b unwritten.
      const double r = 2 * ta / std::max(tb, 60.0);
      if (r >= 0.88 && r <= 1.12) {
        f.tempo_b = F(r);
        c.faders(t < 0.5 ? 1 : 2 - 2 * t, t < 0.5 ? t : 1);
      } else {
        c.fx(2, 0.75);
        c.faders(t < 0.52 ? 1 : 0, t < 0.54 ? 0 : 1);
      }
      break;
    }
    case 132:
      c.cut(0.6);
      if (ctx.stems_available && t < 0.6) c.stems_a(0.5f, 0.5f, 0.5f);
      break;
    case 133:
      if (t >= 1) {
        c.faders(0, 1);
      } else {
        f.tone_play = true;
        f.tone_cents = t < 0.375 ? 0.0f : t < 0.5 ? 700.0f : t < 0.75 ? 1200.0f : 700.0f;
      }
      break;
    case 134: {
      const bool odd = c.odd(8);
      f.fader_a = 1;
      f.pitch_cents_b = odd ? -500.0f : 0.0f;
      // With extra decks, C and D take turns on odd and even steps while B is shut. Otherwise B
      // stays up and its pitch switch alone carries the alternation.
      if (ctx.extra_decks_available) {
        f.fader_b = 0;
        f.fader_c = odd ? 0.0f : 0.9f;
        f.fader_d = odd ? 0.9f : 0.0f;
      } else {
        f.fader_b = 0.85f;
      }
      break;
    }
    case 135:
      c.loop(0.75, t < 0.85);
      c.faders(t < 0.85 ? 0.95 : 0, t < 0.4 ? 0 : std::min((t - 0.4) / 0.6, 1.0));
      if (ctx.stems_available) c.stems_a(0.25f, 0.0f, 0.4f);
      break;
    case 136: {
      // The final frame leaves the switch here, so neither the loop, the tone nor slip is
      // requested once B has taken over.
      if (t >= 1) {
        c.faders(0, 1);
        break;
      }
      static constexpr float kBeats[4] = {1, 0.5f, 0.25f, 0.125f};
      static constexpr float kCents[4] = {0, 200, 500, 700};
      const long k = std::min<long>(c.whole(4), 3);
      c.loop(kBeats[k], true);
      f.slip = true;
      f.tone_play = true;
      f.tone_cents = kCents[k];
      break;
    }
    case 137:
      if (t < 0.55) {
        c.loop(1, true);
        f.fader_a = c.odd(12) ? 0.15f : 1.0f;
      } else if (t < 0.85) {
        f.brake = true;
        f.key_lock = false;
      } else {
        c.faders(0, 1);
      }
      break;
    case 138:
      if (t >= 0.65 && t < 0.85) c.trigger(4);
      c.faders(t < 0.65 ? 1 : 0, t < 0.8 ? 0 : 1);
      break;
    case 139:
      if (t < 0.75)
        c.loop(t < 0.25 ? 0.5 : t < 0.5 ? 0.25 : 0.125, true);
      else
        c.stop_ending(28, true);
      break;
    case 140:
      if (t < 0.45) c.fx(2, 0.72);
      if (t >= 0.45) f.fader_a = 0;
      if (t >= 0.7) f.fader_b = 1;
      break;
    case 141:
    case 143:
      c.faders(0.95, 0.95);
      c.acapella_over(true);
      break;
    case 144:
      c.faders(0.95, 0.95);
      f.key_lock = true;
      f.pitch_cents_a = F(100.0 * std::min<int>(ctx.semitones, 2));
      if (ctx.stems_available) c.acapella_over(true);
      break;
    case 146:
    case 201: {
      static constexpr std::uint8_t kCues[8] = {0, 2, 1, 2, 0, 0, 1, 3};
      // The remainder keeps the index within the table, including at t = 1, where step 16 wraps to
      // entry 0.
      c.cue(kCues[c.whole(16) % 8]);
      break;
    }
    case 147:
      f.fader_b = 0;
      f.fader_a = c.frac(8) < 0.45 ? 1.0f : 0.0f;
      break;
    case 148:
      if (t < 0.88) {
        c.loop(t < 0.45 ? 0.5 : 0.25, true);
        f.filter_a = F(0.5 * t / 0.88);
        f.pitch_cents_a = F(300 * t / 0.88);
        f.fader_a = c.whole(20) % 4 == 3 ? 0.0f : 1.0f;
      }
      break;
    case 149:
      c.loop(t < 0.5 ? 1 : 0.5, t < 0.85);
      f.fader_a = (t >= 0.85 || c.odd(16)) ? 0.0f : 0.95f;
      f.fader_b = F(std::min(1.15 * t, 1.0));
      break;
    case 150: {
      f.fader_b = 0;
      const long s = c.whole(16) % 8;
      // The mask is read from its lowest bit, one bit per sixteenth: steps 0, 2, 3, 5 and 6 are
      // open and 1, 4 and 7 are muted, repeated twice. From 0.92 on A stays open. Move 151 drives
      // the crossfader the same way with its own mask.
      f.fader_a = (t >= 0.92 || ((0b01101101 >> s) & 1)) ? 1.0f : 0.0f;
      break;
    }
    case 151: {
      f.fader_a = 1;
      f.curve = 1;
      const long s = c.whole(16) % 8;
      f.crossfader = (t >= 0.92 || ((0b10110101 >> s) & 1)) ? -1.0f : 1.0f;
      break;
    }
    case 152: {
      static constexpr int kOrder[8] = {0, 2, 1, 3, 4, 4, 6, 7};
      f.slip = true;
      const long s = c.whole(8) % 8;
      // The offset is the wanted step minus the current one, at half a beat per step. Step 1 wants
      // 2 and jumps +0.5, steps 2 and 5 jump -0.5, and the others stay at 0.
      f.beat_jump = static_cast<float>(kOrder[s] - s) / 2.0f;
      break;
    }
    case 153:
      f.slip = true;
      // True in the last quarter of each half, so from 0.375 to 0.5 and from 0.875 up to, but not
      // including, 1.
      if (c.frac(2) >= 0.75) {
        c.fx(30, 0.92);
        f.fx_division = 0.25f;
      }
      break;
    case 154:
      if (t >= 0.15 && t < 0.85) {
        c.fx(1, 0.65);
        f.filter_a = 0.36f;
      }
      f.fx_division = 0.25f;
      break;
    case 155:
      f.merge_fx_amount = t < 0.65 ? F(t / 0.65) : -1.0f;
      if (t >= 0.65) f.release_fx = 2;
      c.cut(0.65);
      break;
    case 156:
      c.blend(1.3);
      if (ctx.stems_available) {
        // Vocals and bass change decks together at the halfway point, with B's gain always the
        // complement of A's. The EQ fallback instead lowers the mid of whichever deck does not own
        // the vocals.
        const float a = t < 0.5 ? 1.0f : 0.0f;
        f.stems_a[kStemVocals] = f.stems_a[kStemBass] = a;
        f.stems_b[kStemVocals] = f.stems_b[kStemBass] = 1.0f - a;
      } else if (t < 0.5) {
        f.eq_b[kEqMid] = -15;
      } else {
        f.eq_a[kEqMid] = -15;
      }
      break;
    case 158:
      c.blend(1.3);
      if (ctx.stems_available) {
        const bool drums_moved = t >= 0.25, bass_moved = t >= 0.65;
        f.stems_a[kStemDrums] = drums_moved ? 0.0f : 1.0f;
        f.stems_b[kStemDrums] = drums_moved ? 1.0f : 0.0f;
        f.stems_a[kStemBass] = bass_moved ? 0.0f : 1.0f;
        f.stems_b[kStemBass] = bass_moved ? 1.0f : 0.0f;
      }
      break;
    case 159:
      c.blend(1.3);
      if (ctx.stems_available) {
        f.stems_a[kStemBass] = t < 0.5 ? 1.0f : 0.0f;
        f.stems_b[kStemBass] = t < 0.5 ? 0.0f : 1.0f;
      } else {
        c.bass_swap(0.5);
      }
      break;
    case 160: {
      c.faders(t < 0.95 ? 1 : 0, 1);
      struct Hand {
        int slot;
        double until;
      };
      // Stems move to B one at a time, and B's gain is the complement of A's, so no stem plays
      // from both decks. The last one moves at 0.9, which is why A's fader can drop at 0.95 with
      // nothing left on it.
      for (const Hand& h : {Hand{kStemBass, 0.25}, Hand{kStemDrums, 0.5}, Hand{kStemMelody, 0.75},
                            Hand{kStemVocals, 0.9}}) {
        f.stems_a[h.slot] = t < h.until ? 1.0f : 0.0f;
        f.stems_b[h.slot] = 1.0f - f.stems_a[h.slot];
      }
      break;
    }
    case 161:
      if (t < 0.84) c.stems_a(0, 0, 0);
      break;
    case 162:
      c.fx(2, 0.72);
      f.stem_mask = 8;
      f.stems_a[kStemVocals] = t < 0.55 ? 1.0f : 0.0f;
      break;
    case 163: f.stems_a[kStemDrums] = t < 0.85 ? 0.0f : 1.0f; break;
    case 164: {
      f.fader_a = 1;
      c.stems_b(0, 0, 0);
      const bool in = t >= 0.25 && t < 0.75;
      f.fader_b = in ? 0.92f : 0.0f;
      f.stems_b[kStemVocals] = in ? 1.0f : 0.0f;
      break;
    }
    case 165:
      c.faders(1, 1);
      // A's bass reaches 0 at t = 0.5, exactly where B's begins, so the basses never overlap. The
      // vocals do: at 0.5 A's are at 0.3 and B's at about 0.29.
      c.stems_a(F(1 - t), F(std::max(1 - 2 * t, 0.0)), F(1 - t));
      f.stems_a[kStemVocals] = F(std::max(1 - 1.4 * t, 0.0));
      c.stems_b(F(t), F(std::max(2 * t - 1, 0.0)), F(t));
      f.stems_b[kStemVocals] = F(std::max((t - 0.3) / 0.7, 0.0));
      break;
    case 166:
      f.fader_b = 0.82f;
      f.eq_b = {-24.0f, -4.0f, 1.5f};
      if (ctx.stems_available) {
        f.stems_b[kStemBass] = 0;
        f.stems_b[kStemMelody] = 0.25f;
        f.stems_b[kStemVocals] = 0;
      }
      break;
    case 167:
    case 168:
      c.blend(1.2);
      c.bass_swap(0.5);
      if (id == 167) f.groove_mode = 1;
      if (ctx.extra_decks_available) f.fader_c = id == 167 ? 0.8f : 0.88f;
      break;
    case 169:
    case 170:
      c.loop(16, true);
      c.faders(0.88, 0.86);
      f.eq_b[kEqLow] = -24;
      if (ctx.extra_decks_available) {
        f.fader_c = F(0.72 * s_pi);
        f.fader_d = F(0.58 * t);
      }
      break;
    case 171:
      f.fader_a = 1;
      f.fader_b = F(0.8 * s_pi);
      f.eq_b = {-24.0f, 2.0f, -2.0f};
      if (ctx.stems_available) c.stems_b(0, 0, 0);
      break;
    case 172:
      c.faders(1 - t, t);
      f.eq_a[kEqLow] = -24;
      f.eq_b[kEqLow] = -24;
      if (ctx.extra_decks_available) f.fader_c = 0.92f;
      break;
    case 173:
      f.clone = true;
      c.faders(1, 1);
      f.eq_b[kEqLow] = -24;
      break;
    case 190:
    case 191: {
      const double k = id == 190 ? 4 : 8;
      f.clone = true;
      f.curve = 1;
      c.faders(1, 1);
      f.crossfader = c.odd(k) ? 1.0f : -1.0f;
      // Set exactly when the crossfader is at -1, so the scratched deck and the crossfader side
      // switch on the same step.
      f.scratch_on_partner = !c.odd(k);
      f.scratch_active = t < 1;
      f.scratch_speed = t < 1 ? (id == 190 ? -2.2f : -3.2f) : 1.0f;
      break;
    }
    case 192:
      f.scratch_active = c.frac(8) > 0.72;
      f.scratch_speed = 0;
      break;
    case 193:
      if (t >= 0.46 && t < 0.54) f.beat_jump = 1;
      break;
    case 194: c.juggle(c.whole(8)); break;
    case 195:
      c.juggle(0);
      // Must follow juggle(0), which puts the crossfader at -1; this replaces it with the middle
      // step of every three.
      f.crossfader = c.whole(12) % 3 == 1 ? 1.0f : -1.0f;
      break;
    case 196: c.juggle(c.whole(16)); break;
    case 197: {
      static constexpr float kSide[8] = {-1, -1, -1, 1, 1, 1, -1, 1};
      c.juggle(0);
      f.crossfader = kSide[c.whole(16) % 8];
      break;
    }
    case 198:
      f.clone = true;
      c.faders(0.9, 0.9);
      f.eq_b[kEqLow] = -18;
      f.tempo_b = t < 0.8 ? 1.004f : 1.0f;
      break;
    case 199:
    case 200:
      if (t < 0.75)
        c.juggle(static_cast<long>(std::floor(16 * t / 0.75)));
      else
        c.stop_ending(28, true);
      break;
    case 202:
      c.trigger(static_cast<std::uint8_t>(c.whole(8) % 4));
      if (ctx.extra_decks_available) f.fader_c = 0.82f;
      break;
    case 203:
      c.trigger(static_cast<std::uint8_t>(c.whole(16) % 8));
      f.pattern_level = 0.88f;
      break;
    case 204:
      // Pads 32 to 35, one per quarter; the remainder brings the final frame back to 32.
      c.trigger(static_cast<std::uint8_t>(32 + c.whole(4) % 4));
      f.pattern_level = 0.78f;
      break;
    case 205:
      c.trigger(32);
      c.fx(9, 0.45 * s_pi);
      if (t >= 0.5 && t < 0.85) f.pitch_cents_a = 500;
      break;
    case 206:
      f.clone = true;
      c.faders(1, 1);
      if (t < 0.25) {
        f.tempo_b = 1.003f;
        f.eq_b[kEqLow] = -18;
      } else if (t < 0.65) {
        c.juggle(c.whole(12));
      } else {
        c.fx(34, t < 0.9 ? 0.85 : 0.0);
      }
      break;
    case 207:
      f.slip = true;
      c.loop(0.375, t < 0.85);
      f.reverse = t >= 0.4 && t < 0.75;
      break;
    case 208:
      f.groove_mode = 2;
      f.groove_roll_beats = t < 0.5 ? 0.25f : 0.125f;
      f.merge_fx_amount = t < 0.85 ? F(t / 0.85) : -1.0f;
      if (t >= 0.85) f.release_fx = 2;
      break;
    case 209:
      f.pattern_level = 0.8f;
      f.pattern_swing = 0.06f;
      f.groove_mode = 1;
      if (ctx.extra_decks_available) f.fader_c = 0.75f;
      break;
    case 210: {
      static constexpr float kRow[8] = {0, 0, 1200, 700, 300, 700, 0, 500};
      static constexpr float kRowVariant[8] = {0, 0, 1200, 700, 400, 700, 0, 200};
      f.fader_b = 0.78f;
      // The two rows differ only in steps 4 and 7: 300 and 500 cents against 400 and 200.
      const float* row = ctx.acid_variant != 0 ? kRowVariant : kRow;
      f.pitch_cents_b = row[c.whole(16) % 8];
      c.color(3, 0.55 * c.frac(16));
      break;
    }
    case 223:
      // Forces the flag on, replacing the value copied from the context.
      f.hamster = true;
      f.curve = 1;
      c.faders(1, 1);
      f.crossfader = F(2 * t - 1);
      break;
    default: break;
  }
}

}  // namespace

// Infinite progress clamps to an end of the range. NaN is passed on unchanged, so comparisons with
// it fail and recipes fall to their else branches, while whole() returns 0.
MasterMoveFrame evaluate_master_move_frame(std::uint16_t move_id, const MasterMoveContext& ctx, double t) {
  if (!std::isnan(t)) t = clampd(t, 0.0, 1.0);
  MasterMoveFrame f;
  // Has to precede the dispatch: turntablist_frame reads the flag and move 223 overwrites it.
  f.hamster = ctx.hamster;
  Curves c{f, ctx, t};
  if (is_turntablist_move(move_id))
    turntablist_frame(move_id, c);
  else
    move_frame(move_id, c);
  return f;
}

// The ids refused here are exactly those whose recipes set a hot cue. The evaluator does not
// consult this function, so callers have to check it themselves.
bool master_move_available(std::uint16_t move_id) {
  switch (move_id) {
    case 27:
    case 69:
    case 146:
    case 201: return false;
    default: return is_master_move_id(move_id);
  }
}

}  // namespace kavrel::engine::performer
