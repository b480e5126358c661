/*
 * Judges the transition moves for one pair of records and returns those on offer, best first, with
 * their overlap, exit effect, score and wording, along with a reason code for moves turned down.
 * The ranking fills a table of verdicts indexed by move code in passes that must keep their order:
 * hard and budget checks, relaxation when nothing is left, the rule against repeating the last
 * move, scoring, then sorting. Later passes read the state and room that earlier ones wrote into
 * the same verdict. Chance comes from hashing the context's seed rather than from a running
 * generator, so the same seed draws the same numbers. The link planner reads the options for its
 * search and the refusal codes to explain why a DJ's call could not be met.
 */
#include "transition/planner/move_chooser.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "transition/airtime.h"

namespace kavrel::engine::transition {

namespace {

using M = TransitionMove;

// Indexed by ChooserCode, so the order here must match the enum below entry by entry. The names
// leave through code_name and end up in receipts.
constexpr std::array<std::string_view, MoveChooser::code_count> kChooserCodeNames{
    "filter_budget", "fade_budget",    "fx_budget",         "cut_budget",      "forbidden",
    "no_landing",    "lift_semitone",  "vocal_no_stems",    "urgent_keys",     "grid_unconfirmed",
    "grid_measured", "grid_bars",      "vocal_phrase",      "vocal_tease",     "dd_vocal_evidence",
    "keys_uncertain", "phrase_cap",    "phrase_distance",   "eq_cap",          "bass_cap_urgent",
    "bass_cap",      "bass_low",       "filter_repeat",     "filter_cap",      "fade_cap",
    "cut_weak",      "drop_mix_phrase", "drop_swap_build",  "drop_swap_drop",  "drop_swap_gap",
    "dd_peak",       "dd_gap",         "dd_keys",           "dd_vocal",        "dd_drops",
    "dd_cap",        "dd_window",      "dd_eight",          "dd_thirty",       "dd_critic",
    "fx_quiet",      "stem_missing",   "stem_cap",          "tease_none",      "tease_keys",
    "tease_gap",     "tease_cap",      "just_played"};

// Position carries meaning: rank treats codes up to c_cut_budget as budget refusals that may be
// lifted again, and the later ones as final. A new budget code therefore belongs among the first
// ones, with its name at the same place in the table above.
enum ChooserCode : std::uint8_t {
  c_filter_budget = 0, c_fade_budget, c_fx_budget, c_cut_budget, c_forbidden, c_no_landing,
  c_lift_semitone, c_vocal_no_stems, c_urgent_keys, c_grid_unconfirmed, c_grid_measured,
  c_grid_bars, c_vocal_phrase, c_vocal_tease, c_dd_vocal_evidence, c_keys_uncertain, c_phrase_cap,
  c_phrase_distance, c_eq_cap, c_bass_cap_urgent, c_bass_cap, c_bass_low, c_filter_repeat,
  c_filter_cap, c_fade_cap, c_cut_weak, c_drop_mix_phrase, c_drop_swap_build, c_drop_swap_drop,
  c_drop_swap_gap, c_dd_peak, c_dd_gap, c_dd_keys, c_dd_vocal, c_dd_drops, c_dd_cap, c_dd_window,
  c_dd_eight, c_dd_thirty, c_dd_critic, c_fx_quiet, c_stem_missing, c_stem_cap, c_tease_none,
  c_tease_keys, c_tease_gap, c_tease_cap, c_just_played
};

// Indexed by move code. These words open the scoring of a move and also serve as its explanation
// when no ranking supplied one.
constexpr std::array<std::string_view, TransitionMove::count> kChooserDefaultWords{
    "plain crossfade",           "intro under the outro",           "highs and mids trade first",
    "bass changes hands on the downbeat", "filtered handover",       "strong entry on the bar",
    "clean entry on the phrase start", "outgoing build into its drop", "both drops land together",
    "echo out, new record on the bar", "stems arrive in layers",    "sung tease before the switch"};

// Base weight per move and style class.
constexpr std::array<std::array<double, 3>, TransitionMove::count> kChooserBaseWeights{{
    {2, 2, 2}, {10, 4, 0}, {8, 7, 3}, {6, 9, 8}, {4, 4, 3}, {1, 4, 6},
    {1, 4, 6}, {2, 5, 9}, {0, 3, 4}, {1, 2, 3}, {6, 7, 1}, {3, 2, 1}}};

// Both tables are indexed by harmonic_mode, with larger values read as 2. They pull in opposite
// directions: mode 1 doubles the key cap and halves the key penalties, mode 2 halves the cap and
// raises the penalties to 1.6 times.
constexpr double kChooserKeyCapFactor[3] = {1.0, 2.0, 0.5};
constexpr double kChooserKeyPenaltyFactor[3] = {1.0, 0.5, 1.6};

// Keeps the top 53 bits, as many as a double's significand holds, and scales them by 2 to the
// power of -53. The result lies from 0 up to but not including 1.
double chooser_unit(std::uint64_t z) {
  return static_cast<double>(SplitMix64::mix(z) >> 11) * 0x1.0p-53;
}

// The working record of one move. The checks set state, code and room, the scoring fills the rest;
// value is a detail for the refusal, such as the number of bars.
struct ChooserVerdict {
  std::uint8_t state = 0;  // 0 not judged, 1 offered, 2 reserve, 3 refused
  std::optional<std::uint8_t> code;
  std::uint32_t value = 0;
  double room = 0.0;
  double overlap = 0.0;
  double score = 0.0;
  std::string first_text, second_text;
  double first_weight = 0.0, second_weight = 0.0;
  ExitFX exit_fx;

