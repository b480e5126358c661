/*
 * Reads a free-text prompt into a set specification by keyword search, then fills a set from
 * candidate tracks one slot at a time. parse_prompt settles length, genres, tempo range, energies,
 * shape and style; build_set turns the shape into an energy and tempo target per slot and takes
 * the best-scoring unused candidate. The choice is greedy: the last pick's key and tempo influence
 * the next score, and earlier picks are not revisited. The JSON functions write the specification
 * and plan, and read candidates in.
 */
#include "set_plan/prompt_architect.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "contracts/json/writer.h"
#include "set_plan/text.h"
#include "timeline/camelot_field.h"

namespace kavrel::engine::set_plan {

namespace json = contracts::json;

namespace {

// tag() indexes this table and the next by the enum's numeric value, so entries must stay in the
// order of the enumerators, with one for each.
constexpr std::array<std::string_view, 6> kShapeTags{
    "arch_classic", "upward_curve", "rollercoaster", "the_work_out", "riding_the_waves",
    "flat_tracky"};
constexpr std::array<std::string_view, 7> kStyleTags{
    "balanced_club",    "hypnotic_long_blend", "dynamic_drop_swap", "turntablist_cuts_and_scratch",
    "stem_vocal_mashup", "dub_echo_space",     "clean_minimal"};

// phrase is searched for in the lower-cased prompt; stored is then searched for in lower-cased
// candidate texts, so both have to be lower case.
struct GenrePhrase {
  std::string_view phrase;
  std::string_view stored;
};
// Phrases may overlap: "melodic techno" in a prompt also matches "techno", and both are stored.
// The two afro house spellings share one stored form, which add_unique keeps from appearing twice.
constexpr std::array<GenrePhrase, 12> kGenres{{
    {"afro house", "afro house"},
    {"afro-house", "afro house"},
    {"deep house", "deep house"},
    {"melodic techno", "melodic techno"},
    {"melodic house", "melodic house"},
    {"tech house", "tech house"},
    {"progressive house", "progressive house"},
    {"peak-time techno", "peak time techno"},
    {"techno", "techno"},
    {"disco", "disco"},
    {"uk garage", "uk garage"},
    {"drum & bass", "drum & bass"},
}};

// This is a plain substring test without word boundaries, which lets a stem such as "undulat"
// match "undulating".
bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool has_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return has(text, p); });
}

// An optional "+" and decimal digits only, with a value in 0..65535.
std::optional<std::uint32_t> prompt_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the sum small: value is at most 65535 before the next step,
    // so multiplying by ten cannot overflow 32 bits however long the word is.
    if (value > 65535) return std::nullopt;
  }
  return value;
}

std::uint16_t clamp_minutes(std::uint32_t n) { return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(n, 10, 360)); }
// The lower bound matters only for zero hours, which becomes 15 minutes; 7 hours is cut from 420
// to 360.
std::uint16_t hours_to_minutes(std::uint32_t h) {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(h * 60, 15, 360));
}

// Everything before the suffix must be a number, so "2h" gives 120 while "tech", which also ends
// in "h", gives nothing.
std::optional<std::uint16_t> number_before(std::string_view word, std::string_view suffix,
                                           bool hours) {
  if (!word.ends_with(suffix)) return std::nullopt;
  auto n = prompt_number(word.substr(0, word.size() - suffix.size()));
  if (!n) return std::nullopt;
  return hours ? hours_to_minutes(*n) : clamp_minutes(*n);
}

// Later mentions overwrite earlier ones, so "2h warmup then 90 min" gives 90. Without any usable
// length the set is 60 minutes.
std::uint16_t set_length(const std::vector<std::string_view>& words) {
  std::uint16_t minutes = 60;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    std::optional<std::uint16_t> found = number_before(w, "-minute", false);
    if (!found) found = number_before(w, "-min", false);
    if (!found) found = number_before(w, "h", true);
    if (!found && i + 1 < words.size()) {
      if (auto n = prompt_number(w)) {
        const std::string_view next = words[i + 1];
        if (next.starts_with("min"))
          found = clamp_minutes(*n);
        else if ((next.size() >= 4 && next.starts_with("hour")) || next.starts_with("hr"))
          found = hours_to_minutes(*n);
      }
    }
    if (found) minutes = *found;
  }
  return minutes;
}

void add_unique(std::vector<std::string>& list, std::string_view entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.emplace_back(entry);
}

