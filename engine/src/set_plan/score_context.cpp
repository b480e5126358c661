/*
 * Gathers the crate, the brief, the lane policy and the listener signals into one context of
 * flags, pair maps and per-track tables. ScoreContext::make is the outer step: it resolves pairs
 * and the hype flag, calls ScoreTables::build for the tables, then copies lane masks, config and
 * seed. Ids from the signals and extras are turned into crate indexes, and those the crate doesn't
 * hold are dropped. The per-track tables share the crate's index order. Within build the listener
 * terms must come before the venue memory, which reads loved_or_proven.
 */
#include "set_plan/score_context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "set_plan/text.h"

namespace kavrel::engine::set_plan {
namespace {

// Sort order that keeps NaN qualities well defined (after every number).
bool quality_less(double a, double b) {
  // std::sort needs a strict weak order, which plain < breaks once a NaN is present. Here two NaNs
  // compare as equal and a number comes before a NaN.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  return a < b;
}

std::optional<std::uint32_t> index_of(const CrateArrays& crate, const std::string& id) {
  const auto it = crate.index_of.find(id);
  if (it == crate.index_of.end()) return std::nullopt;
  return it->second;
}

// Both ids in the crate: their pair key.
std::optional<std::uint32_t> known_pair(const CrateArrays& crate, const std::string& from,
                                        const std::string& to, bool must_differ) {
  const auto a = index_of(crate, from);
  const auto b = index_of(crate, to);
  // With must_differ set, a track paired with itself is dropped as well as a pair with an unknown
  // id.
  if (!a || !b || (must_differ && *a == *b)) return std::nullopt;
  return pair_key(*a, *b);
}

// Rating 3, 0 and values above 5 give no score, just as a missing rating does.
double rating_score_of(std::uint8_t rating, const ScoreConfig& c) {
  switch (rating) {
    case 5: return c.rating_score_5;
    case 4: return c.rating_score_4;
    case 2: return c.rating_score_2;
    case 1: return c.rating_score_1;
    default: return 0.0;
  }
}

// Keys that mix harmonically: same key, ±1/±2 in the same mode, or the relative and parallel
// moves between the modes. `a_mode` is 1 for an A key.
bool keys_compatible(std::uint8_t n1, std::uint8_t a1, std::uint8_t n2, std::uint8_t a2) {
  // The remainder of a negative number is negative in C++, so 12 is added before the second
  // modulo. From 12 to 1: -11, then 1, which is one step up the wheel.
  const int step = ((static_cast<int>(n2) - static_cast<int>(n1)) % 12 + 12) % 12;
  if (a1 == a2) return step == 0 || step == 1 || step == 2 || step == 10 || step == 11;
  if (step == 0) return true;
  // The two cross-mode cases mirror each other, so the result doesn't depend on the order of the
  // keys: 8B to 9A is step 1, and 9A to 8B is step 11.
  if (a1 == 0) return step == 1 || step == 9;   // B → A: +1 or −3
  return step == 11 || step == 3;               // A → B: −1 or +3
}

constexpr std::string_view kArrow = "\xE2\x86\x92";  // U+2192

}  // namespace

ScoreTables ScoreTables::build(const CrateArrays& crate, const PlanBrief& brief,
                               const LanePolicy& lanes, const SignalsSnapshot& signals,
                               const ScoreConfig& config,
                               const std::map<std::int32_t, double>& reserved_times,
                               std::optional<std::int32_t> reserved_closer,
                               const std::optional<CrowdMemoryProfile>& crowd_memory) {
  ScoreTables t;
  const std::size_t n = crate.count;

  // Quality standing within each lane.
  std::vector<double> quality(n);
  std::array<std::vector<double>, kLaneCount> groups;
  for (std::size_t i = 0; i < n; ++i) {
    // Low energy confidence halves the energy part at most. Energy 0.8, confidence 1, familiarity
    // 0.5 and base score 5 give 0.44 + 0.125 + 0.1 = 0.665; with confidence 0 the first part falls
    // to 0.22.
    quality[i] = 0.55 * crate.energy[i] * (0.5 + 0.5 * crate.energy_confidence[i]) +
                 0.25 * crate.familiarity[i] + 0.2 * crate.base_score[i] / 10.0;
    // A lane beyond the last one counts in the last group. The lookup below must clamp in the same
    // way, or a track would be searched in a group that doesn't hold it and might be empty.
    groups[std::min<std::size_t>(static_cast<std::size_t>(crate.lane[i]), kLaneCount - 1)]
        .push_back(quality[i]);
  }
  for (auto& g : groups) std::sort(g.begin(), g.end(), quality_less);
  t.lane_percentile.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& g =
        groups[std::min<std::size_t>(static_cast<std::size_t>(crate.lane[i]), kLaneCount - 1)];
    const auto lo = std::lower_bound(g.begin(), g.end(), quality[i], quality_less);
    const auto hi = std::upper_bound(g.begin(), g.end(), quality[i], quality_less);
    const double below = static_cast<double>(lo - g.begin());
    const double equal = static_cast<double>(hi - lo);
    // Ties share the middle of their range. With qualities 0.2, 0.5, 0.5 and 0.9, both middle
    // tracks get (1 + 2 / 2) / 4 = 0.5. A track alone in its lane also gets 0.5.
    t.lane_percentile[i] = static_cast<float>((below + equal / 2.0) / static_cast<double>(g.size()));
  }

