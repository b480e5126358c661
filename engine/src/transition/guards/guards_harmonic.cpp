// Harmonic guard and the audible-key arm check: how two keys sound together on their decks.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "transition/guards/guards.h"

namespace kavrel::engine::transition {
namespace {

using contracts::CamelotKey;
using contracts::CamelotMode;

// A key whose key_origin equals this value is never trusted, however high its confidence.
constexpr std::uint8_t untrusted_origin = 8;

// Nearest integer, halves away from zero; NaN gives 0 and the result saturates to 32 bits.
std::int64_t round_i32(double x) {
  // The NaN test has to come first: clamp lets a NaN through, and converting one to an integer is
  // undefined.
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  return static_cast<std::int64_t>(std::clamp(r, -2147483648.0, 2147483647.0));
}

// The % operator keeps the sign of its left operand, so 12 is added before the second one: -1
// gives 11, not -1.
int mod12(std::int64_t x) { return static_cast<int>(((x % 12) + 12) % 12); }

bool key_present(const KeyFacts& k) { return k.usable(); }
bool minor(const KeyFacts& k) { return k.key_mode == 1; }

// A trusted key may set a tier. One that is present but not trusted can still give a heard pitch
// and a residual through heard_key(), which matters for detuning.
bool trusted(const KeyFacts& k) {
  return key_present(k) && std::isfinite(k.key_confidence) && k.key_confidence >= 0.4 &&
         k.key_origin != untrusted_origin;
}

// The pitch class a deck sounds and how far it sits off that pitch class, in cents.
struct Heard {
  // Always 0 to 11 when filled by heard_key().
  int pitch_class = 0;
  // Lies between -50 and 50, since whole semitones have been moved into pitch_class.
  double residual_cents = 0.0;
};

// Works out what the room hears from the track's key, the deck's rate and shift, and the track's
// tuning. Rounding happens twice: once for the rate and once for the sum in cents. Unlocked at
// rate 1.03 the rate gives 0.512 semitones, so s = 1 and rest = -0.488. With a tuning of -10
// cents, t is about -58.8 and n = -1, so the pitch class is unchanged and the residual is about
// 41.2 cents.
std::optional<Heard> heard_key(const KeyFacts& key, const DeckPitch& deck) {
  if (!std::isfinite(deck.shift_semitones) || !(std::abs(deck.shift_semitones) < 1000.0))
    return std::nullopt;
  // The rate must be valid even under key lock, unlike in tier(), which ignores the rate of a
  // locked deck.
  if (!std::isfinite(deck.rate) || !(deck.rate > 0.0) || !key_present(key)) return std::nullopt;
  std::int64_t s = 0;
  double rest = 0.0;
  // Under key lock the rate does not move the pitch, so s and rest stay 0.
  if (!deck.key_lock) {
    const double semis = 12.0 * std::log2(deck.rate);
    s = round_i32(semis);
    rest = semis - static_cast<double>(s);
  }
  // A missing tuning counts as 0 cents here, so callers that need a measured one must test
  // tuning_cents themselves. A tuning that is not finite makes t fail the next check.
  const double t = 100.0 * deck.shift_semitones + key.tuning_cents.value_or(0.0) + 100.0 * rest;
  if (!std::isfinite(t) || !(std::abs(t) < 1'000'000.0)) return std::nullopt;
  const std::int64_t n = round_i32(t / 100.0);
  return Heard{mod12(static_cast<std::int64_t>(key.pitch_class % 12) + s + n),
               t - 100.0 * static_cast<double>(n)};
}

// Rate and shift move only the pitch class; each key keeps its own major or minor mode.
HarmonicTier tier_of(int out_pc, const KeyFacts& out, int in_pc, const KeyFacts& in) {
  return HarmonicGuard::tier_between(
      HarmonicGuard::camelot_of(static_cast<std::uint8_t>(out_pc), minor(out)),
      HarmonicGuard::camelot_of(static_cast<std::uint8_t>(in_pc), minor(in)));
}

// Index range [first, last) of the integers i with lo <= i < hi, clipped to [0, size).
std::pair<std::size_t, std::size_t> index_span(double lo, double hi, std::size_t size) {
  // Clamping to the size before the cast keeps infinite or negative bounds within the array. For
  // bars, beats 6 to 12 become 1.5 to 3, which selects bar 2 alone: a bar counts when its first
  // beat lies in the range.
  if (std::isnan(lo) || std::isnan(hi)) return {0, 0};
  const double n = static_cast<double>(size);
  const double a = std::clamp(std::ceil(lo), 0.0, n);
  const double b = std::clamp(std::ceil(hi), 0.0, n);
  if (!(a < b)) return {0, 0};
  return {static_cast<std::size_t>(a), static_cast<std::size_t>(b)};
}

// The tonalness gate of one side: false when the range is not tonal enough to judge.
bool tonal_enough(const TrackIntel& t, double from, double to) {
  const auto& bars = t.bar_features.bar_tonalness;
  const auto [a, b] = index_span(from / 4.0, to / 4.0, bars.size());
  if (a < b) {
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) {
      // One bar without a finite value lets the side pass, because no mean can be formed from it.
      if (!std::isfinite(bars[i])) return true;
      sum += bars[i];
    }
    return !(sum / static_cast<double>(b - a) < 0.15);
  }
  // When no bar starts in the range, the whole track's value decides; a missing value passes.
  const auto& whole = t.key_facts.tonalness;
  return !(whole && *whole < 0.15);
}

// to_chars ignores the locale, so the text has a point as decimal mark on every machine.
std::string one_decimal(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

}  // namespace

// The names are indexed by the enum's value, so their order must follow HarmonicTier; a value past
// the end reads as unknown.
std::string_view tier_text(HarmonicTier tier) {
  static constexpr std::string_view names[] = {"t0", "t1", "t2", "t3", "t4", "t5", "unknown"};
  const auto i = static_cast<std::size_t>(tier);
  return i < 7 ? names[i] : names[6];
}

// Neighbours on the Camelot wheel are a fifth apart, hence the factor 7. C major (0) gives 7 + 1 =
// 8B and A minor (9) gives 67 % 12 + 1 = 8A, so relative keys share a number.
CamelotKey HarmonicGuard::camelot_of(std::uint8_t pitch_class, bool is_minor) {
  const int pc = pitch_class % 12;
  if (is_minor) return CamelotKey{static_cast<std::uint8_t>((7 * pc + 4) % 12 + 1), CamelotMode::A};
  return CamelotKey{static_cast<std::uint8_t>((7 * pc + 7) % 12 + 1), CamelotMode::B};
}

// The row is the number of steps clockwise from out to in, so swapping the two keys can change the
// row: 11A to 2A is -9, which wraps to 3 and gives T3. A change of letter needs two columns
// because parallel keys lie on opposite sides: 8B to 5A is row 9 and 8A to 11B is row 3, and both
// give T2.
HarmonicTier HarmonicGuard::tier_between(CamelotKey out, CamelotKey in) {
  using T = HarmonicTier;
  // Columns: same letter, outgoing B to incoming A, outgoing A to incoming B.
  static constexpr T table[12][3] = {
      {T::T0, T::T1, T::T1}, {T::T1, T::T2, T::T2}, {T::T2, T::T5, T::T5},
      {T::T3, T::T5, T::T2}, {T::T5, T::T5, T::T5}, {T::T5, T::T5, T::T5},
      {T::T4, T::T5, T::T5}, {T::T5, T::T5, T::T5}, {T::T5, T::T5, T::T5},
      {T::T3, T::T2, T::T5}, {T::T2, T::T5, T::T5}, {T::T1, T::T2, T::T2},
  };
  const int d = mod12(static_cast<std::int64_t>(in.number) - static_cast<std::int64_t>(out.number));
  const int column = out.mode == in.mode ? 0 : (out.mode == CamelotMode::B ? 1 : 2);
  return table[d][column];
}

// A coarser reading than heard_key(): it takes the rate to the nearest semitone and leaves out
// shift and tuning. An unlocked rate of 1.06 is about 1.01 semitones and moves the key up by one.
// Without two trusted keys that both have a heard pitch the answer is Unknown.
HarmonicTier HarmonicGuard::tier(const KeyFacts& out, bool out_lock, const KeyFacts& in,
                                 bool in_lock, double out_rate, double in_rate) {
  auto heard = [](const KeyFacts& k, bool lock, double rate) -> std::optional<int> {
    if (!key_present(k)) return std::nullopt;
    if (lock) return k.pitch_class % 12;
    if (!std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
    return mod12(static_cast<std::int64_t>(k.pitch_class % 12) + round_i32(12.0 * std::log2(rate)));
  };
  const auto o = heard(out, out_lock, out_rate);
  const auto i = heard(in, in_lock, in_rate);
  if (!o || !i || !trusted(out) || !trusted(in)) return HarmonicTier::Unknown;
  return tier_of(*o, out, *i, in);
}

// Builds a weight for each pitch class over a beat range, either by counting the bars whose mask
// has that bit or by summing chroma windows. It returns nothing when no bar or usable window falls
// in the range; bars with empty masks still give a vector, of zeros.
std::optional<std::array<double, 12>> HarmonicGuard::vector(const TrackIntel& t, double from,
                                                            double to, bool from_masks) {
  if (!std::isfinite(from) || !std::isfinite(to) || !(from < to)) return std::nullopt;
  std::array<double, 12> v{};
  bool any = false;
  if (from_masks) {
    const auto& masks = t.bar_features.bar_pitch_masks;
    const auto [a, b] = index_span(from / 4.0, to / 4.0, masks.size());
    for (std::size_t i = a; i < b; ++i) {
      any = true;
      for (int p = 0; p < 12; ++p)
        if ((masks[i] >> p) & 1u) v[static_cast<std::size_t>(p)] += 1.0;
    }
  } else {
    if (!t.bar_features.chroma_windows) return std::nullopt;
    const auto& windows = *t.bar_features.chroma_windows;
    // Window j covers [4j, 4j + 8): it meets the range when 4j < to and 4j + 8 > from.
    const double lo = std::floor((from - 8.0) / 4.0) + 1.0;
    // Floor plus one is the smallest j strictly above (from - 8) / 4, so a window that ends
    // exactly at from is left out: for from = 16 the first is window 3 (beats 12 to 20), not 2 (8
    // to 16).
    const auto [a, b] = index_span(lo, to / 4.0, windows.size());
    for (std::size_t j = a; j < b; ++j) {
      const Chroma& w = windows[j];
      // A window with one bad value is dropped whole, so the sums stay finite.
      if (!std::all_of(w.begin(), w.end(), [](float x) { return std::isfinite(x); })) continue;
      any = true;
      for (std::size_t p = 0; p < 12; ++p) v[p] += w[p];
    }
  }
  if (!any) return std::nullopt;
  return v;
}

// Cosine similarity of the two pitch-class vectors: 1 when both sides stress the same notes in the
// same proportion, 0 when they share none.
std::optional<double> HarmonicGuard::range_consonance(const TrackIntel& out, double out_from,
                                                      double out_to, const TrackIntel& in,
                                                      double in_from, double in_to) {
  if (!tonal_enough(out, out_from, out_to) || !tonal_enough(in, in_from, in_to))
    return std::nullopt;
  auto a = vector(out, out_from, out_to, true);
  auto b = vector(in, in_from, in_to, true);
  // Mask counts and chroma sums are not comparable, so if either side lacks masks both are read
  // again from chroma.
  if (!a || !b) {
    a = vector(out, out_from, out_to, false);
    b = vector(in, in_from, in_to, false);
    if (!a || !b) return std::nullopt;
  }
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (std::size_t p = 0; p < 12; ++p) {
    dot += (*a)[p] * (*b)[p];
    na += (*a)[p] * (*a)[p];
    nb += (*b)[p] * (*b)[p];
  }
  // An all-zero vector has no direction, and dividing by its length would give NaN.
  if (!(na > 0.0) || !(nb > 0.0)) return std::nullopt;
  const double c = dot / (std::sqrt(na) * std::sqrt(nb));
  if (!std::isfinite(c)) return std::nullopt;
  return std::clamp(c, 0.0, 1.0);
}

// Starts with the tier from the keys, lets a clear consonance of the actual ranges override it,
// and turns tier and confidence into the longest overlap allowed. Detuning is applied last and can
// only tighten that limit.
HarmonicVerdict HarmonicGuard::check(const TrackIntel& out, const DeckPitch& out_pitch,
                                     const TrackIntel& in, const DeckPitch& in_pitch,
                                     bool wide_third, double out_from, double out_to,
                                     double in_from, double in_to) {
  using T = HarmonicTier;
  const KeyFacts& ok = out.key_facts;
  const KeyFacts& ik = in.key_facts;
  const auto ho = heard_key(ok, out_pitch);
  const auto hi = heard_key(ik, in_pitch);
  const bool keys_trusted = trusted(ok) && trusted(ik);

  HarmonicVerdict v;
  v.out_pitch = out_pitch;
  v.in_pitch = in_pitch;
  v.tier = keys_trusted && ho && hi ? tier_of(ho->pitch_class, ok, hi->pitch_class, ik) : T::Unknown;
  std::optional<double> key_confidence;
  if (keys_trusted) key_confidence = std::min(ok.key_confidence, ik.key_confidence);

  // heard_key() treats a missing tuning as 0, so detuning is judged only when both tunings were
  // really measured.
  std::optional<double> detune;
  if (ho && hi && ok.tuning_cents && std::isfinite(*ok.tuning_cents) && ik.tuning_cents &&
      std::isfinite(*ik.tuning_cents))
    detune = std::abs(ho->residual_cents - hi->residual_cents);

  const auto consonance = range_consonance(out, out_from, out_to, in, in_from, in_to);
  bool decided = false;
  // Strong consonance lifts any tier, even Unknown, to at least T1, and strong dissonance lowers
  // it to at least T4. Between 0.4 and 0.75 the keys' tier stands.
  if (consonance && *consonance >= 0.75) {
    v.tier = v.tier == T::T0 ? T::T0 : T::T1;
    decided = true;
  } else if (consonance && *consonance <= 0.4) {
    v.tier = v.tier == T::T5 ? T::T5 : T::T4;
    decided = true;
  }
  // A decision by consonance carries a confidence of at least 0.6, so it passes the sure test
  // below even with untrusted keys.
  v.confidence = decided ? std::max(key_confidence.value_or(0.6), 0.6) : key_confidence;

  if (!v.confidence || v.tier == T::Unknown) {
    v.limit_beats = 8.0;
  } else {
    const bool sure = *v.confidence >= 0.6;
    switch (v.tier) {
      case T::T0:
      case T::T1:
        // A sure T0 or T1 sets no limit here.
        if (!sure) v.limit_beats = 32.0;
        break;
      case T::T2: v.limit_beats = sure ? 32.0 : 16.0; break;
      case T::T3: v.limit_beats = sure && wide_third ? 8.0 : 4.0; break;
      default: v.limit_beats = 1.0; break;
    }
  }
  // A missing limit becomes 4 and 32 becomes 4, while a limit of 1 stays 1.
  if (detune && *detune > 25.0) v.limit_beats = std::min(v.limit_beats.value_or(4.0), 4.0);
  return v;
}

// ---- audible key ----

namespace {

// A deck's mids or highs reach the room: gain above -60 dB, the tonal stems playing, and the
// louder of the two bands above -10 dB.
bool tonal_audible(const ControlKey& k) {
  // Also keeps zero, negative and NaN gains away from the logarithm.
  if (!(k.gain > 0.001f)) return false;
  if (k.stems && (*k.stems & (stem_other | stem_vocals)) == 0) return false;
  // Gain and band level add up in dB: a gain of 0.5 is about -6, so a band at -3 passes with -9
  // and one at -5 fails with -11.
  return 20.0 * std::log10(static_cast<double>(k.gain)) + std::max(k.mid, k.high) > -10.0;
}

}  // namespace

// Counts, in half-beat steps, how long both decks are tonally audible together from the given plan
// beat on. Each step is judged by its first instant.
double TransitionAudibleKeyGuard::tonal_exposure_from(const TransitionPlan& plan, double from) {
  if (!TransitionPlan::sampling_is_bounded(plan)) return 0.0;
  const double start = plan.cues.front().plan_beat;
  if (!(start < plan.end_beat)) return 0.0;
  double beats = 0.0;
  for (std::int64_t n = 0; n < max_scan_steps; ++n) {
    const double x = start + 0.5 * static_cast<double>(n);
    if (!(x < plan.end_beat)) break;
    // The small tolerance keeps a sample that should fall exactly on from but lands just below it
    // through rounding.
    if (x < from - 1e-9) continue;
    if (plan.outgoing.stop_beat && !(x < *plan.outgoing.stop_beat)) continue;
    if (tonal_audible(TransitionPlan::evaluate(plan.outgoing.keys, x)) &&
        tonal_audible(TransitionPlan::evaluate(plan.incoming.keys, x)))
      beats += 0.5;
  }
  return beats;
}

// Returns nothing when the plan may be armed, otherwise the reason as text. Two decks at their
// natural pitch pass without a scan.
std::optional<std::string> TransitionAudibleKeyGuard::check_arm(
    const TransitionPlan& plan, const KeyFacts& out, bool out_lock, const KeyFacts& in,
    bool in_lock, double out_rate, double out_shift, double in_rate, double in_shift) {
  auto unchanged = [](double rate, double shift, bool lock) {
    return std::isfinite(shift) && std::abs(shift) <= 1e-6 && std::isfinite(rate) && rate > 0.0 &&
           (lock || std::abs(rate - 1.0) <= 1e-6);
  };
  if (unchanged(out_rate, out_shift, out_lock) && unchanged(in_rate, in_shift, in_lock))
    return std::nullopt;
  const double exposure = tonal_exposure_from(plan, -std::numeric_limits<double>::infinity());
  // Exposure grows by halves, so 1.0 passes and 1.5 goes on. No limit below is under 1 beat, so
  // shorter exposures need no key lookup.
  if (!(exposure > 1.01)) return std::nullopt;

  const auto ho = heard_key(out, DeckPitch{out_rate, out_shift, out_lock});
  const auto hi = heard_key(in, DeckPitch{in_rate, in_shift, in_lock});
  // Stays at 8 when a key is untrusted or a heard pitch is missing.
  std::optional<double> limit = 8.0;
  if (trusted(out) && trusted(in) && ho && hi) {
    const bool sure = std::min(out.key_confidence, in.key_confidence) >= 0.6;
    switch (tier_of(ho->pitch_class, out, hi->pitch_class, in)) {
      case HarmonicTier::T0:
      case HarmonicTier::T1: limit = sure ? std::nullopt : std::optional<double>(32.0); break;
      case HarmonicTier::T2: limit = sure ? 32.0 : 16.0; break;
      case HarmonicTier::T3: limit = 4.0; break;
      default: limit = 1.0; break;
    }
  }
  // Stricter than check(): it applies to untrusted keys too, counts a missing tuning as 0, and
  // drops the limit to 1 beat rather than 4.
  if (ho && hi && std::abs(ho->residual_cents - hi->residual_cents) > 25.0) limit = 1.0;
  if (!limit || !(exposure > *limit + 0.01)) return std::nullopt;
  return "audible pitch allows " + one_decimal(*limit) + " beats; plan needs " +
         one_decimal(exposure);
}

}  // namespace kavrel::engine::transition