// The tests run in priority order and the first hit wins: a prompt with both "rollercoaster" and
// "workout" is a rollercoaster. The arch is the fallback.
PsychologicalSetShape shape_of(std::string_view t) {
  using S = PsychologicalSetShape;
  if (has_any(t, {"rollercoaster", "roller coaster", "physiological reset"}) ||
      (has(t, "abrupt") && has(t, "tempo")))
    return S::rollercoaster;
  if (has_any(t, {"up, up and away", "up up and away", "upward curve", "blast the dancefloor"}))
    return S::upward_curve;
  if (has_any(t, {"work-out", "workout", "stepped gears"})) return S::the_work_out;
  if (has_any(t, {"riding the waves", "ride the waves", "undulat"})) return S::riding_the_waves;
  if (has_any(t, {"flat / tracky", "flat/tracky", "tracky", "locked hypnotic"}))
    return S::flat_tracky;
  return S::arch_classic;
}

// Order matters here as well, and two shapes count as hints at their own place in it. A
// flat_tracky set with "dub" in the prompt becomes a hypnotic long blend, but a rollercoaster with
// "dub" becomes dub echo, because its hint is tested last.
PromptManipulationStyle style_of(std::string_view t, PsychologicalSetShape shape) {
  using M = PromptManipulationStyle;
  if (has_any(t, {"scratch", "turntablist", "quick cut", "chop"}))
    return M::turntablist_cuts_and_scratch;
  if (has_any(t, {"mashup", "acapella", "stem", "vocal fusion"})) return M::stem_vocal_mashup;
  if (has_any(t, {"long blend", "hypnotic"}) || shape == PsychologicalSetShape::flat_tracky)
    return M::hypnotic_long_blend;
  if (has_any(t, {"dub", "echo out", "space wash"})) return M::dub_echo_space;
  if (has_any(t, {"minimal fx", "clean mix", "no fx"})) return M::clean_minimal;
  if (has_any(t, {"drop swap", "slam"}) || shape == PsychologicalSetShape::rollercoaster)
    return M::dynamic_drop_swap;
  return M::balanced_club;
}

// ---- the architect -------------------------------------------------------------------------

enum class LiftMode : std::uint8_t { neutral, lift, calm };

// In the scoring, lift favours hyped candidates, calm favours the others, and neutral gives
// neither a bonus.
struct SlotTarget {
  std::uint8_t energy = 0;
  double bpm = 0.0;
  LiftMode mode = LiftMode::neutral;
};

// a − b of two energies, 0 when b exceeds a.
double energy_gap(std::uint8_t a, std::uint8_t b) { return a > b ? double(a - b) : 0.0; }

// Halves round away from zero, so 6.5 becomes 7. The clamp comes before the narrowing cast, which
// keeps the value within range for the type.
std::uint8_t round_energy(double e, double lo, double hi) {
  return static_cast<std::uint8_t>(std::clamp(std::round(e), lo, hi));
}

double fraction(double x) { return x - std::floor(x); }