  // Listener terms.
  t.track_prior.resize(n);
  t.track_reasons.resize(n);
  t.loved_rating.resize(n);
  t.rating_score.resize(n);
  t.loved.resize(n);
  t.loved_or_proven.resize(n);
  t.played_today.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto it = signals.tracks.find(crate.ids[i]);
    const TrackSignal* s = it == signals.tracks.end() ? nullptr : &it->second;
    // Where a signal exists its loved value wins, even when it is false and the crate flag is set.
    const bool loved = s ? s->loved : (crate.flags[i] & track_flag::kLoved) != 0;
    const bool proven = s && s->proven;
    const double prior = s ? static_cast<double>(s->operator_prior) : 0.0;
    std::optional<std::uint8_t> rating;
    // A nonzero signal rating comes first. The crate rating is used only for a track that isn't
    // loved, so a loved track without a signal rating gets just the loved bonus.
    if (s && s->rating != 0)
      rating = s->rating;
    else if (!loved)
      rating = crate.rating[i];
    const double score = rating ? rating_score_of(*rating, config) : 0.0;
    // With the default config a loved track rated 5 would reach 6 + 5 = 11 and is held at 9.
    // Negative ratings still lower the sum.
    const double loved_rating =
        std::min((loved ? config.loved_bonus : 0.0) + score, config.loved_rating_cap);
    t.rating_score[i] = static_cast<float>(std::min(score, config.loved_rating_cap));
    t.loved_rating[i] = static_cast<float>(loved_rating);

