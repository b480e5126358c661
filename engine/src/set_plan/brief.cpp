/*
 * Builds the plan brief from a request: flags, a lane policy and an arc of sampled points. The
 * phases become time windows, and a preset left untouched picks a fixed curve made for its
 * occasion. Tempo keys are laid over the same windows, and phrases found in the prompt can then
 * replace the curve or shift it. The last loop of brief_from_request samples energy, tempo and
 * moment at sorted times. A shape asked for in the prompt comes first there, then the occasion's
 * curve, then the phases, and the plain style curve when there are no phases.
 */
#include "set_plan/brief.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <set>
#include <string_view>

#include "set_plan/text.h"
#include "core/numeric.h"

namespace kavrel::engine::set_plan {
namespace {

using contracts::Mood;
using contracts::Occasion;
using contracts::PhaseKind;
using contracts::PlanPace;
using contracts::PlanStyle;
using contracts::SetPhase;
using contracts::SetPlanRequest;

// Values of a phase kind. Energy and lift stand in for what the request leaves blank, while the
// moment code comes from here whatever the request says.
struct KindDefaults {
  double energy;
  double lift;
  std::uint8_t moment;
};

// Indexed by the numeric value of PhaseKind, so the rows must stay in the order of that enum, and
// a new kind needs both a row here and a higher cap in defaults_of.
constexpr std::array<KindDefaults, 9> kKindDefaults{{
    {0.38, -1.5, 2},   // warm_up
    {0.60, 0.0, 3},    // floor_invite
    {0.78, 1.5, 4},    // floor_bopping
    {0.92, 3.0, 9},    // peak_time
    {0.88, 2.0, 13},   // house_party_rock
    {0.42, -2.0, 6},   // sensual_slow_burn
    {0.74, 0.5, 11},   // intimate_heat
    {0.72, 1.0, 5},    // late_night_rollers
    {0.50, -1.5, 17},  // closing_descent
}};

// A kind value above 8 gets the last row instead of reading past the table.
const KindDefaults& defaults_of(PhaseKind kind) {
  return kKindDefaults[std::min<std::size_t>(static_cast<std::size_t>(kind), 8)];
}

// The fields are float so that is_unchanged_preset can compare them exactly with the request's
// values.
struct PresetPhase {
  PhaseKind kind;
  float share;
  float energy;
  float lift;
};

// Shares are relative weights, not minutes. The club night shares add up to 6, so over 360 minutes
// a share of 1.25 is 75 minutes, which is what the bounds of club_raw and club_energy rely on.
std::vector<PresetPhase> preset_of(Occasion occasion) {
  using K = PhaseKind;
  switch (occasion) {
    case Occasion::ClubNight8To2:
      return {{K::WarmUp, 1.25f, 0.38f, -2.0f}, {K::FloorInvite, 1.25f, 0.62f, -0.5f},
              {K::FloorBopping, 1.25f, 0.78f, 1.0f}, {K::PeakTime, 1.5f, 0.92f, 3.0f},
              {K::ClosingDescent, 0.75f, 0.52f, -1.0f}};
    case Occasion::WarmToPeakToClose:
      return {{K::WarmUp, 1.0f, 0.38f, -2.0f}, {K::FloorInvite, 1.0f, 0.62f, 0.0f},
              {K::PeakTime, 1.4f, 0.92f, 2.5f}, {K::ClosingDescent, 0.8f, 0.50f, -1.5f}};
    case Occasion::HouseParty:
      return {{K::FloorInvite, 1.0f, 0.64f, 0.0f}, {K::FloorBopping, 1.2f, 0.80f, 1.5f},
              {K::HousePartyRock, 1.5f, 0.92f, 2.5f}, {K::LateNightRollers, 0.8f, 0.76f, 1.0f}};
    case Occasion::DateNightSensual:
      return {{K::SensualSlowBurn, 1.0f, 0.40f, -2.0f}, {K::FloorBopping, 1.1f, 0.60f, -0.5f},
              {K::IntimateHeat, 1.4f, 0.76f, 1.0f}, {K::SensualSlowBurn, 0.8f, 0.48f, -1.5f}};
    case Occasion::WarmToPeak:
      return {{K::WarmUp, 1.0f, 0.38f, -2.0f}, {K::FloorInvite, 1.0f, 0.62f, 0.0f},
              {K::FloorBopping, 1.0f, 0.78f, 1.5f}, {K::PeakTime, 1.2f, 0.92f, 3.0f}};
    case Occasion::PeakToClose:
      return {{K::PeakTime, 1.2f, 0.90f, 2.0f}, {K::LateNightRollers, 1.0f, 0.74f, 0.5f},
              {K::ClosingDescent, 1.0f, 0.48f, -2.0f}};
  }
  return {};
}

// The phases are the occasion's preset, row for row (energies and lifts as typed or defaulted).
bool is_unchanged_preset(const SetPlanRequest& r) {
  // Callers may read the occasion without checking it once this function has returned true.
  if (!r.occasion) return false;
  const auto preset = preset_of(*r.occasion);
  if (preset.size() != r.phases.size()) return false;
  for (std::size_t i = 0; i < preset.size(); ++i) {
    const SetPhase& p = r.phases[i];
    // A blank field counts as its kind's default, which need not be the preset's value: a house
    // party whose floor_invite has no energy compares 0.60 with 0.64 and so is no longer the
    // preset.
    const KindDefaults& d = defaults_of(p.kind);
    const float energy = p.target_energy ? *p.target_energy : static_cast<float>(d.energy);
    const float lift = p.bpm_lift ? *p.bpm_lift : static_cast<float>(d.lift);
    // The comparison is exact on purpose of the fixed curves: a small edit to one share, energy or
    // lift sends the request to the curves built from its own phases.
    if (p.kind != preset[i].kind || p.share != preset[i].share || energy != preset[i].energy ||
        lift != preset[i].lift)
      return false;
  }
  return true;
}

bool has_mood(const SetPlanRequest& r, Mood m) {
  return std::find(r.moods.begin(), r.moods.end(), m) != r.moods.end();
}

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1 with no slope at either end, so a blend starts and stops
// without a kink. It does not clamp, so callers bring s into 0..1 first.
double smoothstep(double s) { return s * s * (3.0 - 2.0 * s); }
// Truncates toward zero, so a negative y would give a negative fraction; the shape curves pass
// values from 0 up.
double frac(double y) { return y - std::trunc(y); }

// Index of the first window whose end lies after t, else the last window.
std::size_t window_index(const std::vector<brief::Window>& windows, double t) {
  // The comparison is strict, so a time exactly on a border belongs to the later window.
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (windows[i].end > t) return i;
  // Also catches t at the very end of the set. The list must not be empty, or the subtraction
  // wraps round; callers test for that first.
  return windows.size() - 1;
}

// What the prompt's phrases ask for.
struct PromptAsks {
  // An empty optional means the prompt did not mention the subject, and the offsets then stay at
  // zero, so a silent prompt changes nothing.
  std::optional<BriefShape> shape;
  double energy_offset = 0.0;
  double tempo_offset = 0.0;
  std::optional<double> vocal_target;
  std::optional<double> play_length_s;
};

// Plain substring search, so the phrases must be in lower case like the text, and they also match
// inside longer words.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (std::string_view p : phrases)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

// Shape, energy, tempo, vocals and play length are read independently, so one prompt can set
// several of them. Inside a group the first branch that matches wins: "flat set, peaky end" gives
// Flat, because that test stands before the flat-and-peaky test for Arch.
PromptAsks read_prompt(std::string_view prompt) {
  PromptAsks a;
  const std::string text = ascii_lower(trim(prompt));
  if (text.empty()) return a;
  auto has = [&](std::string_view p) { return text.find(p) != std::string::npos; };

  // The words "abrupt" and "tempo" may stand apart and in either order, as in "tempo changes, all
  // abrupt".
  if (contains_any(text, {"rollercoaster", "roller coaster", "sawtooth", "physiological reset"}) ||
      (has("abrupt") && has("tempo")))
    a.shape = BriefShape::Rollercoaster;
  else if (contains_any(text, {"up, up and away", "up up and away", "upward curve",
                               "continuous upward", "blast the dancefloor"}))
    a.shape = BriefShape::Upward;
  else if (contains_any(text, {"work-out", "workout", "stepped gears", "marathon gears"}))
    a.shape = BriefShape::Stepped;
  else if (contains_any(text, {"riding the waves", "ride the waves", "undulat", "wave energy"}))
    a.shape = BriefShape::Waves;
  else if (contains_any(text, {"flat / tracky", "flat/tracky", "tracky set", "flat set",
                               "locked hypnotic"}))
    a.shape = BriefShape::Flat;
  else if (contains_any(text, {"arch shape", "classic arch"}) || (has("flat") && has("peaky")))
    a.shape = BriefShape::Arch;

  // The calming phrases are tested first, so a prompt with both "cool down" and "push energy"
  // lowers the energy. The offset is added to each sample later and clamped there.
  if (contains_any(text, {"bring energy down", "cool down", "cooldown", "breather", "chill the room"}))
    a.energy_offset = -0.16;
  else if (contains_any(text, {"crank energy", "bring energy up", "push energy", "peak rave"}))
    a.energy_offset = 0.14;

  // Offsets in BPM, added after the curve's tempo has been worked out.
  if (contains_any(text, {"drop the tempo", "drop tempo", "slow it down", "slower tempo"}))
    a.tempo_offset = -5.0;
  else if (contains_any(text, {"speed it up", "push the tempo", "faster tempo"}))
    a.tempo_offset = 4.0;

  // This value replaces the target that the moods would give.
  if (contains_any(text, {"no vocals", "instrumental only", "dubbed out"}))
    a.vocal_target = 0.12;
  else if (contains_any(text, {"vocal anthem", "more vocals", "sing-along"}))
    a.vocal_target = 0.82;

  // An explicit length in seconds also beats the one a shape brings: "rollercoaster, quick cuts"
  // plays 125 s, not 155 s.
  if (contains_any(text, {"quick cuts", "rapid fire"}))
    a.play_length_s = 125.0;
  else if (contains_any(text, {"long hypnotic", "let tracks breathe"}))
    a.play_length_s = 230.0;
  return a;
}

// The change weight applies only when the prompt names no shape, since a shape brings its own.
struct PaceRow {
  double play_length_s;
  double change_weight;
};

// A value outside the enum gets the same row as Club.
PaceRow pace_row(PlanPace pace) {
  switch (pace) {
    case PlanPace::Fast: return {145.0, 0.6};
    case PlanPace::Club: return {190.0, 0.3};
    case PlanPace::LongBlends: return {225.0, 0.15};
  }
  return {190.0, 0.3};
}

// std::sort needs a consistent order, which a plain less-than does not give once a NaN is among
// the values.
bool total_less(double a, double b) {
  // IEEE total order for the values a brief can hold (no negative zero or NaN payload games
  // beyond sign): NaN sorts after every number.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  // Puts -0.0 before 0.0, so that values equal in number and sign end up side by side for the
  // later std::unique.
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

}  // namespace

namespace brief {

// Lays the phases end to end, each as long as its part of the summed shares. With shares 1.25,
// 1.25, 1.25, 1.5 and 0.75 over 21600 s the windows end at 4500, 9000, 13500, 18900 and 21600.
std::vector<Window> windows(const std::vector<SetPhase>& phases, double length_s) {
  std::vector<Window> out;
  double total = 0.0;
  // The floor of 0.25 gives a phase with a tiny, zero or negative share some time. The step below
  // must use the same floor, or the parts would not add up to the whole.
  for (const SetPhase& p : phases) total += static_cast<double>(std::max(p.share, 0.25f));
  double cursor = 0.0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const SetPhase& p = phases[i];
    const KindDefaults& d = defaults_of(p.kind);
    Window w;
    w.start = cursor;
    // The last window ends exactly at the set's length, so rounding in the earlier steps leaves no
    // gap.
    if (i + 1 == phases.size()) {
      w.end = length_s;
    } else {
      const double step = cursor + static_cast<double>(std::max(p.share, 0.25f)) * length_s / total;
      w.end = std::isnan(length_s) ? step : std::min(step, length_s);
    }
    cursor = w.end;
    w.energy = p.target_energy ? static_cast<double>(*p.target_energy) : d.energy;
    w.lift = p.bpm_lift ? static_cast<double>(*p.bpm_lift) : d.lift;
    w.moment = d.moment;
    out.push_back(w);
  }
  return out;
}

// Linear between keys and constant outside them: with (0, 120) and (4500, 122), t = 2250 gives
// 121. The keys must be in ascending order, because the last one at or before t is taken as the
// left end.
double tempo_at(const TempoKeys& keys, double t) {
  if (keys.empty()) return 0.0;
  std::size_t i = 0;
  for (std::size_t k = 0; k < keys.size(); ++k)
    if (keys[k].first <= t) i = k;
  // Asks for a strictly later key, which keeps the division below from dividing by zero.
  if (i + 1 < keys.size() && keys[i + 1].first > keys[i].first) {
    const auto [t0, b0] = keys[i];
    const auto [t1, b1] = keys[i + 1];
    const double f = std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
    return b0 + (b1 - b0) * f;
  }
  return keys[i].second;
}

TempoKeys custom_keys(const std::vector<Window>& windows, const std::vector<double>& targets) {
  TempoKeys keys;
  if (targets.empty()) return keys;
  // The first target holds from the start, so the set does not ramp into its first window.
  keys.emplace_back(0.0, targets[0]);
  for (std::size_t i = 1; i < targets.size() && i < windows.size(); ++i) {
    const double e = windows[i].start;
    // The tempo must be read before the keys from e onward are erased, since one of them may
    // define it.
    const double g = tempo_at(keys, e);
    const double h = targets[i];
    const double m = std::max(40.0 * std::fabs(h - g), 240.0);
    // The ramp stops where the next window starts, but its slope still comes from the full m.
    // Going from 116 to 119 takes 240 s; if the next window starts after 120 s, the ramp ends at
    // 117.5 and the next one sets out from there.
    const double o = i + 1 < windows.size() ? std::min(e + m, windows[i + 1].start) : e + m;
    // Drops an earlier ramp's end that falls on this start, so the keys hold no two entries for
    // the same time.
    std::erase_if(keys, [e](const auto& k) { return k.first >= e; });
    keys.emplace_back(e, g);
    // A window without length gets no ramp, only the key at its start.
    if (e < o) keys.emplace_back(o, g + (h - g) * (o - e) / m);
  }
  return keys;
}

double crate_median_bpm(const SetPlanRequest& r) {
  // The views point into the request's own strings, so the set must not outlive r.
  const std::set<std::string_view> excluded(r.exclude.begin(), r.exclude.end());
  // A higher curation value lowers the bar: 0 asks for tier 2 or better, 2 lets tier 0 in. A track
  // without a tier is not held back by this test.
  const int floor = 2 - static_cast<int>(r.curation);
  std::vector<double> tempos;
  for (const auto& t : r.tracks) {
    // Written as a negated comparison so that a NaN duration is rejected as well.
    if (!(t.duration_s >= 30.0) || excluded.count(t.id)) continue;
    if (t.popularity_tier && static_cast<int>(*t.popularity_tier) < floor) continue;
    if (!t.bpm || !std::isfinite(*t.bpm) || !(*t.bpm > 0.0)) continue;
    tempos.push_back(*t.bpm);
  }
  if (tempos.empty()) return 0.0;
  std::sort(tempos.begin(), tempos.end(), total_less);
  return tempos.size() == 1 ? tempos[0] : tempos[tempos.size() / 2];
}

// x is the position in the set from 0 to 1 and m the tempo that the shape moves around. A NaN
// position is treated as the start.
ShapePoint shape_curve_at(BriefShape shape, double x, double m) {
  x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
  ShapePoint p;
  switch (shape) {
    case BriefShape::Arch: {
      // Energy climbs from 0.4 to 0.9 at x = 0.58 and sinks to 0.48 at the end. Both halves meet
      // at 0.9, so there is no jump, and five small sine waves of 0.08 ride on top.
      const double b = x <= 0.58 ? 0.4 + 0.5 * smoothstep(std::clamp(x / 0.58, 0.0, 1.0))
                                 : 0.9 - 0.42 * smoothstep(std::clamp((x - 0.58) / 0.42, 0.0, 1.0));
      p.energy = std::clamp(b + 0.08 * std::sin(10.0 * kPi * x), 0.24, 0.96);
      p.moment = x < 0.22 ? 2 : x < 0.48 ? 7 : x < 0.68 ? 9 : 17;
      // Runs from m - 1.5 at both ends to m + 2.5 in the middle.
      p.tempo = m + 4.0 * std::sin(kPi * x) - 1.5;
      p.change_weight = 0.44;
      break;
    }
    // Energy goes from 0.46 to 0.96 and tempo from m - 2 to m + 5, with no way back down.
    case BriefShape::Upward:
      p.energy = std::clamp(0.46 + 0.5 * std::pow(x, 0.88), 0.3, 0.97);
      p.moment = x < 0.25 ? 3 : x < 0.6 ? 7 : 9;
      p.tempo = m - 2.0 + 7.0 * x;
      p.change_weight = 0.18;
      break;
    case BriefShape::Rollercoaster: {
      // Three laps, each with a climb over its first 76 percent and then a sudden drop. At x =
      // 0.3, d is 0.9, so energy is 0.42 and the tempo m - 6.5, though not under 75. At x = 1, d
      // is 0 again, which is the foot of a climb.
      const double d = frac(3.0 * x);
      if (d < 0.76) {
        const double dd = d / 0.76;
        p.energy = std::clamp(0.5 + 0.45 * dd, 0.35, 0.96);
        p.moment = dd < 0.55 ? 7 : 9;
        p.tempo = m - 1.0 + 5.5 * dd;
        p.change_weight = 0.55;
      } else {
        p.energy = 0.42;
        p.moment = 15;
        p.tempo = std::max(m - 6.5, 75.0);
        p.change_weight = 0.72;
      }
      break;
    }
    case BriefShape::Stepped: {
      static constexpr std::array<double, 4> kSteps{0.48, 0.63, 0.78, 0.91};
      const double g = std::floor(4.0 * x);
      // At x = 1, g is 4, so the cap keeps the index inside the four steps.
      const auto k = static_cast<std::size_t>(std::min(g, 3.0));
      // Each step after the first opens with a short dip. At x = 0.3, 4x is 1.2, so g is 1 and the
      // fraction 0.2 is under 0.28: energy is 0.63 - 0.07 = 0.56 and the moment is 15.
      const bool dip = g != 0.0 && frac(4.0 * x) < 0.28;
      p.energy = std::clamp(kSteps[k] - (dip ? 0.07 : 0.0), 0.28, 0.95);
      p.moment = dip ? 15 : g == 0.0 ? 2 : (g == 1.0 || g == 2.0) ? 5 : 9;
      p.tempo = m - 2.5 + 2.0 * static_cast<double>(k);
      p.change_weight = 0.36;
      break;
    }
    case BriefShape::Waves: {
      // Two and a half waves: the phase shift makes the set open in a trough, with energy 0.44,
      // and close on a crest, with 0.84. Tempo swings with the energy.
      const double w = std::sin(5.0 * kPi * x - kPi / 2.0);
      p.energy = std::clamp(0.64 + 0.2 * w, 0.32, 0.9);
      p.moment = w > 0.35 ? 9 : w < -0.35 ? 15 : 5;
      p.tempo = m + 2.5 * w;
      p.change_weight = 0.48;
      break;
    }
    case BriefShape::Flat:
      p.energy = std::clamp(0.66 + 0.025 * std::sin(4.0 * kPi * x), 0.55, 0.74);
      p.moment = 5;
      p.tempo = m;
      p.change_weight = 0.12;
      break;
  }
  return p;
}

namespace {
// Segment starts in seconds. They match the club night preset only at a length of 360 minutes,
// which brief_from_request checks before it picks this curve.
constexpr std::array<double, 5> kClubBounds{0.0, 4500.0, 9000.0, 13500.0, 18900.0};
}

// Gives segment k's own formula without checking that t lies in it, because club_energy also asks
// for the segment before the current one.
EnergyPoint club_raw(std::size_t k, double t) {
  const double a = t / 60.0;
  switch (k) {
    case 0: return {0.38 + 0.1 * std::clamp(a / 75.0, 0.0, 1.0), 2};
    case 1: return {0.55 + 0.07 * std::clamp((a - 75.0) / 75.0, 0.0, 1.0), 3};
    case 2: return {0.74 + 0.04 * std::sin(2.0 * kPi * (a - 150.0) / 30.0), 4};
    case 3: {
      // The peak repeats every 30 minutes: 25 minutes swelling from 0.84 to 0.92 and back, then 5
      // minutes dipping from 0.78 to about 0.70. For t = 15150, c is 1650, the bottom of the dip.
      double c = std::fmod(t - 13500.0, 1800.0);
      // std::fmod keeps the sign of its first argument, so a time before this segment needs
      // lifting into the cycle.
      if (c < 0.0) c += 1800.0;
      if (c < 1500.0) return {0.84 + 0.08 * std::sin(kPi * c / 1500.0), 9};
      return {0.78 + 0.078 * std::sin(-kPi * (c - 1500.0) / 300.0), 15};
    }
    default: return {0.7 - 0.18 * std::clamp((a - 315.0) / 45.0, 0.0, 1.0), 17};
  }
}

EnergyPoint club_energy(double t) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < kClubBounds.size(); ++i)
    if (kClubBounds[i] <= t) k = i;
  const EnergyPoint raw = club_raw(k, t);
  if (k == 0) return raw;
  // Takes the level just before the border. At exactly 18900 the peak cycle would already have
  // wrapped and give 0.84 rather than the 0.78 it ends on.
  const double p = club_raw(k - 1, kClubBounds[k] - 0.001).energy;
  const double s = std::clamp((t - kClubBounds[k]) / 120.0, 0.0, 1.0);
  // Energy glides to the new segment over 120 s, while the moment changes at once. At 4500 s the
  // result is still about 0.48 and by 4620 s it is the new segment's own value.
  return {p + (raw.energy - p) * smoothstep(s), raw.moment};
}