// p is the slot's place in the set from 0 to 1; k is used only for the arch's alternation of odd
// and even slots.
SlotTarget slot_target(const ParsedPromptSpec& s, std::size_t k, double p) {
  SlotTarget t;
  const double lo = s.min_bpm, hi = s.max_bpm;
  switch (s.set_shape) {
    case PsychologicalSetShape::arch_classic: {
      t.mode = (p < 0.82 && k % 2 == 1) ? LiftMode::lift : LiftMode::calm;
      // Energy climbs to the peak at p 0.65, then falls to the end energy at p 1; dividing by the
      // negative 0.35 makes the second part a descent. With start 6 and peak 8, p 0.325 gives 7,
      // which becomes 8 in a lift slot, or 6.5 and so 7 in a calm one.
      double e = p < 0.65 ? s.start_energy + energy_gap(s.peak_energy, s.start_energy) * p / 0.65
                          : s.peak_energy + energy_gap(s.peak_energy, s.end_energy) * (p - 0.65) / -0.35;
      e += t.mode == LiftMode::lift ? 1.0 : -0.5;
      t.energy = round_energy(e, 1, 10);
      t.bpm = lo + (hi - lo) * p;
      break;
    }
    case PsychologicalSetShape::upward_curve: {
      // A peak below 10 is raised or held at 9, so the curve ends high even when the specification
      // asks for 8.
      const std::uint8_t top = s.peak_energy < 10 ? 9 : s.peak_energy;
      t.energy = round_energy(s.start_energy + energy_gap(top, s.start_energy) * p, 1, 10);
      t.bpm = lo + (hi - lo) * p;
      break;
    }
    case PsychologicalSetShape::rollercoaster: {
      // Doubling p makes two rides. Each climbs for 72 percent of its length and then drops into a
      // reset. At p 1 the fraction is 0 again, so the last slot is the foot of a new climb, with
      // energy 5 and the lowest tempo.
      const double w = fraction(2.0 * p);
      if (w < 0.72) {
        // wn stretches the climb back to 0..1. For p 0.27, w is 0.54 and wn 0.75, giving energy
        // 8.375, rounded to 8, and three quarters of the tempo range.
        const double wn = w / 0.72;
        t.energy = round_energy(5.0 + 4.5 * wn, 1, 10);
        t.bpm = lo + (hi - lo) * wn;
        t.mode = wn > 0.5 ? LiftMode::lift : LiftMode::calm;
      } else {
        t.energy = 4;
        t.bpm = std::max(lo - 4.0, 85.0);
        t.mode = LiftMode::calm;
      }
      break;
    }
    case PsychologicalSetShape::the_work_out: {
      static constexpr std::uint8_t kLevels[4] = {5, 6, 8, 9};
      const double steps = std::floor(4.0 * p);
      // At p 1 steps is 4, one past the table, so it is held at the last gear.
      const int q = static_cast<int>(std::min(steps, 3.0));
      t.energy = kLevels[q];
      // The first 30 percent of each gear after the first sits one energy lower, easing the step
      // up: p 0.25 gives 5 instead of 6. The final slot at p 1 also has fraction 0 and gets 8.
      if (steps >= 1.0 && fraction(4.0 * p) < 0.3) t.energy -= 1;
      t.bpm = lo + (hi - lo) * q / 3.0;
      break;
    }
    case PsychologicalSetShape::riding_the_waves: {
      // Two full sine waves run over the set. At p 0.125 the sine is 1, so energy is 8.7, rounded
      // to 9, and the tempo is 3 BPM above the middle of the range.
      const double sn = std::sin(4.0 * std::numbers::pi * p);
      t.energy = round_energy(6.5 + 2.2 * sn, 3, 9);
      t.bpm = (lo + hi) / 2.0 + 3.0 * sn;
      t.mode = sn > 0.25 ? LiftMode::lift : LiftMode::calm;
      break;
    }
    case PsychologicalSetShape::flat_tracky:
      t.energy = 7;
      t.bpm = (lo + hi) / 2.0;
      t.mode = LiftMode::calm;
      break;
  }
  return t;
}

// Distance of two wheel numbers around the 12 positions.
int wheel_distance(std::uint8_t a, std::uint8_t b) {
  const int d = std::abs(int(a) - int(b));
  // The shorter way round is taken: 1 and 12 differ by 11 but are 1 step apart.
  return d >= 7 ? 12 - d : d;
}

double key_fit(const std::optional<contracts::CamelotKey>& previous,
               const std::optional<contracts::CamelotKey>& key) {
  // With no key to compare, the score is three quarters of the full 0.21. The first slot has no
  // previous key, so there the key does not separate candidates.
  if (!previous || !key) return 0.1575;
  const int d = wheel_distance(previous->number, key->number);
  const bool same_mode = previous->mode == key->mode;
  if ((same_mode && d <= 1) || (!same_mode && d == 0)) return 0.21;
  // Other pairs lose 15 percent per step: distance 2 gives 0.147, a little less than an unknown
  // key, and distance 6 is held at the floor of 0.042.
  return 0.21 * std::clamp(1.0 - 0.15 * d, 0.2, 0.85);
}

// The lower-cased texts of a candidate, made once per build.
struct Prepared {
  std::string genre;
  std::vector<std::string> tags;
  bool hyped = false;
};

// An empty genre list matches nothing, so every candidate then gets the same lower genre score and
// the other terms decide.
bool genre_matches(const Prepared& c, const std::vector<std::string>& genres) {
  for (const auto& g : genres) {
    if (has(c.genre, g)) return true;
    for (const auto& t : c.tags)
      if (has(t, g)) return true;
  }
  return false;
}

