// The situation solver of one link at full width (40 exits, 30 arrivals, 5 overlap tries) with
// the anchor candidates and pair facts of every situation it answers, beside a loop over the same
// exit, arrival and overlap triples that runs only the geometry test.
#include <benchmark/benchmark.h>

#include <vector>

#include "transition/situations/anchors.h"
#include "transition/situations/mix_situations.h"
#include "transition/situations/pair_facts.h"

namespace {

namespace tr = kavrel::engine::transition;

// Every position and vector length derives from last_beat, so one function gives both the 640-beat
// and the 512-beat track. The hook starts 96 beats before the end, so a length under 96 would put
// it before beat 0.
tr::TrackStructure track(double last_beat) {
  tr::TrackStructure s;
  s.intel.usable_start = 0;
  s.intel.usable_end = last_beat;
  s.intel.max_blend_bars = 16;
  s.intel.phrase_confidence = 0.9;
  // The end is inclusive: 640 beats give 41 lines, 0 to 640. Multiples of 64 get 3 and the rest 2:
  // at 80 the cast yields 1, and 64 differs from 80, so that line gets 2.
  for (double b = 0; b <= last_beat; b += 16)
    s.intel.phrase_lines.push_back(tr::PhraseLine{b, 0.9, b == static_cast<int>(b / 64) * 64.0 ? 3 : 2, 2, 1});
  tr::BeatFeatures beats;
  beats.onset_strength.assign(static_cast<std::size_t>(last_beat) + 8, 9.0f);
  s.intel.beat_features = beats;
  s.intel.key_facts = tr::KeyFacts{1, 9, 1, 0, 0.9, {}, {}, {}};
  s.intel.vocal.vocal_confidence = 0.9;
  s.intel.vocal.vocal_presence = 1;
  s.intel.vocal.beat_prob.assign(static_cast<std::size_t>(last_beat), 0.1f);
  s.intel.hooks = {{last_beat - 96, 8}};
  s.intel.loops_available = true;
  s.intel.loops = {{last_beat - 64, 0.8, 8, true}};
  // Sections are 64 beats long and alternate 5, 4, 5 from beat 0. A length that is a multiple of
  // 64 makes the last one end exactly on last_beat: 640 gives ten, 512 gives eight.
  for (double b = 0; b < last_beat; b += 64)
    s.structure_sections.push_back(tr::IntelSection{"", b, b + 64, 0.9,
                                                    static_cast<std::uint8_t>(static_cast<int>(b / 64) % 2 ? 4 : 5), 0});
  // One entry per four beats: 160 for 640 beats, 128 for 512.
  s.bar_levels.assign(static_cast<std::size_t>(last_beat / 4), -8.0);
  s.bar_bands.assign(static_cast<std::size_t>(last_beat / 4), tr::BarBands{0.3, 0.4, 0.1});
  s.vocal_ranges_known = true;
  s.loop_points = {last_beat - 64, last_beat - 32};
  s.structure_bpm = 126;
  s.last_beat = last_beat;
  s.length_beats = last_beat;
  return s;
}

// rq points at this object's own out and in, so a copied or moved Link would still refer to the
// tracks of its source. Build it in place and keep it alive while rq is in use.
struct Link {
  tr::TrackStructure out = track(640);
  tr::TrackStructure in = track(512);
  tr::SituationRequest rq;
  Link() {
    // Exits fall on beats 320 to 632, inside the 640-beat track.
    for (int i = 0; i < 40; ++i) {
      const std::uint8_t kind = i % 3 == 0 ? tr::exit_phrase : tr::exit_drop_end;
      rq.exits.push_back(tr::Anchor{"exit", 320.0 + 8 * i, 1.0, i % 4 == 0, kind});
    }
    // Arrivals fall on beats 32 to 264. The even test comes first, so 6 is a drop although it
    // divides by 3; 3 is a groove and 5 a phrase.
    for (int i = 0; i < 30; ++i) {
      const std::uint8_t kind = i % 2 == 0 ? tr::point_drop : i % 3 == 0 ? tr::point_groove : tr::point_phrase;
      const tr::Anchor a{"arrival", 32.0 + 8 * i, 0.8, true, kind};
      in.anchors.push_back(a);
      rq.arrivals.push_back(tr::MixPointScored{a, "", 3.0});
    }
    rq.overlaps = {64, 32, 16, 8, 4};
    rq.max_overlap = 128;
    rq.limit = 80;
    rq.hook_care = true;
    rq.outgoing = &out;
    rq.incoming = &in;
  }
};

void BM_SolveWithCandidatesAndFacts(benchmark::State& state) {
  const Link link;
  std::size_t situations = 0;
  for (auto _ : state) {
    const auto list = tr::mix_situations::solve(link.rq, false, 0.0);
    // Overwritten on each pass, so the counter reports the size of the last list, not a sum.
    situations = list.size();
    for (const tr::Situation& s : list) {
      auto fade = tr::mix_situations::candidates(tr::TransitionMove::fade, s, link.out, link.in, 2, 16);
      auto cut = tr::mix_situations::candidates(tr::TransitionMove::cut, s, link.out, link.in, 2, 16);
      tr::PairTermsInput p;
      p.exit_beat = s.exit.beat;
      p.arrival_beat = s.arrival.beat;
      p.current_bpm = 127;
      p.target_bpm = 126;
      const tr::PairFacts f = tr::pair_facts::facts(
          tr::pair_facts::out_side(link.out, p.out_deck, p.exit_beat),
          tr::pair_facts::in_side(link.in, p.in_deck, p.arrival_beat),
          tr::pair_facts::pair_terms(link.out, link.in, p));
      benchmark::DoNotOptimize(fade.data());
      benchmark::DoNotOptimize(cut.data());
      benchmark::DoNotOptimize(f.key_score);
    }
  }
  state.counters["situations"] = static_cast<double>(situations);
}
BENCHMARK(BM_SolveWithCandidatesAndFacts);

void BM_GeometryOnly(benchmark::State& state) {
  const Link link;
  for (auto _ : state) {
    std::size_t ok = 0;
    for (const tr::Anchor& exit : link.rq.exits)
      for (const tr::MixPointScored& a : link.rq.arrivals)
        for (const double x : link.rq.overlaps) {
          // Filling the Combo is part of the measured time, once for each of the 6000 triples.
          tr::Combo c;
          c.exit = exit;
          c.arrival = a.anchor;
          c.strong = tr::is_strong_kind(a.anchor.kind);
          c.clean_entry = c.strong;
          c.overlap = x;
          ok += tr::mix_situations::geometry_ok(c, link.out, link.in) ? 1 : 0;
        }
    // Using the count keeps the compiler from dropping the tests as dead code.
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_GeometryOnly);

}  // namespace