// Takes the windows' times and moments but not their energies, which come from the two tables
// here. A fifth or later window reuses the last table entry.
EnergyPoint window_energy(const std::vector<Window>& windows, bool party, double t) {
  if (windows.empty()) return {0.0, 0};
  static constexpr std::array<double, 4> kParty{0.64, 0.80, 0.90, 0.76};
  static constexpr std::array<double, 4> kDate{0.40, 0.60, 0.74, 0.48};
  const std::size_t b = window_index(windows, t);
  auto level = [&](std::size_t k, double y) {
    const Window& w = windows[k];
    const std::size_t j = std::min<std::size_t>(k, 3);
    if (party)
      return kParty[j] + (k == 2 ? 0.04 * std::sin(2.0 * kPi * (y - w.start) / 1800.0) : 0.0);
    if (k == 0) return kDate[0];
    const double f = std::clamp((y - w.start) / (w.end - w.start), 0.0, 1.0);
    // A date night window slides from the previous level to its own over its whole length: halfway
    // through the second window energy is 0.40 + 0.20 * 0.5 = 0.50.
    return kDate[std::min<std::size_t>(k - 1, 3)] + (kDate[j] - kDate[std::min<std::size_t>(k - 1, 3)]) * f;
  };
  double energy = level(b, t);
  // Only the party levels jump at a border and need this 120 s blend; a date night window already
  // starts on the level before it.
  if (party && b > 0) {
    const double p = level(b - 1, windows[b - 1].end);
    const double s = std::clamp((t - windows[b].start) / 120.0, 0.0, 1.0);
    energy = p + (energy - p) * smoothstep(s);
  }
  return {energy, windows[b].moment};
}