  // Sums the weights and remembers the texts of the two heaviest positive ones. Since both weights
  // start at 0, a penalty changes the score but never becomes a reason: 10, -6 and 4 score 8 and
  // keep the texts of 10 and 4.
  void add(double w, std::string_view text) {
    score += w;
    if (w > first_weight) {
      // The old leader moves down before it is overwritten; in the other order the second reason
      // would be lost.
      second_text = std::move(first_text);
      second_weight = first_weight;
      first_text = std::string(text);
      first_weight = w;
    } else if (w > second_weight) {
      second_text = std::string(text);
      second_weight = w;
    }
  }
};

// Compares the move alone; the exit effect of the call plays no part here.
bool chooser_called(const MoveContext& c, TransitionMove m) {
  return c.call && c.call->second == m;
}

bool chooser_in_list(const std::vector<TransitionMove>& list, TransitionMove m) {
  return std::find(list.begin(), list.end(), m) != list.end();
}

// The key score and confidence the key cap reads; none when the keys give no usable score.
std::optional<std::pair<double, double>> chooser_key_evidence(const PairFacts& f,
                                                              const MoveContext& c) {
  std::optional<std::pair<double, double>> r;
  const bool both = f.out_key.has_value() && f.in_key.has_value();
  const bool neither = !f.out_key && !f.in_key;
  const auto recompute = [&]() {
    const double score = pair_facts::key_score(*f.out_key, *f.in_key);
    return std::pair<double, double>{score, std::min(f.out_key->key_confidence,
                                                     f.in_key->key_confidence)};
  };
  // With grid checks on, a stored score is not taken over when key data exists: two keys are
  // scored afresh with the lower of their confidences, and a single key yields nothing. Without
  // grid checks the stored score is used as it is.
  if (f.keys_known) {
    if (!c.grid_checks || neither)
      r = std::pair<double, double>{static_cast<double>(f.key_score), f.key_confidence};
    else if (both)
      r = recompute();
  } else if (c.grid_checks && both) {
    r = recompute();
  }
  // A score of exactly 8 counts as no evidence, as does a confidence below 0.4 or NaN.
  if (r && (r->first == 8.0 || !(r->second >= 0.4))) r.reset();
  return r;
}

// Gives the longest overlap in beats that the keys support, or nullopt for no limit. Without
// evidence the base is 8. Score 18 at confidence 0.5 has base 32; a harmonic weight of 0.5 leaves
// it at 32 in mode 0, while mode 2 makes it 16. The result does not fall below 1.
std::optional<double> chooser_key_cap(const PairFacts& f, const MoveContext& c) {
  const auto ev = chooser_key_evidence(f, c);
  double b = 8.0;
  if (ev) {
    const auto [score, conf] = *ev;
    if (score >= 18.0) {
      if (conf >= 0.6) return std::nullopt;
      b = 32.0;
    } else if (score >= 6.0) {
      b = conf >= 0.6 ? 32.0 : 16.0;
    } else if (conf >= 0.8) {
      b = 1.0;
    } else {
      b = f.key_clash >= 1.0 ? 1.0 : 4.0;
    }
  }
  const double factor = kChooserKeyCapFactor[std::min<std::uint8_t>(c.harmonic_mode, 2)];
  return std::max(1.0, (1.5 - c.harmonic_weight) * b * factor);
}

// The fewest beats a move needs to make sense. rank asks this when the grid has shortened the
// room: 7 bars are 28 beats, enough for a bass swap but not for a phrase blend, which needs 32.
double chooser_move_need(TransitionMove m, bool urgent) {
  switch (m.code()) {
    case M::fade: return 8.0;
    case M::phrase_blend:
    case M::eq_swap:
    case M::stem_build: return 32.0;
    case M::bass_swap: return urgent ? 8.0 : 16.0;
    case M::filter_blend:
    case M::double_drop: return 16.0;
    case M::tease: return 48.0;
    default: return 0.0;
  }
}

bool chooser_lift_step(const MoveContext& c) { return c.energy_step == 0 && c.energy_step_level < 3; }

// Picks the effect for the move. The drop hand-offs take echo, other moves except fx_exit take
// none, and for fx_exit a DJ's call wins over any draw. Without pick_exit_fx the answer is plain
// echo.
ExitFX chooser_exit_fx(TransitionMove m, const PairFacts& f, const MoveContext& c,
                       const History& h) {
  if (m == M::drop_mix || m == M::drop_swap) return ExitFX::echo;
  if (m != M::fx_exit) return ExitFX::none;
  if (c.call && c.call->second == M::fx_exit) return c.call->first;
  if (!c.pick_exit_fx) return ExitFX::echo;
  const std::uint64_t k = 0x8FF34785799E5CBDull;
  // Three separate draws, so the chances for wash, none and brake do not depend on one another's
  // threshold. The same seed repeats them.
  const double r1 = chooser_unit((c.seed ^ 0x3A54ull) + k);
  const double r2 = chooser_unit((c.seed ^ 0xF17Eull) + k);
  const double r3 = chooser_unit((c.seed ^ 0xB4A3Eull) + k);
  const bool leaning = c.favor_drops || c.style == 2;
  const bool landing = f.near_landing.has_value();
  bool tempo_missing = false;
  // A brake needs a set leaning to drops, none in the recent history and no near landing; even
  // then it comes up in about a third of the draws.
  if (leaning && h.brakes_last11 == 0 && !landing && r3 < 0.34) return ExitFX::brake;
  if (c.prefer_wash && landing && h.washes_last7 == 0) {
    const ExitFX candidate = r1 < 0.25 ? ExitFX::wash : ExitFX::echo;
    // A leaning set settles here for wash or echo. Otherwise a draw of 0.25 or more goes on to the
    // test below, where no effect is still possible.
    if (leaning || r1 < 0.25) return candidate;
  } else {
    if (leaning) return ExitFX::echo;
    tempo_missing = !landing;
  }
  // Any one of these reasons leads to echo. An fx_exit without effect needs a near landing, no
  // outgoing build, no recent filter move and a draw below 0.22, and outside style 0 also no
  // noticeable rise in energy.
  if (tempo_missing || f.out_build_end || (c.style != 0 && f.energy_step > 0.02) ||
      h.filters_last4 > 0 || r2 >= 0.22)
    return ExitFX::echo;
  return ExitFX::none;
}

// Rewards a family of moves that is below its target share and penalises one above it. A move
// outside the three families returns NaN and leaves text untouched, so the caller must test for
// NaN before using either.
double family_share_term(TransitionMove m, double overlap, const MoveContext& c, const History& h,
                         std::string_view& text) {
  // 0 drop hand-offs, 1 bass swaps, 2 long blends, 3 no budget term.
  const std::size_t family = [&]() -> std::size_t {
    switch (m.code()) {
      case M::cut: case M::drop_mix: case M::drop_swap: case M::double_drop: case M::fx_exit:
        return 0;
      // Length decides the family: a bass swap counts from 48 beats and an eq swap from 64. The
      // overlap must therefore be settled before this is called.
      case M::bass_swap: return overlap >= 48.0 ? 1 : 3;
      case M::eq_swap: return overlap >= 64.0 ? 2 : 3;
      case M::fade: case M::phrase_blend: case M::filter_blend: case M::stem_build: case M::tease:
        return 2;
      default: return 3;
    }
  }();
  if (family > 2) return std::nan("");
  // Target shares in the family order above; each set adds up to 1.
  std::array<double, 3> target{0.15, 0.25, 0.6};
  if (c.style == 0 && c.preferred_family == 1) target = {0.0, 0.25, 0.75};
  else if (c.favor_drops || c.style == 2) target = {0.6, 0.3, 0.1};
  else if (c.style == 1) target = {0.3, 0.35, 0.35};
  const std::array<double, 3> counts{static_cast<double>(h.family_counts.drop_handoffs),
                                     static_cast<double>(h.family_counts.bass_swaps),
                                     static_cast<double>(h.family_counts.long_blends)};
  // The share is taken over at most 12 links, and an empty history counts as 0 instead of dividing
  // by zero. With a target of 0.6, 3 of 12 links give 6 * (0.6 - 0.25) = 2.1; none at all would
  // give 3.6, which is clamped to 3.
  const double observed =
      h.links == 0 ? 0.0 : counts[family] / static_cast<double>(std::min<std::uint64_t>(h.links, 12));
  const double term = std::clamp(6.0 * (target[family] - observed), -3.0, 3.0);
  static constexpr std::string_view up[3] = {"the set wants a drop handoff", "a bass swap is due",
                                             "a long blend is due"};
  static constexpr std::string_view down[3] = {"plenty of drop handoffs lately",
                                               "plenty of bass swaps lately",
                                               "plenty of long blends lately"};
  // A term of zero or less takes the second list, but add does not turn such weights into words.
  text = term > 0.0 ? up[family] : down[family];
  return term;
}

}  // namespace

// A code outside the table gives an empty view instead of reading past its end.
std::string_view MoveChooser::code_name(std::uint8_t code) {
  return code < code_count ? kChooserCodeNames[code] : std::string_view{};
}

std::string_view MoveChooser::default_words(TransitionMove move) {
  return kChooserDefaultWords[move.code()];
}

// One fixed 64-bit draw per seed and move. rank uses it twice, for the jitter on the score and to
// settle ties.
std::uint64_t MoveChooser::move_draw(std::uint64_t seed, TransitionMove move) {
  return SplitMix64::mix(seed + static_cast<std::uint64_t>(move.code()) * 0x9E3779B97F4A7C15ull);
}

// On the Camelot wheel A is the minor side and B the major side. The numbers are narrowed to eight
// bits, so the caller must pass wheel positions that fit.
std::int32_t MoveChooser::wheel_score(int out_number, bool out_minor, int in_number,
                                      bool in_minor) {
  using contracts::CamelotKey;
  using contracts::CamelotMode;
  return pair_facts::camelot_score(
      CamelotKey{static_cast<std::uint8_t>(out_number), out_minor ? CamelotMode::A : CamelotMode::B},
      CamelotKey{static_cast<std::uint8_t>(in_number), in_minor ? CamelotMode::A : CamelotMode::B});
}

// Limits apply in turn: the general and the move's own room, the confirmed grid bars, then either
// the urgent limit or the cap of the move. rank uses it both to judge a repeat of the last move
// and to score.
double MoveChooser::overlap(TransitionMove move, const PairFacts& f, const MoveContext& c,
                            double room, double move_room) {
  if (move.is_cut_style()) return 0.0;
  // NaN for move_room means the move has no limit of its own.
  double o = std::isnan(move_room) ? room : std::min(room, move_room);
  const std::int32_t bars = chooser_facts::grid_bars(f);
  if (c.grid_checks && bars > 0) o = std::min(o, bars * 4.0);
  // Urgent hand-overs skip the move caps altogether: 8 beats for a fade and 16 for other
  // overlapping moves, or less if the room is smaller.
  if (c.urgent) return std::min(o, move == M::fade ? 8.0 : 16.0);
  double cap = 32.0;
  const bool both_sing = f.out_vocal_window == VocalWindow::overlap &&
                         f.in_vocal_window == VocalWindow::overlap;
  switch (move.code()) {
    case M::fade: cap = 16.0; break;
    case M::phrase_blend:
      // Style 1 reaches 96 beats only with enough room, a long intro and outro, fitting keys,
      // similar styles and no clash of vocals; otherwise it stops at 64.
      if (c.style == 0) cap = 128.0;
      else if (c.style == 2) cap = 32.0;
      else
        cap = (o >= 96.0 && f.in_long_intro && f.out_long_outro && f.key_score >= 18 &&
               !f.styles_differ && !both_sing)
                  ? 96.0
                  : 64.0;
      break;
    case M::eq_swap:
    // The swaps step between two lengths: a room of 64 or more gives 64, while a room of 50 gives
    // 32 and not 50.
    case M::bass_swap: cap = o >= 64.0 ? 64.0 : 32.0; break;
    case M::filter_blend:
    case M::double_drop: cap = 32.0; break;
    case M::stem_build:
      cap = (o >= 96.0 && f.in_long_intro && f.out_long_outro && f.stems_both != 0 &&
             f.key_score >= 18 && c.style != 2)
                ? 64.0
                : 32.0;
      break;
    case M::tease: cap = 48.0; break;
    default: break;
  }
  // The cap is an upper limit, so a room of 24 under a cap of 32 stays 24.
  return std::min(o, cap);
}

// Tells whether a drop swap would be a welcome contrast after a run of blends. In style 0 with
// family 1 every musical condition must hold and at least seven pure blends must have gone before.
bool MoveChooser::story(TransitionMove move, const PairFacts& f, const MoveContext& c,
                        const History& h) {
  if (move != M::drop_swap || !c.set_budget) return false;
  if (c.style == 0 && c.preferred_family == 1) {
    return !c.urgent && f.out_build_end && f.in_drop_arrival &&
           chooser_facts::grid_grade(f) >= 2 && chooser_facts::grid_bars(f) >= 8 &&
           f.tempo_gap <= 0.03 && f.key_score >= 18 && f.key_confidence >= 0.6 &&
           f.energy_step >= 0.06 && f.near_landing.has_value() &&
           (f.in_energy_high || c.at_peak) && h.pure_blend_run >= 7;
  }
  const double target = (c.favor_drops || c.style == 2) ? 0.6 : c.style == 1 ? 0.3 : 0.15;
  const double observed =
      h.links == 0 ? 0.0
                   : h.family_counts.drop_handoffs /
                         static_cast<double>(std::min<std::uint64_t>(h.links, 12));
  // The last test is a shortfall in the share of drop hand-offs of at least a sixth. With a target
  // of 0.6, 5 hand-offs in 12 links give 1.1 and pass, 6 give 0.6 and do not.
  return f.energy_step >= 0.06 &&
         (f.energy_step >= 0.1 || f.in_energy_high || f.energy_high_both) && h.blend_run >= 3 &&
         6.0 * (target - observed) >= 1.0;
}

// A move ends up as an option, as a refusal with its code, or in neither list if allowed_moves
// leaves it out. The options can be empty when all refusals are final.
MoveRanking MoveChooser::rank(const PairFacts& f, const MoveContext& c) {
  const History h = History::make(c);
  const std::optional<double> key_cap = chooser_key_cap(f, c);
  const std::int32_t bars = chooser_facts::grid_bars(f);
  const std::uint8_t grade = chooser_facts::grid_grade(f);
  const bool landing = f.near_landing.has_value();
  const bool short_rec = chooser_facts::short_record(f);
  const bool lift = chooser_lift_step(c);

  // The room shared by all moves, in beats. An energy step of kind 0 up to level 2 holds it to 32,
  // and a NaN extra cap is ignored.
  double room = c.cap_beats;
  if (c.energy_step == 0 && c.energy_step_level <= 2) room = std::min(room, 32.0);
  if (c.extra_cap_beats && !std::isnan(*c.extra_cap_beats)) room = std::min(room, *c.extra_cap_beats);

  std::array<ChooserVerdict, TransitionMove::count> v{};
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code) {
    const TransitionMove m = *TransitionMove::from_code(code);
    if (c.allowed_moves && !chooser_in_list(*c.allowed_moves, m)) continue;
    ChooserVerdict& d = v[code];
    d.room = room;
    // Budget codes put the move in reserve, from where it can come back if nothing else is on
    // offer; other codes rule it out. The checks stop at the first refusal, so their order decides
    // which reason is reported.
    const auto refuse = [&](std::uint8_t why, std::uint32_t value = 0) {
      d.state = why <= c_cut_budget ? 2 : 3;
      d.code = why;
      d.value = value;
    };
    // A call lifts the budget limits, the repeat rules and the energy condition of a double drop.
    // It does not lift a ruled-out move or the checks on grid, keys, vocals and room.
    const bool called = chooser_called(c, m);
    if (chooser_in_list(c.ruled_out_moves, m)) { refuse(c_forbidden); continue; }
    if (!m.is_cut_style()) {
      // From here to the end of the block the checks concern overlapping moves; cut-style moves
      // skip them and can still be offered without a shared tempo.
      if (!landing) { refuse(c_no_landing); continue; }
      if (f.lift && (f.lift_steps == 1 || f.lift_steps == 2) && c.energy_step == 0 &&
          c.energy_step_level < 3) {
        refuse(c_lift_semitone, f.lift_steps);
        continue;
      }
      // Two voices at once need stems to keep them apart. stem_build and tease pass on to their
      // own conditions further down.
      if (f.out_vocal_window == VocalWindow::overlap && f.in_vocal_window == VocalWindow::overlap &&
          m != M::stem_build && m != M::tease && f.stems_both == 0) {
        refuse(c_vocal_no_stems);
        continue;
      }
      if (f.key_clash >= 1.0 && c.urgent) { refuse(c_urgent_keys); continue; }
      if (m == M::eq_swap && c.short_record_rules && short_rec) d.room = std::min(d.room, 32.0);
      if (c.grid_checks) {
        // Zero bars must be refused here, because the limit of bars times four below would leave
        // no room at all.
        if (grade < 2 || bars == 0) { refuse(c_grid_unconfirmed); continue; }
        if (grade == 2 && (m == M::double_drop || m == M::tease)) { refuse(c_grid_measured); continue; }
        // The move's need is checked only if the grid really shortens the room. With 64 beats of
        // room, 7 bars cut it to 28 and a phrase blend is refused, while a bass swap goes on with
        // 28.
        if (d.room > bars * 4.0) {
          d.room = bars * 4.0;
          if (d.room < chooser_move_need(m, c.urgent)) {
            refuse(c_grid_bars, static_cast<std::uint32_t>(bars));
            continue;
          }
        }
        if (chooser_facts::vocal_risk(f)) {
          if (m == M::phrase_blend) { refuse(c_vocal_phrase); continue; }
          if (m == M::tease && f.stems_both == 0) { refuse(c_vocal_tease); continue; }
        }
        // The negated comparison refuses a NaN confidence as well.
        if (m == M::double_drop && !(f.vocal_confidence >= 0.7)) {
          refuse(c_dd_vocal_evidence);
          continue;
        }
        // Without usable key evidence, mode 0 and a harmonic weight of 0.5 give a cap of 8 beats,
        // so both of these long moves are refused.
        if (key_cap && *key_cap < 16.0 && (m == M::phrase_blend || m == M::tease)) {
          refuse(c_keys_uncertain);
          continue;
        }
      }
    }
    // The cases below test this value while lowering d.room, so a reduction made for scoring does
    // not affect the check of the minimum length.
    const double vroom = d.room;
    // Circumstances that excuse a cut from its budget: a preference for family 4, no near landing,
    // clashing keys, or a lift of one or two semitones.
    const bool offered_lift_or_keys =
        f.lift ? (c.preferred_family == 4 || !landing || f.key_clash >= 1.0 || f.lift_steps == 1 ||
                  f.lift_steps == 2)
               : (c.preferred_family == 4 || !landing || f.key_clash >= 1.0);
    switch (code) {
      case M::fade:
        if (vroom < 8.0) refuse(c_fade_cap);
        else if (h.fades_last6 > 0 && !called) refuse(c_fade_budget);
        else d.state = 1;
        break;
      case M::phrase_blend:
        if (vroom < 32.0 && !c.urgent) refuse(c_phrase_cap);
        else {
          d.state = 1;
          // Long blends need a long intro and outro on both sides. Without them a room of 64 or
          // more falls to 32, while a room of 48 stays 48; style 2 takes at most 32 in any case.
          if (c.style == 2 || (vroom >= 64.0 && !(f.in_long_intro && f.out_long_outro)))
            d.room = std::min(d.room, 32.0);
        }
        break;
      case M::eq_swap:
        if (vroom < 32.0) refuse(c_eq_cap);
        else {
          d.state = 1;
          if (vroom >= 64.0 && !(f.in_long_intro && f.out_long_outro)) d.room = std::min(d.room, 32.0);
        }
        break;
      case M::bass_swap:
        if (c.urgent ? vroom < 8.0 : vroom < 16.0) refuse(c.urgent ? c_bass_cap_urgent : c_bass_cap);
        else if (!f.heavy_low_both) refuse(c_bass_low);
        else d.state = 1;
        break;
      case M::filter_blend:
        // The repeat test comes before the budget test because its refusal is final. If the budget
        // test came first, a filter blend played just before could return through the reserve.
        if (h.last_move == M::filter_blend && !called) refuse(c_filter_repeat);
        else if (vroom < 16.0) refuse(c_filter_cap);
        else if (h.filters_last4 > 0 && !called) refuse(c_filter_budget);
        else d.state = 1;
        break;
      case M::cut:
        // The arrival must be a drop, even for a called or urgent cut; only the budget part has
        // exceptions.
        if (!f.in_drop_arrival) refuse(c_cut_weak);
        else if (c.style == 2 || c.favor_drops || h.cuts_last5 == 0 || called || c.urgent || lift ||
                 offered_lift_or_keys)
          d.state = 1;
        else refuse(c_cut_budget);
        break;
      case M::drop_mix:
        if (f.in_anchor_clear) d.state = 1;
        else refuse(c_drop_mix_phrase);
        break;
      case M::drop_swap:
        // The tempo gap matters only with a near landing; without one, the build and the drop are
        // enough.
        if (f.out_build_end && f.in_drop_arrival && (!landing || f.tempo_gap <= 0.04)) d.state = 1;
        else if (!f.out_build_end) refuse(c_drop_swap_build);
        else if (!f.in_drop_arrival) refuse(c_drop_swap_drop);
        else refuse(c_drop_swap_gap);
        break;
      case M::double_drop: {
        // A call stands in for the energy condition alone. Key score, key confidence and tempo gap
        // are still tested.
        const bool energy_fine =
            called || f.in_energy_high || c.at_peak || f.energy_high_both || f.energy_lively;
        const bool bad = f.key_score < 19 || !(f.key_confidence >= 0.8) || f.tempo_gap > 0.02 ||
                         !energy_fine;
        // When several conditions fail, the reported code follows this order: energy, tempo gap,
        // keys.
        if (bad && !energy_fine) refuse(c_dd_peak);
        else if (bad && f.tempo_gap > 0.02) refuse(c_dd_gap);
        else if (bad) refuse(c_dd_keys);
        else if (f.drop_vocals) refuse(c_dd_vocal);
        else if (!(f.out_build_end && f.in_drop_arrival)) refuse(c_dd_drops);
        else if (vroom < 16.0) refuse(c_dd_cap);
        else if (!called && h.double_drops_90min >= 2) refuse(c_dd_window);
        else if (!called && h.double_drops_last8 >= 1) refuse(c_dd_eight);
        else if (!called && h.double_drops_30min >= 1) refuse(c_dd_thirty);
        else if (!c.critic_on) refuse(c_dd_critic);
        else d.state = 1;
        break;
      }
      case M::fx_exit:
        // The budget applies only if a near landing leaves blending possible; without one,
        // repeated effect exits stay on offer.
        if (!f.in_level_ok) refuse(c_fx_quiet);
        else if (h.fx_exits_last5 > 0 && landing && !called) refuse(c_fx_budget);
        else d.state = 1;
        break;
      case M::stem_build:
        if (vroom >= 32.0 && f.stems_both != 0) d.state = 1;
        else refuse(f.stems_both == 0 ? c_stem_missing : c_stem_cap);
        break;
      case M::tease:
        // The full test comes first, then the single conditions again to find the code that
        // explains the refusal.
        if (f.tease_possible && f.key_confidence >= 0.8 && f.key_score >= 18 &&
            f.tempo_gap < 0.03 && vroom >= 48.0)
          d.state = 1;
        else if (!f.tease_possible) refuse(c_tease_none);
        else if (!(f.key_confidence >= 0.8) || f.key_score < 18) refuse(c_tease_keys);
        else if (!(f.tempo_gap < 0.03)) refuse(c_tease_gap);
        else refuse(c_tease_cap);
        break;
      default: break;
    }
  }