    // The total already contains loved_rating, so adding both stored values would count it twice.
    // Loved, rated 5, proven, no prior and played two days ago gives 4 + 9 - 6 = 7.
    double total = prior + (proven ? config.proven_bonus : 0.0) + loved_rating;
    ReasonBits reasons = 0;
    if (s && s->last_played) {
      // A play time later than now counts as zero seconds ago, hence as played today.
      const double e = std::max(signals.now - *s->last_played, 0.0);
      if (e < 86400.0) {
        total += config.played_day_penalty;
        t.played_today[i] = true;
      } else if (e < 345600.0) {
        total += config.played_days_penalty;
      }
      // Covers both penalty ranges, one day and four days (345600 s).
      if (e < 345600.0) reasons |= reason_bit(Reason::PlayedRecently);
    }
    if (loved) reasons |= reason_bit(Reason::Loved);
    if (score > 0.0) reasons |= reason_bit(Reason::Rated);
    if (proven) reasons |= reason_bit(Reason::Proven);
    if (prior != 0.0) reasons |= reason_bit(Reason::OperatorPrior);  // NaN counts too
    t.track_prior[i] = static_cast<float>(total);
    t.track_reasons[i] = reasons;
    t.loved[i] = loved;
    t.loved_or_proven[i] = loved || proven;
  }

  // What is playing and what played last.
  t.recent.resize(n);
  if (!signals.recent_ids.empty()) {
    // The front of recent_ids is taken as the track playing now. It also counts among the five
    // recent ones below.
    if (const auto k = index_of(crate, signals.recent_ids.front()))
      t.now_playing = static_cast<std::int32_t>(*k);
    const std::size_t m = std::min<std::size_t>(5, signals.recent_ids.size());
    for (std::size_t i = 0; i < n; ++i)
      t.recent[i] = std::find(signals.recent_ids.begin(), signals.recent_ids.begin() + m,
                              crate.ids[i]) != signals.recent_ids.begin() + m;
  }

  // Infinity marks a track without a reserved time. Reserved indexes outside the crate are
  // ignored.
  t.reserved_at.assign(n, std::numeric_limits<double>::infinity());
  for (const auto& [index, at] : reserved_times)
    if (index >= 0 && static_cast<std::size_t>(index) < n) t.reserved_at[index] = at;

  // Clean versions of songs that also come in their original version.
  std::set<std::int16_t> originals;
  // Negative song ids are kept out of the set, so clean versions without a song id can't match
  // each other's missing id.
  for (std::size_t i = 0; i < n; ++i)
    if ((crate.flags[i] & track_flag::kOriginalVersion) && crate.song_id(i, 0) >= 0)
      originals.insert(crate.song_id(i, 0));
  t.clean_duplicate.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    t.clean_duplicate[i] =
        (crate.flags[i] & track_flag::kCleanVersion) && originals.count(crate.song_id(i, 0));

  // Pair maps.
  t.recent_pairs_on = brief.recent_pairs_on;
  if (t.recent_pairs_on) {
    for (const auto& p : signals.recent_pairs)
      if (static_cast<double>(p.age) <= config.pair_fatigue_nights)
        if (const auto key = known_pair(crate, p.from, p.to, true)) t.recent_pairs.insert(*key);
  }
  // Counts are cut at followed_cap: ten plays are stored as 3 with the default config.
  for (const auto& [ids, count] : signals.pair_counts)
    if (const auto key = known_pair(crate, ids.first, ids.second, true))
      t.pair_counts[*key] = std::min<std::uint64_t>(count, config.followed_cap);
  // Zero and non-finite priors are left out, so an entry in the map always holds a usable nonzero
  // value.
  for (const auto& [ids, prior] : signals.pair_priors)
    if (std::isfinite(prior) && prior != 0.0f)
      if (const auto key = known_pair(crate, ids.first, ids.second, true))
        t.pair_priors[*key] = prior;

  // The first matching flag wins, so the order matters: a brief with both house_party and sensual
  // gets the default weight 8, not 3.
  if (brief.fixed_flag)
    t.familiarity_weight = config.familiarity_weights[3];
  else if (brief.house_party)
    t.familiarity_weight = config.familiarity_weights[1];
  else if (brief.anthems)
    t.familiarity_weight = config.familiarity_weights[4];
  else if (brief.sensual)
    t.familiarity_weight = config.familiarity_weights[2];
  else
    t.familiarity_weight = config.familiarity_weights[0];
  t.discovery_share = config.discovery_shares[brief.party ? 1 : 0];

  // Harmonic density: the share of other tracks that mix harmonically at a near tempo.
  t.harmonic_density.assign(n, 0.0f);
  // Crates of fewer than four tracks keep density 0, which also keeps n - 1 well away from zero.
  if (n >= 4) {
    // Tempos per (key number, mode), sorted, so that each count is two binary searches.
    std::array<std::vector<float>, 24> buckets;
    // Guards the bucket index, since key number 0 would underflow in bucket_of, and keeps NaN
    // tempos out of the sort and the binary searches.
    auto has_key_and_tempo = [&](std::size_t i) {
      return crate.key_number[i] >= 1 && crate.key_number[i] <= 12 &&
             std::isfinite(crate.bpm_in[i]) && crate.bpm_in[i] > 0.0f;
    };
    auto bucket_of = [&](std::uint8_t number, std::uint8_t a_mode) {
      return static_cast<std::size_t>(number - 1) * 2 + (a_mode ? 1 : 0);
    };
    for (std::size_t i = 0; i < n; ++i)
      if (has_key_and_tempo(i)) buckets[bucket_of(crate.key_number[i], crate.key_mode[i])].push_back(crate.bpm_in[i]);
    for (auto& b : buckets) std::sort(b.begin(), b.end());
    for (std::size_t i = 0; i < n; ++i) {
      if (!has_key_and_tempo(i)) continue;
      const float b = crate.bpm_in[i];
      // The range is relative to this track's own tempo, so it isn't symmetric: 126 BPM reaches
      // down to 120.96 and counts a track at 121, while 121 reaches only up to 125.84 and doesn't
      // count 126.
      const float lo = 0.96f * b;
      const float hi = 1.04f * b;
      std::size_t count = 0;
      for (std::uint8_t number = 1; number <= 12; ++number) {
        for (std::uint8_t a_mode = 0; a_mode <= 1; ++a_mode) {
          if (!keys_compatible(crate.key_number[i], crate.key_mode[i] ? 1 : 0, number, a_mode))
            continue;
          const auto& bucket = buckets[bucket_of(number, a_mode)];
          count += static_cast<std::size_t>(std::upper_bound(bucket.begin(), bucket.end(), hi) -
                                            std::lower_bound(bucket.begin(), bucket.end(), lo));
        }
      }
      // The track itself lies in its own bucket and within its own tempo range.
      count -= 1;
      // The divisor is all other tracks, including those without a key or tempo. Ten matches in a
      // crate of 41 give 10 / 40 = 0.25.
      t.harmonic_density[i] = static_cast<float>(static_cast<double>(count) / static_cast<double>(n - 1));
    }
  }

  // Venue memory.
  if (crowd_memory && !crowd_memory->empty()) {
    // The two delta tables are sized only in this branch, so a reader must allow for them having
    // no entries when there is no venue memory.
    t.crowd_track_delta.resize(n);
    t.crowd_opener_delta.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string family = std::to_string(crate.family_key[i]);
      const bool lenient = t.loved_or_proven[i] || crate.familiarity[i] >= 0.7f;
      t.crowd_track_delta[i] =
          static_cast<float>(crowd_memory->track_score_delta(crate.ids[i], family, lenient));
      t.crowd_opener_delta[i] =
          static_cast<float>(crowd_memory->opener_score_delta(crate.ids[i], family, lenient));
    }
    // Entries are text such as "id12->id7", split at the first arrow. The ASCII arrow is tried
    // before the Unicode one, and the length differs because U+2192 takes three bytes in UTF-8.
    // Spaces aren't trimmed, so they would become part of an id and the lookup would fail.
    for (const std::string& entry : crowd_memory->pairs) {
      std::size_t at = entry.find("->");
      std::size_t len = 2;
      if (at == std::string::npos) {
        at = entry.find(kArrow);
        len = kArrow.size();
      }
      if (at == std::string::npos) continue;
      const auto a = index_of(crate, entry.substr(0, at));
      const auto b = index_of(crate, entry.substr(at + len));
      if (a && b) t.crowd_pairs.insert(pair_key(*a, *b));
    }
  }

  t.count = n;
  t.hook_mask = lanes.hook_mask;
  // -1 stands for no reserved closer, as crate indexes start at 0.
  t.reserved_closer = reserved_closer.value_or(-1);
  // NaN and infinity become 0, and 1.7 becomes 1.
  t.surprise = std::isfinite(brief.surprise) ? std::min(brief.surprise, 1.0) : 0.0;
  t.hook_quota_on = brief.hook_quota_on;
  t.discovery_on = brief.discovery_on;
  return t;
}