// Moves from the previous window's energy to this one's in the first 35 percent of the window,
// then holds. Going from 0.38 to 0.60, a sample 17.5 percent in gets 0.49.
EnergyPoint generic(const std::vector<Window>& windows, double t) {
  if (windows.empty()) return {0.0, 0};
  const std::size_t b = window_index(windows, t);
  const Window& w = windows[b];
  const double c = w.energy;
  // The tiny minimum length avoids dividing by zero in an empty window.
  const double f = std::clamp((t - w.start) / std::max(w.end - w.start, 0.0001), 0.0, 1.0);
  double p = 0.0;
  if (b > 0)
    p = windows[b - 1].energy;
  else
    p = (w.moment == 9 || w.moment == 13 || c >= 0.85) ? c : std::max(c - 0.12, 0.28);
  const double wiggle = c >= 0.72 ? 0.035 * std::sin(4.0 * kPi * f) : 0.0;
  return {std::clamp(p + (c - p) * std::min(f / 0.35, 1.0) + wiggle, 0.2, 0.98), w.moment};
}

EnergyPoint style_curve(PlanStyle style, double x) {
  switch (style) {
    case PlanStyle::Smooth: return {0.38 + 0.22 * x, 5};
    case PlanStyle::Club: {
      // Climbs from 0.3 to 0.9 at x = 0.8 and falls to 0.55 at the end; both branches give 0.9
      // where they meet.
      const double e = x < 0.8 ? 0.3 + 0.6 * x / 0.8 : 0.9 - 0.35 * (x - 0.8) / 0.2;
      const std::uint8_t code = x < 0.25 ? 2 : x < 0.65 ? 7 : x < 0.8 ? 9 : 17;
      return {e, code};
    }
    case PlanStyle::PeakTime: return {0.86 + 0.04 * std::sin(4.0 * kPi * x), 9};
    case PlanStyle::LongBlend: return {0.5 + 0.1 * std::sin(kPi * x), 5};
  }
  return {0.5, 5};
}

}  // namespace brief