std::string reason_text(const PromptTrackCandidate& c, bool matched) {
  std::string r = c.genre;
  r += " · ";
  // std::llround has no defined result for NaN or infinity, so those are written out as text by
  // to_chars instead.
  if (std::isfinite(c.bpm)) {
    r += std::to_string(std::llround(c.bpm));
  } else {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, c.bpm);
    r.append(buf, res.ptr);
  }
  r += " BPM · NRG ";
  r += std::to_string(c.energy);
  r += "/10";
  if (matched) r += " · Prompt Match";
  return r;
}

// Keys are written in alphabetical order, as in the plan's own JSON. Both to_json overloads use
// this, so a change here alters both outputs.
void write_spec(json::Writer& w, const ParsedPromptSpec& s) {
  auto strings = [&](const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& x : list) w.string(x);
    w.end_array();
  };
  w.begin_object();
  w.key("endEnergy").unsigned_integer(s.end_energy);
  w.key("manipulationStyle").string(tag(s.manipulation_style));
  w.key("maxBpm").f64(s.max_bpm);
  w.key("minBpm").f64(s.min_bpm);
  w.key("openingGenres");
  strings(s.opening_genres);
  w.key("peakEnergy").unsigned_integer(s.peak_energy);
  w.key("peakGenres");
  strings(s.peak_genres);
  w.key("rawPrompt").string(s.raw_prompt);
  w.key("setShape").string(tag(s.set_shape));
  w.key("startEnergy").unsigned_integer(s.start_energy);
  w.key("targetMinutes").unsigned_integer(s.target_minutes);
  w.end_object();
}

}  // namespace

std::string_view tag(PsychologicalSetShape shape) noexcept {
  return kShapeTags[static_cast<std::size_t>(shape)];
}
std::string_view tag(PromptManipulationStyle style) noexcept {
  return kStyleTags[static_cast<std::size_t>(style)];
}

ParsedPromptSpec PromptSetArchitect::parse_prompt(std::string_view prompt) {
  ParsedPromptSpec spec;
  spec.raw_prompt = std::string(prompt);
  // The words and the opening and peak parts below are views into this copy, so it has to live
  // until parsing is done.
  const std::string copy = ascii_lower(prompt);
  const std::string_view text = copy;

  std::vector<std::string_view> words;
  std::size_t start = 0;
  // The loop runs one step past the end so that a word reaching the end of the text is closed too.
  // Hyphens stay inside words because set_length looks for forms like "90-minute".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool keep = i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') ||
                                          (text[i] >= '0' && text[i] <= '9') || text[i] == '-');
    if (keep) continue;
    if (i > start) words.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  spec.target_minutes = set_length(words);

  // Without a turning word both parts are the whole prompt, so each genre found goes into both
  // lists. "Deep house to techno" splits into an opening of deep house and a peak of techno; "
  // into " is tried only when " to " is absent.
  std::string_view opening = text, peak = text;
  std::size_t turn = text.find(" to ");
  std::size_t turn_len = 4;
  if (turn == std::string_view::npos) {
    turn = text.find(" into ");
    turn_len = 6;
  }
  if (turn != std::string_view::npos) {
    opening = text.substr(0, turn);
    peak = text.substr(turn + turn_len);
  }
  for (const auto& g : kGenres) {
    if (has(opening, g.phrase)) add_unique(spec.opening_genres, g.stored);
    if (has(peak, g.phrase)) add_unique(spec.peak_genres, g.stored);
  }

  const bool warm = has_any(text, {"sunset", "warm", "rooftop"});
  const bool hard = has_any(text, {"peak", "rave", "warehouse"});
  // Drum and bass fixes its own tempo range, so the mood words then affect only the energies.
  if (has_any(text, {"dnb", "drum & bass"})) {
    spec.min_bpm = 165.0;
    spec.max_bpm = 178.0;
  } else {
    const bool soft_open = std::any_of(spec.opening_genres.begin(), spec.opening_genres.end(),
                                       [](const std::string& g) { return has(g, "afro") || has(g, "deep"); });
    const bool techno_peak = std::any_of(spec.peak_genres.begin(), spec.peak_genres.end(),
                                         [](const std::string& g) { return has(g, "techno"); });
    // Either cue is enough on each side: "deep house to techno" gives 116 to 136, since deep house
    // lowers the floor and techno raises the ceiling.
    spec.min_bpm = (warm || soft_open) ? 116.0 : 122.0;
    spec.max_bpm = (hard || techno_peak) ? 136.0 : 128.0;
  }
  spec.start_energy = warm ? 5 : 6;
  spec.peak_energy = hard ? 9 : 8;
  spec.end_energy = has_any(text, {"close", "after"}) ? 6 : static_cast<std::uint8_t>(spec.peak_energy - 1);
  // The shape must be set first, because style_of uses it as a hint.
  spec.set_shape = shape_of(text);
  spec.manipulation_style = style_of(text, spec.set_shape);
  return spec;
}

