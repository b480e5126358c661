/*
 * Turns one exit and one arrival into the numbers and flags a move is chosen by. out_side and
 * in_side each read one track through fill_common and the range helpers, pair_terms compares the
 * two tracks and decks, and facts merges the three results without going back to the tracks. Both
 * sides and the terms must therefore come from the same tracks, decks and beats, since facts
 * cannot notice a mismatch. No state is kept between calls. Beats are the common unit, with four
 * to a bar, and per-bar tables are indexed by beat / 4.
 */
#include "transition/situations/pair_facts.h"

#include <algorithm>
#include <cmath>

#include "transition/guards/guards.h"
#include "transition/guards/planner.h"
#include "transition/situations/mix_situations.h"

namespace kavrel::engine::transition {

namespace pair_facts {

namespace {

// Beat 37 reads row 9 (37 / 4 = 9.25). Beats before zero read the first row and beats past the end
// read the last, so only an empty table or a non-finite beat gives nothing here.
std::optional<BarBands> bands_at(const TrackStructure& s, double b) {
  if (s.bar_bands.empty() || !finite(b)) return std::nullopt;
  const BarBands& row =
      s.bar_bands[std::min(to_index(std::floor(std::max(b / 4.0, 0.0))), s.bar_bands.size() - 1)];
  // One band that is non-finite or outside 0..1 voids the whole row, so facts never compares a
  // good band from a half-broken row.
  const auto ok = [](double v) { return finite(v) && v >= 0.0 && v <= 1.0; };
  if (!ok(row.low) || !ok(row.mid) || !ok(row.high)) return std::nullopt;
  return row;
}

// Written as a negated comparison so that a NaN at either end counts as invalid, as do empty and
// reversed ranges. An infinite end is caught separately.
bool range_invalid(const BeatRange& r) { return !(r.start < r.end) || !finite(r.end); }

VocalWindow vocal_window(const TrackStructure& s, double lo, double hi) {
  if (!finite(lo) || !finite(hi) || !s.vocal_ranges_known) return VocalWindow::unknown;
  // A single malformed range makes the whole list unusable: answering clear from the remaining
  // ranges could hide vocals.
  if (std::any_of(s.vocal_ranges.begin(), s.vocal_ranges.end(), range_invalid))
    return VocalWindow::unknown;
  // Both comparisons are strict, so a range that only touches lo or hi does not overlap.
  const bool overlap = std::any_of(s.vocal_ranges.begin(), s.vocal_ranges.end(),
                                   [&](const BeatRange& r) { return r.start < hi && r.end > lo; });
  return overlap ? VocalWindow::overlap : VocalWindow::clear;
}

// Vocals (or no verdict on them) in the 32 beats after `p`.
bool vocals_after(const TrackStructure& s, double p) {
  const double until = p + 32.0;
  // Missing knowledge counts as vocals here, unlike vocal_window, which reports it as a third
  // state. A caller of this function gets false only when the 32 beats are known to be free.
  if (!finite(until) || !s.vocal_ranges_known) return true;
  if (std::any_of(s.vocal_ranges.begin(), s.vocal_ranges.end(), range_invalid)) return true;
  return std::any_of(s.vocal_ranges.begin(), s.vocal_ranges.end(),
                     [&](const BeatRange& r) { return r.start < until && r.end > p; });
}

// Hooks come from two sources, labelled sections and bar-counted spans, and a hit in either is
// enough. Malformed entries are skipped one by one instead of voiding the list, so damaged data
// leans towards no hook.
bool hook_near(const TrackStructure& s, double lo, double hi) {
  if (!finite(lo) || !finite(hi)) return false;
  for (const IntelSection& x : s.structure_sections)
    if (x.section_kind == section_hook && finite(x.start) && finite(x.end) && x.start < x.end &&
        x.end > lo && x.start < hi)
      return true;
  for (const HookSpan& h : s.intel.hooks) {
    // A span of zero bars ends where it starts and fails the h.start < end test below.
    const double end = h.start + 4.0 * h.bars;
    if (h.start < end && end > lo && h.start < hi) return true;
  }
  return false;
}

// When the track allows no blend bars, the state is flattened to 0 or 1, so a 3 becomes 1. facts
// later takes the lower state of the two sides.
std::uint8_t grid_state_of(const TrackIntel& t) {
  if (t.max_blend_bars != 0) return t.grid_state;
  return t.grid_state != 0 ? 1 : 0;
}

bool long_section(const IntelSection* s) {
  // The 32 beats are eight bars, and exactly 32 already counts. Null is accepted and means no such
  // section.
  return s && finite(s->start) && finite(s->end) && s->start < s->end && s->end - s->start >= 32.0;
}

// The common facts of one side at beat `b`.
template <typename Side>
void fill_common(Side& side, const TrackStructure& s, const DeckState& deck, double b,
                 double peak_before, double peak_after) {
  side.bands = bands_at(s, b);
  side.key = s.intel.key_facts;
  // The peak and the vocal window below cover the same beats around b, so facts can require both
  // to be known for one stretch.
  side.vocal_peak = s.intel.probability(true, b - peak_before, b + peak_after);
  side.excerpt = Excerpt{s.intel.excerpt, s.intel.excerpt_seconds};
  side.beat = b;
  side.vocal_confidence = finite_or(s.intel.vocal.vocal_confidence, 0.0);
  side.max_blend_bars = s.intel.max_blend_bars;
  // Stems ready on the deck count only if the track's own stem_flag is set as well.
  side.deck_stems = s.intel.stem_flag != 0 ? deck.stems_ready : 0;
  side.vocal_window = vocal_window(s, b - peak_before, b + peak_after);
  side.grid_state = grid_state_of(s.intel);
}

// A pitch class moved by a whole number of semitones, 0..11.
double shifted(double pc, double semitones) {
  // The inner fmod can leave a negative remainder, so 12 is added and the result reduced again:
  // pitch class 1 moved by -3 gives -2, then 10.
  return std::fmod(std::fmod(pc + std::round(semitones), 12.0) + 12.0, 12.0);
}

// The key's pitch class as heard on the deck; none when the deck's rate is unusable.
std::optional<double> heard_pitch(const KeyFacts& k, const DeckState& d) {
  double p = k.pitch_class;
  // Without key lock, playback speed changes the pitch. A ratio of 1.06 is about 1.01 semitones
  // and rounds to 1, while 1.02 is about 0.34 and rounds to 0. With key lock the ratio is not even
  // checked.
  if (!d.key_lock) {
    if (!finite(d.tempo_ratio) || !(d.tempo_ratio > 0.0)) return std::nullopt;
    p = shifted(p, 12.0 * std::log2(d.tempo_ratio));
  }
  // The deck's key shift is rounded apart from the tempo shift. pair_terms checks that it is
  // finite before calling.
  return shifted(p, d.key_shift);
}

contracts::CamelotKey camelot(const KeyFacts& k) {
  return HarmonicGuard::camelot_of(k.pitch_class, k.key_mode == 1);
}

}  // namespace

OutSide out_side(const TrackStructure& out, const DeckState& deck, double exit_beat) {
  OutSide side;
  fill_common(side, out, deck, exit_beat, 32.0, 8.0);
  for (const CuePoint& c : out.cue_points) {
    // The first build-end cue at or after the earliest exit settles both flags, and later ones are
    // not looked at. The 0.01 forgives rounding in the stored beats.
    if (c.cue_kind == point_build_end && finite(c.beat) && c.beat >= out.earliest_exit - 0.01) {
      side.build_end_cue = true;
      side.build_end_vocals = vocals_after(out, c.beat);
      break;
    }
  }
  const IntelSection* outro = nullptr;
  // No break here, so the last outro in the list wins. in_side takes the first intro instead.
  for (const IntelSection& s : out.structure_sections)
    if (s.section_kind == section_outro) outro = &s;
  side.long_outro = long_section(outro);
  side.hook_before = hook_near(out, exit_beat - 16.0, exit_beat);
  return side;
}

InSide in_side(const TrackStructure& in, const DeckState& deck, double arrival_beat) {
  InSide side;
  fill_common(side, in, deck, arrival_beat, 16.0, 16.0);
  bool drop_seen = false;
  for (const Anchor& a : in.anchors) {
    if (!finite(a.beat)) continue;
    // Runs before the distance test below, because drop_vocals describes the first drop in the
    // list wherever it lies, not the arrival.
    if (a.kind == point_drop && !drop_seen) {
      drop_seen = true;
      side.drop_vocals = vocals_after(in, a.beat);
    }
    // From here on only anchors at the arrival beat count. Several can share it, and one passing
    // anchor is enough to set a flag. The 1e-9 keeps a difference of exactly 0.01 from failing
    // through rounding.
    if (!(std::fabs(a.beat - arrival_beat) <= 0.01 + 1e-9)) continue;
    if (a.kind == point_drop && !in.arrival_problem(TransitionMove::cut, a.beat))
      side.drop_arrival_ok = true;
    if (is_strong_kind(a.kind)) {
      // Half a beat in, so an anchor stored a little early is judged by the bar it opens: 63.99
      // becomes 64.49 and reads bar 16, not 15.
      const double t = a.beat + 0.5;
      bool pass = in.bar_levels.empty() || !finite(t);
      if (!pass) {
        const double level =
            in.bar_levels[std::min(to_index(std::floor(std::max(t / 4.0, 0.0))),
                                   in.bar_levels.size() - 1)];
        const std::optional<double> active = in.active_level(t);
        // Passes when the bar is at most 6 below the active level: with an active level of -8, a
        // bar at -14 passes and one at -15 fails. Missing or non-finite levels pass too, so absent
        // data does not block the arrival.
        pass = !active || !finite(level) || *active - 6.0 <= level;
      }
      if (pass) side.level_ok = true;
    }
    if (a.kind != point_drop && a.kind != point_vocal_in &&
        !in.arrival_problem(TransitionMove::drop_mix, a.beat)) {
      // Looks for a vocal that begins in the four beats before the anchor and still sounds in the
      // last one. For an anchor at 64, a range 61 to 63.5 counts, while 58 to 70 does not because
      // it starts too early.
      const bool vocal_lead_in =
          std::any_of(in.vocal_ranges.begin(), in.vocal_ranges.end(), [&](const BeatRange& r) {
            return a.beat - 4.0 < r.start && r.start < a.beat && r.end > a.beat - 1.0;
          });
      if (!vocal_lead_in) side.anchor_clear = true;
    }
  }
  const auto intro = std::find_if(in.structure_sections.begin(), in.structure_sections.end(),
                                  [](const IntelSection& s) { return s.section_kind == section_intro; });
  side.long_intro = long_section(intro == in.structure_sections.end() ? nullptr : &*intro);
  side.hook_after = hook_near(in, arrival_beat, arrival_beat + 16.0);
  return side;
}

std::optional<double> tease_beat(const TrackStructure& in) {
  const TrackIntel& t = in.intel;
  if (!finite(t.usable_start) || !finite(t.usable_end) || !finite(t.grid_origin))
    return std::nullopt;
  // A negative usable start is raised to 0 so that the tease cannot begin before the track.
  const double s = std::max(t.usable_start, 0.0), e = t.usable_end, o = t.grid_origin;
  for (const Anchor& a : in.anchors) {
    if (a.kind != point_drop || !finite(a.beat)) continue;
    // Snaps to the track's own bar grid, not to multiples of four: with the origin at 0.5 and a
    // drop at 97, (97 - 32 - 0.5) / 4 = 16.125 rounds to 16 and gives 64.5.
    const double x = o + 4.0 * std::round((a.beat - 32.0 - o) / 4.0);
    if (!(s <= x) || !(x + 32.0 <= e)) continue;
    // The two 16-beat halves are tested apart, so a strong first half cannot make up for a silent
    // second one. The first drop in list order that passes wins.
    const std::optional<double> first = t.probability(true, x, x + 16.0);
    const std::optional<double> second = t.probability(true, x + 16.0, x + 32.0);
    if (first && second && *first >= 0.5 && *second >= 0.5) return x;
  }
  return std::nullopt;
}

std::int32_t key_score(const KeyFacts& out, const KeyFacts& in) {
  // This 0 looks the same as the score of two known keys that do not fit. PairTerms carries
  // keys_known to tell them apart.
  if (!out.usable() || !in.usable()) return 0;
  return camelot_score(camelot(out), camelot(in));
}

std::int32_t camelot_score(contracts::CamelotKey a, contracts::CamelotKey b) {
  // Steps up the wheel from a to b, always 0..11. The second modulo handles the wrap: from 12 to 1
  // is -11, which becomes 1. Direction matters, as one step up scores 21 and one step down (d =
  // 11) scores 19.
  const int d = ((b.number - a.number) % 12 + 12) % 12;
  if (a.mode == b.mode) {
    switch (d) {
      case 0: return 25;
      case 1: return 21;
      case 2: return 10;
      case 10: return 6;
      case 11: return 19;
      default: return 0;
    }
  }
  if (d == 0) return 18;
  const bool b_to_a = a.mode == contracts::CamelotMode::B;
  // The two cross-mode lines mirror each other, so swapping the keys keeps the score: 8B to 5A has
  // d = 9, and 5A to 8B has d = 3.
  if (b_to_a && (d == 1 || d == 9)) return 10;
  if (!b_to_a && (d == 3 || d == 11)) return 10;
  return 0;
}

PairTerms pair_terms(const TrackStructure& out, const TrackStructure& in,
                     const PairTermsInput& input) {
  PairTerms terms;
  const double c = input.current_bpm, n = in.structure_bpm, g = input.target_bpm;
  const auto positive = [](double v) { return finite(v) && v > 0.0; };
  // With either tempo unusable, tempo_gap stays 0 and both landings stay empty, so a gap of 0
  // alone does not prove that the tempos match.
  if (positive(c) && positive(n)) {
    const double nn = std::max(n, 1.0);
    terms.tempo_gap = std::fabs(c / nn - 1.0);
    if (positive(g)) {
      // The near landing must stay within 1.5 BPM of the current tempo and 3% of the incoming one.
      // For 128 and 126 that is 126.5 to 129.5, so a target of 130 lands at 129.5.
      const double lo = std::max(c - 1.5, 0.97 * nn), hi = std::min(c + 1.5, 1.03 * nn);
      // An empty band also means a far landing, even with a small gap: 128 against 122 is only
      // 4.9% apart, but 126.5 exceeds 125.66. The test also protects std::clamp, which is
      // undefined when its bounds are reversed.
      if (terms.tempo_gap > 0.06 || !(lo <= hi))
        terms.far_landing = std::clamp(g, 0.99 * nn, 1.01 * nn);
      else
        terms.near_landing = std::clamp(g, lo, hi);
    }
  }

  const KeyFacts& ok = out.intel.key_facts;
  const KeyFacts& ik = in.intel.key_facts;
  terms.key_score = key_score(ok, ik);
  terms.out_key_confidence = finite_or(ok.key_confidence, 0.0);
  terms.in_key_confidence = finite_or(ik.key_confidence, 0.0);
  terms.keys_known = ok.usable() && ik.usable();

  const auto trusted = [](const TrackIntel& t) {
    return t.energy_confidence >= 0.5 && finite(t.energy);
  };
  // Energies are stored as a pair or not at all. Filling in only one would make energy_step
  // measure a real value against the default 0.
  if (trusted(out.intel) && trusted(in.intel)) {
    terms.out_energy = out.intel.energy;
    terms.in_energy = in.intel.energy;
  }

  if (terms.keys_known && finite(input.out_deck.key_shift) && finite(input.in_deck.key_shift) &&
      ok.key_mode == ik.key_mode) {
    const std::optional<double> po = heard_pitch(ok, input.out_deck);
    const std::optional<double> pi = heard_pitch(ik, input.in_deck);
    if (po && pi) {
      // Adding 12 before the modulo handles the octave wrap: 11 going out and 0 coming in gives 1,
      // a lift of one semitone. The exact comparisons below work because the shifts were rounded
      // to whole semitones.
      const double s = std::fmod(*pi - *po + 12.0, 12.0);
      if (s == 1.0 || s == 2.0) {
        terms.lift = true;
        terms.lift_steps = static_cast<std::uint8_t>(s);
      }
    }
  }

  const auto& os = out.intel.style_tag;
  const auto& is = in.intel.style_tag;
  terms.styles_differ = os && is && positive(os->style_weight) && positive(is->style_weight) &&
                        os->style_code != is->style_code;

  const double x = input.exit_beat;
  // The tease lays incoming vocals over the last 32 beats before the exit, so the outgoing track
  // must be known to have none there. Unknown or malformed ranges rule it out.
  terms.tease_possible =
      tease_beat(in).has_value() && finite(x) && finite(x - 32.0) && out.vocal_ranges_known &&
      std::none_of(out.vocal_ranges.begin(), out.vocal_ranges.end(), range_invalid) &&
      std::none_of(out.vocal_ranges.begin(), out.vocal_ranges.end(),
                   [&](const BeatRange& r) { return r.start < x && r.end > x - 32.0; });
  return terms;
}

PairFacts facts(const OutSide& out, const InSide& in, const PairTerms& terms) {
  PairFacts f;
  f.near_landing = terms.near_landing;
  f.spare_term = terms.spare_term;
  f.far_landing = terms.far_landing;
  if (out.key.usable()) f.out_key = out.key;
  if (in.key.usable()) f.in_key = in.key;
  f.out_excerpt = out.excerpt;
  f.in_excerpt = in.excerpt;
  f.tempo_gap = terms.tempo_gap;
  f.key_score = terms.key_score;
  f.key_confidence = std::min(terms.out_key_confidence, terms.in_key_confidence);
  // A clash needs a poor score and good confidence. Confidence 0.5 gives 0.5 whatever the score;
  // with a score of 6, 0.85 gives 1.0, but 0.7 stays at 0.
  if (!terms.keys_known || f.key_confidence < 0.6)
    f.key_clash = 0.5;
  else if (terms.key_score < 8 && f.key_confidence >= 0.8)
    f.key_clash = 1.0;
  f.energy_step = terms.in_energy - terms.out_energy;
  f.vocal_confidence = std::min(out.vocal_confidence, in.vocal_confidence);
  f.max_blend_bars = std::min(out.max_blend_bars, in.max_blend_bars);
  f.lift = terms.lift;
  f.lift_steps = terms.lift_steps;
  f.keys_known = terms.keys_known;
  // The outgoing side only acts as a gate. The value passed on is the incoming side's, not a
  // combination of the two.
  f.stems_both = out.deck_stems != 0 ? in.deck_stems : 0;
  f.heavy_low_both = out.bands && in.bands && out.bands->low >= 0.22 && in.bands->low >= 0.22;
  const auto busy = [](const BarBands& b) { return b.mid >= 0.4 || b.high >= 0.1; };
  f.busy_top_both = out.bands && in.bands && busy(*out.bands) && busy(*in.bands);
  f.out_build_end = out.build_end_cue;
  f.in_drop_arrival = in.drop_arrival_ok;
  f.in_long_intro = in.long_intro;
  f.out_long_outro = out.long_outro;
  f.in_anchor_clear = in.anchor_clear;
  f.in_level_ok = in.level_ok;
  f.styles_differ = terms.styles_differ;
  const double lower = std::min(terms.out_energy, terms.in_energy);
  f.in_energy_high = terms.in_energy >= 0.8;
  f.energy_high_both = lower >= 0.75;
  // Either a strong incoming track or two fairly strong ones will do: 0.9 into 0.66 is lively
  // through the second test.
  f.energy_lively = terms.in_energy >= 0.72 || lower >= 0.65;
  f.tease_possible = terms.tease_possible;
  f.drop_vocals = out.build_end_vocals || in.drop_vocals;
  const auto peak_ok = [](const std::optional<double>& p) { return p && finite(*p); };
  // Set as soon as one side lacks confidence, a finite peak or a vocal window verdict.
  f.vocals_untrusted = !(out.vocal_confidence >= 0.7 && in.vocal_confidence >= 0.7 &&
                         peak_ok(out.vocal_peak) && peak_ok(in.vocal_peak) &&
                         out.vocal_window != VocalWindow::unknown &&
                         in.vocal_window != VocalWindow::unknown);
  f.hooks_collide = out.hook_before && in.hook_after;
  const auto trusted_key = [](const KeyFacts& k) {
    return k.usable() && k.key_quality != 8 && finite(k.key_confidence) && k.key_confidence >= 0.4;
  };
  f.same_key = trusted_key(out.key) && trusted_key(in.key) && camelot(out.key) == camelot(in.key);
  f.out_vocal_window = out.vocal_window;
  f.in_vocal_window = in.vocal_window;
  f.grid_state = std::min(out.grid_state, in.grid_state);
  return f;
}

}  // namespace pair_facts

MoveContext MoveContext::from_request(const LinkRequest& r, double bound) {
  MoveContext c = r.chooser;
  c.cap_beats = bound;
  // Styles 1 and 2 trade places between the request and the chooser's context, and other values
  // become 0. Copying the field straight across would swap the two.
  c.style = r.chooser.style == 1 ? 2 : r.chooser.style == 2 ? 1 : 0;
  return c;
}

}  // namespace kavrel::engine::transition
