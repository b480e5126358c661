/*
 * Turns free text into style lanes in two ways. A track's genre is normalised and run through
 * tables from exact names down to loose keywords, and the first hit gives the lane and its
 * confidence. A set request becomes a lane policy: fixed default masks are reshaped by the moods,
 * then widened by whole words found in the prompt, then narrowed if the prompt asks for peak time,
 * and what is left unadmitted becomes the avoid mask. Table texts have to be lower case, since
 * they are compared with lower-cased input.
 */
#include "set_plan/style_lane_table.h"

#include <array>
#include <initializer_list>

#include "contracts/ai_plan.h"
#include "contracts/text_util.h"
#include "set_plan/text.h"

namespace kavrel::engine::set_plan::style_lane_table {
namespace {

using L = StyleLane;

struct Named {
  std::string_view text;
  StyleLane lane;
  float confidence;
};

// Matched against the whole genre, so these entries can overrule what a keyword would say: "funky
// house" is Funk at full confidence, and "indie dance" gets a lane although no keyword occurs in
// it.
constexpr std::array<Named, 42> kExact{{
    {"dj edits", L::Edits, 1.0f},
    {"pop", L::Pop, 1.0f},
    {"dance / pop", L::Pop, 1.0f},
    {"mainstage", L::Pop, 0.8f},
    {"hip-hop", L::HipHop, 1.0f},
    {"r&b", L::HipHop, 1.0f},
    {"trap / future bass", L::HipHop, 0.8f},
    {"caribbean", L::HipHop, 0.8f},
    {"tech house", L::TechHouse, 1.0f},
    {"indie tech", L::TechHouse, 0.8f},
    {"tech house / country mashup", L::TechHouse, 0.8f},
    {"house", L::House, 1.0f},
    {"bass house", L::BassHouse, 1.0f},
    {"bass / club", L::BassHouse, 0.8f},
    {"jackin house", L::JackinHouse, 1.0f},
    {"funky house", L::Funk, 1.0f},
    {"nu disco / disco", L::Disco, 1.0f},
    {"deep house", L::DeepHouse, 1.0f},
    {"organic house", L::OrganicHouse, 1.0f},
    {"melodic house & techno", L::MelodicHouse, 1.0f},
    {"indie dance", L::MelodicHouse, 0.8f},
    {"progressive house", L::Progressive, 1.0f},
    {"afro house", L::AfroHouse, 1.0f},
    {"african", L::AfroHouse, 0.8f},
    {"amapiano", L::Amapiano, 1.0f},
    {"latin", L::Latin, 0.8f},
    {"latin electronic", L::Latin, 1.0f},
    {"brazilian funk", L::Latin, 0.8f},
    {"minimal / deep tech", L::Minimal, 1.0f},
    {"techno (peak time / driving)", L::Techno, 1.0f},
    {"techno (raw / deep / hypnotic)", L::Techno, 1.0f},
    {"hard techno", L::PeakTechno, 1.0f},
    {"hard dance / hardcore / neo rave", L::PeakTechno, 1.0f},
    {"trance (main floor)", L::Trance, 1.0f},
    {"trance (raw / deep / hypnotic)", L::Trance, 1.0f},
    {"psy-trance", L::Trance, 1.0f},
    {"breaks / breakbeat / uk bass", L::Breakbeat, 1.0f},
    {"electro (classic / detroit / modern)", L::Breakbeat, 0.8f},
    {"drum & bass", L::DrumAndBass, 1.0f},
    {"dubstep", L::DrumAndBass, 1.0f},
    {"140 / deep dubstep / grime", L::DrumAndBass, 1.0f},
    {"uk garage / bassline", L::UkGarage, 1.0f},
}};

// These have to be tried before the keywords: "electronica" contains "electro" and would otherwise
// become Breakbeat at 0.6.
constexpr std::array<Named, 5> kExactOther{{
    {"electronica", L::Other, 0.8f},
    {"ambient / experimental", L::Other, 1.0f},
    {"downtempo", L::Other, 1.0f},
    {"rock", L::Other, 1.0f},
    {"country", L::Other, 1.0f},
}};

constexpr std::array<Named, 8> kUnknownMarkers{{
    {"", L::Unknown, 0.0f},
    {"-", L::Unknown, 0.0f},
    {"n/a", L::Unknown, 0.0f},
    {"none", L::Unknown, 0.0f},
    {"unknown", L::Unknown, 0.0f},
    {"beatport", L::Unknown, 0.0f},
    {"traxsource", L::Unknown, 0.0f},
    {"dj tools / acapellas", L::Unknown, 0.3f},
}};

struct Keyword {
  std::string_view text;
  StyleLane lane;
};

// The first substring found wins, so longer names must stand before the shorter ones inside them.
// "uk tech house" hits "tech house" before "house", and "melodic techno" becomes MelodicHouse
// because "melodic" is listed ahead of "techno".
constexpr std::array<Keyword, 35> kKeywords{{
    {"tech house", L::TechHouse}, {"bass house", L::BassHouse}, {"deep house", L::DeepHouse},
    {"afro", L::AfroHouse},       {"amapiano", L::Amapiano},    {"melodic", L::MelodicHouse},
    {"progressive", L::Progressive}, {"hard techno", L::PeakTechno}, {"hardstyle", L::PeakTechno},
    {"hard dance", L::PeakTechno}, {"techno", L::Techno},       {"trance", L::Trance},
    {"drum", L::DrumAndBass},     {"dnb", L::DrumAndBass},      {"dubstep", L::DrumAndBass},
    {"jungle", L::DrumAndBass},   {"garage", L::UkGarage},      {"ukg", L::UkGarage},
    {"breaks", L::Breakbeat},     {"breakbeat", L::Breakbeat},  {"electro", L::Breakbeat},
    {"disco", L::Disco},          {"funky", L::Funk},           {"jackin", L::JackinHouse},
    {"minimal", L::Minimal},      {"house", L::House},          {"hip hop", L::HipHop},
    {"hip-hop", L::HipHop},       {"r&b", L::HipHop},           {"rap", L::HipHop},
    {"trap", L::HipHop},          {"latin", L::Latin},          {"reggaeton", L::Latin},
    {"pop", L::Pop},              {"edit", L::Edits},
}};

struct PromptWords {
  StyleLane lane;
  std::initializer_list<std::string_view> words;
};

// Unlike the keywords, the groups do not compete: each one is tested on its own, so "hard techno"
// in a prompt brings in both Techno and PeakTechno. The order of the groups has no effect on the
// policy.
const std::array<PromptWords, 19>& prompt_words() {
  static const std::array<PromptWords, 19> table{{
      {L::Techno, {"techno"}},
      {L::PeakTechno, {"hard techno", "hardstyle", "hard dance"}},
      {L::Trance, {"trance", "psytrance"}},
      {L::DrumAndBass, {"drum and bass", "drum & bass", "dnb", "jungle", "dubstep"}},
      {L::Breakbeat, {"breaks", "breakbeat", "electro"}},
      {L::HipHop, {"hip hop", "hip-hop", "rap", "r&b", "rnb", "trap"}},
      {L::Amapiano, {"amapiano"}},
      {L::Latin, {"latin", "reggaeton", "baile"}},
      {L::OrganicHouse, {"organic"}},
      {L::DeepHouse, {"deep house"}},
      {L::AfroHouse, {"afro"}},
      {L::MelodicHouse, {"melodic"}},
      {L::Progressive, {"progressive"}},
      {L::Disco, {"disco"}},
      {L::Funk, {"funky"}},
      {L::Minimal, {"minimal"}},
      {L::JackinHouse, {"jackin"}},
      {L::UkGarage, {"garage", "ukg"}},
      {L::Pop, {"pop"}},
  }};
  return table;
}

constexpr std::uint32_t mask(std::initializer_list<StyleLane> lanes) {
  std::uint32_t m = 0;
  for (StyleLane l : lanes) m |= lane_bit(l);
  return m;
}

// The character that ends just before byte `pos`, decoded backwards.
char32_t char_before(std::string_view text, std::size_t pos) {
  // Needs pos > 0, which words() ensures by testing for the start of the text first. The walk back
  // over continuation bytes covers at most four bytes, the longest UTF-8 sequence.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  char32_t c = 0;
  const std::size_t len = contracts::utf8_next(text, start, c);
  // Decoding forward again must end exactly at pos. If it does not, the bytes are malformed and
  // U+FFFD is returned, which is no letter or digit and so counts as a word boundary.
  return start + len == pos ? c : U'\uFFFD';
}

}  // namespace

LaneMatch lane(std::string_view genre) {
  const std::string g = unicode_lower(trim(genre));
  for (const auto& e : kExact)
    if (g == e.text) return {e.lane, e.confidence};
  for (const auto& e : kExactOther)
    if (g == e.text) return {e.lane, e.confidence};
  for (const auto& e : kUnknownMarkers)
    if (g == e.text) return {e.lane, e.confidence};
  // A keyword is only a substring hit, hence the fixed 0.6, below the 0.8 and 1.0 of the exact
  // names.
  for (const auto& k : kKeywords)
    if (g.find(k.text) != std::string::npos) return {k.lane, 0.6f};
  return {L::Unknown, 0.0f};
}

LaneMatch lane(const std::optional<std::string>& genre) {
  // A missing genre is treated like an empty one and gives Unknown with confidence 0.
  return lane(genre ? std::string_view(*genre) : std::string_view());
}

// Compares bytes without folding case, so the caller lower-cases both sides.
bool words(std::string_view text, std::string_view needle) {
  // An empty needle would be found without moving the search position forward, and the loop below
  // might not end.
  if (needle.empty()) return false;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t pos = text.find(needle, from);
    if (pos == std::string_view::npos) return false;
    const std::size_t end = pos + needle.size();
    bool ok = pos == 0 || !is_alnum(char_before(text, pos));
    if (ok && end < text.size()) {
      char32_t after = 0;
      contracts::utf8_next(text, end, after);
      ok = !is_alnum(after);
    }
    if (ok) return true;
    // A hit inside a longer word is skipped and the search goes on behind it. For "rap" in "trap
    // rap" the hit at 1 fails because of the "t", and the next one at 5 succeeds.
    from = end;
  }
  return false;
}