PromptSetPlan PromptSetArchitect::build_set(std::string_view prompt,
                                            const std::vector<PromptTrackCandidate>& candidates) {
  PromptSetPlan plan;
  plan.spec = parse_prompt(prompt);
  const ParsedPromptSpec& spec = plan.spec;
  if (candidates.empty()) return plan;

  // A slot is planned as four minutes, rounded up: 60 minutes asks for 15 slots, 62 for 16. The
  // pool size then caps the number.
  const std::size_t wanted = static_cast<std::size_t>(std::ceil(spec.target_minutes * 60.0 / 240.0));
  const std::size_t slots = std::max<std::size_t>(1, std::min(wanted, candidates.size()));

  // prepared runs parallel to candidates, so one pool index reads both. Lower-casing here avoids
  // repeating it for every slot.
  std::vector<Prepared> prepared(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    Prepared& p = prepared[i];
    p.genre = unicode_lower(c.genre);
    for (const auto& t : c.vibe_tags) p.tags.push_back(unicode_lower(t));
    p.hyped = c.energy > 7 || std::any_of(p.tags.begin(), p.tags.end(), [](const std::string& t) {
                return has(t, "peaky") || has(t, "anthem") || has(t, "drop");
              });
  }
  // The pool holds the indexes of unused candidates. Erasing a pick keeps the rest in input order,
  // which makes ties go to the earlier candidate and stops an entry being used twice.
  std::vector<std::size_t> pool(candidates.size());
  for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = i;

  std::optional<contracts::CamelotKey> previous_key;
  double previous_bpm = 0.0;
  bool continuity = false;
  double elapsed_s = 0.0;
  const double budget_s = spec.target_minutes * 60.0;
  const bool rollercoaster = spec.set_shape == PsychologicalSetShape::rollercoaster;

  for (std::size_t k = 0; k < slots && !pool.empty(); ++k) {
    // A single slot sits at the middle, which also avoids dividing by zero. Five slots give 0,
    // 0.25, 0.5, 0.75 and 1.
    const double p = slots == 1 ? 0.5 : double(k) / double(slots - 1);
    const SlotTarget target = slot_target(spec, k, p);
    // Early slots fall back to the peak genres when no opening genre was found; later slots use
    // the peak genres even when that list is empty.
    const std::vector<std::string>& genres =
        p < 0.45 ? (spec.opening_genres.empty() ? spec.peak_genres : spec.opening_genres)
                 : spec.peak_genres;

    std::optional<std::size_t> best;  // position in the pool
    double best_total = 0.0;
    bool best_matched = false;
    for (std::size_t at = 0; at < pool.size(); ++at) {
      const PromptTrackCandidate& c = candidates[pool[at]];
      const Prepared& pc = prepared[pool[at]];
      const bool matched = genre_matches(pc, genres);
      // The terms can add up to 1.22, so totals are compared unclamped and clamped only for the
      // reported score. A genre miss still earns 0.112, so a good tempo, energy and key fit can
      // beat a match.
      double total = matched ? 0.32 : 0.112;
      // The tempo term fades to zero at 16 BPM from the target; 4 BPM away keeps three quarters of
      // it, 0.165.
      total += 0.22 * std::clamp(1.0 - std::fabs(c.bpm - target.bpm) / 16.0, 0.0, 1.0);
      total += 0.25 * std::clamp(1.0 - 0.16 * std::fabs(double(c.energy) - double(target.energy)), 0.1, 1.0);
      total += key_fit(previous_key, c.camelot_key);
      // Staying within 5 BPM of the previous track earns a bonus, except in a rollercoaster, whose
      // targets include sharp tempo drops.
      if (continuity && !rollercoaster && std::fabs(c.bpm - previous_bpm) <= 5.0) total += 0.12;
      if ((target.mode == LiftMode::lift && pc.hyped) || (target.mode == LiftMode::calm && !pc.hyped))
        total += 0.1;
      if (!best || total > best_total) {
        if (!best && std::isnan(total)) continue;  // a NaN total never wins
        best = at;
        best_total = total;
        best_matched = matched;
      }
    }
    // When every remaining total is NaN, the first one in the pool is taken, so the slot is still
    // filled, with a score of 0.
    if (!best) {
      best = 0;
      const Prepared& pc = prepared[pool[0]];
      best_matched = genre_matches(pc, genres);
    }
    // The index is read before the erase, since the position means another candidate or none
    // afterwards.
    const std::size_t chosen = pool[*best];
    pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(*best));
    const PromptTrackCandidate& c = candidates[chosen];

    PromptPlannedSlot slot;
    slot.track_id = c.id;
    slot.title = c.title;
    slot.slot_index = k;
    slot.target_energy = target.energy;
    const double clamped = std::isnan(best_total) ? 0.0 : std::clamp(best_total, 0.0, 1.0);
    slot.match_score = static_cast<float>(clamped);
    slot.reason = reason_text(c, best_matched);
    plan.slots.push_back(std::move(slot));

    // A pick without a key clears the previous key, so the next slot scores keys as unknown
    // instead of comparing with an older track.
    previous_key = c.camelot_key;
    previous_bpm = c.bpm;
    continuity = true;
    // A track counts for 78 percent of its length, and at least 90 seconds; fmax also turns a NaN
    // length into 90. Six-minute tracks count 280.8 seconds each, so a 60-minute set stops after
    // 13 of its 15 slots.
    elapsed_s += std::fmax(0.78 * c.duration_s, 90.0);
    if (elapsed_s >= budget_s) break;
  }
  plan.estimated_minutes = elapsed_s / 60.0;
  return plan;
}