  MoveRanking r;
  // Counts afresh at each call, since the steps below change the states.
  const auto offered_count = [&]() {
    return std::count_if(v.begin(), v.end(), [](const ChooserVerdict& d) { return d.state == 1; });
  };
  // With nothing on offer, all reserve moves return together. Their codes are cleared so that they
  // are not also listed as refusals, and final refusals stay in force.
  if (offered_count() == 0) {
    for (auto& d : v)
      if (d.state == 2) {
        d.state = 1;
        d.code.reset();
        r.relaxed = true;
      }
  }
  bool only_clean = false;
  // Removes the move played last unless it was called. This comes after the relaxation, so a
  // returned reserve move can be removed as well.
  if (h.last_move) {
    const TransitionMove last = *h.last_move;
    ChooserVerdict& d = v[last.code()];
    if (d.state == 1 && !chooser_called(c, last)) {
      // An exception for smooth sets: a blend of at least 32 beats may repeat when keys and grid
      // are well supported.
      const bool keeps =
          c.style == 0 && c.preferred_family == 1 && !last.is_cut_style() &&
          overlap(last, f, c, room, d.room) >= 32.0 && f.key_score >= 18 && grade >= 2 &&
          bars >= 8 && f.key_confidence >= 0.6;
      // If the last move is the sole one left, it stays and is worded as the only clean option;
      // removing it would empty the ranking.
      if (offered_count() == 1) only_clean = true;
      else if (!keeps) {
        d.state = 3;
        d.code = c_just_played;
        d.value = 0;
      }
    }
  }
  bool overlap_offered = false;
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code)
    overlap_offered = overlap_offered ||
                      (v[code].state == 1 && !TransitionMove::from_code(code)->is_cut_style());
  // With drought_links at 5, four cut-style links in a row are enough, since the coming one would
  // be the fifth. Zero turns the rule off and is tested before 1 is subtracted. At least one
  // overlapping move must be on offer to benefit.
  const bool drought = c.drought_links != 0 && h.cut_run >= c.drought_links - 1 &&
                       h.links >= c.drought_links - 1 && overlap_offered;

  const bool verified = f.key_confidence >= 0.6 && bars > 7 && grade > 1 && f.key_score >= 18;
  // Scales the key terms by mode and weight: mode 2 with weight 0.5 gives 1.6, so a penalty of -5
  // becomes -8.
  const double kpen = kChooserKeyPenaltyFactor[std::min<std::uint8_t>(c.harmonic_mode, 2)] *
                      (c.harmonic_weight + 0.5);
  const std::uint8_t style = std::min<std::uint8_t>(c.style, 2);
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code) {
    ChooserVerdict& d = v[code];
    if (d.state != 1) continue;
    const TransitionMove m = *TransitionMove::from_code(code);
    const bool cut_style = m.is_cut_style();
    const bool drop_minded = c.favor_drops || c.style == 2 || c.preferred_family == 4;
    // The scoring below reads d.overlap for the blend bonus and the family share, so it has to be
    // set first.
    d.overlap = overlap(m, f, c, room, d.room);
    d.exit_fx = chooser_exit_fx(m, f, c, h);
    // The base weight goes in first with the default words, which stay in front until a heavier
    // positive reason arrives. A base weight of 0 leaves no words at all.
    d.add(kChooserBaseWeights[code][style], kChooserDefaultWords[code]);
    // Smooth sets favour verified blends and mark down cuts and double drops; an unverified or
    // short blend gets neither. The story bonus can outweigh this: a drop swap has 2 - 6 + 14 = 10
    // before other terms.
    if (c.style == 0 && c.preferred_family == 1 && !c.urgent) {
      if (!cut_style && m != M::double_drop && d.overlap >= 32.0 && verified)
        d.add(6.0, "verified gradual blend");
      else if (cut_style || m == M::double_drop)
        d.add(-6.0, "smooth routine mixing prefers a blend");
      if (story(m, f, c, h)) d.add(14.0, "occasional build-to-drop contrast");
    }
    if (m == M::cut && !chooser_called(c, M::cut) && !drop_minded)
      d.add(-8.0, "prefer smooth seamless handoff over raw cut");
    if (m == M::cut && !drop_minded && !c.urgent && !lift && h.links > 0 && !f.styles_differ &&
        f.key_clash < 0.5 && f.in_long_intro && f.out_long_outro && landing &&
        !(f.lift && (f.lift_steps == 1 || f.lift_steps == 2)))
      d.add(-2.5, "compatible phrasing prefers a blend or swap");
    if (f.heavy_low_both) {
      if (m == M::fade) d.add(-3.0, "heavy low ends want a swap");
      if (m == M::eq_swap) d.add(2.0, "both carry heavy low end");
      if (m == M::bass_swap) d.add(4.0, "both carry heavy low end");
    }
    if (m == M::filter_blend && f.busy_top_both) d.add(4.0, "both busy up top");
    if (f.energy_step >= 0.06 && (f.in_energy_high || f.energy_high_both || f.energy_step >= 0.1)) {
      if (m == M::double_drop) d.add(2.0, "energy rising");
      if (m == M::drop_swap) d.add(5.0, "energy rising into the payoff");
      if (m == M::cut && drop_minded) d.add(3.0, "energy rising");
    }
    if (f.styles_differ) {
      if (m == M::phrase_blend) d.add(-6.0, "styles differ");
      if (m == M::eq_swap) d.add(-3.0, "styles differ");
      if (m == M::cut && drop_minded) d.add(3.0, "different style \xE2\x80\x94 clean break");
      if (m == M::drop_mix) d.add(5.0, "different style \xE2\x80\x94 clean break");
    }
    // Clashing keys cost the overlapping moves and favour short hand-offs, the longest vocal
    // arrangements losing most. A cut gains only in a set that leans to drops.
    if (f.key_clash >= 1.0) {
      constexpr std::string_view t = "keys clash \xE2\x80\x94 short handoff";
      if (m == M::stem_build || m == M::tease) d.add(-6.0 * kpen, t);
      else if (m == M::drop_mix || m == M::drop_swap || m == M::fx_exit) d.add(3.0 * kpen, t);
      else if (m == M::cut) { if (drop_minded) d.add(3.0 * kpen, t); }
      else d.add(-5.0 * kpen, t);
    } else if (f.key_clash >= 0.5) {
      constexpr std::string_view t = "keys unconfirmed \xE2\x80\x94 kept short";
      if (!cut_style) d.add(-2.0 * kpen, t);
      else if (m == M::drop_mix || m == M::drop_swap) d.add(kpen, t);
      else if (m == M::cut && drop_minded) d.add(kpen, t);
    }
    if (m == M::stem_build && f.out_vocal_window == VocalWindow::overlap &&
        f.in_vocal_window == VocalWindow::overlap && f.stems_both != 0)
      d.add(3.0, "both sing \xE2\x80\x94 stems keep them apart");
    if (!f.in_long_intro) {
      if (m == M::fade || m == M::phrase_blend || m == M::eq_swap)
        d.add(-4.0, "no long intro to blend under");
      if (m == M::drop_mix) d.add(3.0, "no long intro to blend under");
    }
    if (!f.out_long_outro) {
      if (m == M::cut && drop_minded) d.add(2.0, "no long outro");
      if (m == M::drop_mix && c.style == 2) d.add(3.0, "no long outro");
      if (m == M::drop_swap || m == M::fx_exit) d.add(3.0, "no long outro");
    }
    // Overlapping moves were refused without a near landing, so these bonuses only arrange the
    // cut-style moves among themselves.
    if (!landing) {
      const std::string t = f.far_landing ? "tempo reset to " + airtime::whole(*f.far_landing)
                                          : std::string("tempo gap too wide to blend");
      if (m == M::fx_exit) d.add(6.0, t);
      if (m == M::drop_mix) d.add(4.0, t);
      if (m == M::cut && drop_minded) d.add(4.0, t);
    }
    if (lift) {
      if (m == M::cut && drop_minded) d.add(3.0, "LIFT energy step");
      if (m == M::drop_swap) d.add(4.0, "LIFT energy step");
      if (f.lift && (f.lift_steps == 1 || f.lift_steps == 2) &&
          (m == M::cut || m == M::drop_mix || m == M::drop_swap || m == M::fx_exit))
        d.add(4.0, "LIFT +" + std::to_string(f.lift_steps) + " semitone key step");
    }
    if (c.energy_step == 1 && c.energy_step_level < 2 &&
        (m == M::phrase_blend || m == M::filter_blend))
      d.add(4.0, "DEEPER long blend");
    if (h.move_before_last == m) d.add(-2.0, "played two records ago");
    if (!(c.favor_drops || c.style == 2)) {
      // Two points off for each recent use, so three uses cost 6. Sets that favour drops are
      // spared.
      const std::uint32_t n = h.uses_last6[code];
      if (n > 0) d.add(-2.0 * n, "used often in the last six links");
      else if (h.links > 3 && (m == M::stem_build || m == M::tease))
        d.add(3.0, "a fresh vocal or stem arrangement");
    }
    if (m == M::stem_build && c.style != 2 && h.links > 4 && h.stem_builds_last9 == 0)
      d.add(4.0, "none lately");
    if (c.short_record_rules && short_rec && (m == M::cut || m == M::drop_mix || m == M::fx_exit))
      d.add(2.0, "short record \xE2\x80\x94 clean entry");
    if (drought && !cut_style) d.add(2.0, "no blend in five links");
    // During a drought, positive steering towards cut-style moves is dropped so that it cannot
    // cancel the bonus for blends; negative steering still counts.
    if (!(drought && cut_style && c.steering[code] > 0.0)) d.add(c.steering[code], "steering");
    switch (c.preferred_family) {
      case 0: break;
      case 2:
        if (m == M::eq_swap || m == M::bass_swap) d.add(8.0, "your eq & bass swaps choice");
        break;
      case 3:
        if (m == M::filter_blend) d.add(8.0, "your filters choice");
        break;
      case 4:
        if (m == M::cut || m == M::drop_mix || m == M::drop_swap || m == M::double_drop)
          d.add(8.0, "your cuts & drops choice");
        break;
      case 5:
        if (m == M::fx_exit) d.add(8.0, "your fx exits choice");
        break;
      // Family 1 arrives here together with any value not listed above.
      default:
        if (m == M::phrase_blend || m == M::stem_build || m == M::tease)
          d.add(8.0, "your blends choice");
        break;
    }
    if (c.set_budget) {
      std::string_view t;
      const double term = family_share_term(m, d.overlap, c, h, t);
      // The NaN test keeps a move without a budget term from turning its whole score into NaN.
      if (!std::isnan(term)) d.add(term, t);
    }
    // Less than a quarter point, so it can reorder near-equal moves but not a gap of 0.25 or more.
    // It bypasses add, which keeps it out of the wording.
    d.score += static_cast<double>(move_draw(c.seed, m) >> 11) * 0x1.0p-53 * 0.25;  // jitter
  }

  std::vector<std::uint8_t> order;
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code)
    if (v[code].state == 1) order.push_back(code);
  // A call leads the order only if its move is on offer; otherwise the scores decide alone.
  const std::optional<std::uint8_t> call_code =
      c.call && v[c.call->second.code()].state == 1 ? std::optional<std::uint8_t>(c.call->second.code())
                                                     : std::nullopt;
  std::stable_sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
    if (call_code) {
      if (a == *call_code && b != *call_code) return true;
      if (b == *call_code && a != *call_code) return false;
    }
    const double sa = v[a].score, sb = v[b].score;
    // Scores within 1e-9 count as equal and the seeded draw decides, so ties do not favour the
    // lower move code.
    if (std::fabs(sa - sb) > 1e-9) return sa > sb;
    return move_draw(c.seed, *TransitionMove::from_code(a)) <
           move_draw(c.seed, *TransitionMove::from_code(b));
  });
  for (std::uint8_t code : order) {
    const ChooserVerdict& d = v[code];
    MoveOption o;
    // Takes precedence over the scored reasons when the list exists only through relaxation or
    // through the kept last move.
    if (r.relaxed || only_clean) o.words = "only clean option";
    else if (d.first_weight > 0.0 && d.second_weight > 0.0) o.words = d.first_text + ", " + d.second_text;
    else if (d.first_weight > 0.0) o.words = d.first_text;
    else if (d.second_weight > 0.0) o.words = d.second_text;
    else o.words = std::string(kChooserDefaultWords[code]);
    o.score = d.score;
    o.overlap_beats = d.overlap;
    o.exit_fx = d.exit_fx;
    o.move = *TransitionMove::from_code(code);
    // Records a cap only where an overlapping move got less room than the context allows; a
    // missing entry means no extra limit.
    if (!o.move.is_cut_style() && d.room < c.cap_beats) r.room_caps[code] = d.room;
    r.options.push_back(std::move(o));
  }
  // Refusals follow the move codes, not the scores. Reserve moves that were not needed are listed
  // too, while moves outside allowed_moves have state 0 and are left out.
  for (std::uint8_t code = 0; code < TransitionMove::count; ++code)
    if (v[code].state != 0 && v[code].code)
      r.refusals.push_back(MoveRefusal{*TransitionMove::from_code(code), *v[code].code, v[code].value});
  r.key_cap = key_cap;
  r.facts = f;
  return r;
}

}  // namespace kavrel::engine::transition