LanePolicy policy(const contracts::SetPlanRequest& request, bool party) {
  using contracts::Mood;
  std::uint32_t core = mask({L::TechHouse, L::House, L::Edits, L::JackinHouse, L::BassHouse});
  std::uint32_t secondary = mask({L::DeepHouse, L::MelodicHouse, L::AfroHouse, L::Minimal,
                                  L::Progressive, L::UkGarage, L::Pop, L::Disco, L::Funk});
  // Keeps core and secondary disjoint: a promoted lane leaves secondary in the same step. Code
  // that adds to secondary directly has to keep this rule itself.
  auto move_to_core = [&](std::uint32_t m) {
    core |= m;
    secondary &= ~m;
  };
  for (Mood mood : request.moods) {
    switch (mood) {
      case Mood::Deep: move_to_core(mask({L::DeepHouse, L::OrganicHouse})); break;
      case Mood::Groovy: move_to_core(mask({L::Funk, L::JackinHouse})); break;
      case Mood::Vocal: break;
      case Mood::Melodic: move_to_core(mask({L::MelodicHouse, L::Progressive})); break;
      case Mood::Driving:
      case Mood::Dark:
        move_to_core(lane_bit(L::Minimal));
        if (!(core & lane_bit(L::Techno))) secondary |= lane_bit(L::Techno);
        break;
      case Mood::Disco: move_to_core(mask({L::Disco, L::Funk})); break;
      case Mood::Afro:
        move_to_core(mask({L::AfroHouse, L::Latin}));
        secondary |= lane_bit(L::Amapiano);
        break;
      case Mood::Anthems: move_to_core(mask({L::Pop, L::Edits})); break;
      case Mood::HouseParty: {
        const std::uint32_t before = core;
        move_to_core(mask({L::Pop, L::Edits}));
        // Masking with the core from before this mood keeps Disco and Funk out of secondary when
        // an earlier mood has already promoted them.
        secondary |= mask({L::Disco, L::Funk}) & ~before;
        break;
      }
      case Mood::Sensual:
        move_to_core(mask({L::DeepHouse, L::MelodicHouse, L::AfroHouse, L::OrganicHouse}));
        break;
    }
  }

  const std::string prompt = unicode_lower(request.prompt);
  for (const auto& group : prompt_words()) {
    for (std::string_view w : group.words) {
      if (words(prompt, w)) {
        // A word in the prompt admits its lane only as secondary, and a lane the moods made core
        // stays core.
        if (!(core & lane_bit(group.lane))) secondary |= lane_bit(group.lane);
        break;
      }
    }
  }

  std::uint32_t hook = 0;
  if (party) {
    if (!(core & lane_bit(L::HipHop))) secondary |= lane_bit(L::HipHop);
    hook = mask({L::HipHop, L::Pop, L::Edits});
  } else {
    // Without a party, hooks are limited to lanes the set already admits.
    hook = (core | secondary) & mask({L::Pop, L::Edits});
  }

  // Hyphens become spaces so that "peak-time tech-house" passes the same tests as "peak time tech
  // house".
  std::string unhyphenated = prompt;
  for (char& c : unhyphenated)
    if (c == '-') c = ' ';
  std::uint32_t admitted = 0;
  if (words(unhyphenated, "peak time") &&
      (words(unhyphenated, "tech house") || words(unhyphenated, "techno"))) {
    const bool techno = words(prompt, "techno");
    const std::uint32_t peak = mask({L::TechHouse, L::House, L::DeepHouse, L::MelodicHouse,
                                     L::AfroHouse, L::Minimal, L::Techno, L::PeakTechno,
                                     L::Progressive, L::Disco, L::Funk, L::OrganicHouse,
                                     L::JackinHouse, L::BassHouse});
    // Peak time overrides moods and prompt words: lanes outside this list are dropped even if they
    // were asked for. With no moods, "peak time techno" leaves TechHouse, House, JackinHouse,
    // BassHouse and Techno as core.
    core &= peak;
    secondary &= peak;
    if (techno) {
      core |= lane_bit(L::Techno);
      secondary &= ~lane_bit(L::Techno);
    }
    // The hook lanes Pop, Edits and HipHop are all outside the peak list, so no hooks remain, not
    // even for a party.
    hook = 0;
    admitted = core | secondary;
  } else {
    // Unknown is admitted without being core or secondary, so tracks with no recognised genre stay
    // out of the avoid mask. The peak branch leaves it out, and there they are avoided.
    admitted = core | secondary | lane_bit(L::Unknown);
  }

  LanePolicy p;
  p.weight = 0.25;
  // Limited to the 29 lane bits, so the three unused high bits stay clear.
  p.avoid_mask = kAllLanesMask & ~admitted;
  p.secondary_mask = secondary;
  p.hook_mask = hook;
  p.party_hook_mask = party ? hook : 0;
  p.family_safe = words(prompt, "clean") || words(prompt, "radio") || words(prompt, "family");
  return p;
}

}  // namespace kavrel::engine::set_plan::style_lane_table