PlanBrief brief_from_request(const SetPlanRequest& r) {
  PlanBrief b;
  b.key_priority = static_cast<double>(r.harmony.key_priority);
  b.bpm_tolerance = static_cast<double>(r.harmony.bpm_tolerance);
  b.key_style = static_cast<std::uint8_t>(r.harmony.key_style);
  b.prompt = r.prompt;
  b.length_minutes = static_cast<double>(r.target_minutes);
  b.surprise = static_cast<double>(r.surprise);
  // A given occasion decides alone here, and moods count only without one. The house_party flag
  // below also accepts the mood beside another occasion, so the two flags can differ.
  b.party = r.occasion ? *r.occasion == Occasion::HouseParty
                       : has_mood(r, Mood::Anthems) || has_mood(r, Mood::HouseParty);
  b.house_party = (r.occasion && *r.occasion == Occasion::HouseParty) || has_mood(r, Mood::HouseParty);
  b.anthems = has_mood(r, Mood::Anthems);
  b.sensual = (r.occasion && *r.occasion == Occasion::DateNightSensual) || has_mood(r, Mood::Sensual);
  b.pace = static_cast<std::uint8_t>(r.pace);

  const double median = brief::crate_median_bpm(r);
  b.crate_median_bpm = median;
  const double length_s = static_cast<double>(r.target_minutes) * 60.0;
  const std::vector<brief::Window> windows = brief::windows(r.phases, length_s);

  // Reading the occasion inside is valid because the check returns true only when there is one.
  if (is_unchanged_preset(r)) {
    switch (*r.occasion) {
      case Occasion::HouseParty: b.signature = SignatureCurve::HouseParty; break;
      case Occasion::DateNightSensual: b.signature = SignatureCurve::DateNight; break;
      case Occasion::ClubNight8To2:
        // The club curve and its tempo keys are in absolute seconds, so another length or start
        // hour falls back to the curve built from the phases.
        if (r.target_minutes == 360.0f && r.clock_start_hour && *r.clock_start_hour == 20)
          b.signature = SignatureCurve::ClubNight;
        break;
      default: break;
    }
  }

  brief::TempoKeys keys;
  switch (b.signature) {
    case SignatureCurve::ClubNight:
      // Steps of 240 s sit at the segment starts, with slower drifts or level stretches between
      // them. The crate's median plays no part in these keys.
      keys = {{0, 120},      {4500, 122},  {4740, 123},  {9000, 124},
              {9240, 125},   {13500, 126}, {13740, 127}, {14400, 127},
              {15000, 128},  {18900, 128}, {19140, 126}, {21600, 124}};
      break;
    case SignatureCurve::HouseParty:
      keys = brief::custom_keys(windows, {124.0, 125.5, 126.5, 126.0});
      break;
    case SignatureCurve::DateNight:
      keys = brief::custom_keys(windows, {116.0, 119.0, 121.5, 118.0});
      break;
    case SignatureCurve::None:
      if (!windows.empty()) {
        std::vector<double> targets;
        // Half of a window's lift goes on the median: a lift of 3 over a median of 124 aims for
        // 125.5.
        for (const auto& w : windows) targets.push_back(median + 0.5 * w.lift);
        keys = brief::custom_keys(windows, targets);
      } else {
        keys = {{0.0, median}};
      }
      break;
  }

  const PromptAsks asks = read_prompt(r.prompt);
  b.shape = asks.shape;
  const PaceRow pace = pace_row(r.pace);
  double play_length = pace.play_length_s;
  // Later lines win: pace first, then the shape, then a length named in the prompt.
  if (asks.shape == BriefShape::Flat) play_length = 225.0;
  if (asks.shape == BriefShape::Rollercoaster) play_length = 155.0;
  if (asks.play_length_s) play_length = *asks.play_length_s;
  const double vocal_target =
      asks.vocal_target ? *asks.vocal_target : (has_mood(r, Mood::Vocal) ? 0.65 : 0.55);

  // Sample times: every 30 s, the end, and each window's start.
  std::vector<double> times;
  const double steps = std::floor(length_s / 30.0);
  // Converting a NaN, infinite or negative double to an unsigned integer is undefined, so such a
  // length leaves only the sample at 0 from the loop.
  const std::size_t count =
      std::isfinite(steps) && steps > 0.0 ? static_cast<std::size_t>(steps) : 0;
  for (std::size_t k = 0; k <= count; ++k) times.push_back(static_cast<double>(k) * 30.0);
  times.push_back(length_s);
  // Puts a sample on each phase change, which the 30 s grid could miss.
  for (const auto& w : windows) times.push_back(w.start);
  std::sort(times.begin(), times.end(), total_less);
  // Needs the sorted order above, since std::unique compares neighbours only. A length of 3600 s
  // is both a grid step and the end, and is kept once.
  times.erase(std::unique(times.begin(), times.end(),
                          [](double a, double c) { return a == c && std::signbit(a) == std::signbit(c); }),
              times.end());

  SetArc& arc = b.arc;
  arc.length_s = length_s;
  arc.default_bpm = median;
  arc.points.reserve(times.size());
  for (double t : times) {
    const double x = length_s > 0.0 ? t / length_s : 0.0;
    double energy = 0.0;
    double tempo = 0.0;
    double change_weight = pace.change_weight;
    std::uint8_t moment = 0;
    // A shape from the prompt supplies tempo as well, so the keys built above go unused in that
    // case.
    if (asks.shape) {
      const brief::ShapePoint s = brief::shape_curve_at(*asks.shape, x, median);
      energy = s.energy;
      tempo = s.tempo;
      moment = s.moment;
      change_weight = s.change_weight;
    } else {
      brief::EnergyPoint e;
      switch (b.signature) {
        case SignatureCurve::ClubNight: e = brief::club_energy(t); break;
        case SignatureCurve::HouseParty: e = brief::window_energy(windows, true, t); break;
        case SignatureCurve::DateNight: e = brief::window_energy(windows, false, t); break;
        case SignatureCurve::None:
          e = windows.empty() ? brief::style_curve(r.style, x) : brief::generic(windows, t);
          break;
      }
      energy = e.energy;
      moment = e.moment;
      tempo = brief::tempo_at(keys, t);
    }
    ArcPoint p;
    p.position_s = t;
    // Clamped after the offset: 0.92 with an offset of 0.14 becomes 0.98.
    p.target_energy = std::clamp(energy + asks.energy_offset, 0.2, 0.98);
    // Zero stands for no tempo target and must stay zero, so neither the offset nor the lower
    // limit of 60 applies to it.
    p.target_bpm = tempo > 0.0 ? std::clamp(tempo + asks.tempo_offset, 60.0, 210.0) : 0.0;
    p.play_length_s = play_length;
    p.vocal_target = vocal_target;
    p.moment = moment;
    p.change_weight = change_weight;
    if (asks.shape == BriefShape::Arch)
      p.hook_gaps = std::make_pair(2u, 2u);
    else if (b.signature == SignatureCurve::HouseParty && !windows.empty())
      p.hook_gaps = window_index(windows, t) == 2 ? std::make_pair(2u, 3u) : std::make_pair(3u, 4u);
    arc.points.push_back(std::move(p));
  }

  // Needs the party flag, which is why it comes after the flags are set.
  b.lane_policy = style_lane_table::policy(r, b.party);
  return b;
}

}  // namespace kavrel::engine::set_plan