std::string to_json(const ParsedPromptSpec& spec) {
  json::Writer w;
  write_spec(w, spec);
  return w.take();
}

std::string to_json(const PromptSetPlan& plan) {
  json::Writer w;
  w.begin_object();
  w.key("estimatedMinutes").f64(plan.estimated_minutes);
  w.key("slots").begin_array();
  for (const auto& s : plan.slots) {
    w.begin_object()
        .key("matchScore").f32(s.match_score)
        .key("reason").string(s.reason)
        .key("slotIndex").unsigned_integer(s.slot_index)
        .key("targetEnergy").unsigned_integer(s.target_energy)
        .key("title").string(s.title)
        .key("trackId").string(s.track_id)
        .end_object();
  }
  w.end_array();
  w.key("spec");
  write_spec(w, plan.spec);
  w.end_object();
  return w.take();
}

json::Result<PromptTrackCandidate> read_prompt_candidate(json::Value v) {
  static constexpr std::string_view kFields[] = {"id",       "title",  "artist",
                                                 "genre",    "bpm",    "camelotKey",
                                                 "energy",   "durationS", "vibeTags"};
  json::Shape shape;
  shape.fields = kFields;
  shape.description = "struct PromptTrackCandidate";
  // Bit n stands for entry n of kFields, so bit 5 makes camelotKey the optional one. Moving a
  // field means changing this bit and the case numbers below together.
  shape.optional = std::uint64_t{1} << 5;
  PromptTrackCandidate c;
  auto failure = json::read_fields(v, shape, [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
    switch (f) {
      case 0: return json::assign(c.id, x.to_string());
      case 1: return json::assign(c.title, x.to_string());
      case 2: return json::assign(c.artist, x.to_string());
      case 3: return json::assign(c.genre, x.to_string());
      case 4: return json::assign(c.bpm, x.to_f64());
      case 5: return json::assign(c.camelot_key, timeline::deserialize_opt_camelot_key(x));
      case 6: return json::assign(c.energy, x.to_u8());
      case 7: return json::assign(c.duration_s, x.to_f64());
      default:
        // The list is emptied before filling, so it holds only the elements of the array being
        // read.
        c.vibe_tags.clear();
        return json::read_elements(x, [&](std::size_t, json::Value t) -> std::optional<json::Error> {
          auto s = t.to_string();
          if (!s) return std::move(s.error());
          c.vibe_tags.push_back(std::move(*s));
          return std::nullopt;
        });
    }
  });
  if (failure) return contracts::unexpected(std::move(*failure));
  return c;
}

}  // namespace kavrel::engine::set_plan