ScoreContext ScoreContext::make(const PlanBrief& brief, const LanePolicy& lanes,
                                const CrateArrays& crate, std::uint64_t seed,
                                const ScoreConfig& config, const ScoreExtras& extras) {
  ScoreContext c;
  c.has_harmony = brief.has_harmony;
  c.key_priority = brief.key_priority;
  c.bpm_tolerance = brief.bpm_tolerance;
  c.has_key_style = brief.has_key_style;
  c.key_style = brief.key_style;
  c.ramp_direction = brief.ramp_direction;

  // Unlike the played pairs in build, a pair of a track with itself is kept here. If a pair occurs
  // more than once, the last score stays.
  for (const auto& p : extras.tested_pairs)
    if (const auto key = known_pair(crate, p.from, p.to, false)) c.pair_lab[*key] = p.score;
  for (const auto& [from, to] : extras.vetoed_pairs)
    if (const auto key = known_pair(crate, from, to, false)) c.vetoed.insert(*key);

  // The fixed flag turns hype off before anything else is looked at. Next the tempo decides: with
  // the default config a window of 128 to 150 is hype without the word. Only then is the prompt
  // searched, and as a substring, so "hyped" matches too.
  if (brief.fixed_flag)
    c.hype = false;
  else if (brief.tempo_high >= config.hype_window_max || brief.tempo_low >= 140.0)
    c.hype = true;
  else
    c.hype = ascii_lower(brief.prompt).find("hype") != std::string::npos;

  c.tables = ScoreTables::build(crate, brief, lanes, extras.signals, config,
                                extras.reserved_times, extras.reserved_closer,
                                extras.crowd_memory);
  c.lane_weight = lanes.weight;
  c.lane_avoid_mask = c.avoid_mask = lanes.avoid_mask;
  c.lane_party_hook_mask = c.party_hook_mask = lanes.party_hook_mask;
  c.lane_secondary_mask = c.secondary_mask = lanes.secondary_mask;
  c.hook_mask = lanes.hook_mask;
  c.family_safe = lanes.family_safe;
  c.config = config;
  c.seed = seed;
  // Only a positive window in the right order is copied. Otherwise, as with low 130 and high 120,
  // both fields keep their initial values.
  if (brief.tempo_low > 0.0 && brief.tempo_low <= brief.tempo_high) {
    c.tempo_low = brief.tempo_low;
    c.tempo_high = brief.tempo_high;
  }
  c.party = brief.party;
  c.fixed_flag = brief.fixed_flag;
  c.song_window_mode = brief.song_window_mode;
  c.special_admitted = false;
  c.pace = brief.pace;
  c.preview_policy = brief.preview_policy;
  // 255 means that no lane is avoided.
  c.avoided_lane = extras.avoided_lane ? static_cast<std::uint8_t>(*extras.avoided_lane) : 255;
  return c;
}

}  // namespace kavrel::engine::set_plan
