/*
 * These tests cover how a genre text becomes a lane, how a request becomes masks of avoided,
 * secondary and hook lanes, and how far lanes lie apart. They also check the score changes taken
 * from what a crowd has already heard. Prompt rules rest on whole-word matching, so the word tests
 * support the policy tests. The policy tests reuse one request and change its moods or prompt
 * between calls, so each block builds on the fields left by the one before.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "set_plan/crowd_memory.h"
#include "set_plan/style_lane_table.h"

namespace kavrel::engine::set_plan {
namespace {

using contracts::Mood;
using L = StyleLane;

TEST(StyleLaneTable, GenreToLane) {
  struct Case {
    std::optional<std::string> genre;
    StyleLane lane;
    float confidence;
  };
  // Confidence tells how the lane was found. A whole genre name that is known gives 1, a known
  // word inside a longer name gives 0.6, and texts that name no style give 0 or 0.3 with an
  // unknown lane. "Funky House" is known as a whole and is Funk, but "Funky Disco House" is
  // matched by a word inside it and becomes Disco.
  const Case cases[] = {
      {"  Tech House  ", L::TechHouse, 1.0f},
      {"Tech House Vocal", L::TechHouse, 0.6f},
      {"Funky House", L::Funk, 1.0f},
      {"Funky Disco House", L::Disco, 0.6f},
      {"Latin House", L::House, 0.6f},
      {"N/A", L::Unknown, 0.0f},
      {"Beatport", L::Unknown, 0.0f},
      {"DJ Tools / Acapellas", L::Unknown, 0.3f},
      {std::nullopt, L::Unknown, 0.0f},
      {"Hard Techno Anthems", L::PeakTechno, 0.6f},
      {"Downtempo", L::Other, 1.0f},
      {"R&B", L::HipHop, 1.0f},
      {"Polka", L::Unknown, 0.0f},
      {"Trap Soul", L::HipHop, 0.6f},
      // Full Unicode lower case before the comparison.
      {"TECH HOUSE", L::TechHouse, 1.0f},
      {"ΜΙΝΙΜΑΛ MINIMAL", L::Minimal, 0.6f},
      {"ÉLECTRO HOUSE", L::House, 0.6f},  // "électro" is not "electro"
  };
  for (const Case& c : cases) {
    const LaneMatch m = style_lane_table::lane(c.genre);
    EXPECT_EQ(m.lane, c.lane) << c.genre.value_or("<none>");
    EXPECT_EQ(m.confidence, c.confidence) << c.genre.value_or("<none>");
  }
}

TEST(StyleLaneTable, WholeWords) {
  struct Case {
    const char* text;
    const char* needle;
    bool hit;
  };
  // A hit needs a character that is neither letter nor digit, or the end of the text, on both
  // sides. In "trap and rap" the find at position 1 fails because of the "t" before it, and the
  // search must go on to position 9.
  const Case cases[] = {
      {"some rap tonight", "rap", true},
      {"trap only", "rap", false},
      {"trap and rap", "rap", true},  // a later occurrence still counts
      {"hip-hop, please", "hip-hop", true},
      {"rap", "rap", true},
      {"rap2", "rap", false},
      {"ürap", "rap", false},  // a non-ASCII letter is a letter
      {"—rap—", "rap", true},   // dashes are neither letters nor digits
      {"", "rap", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(style_lane_table::words(c.text, c.needle), c.hit) << c.text << " / " << c.needle;
}

// Comparing a complete mask also catches lanes that were added by mistake, which testing single
// bits would not.
std::uint32_t mask(std::initializer_list<StyleLane> lanes) {
  std::uint32_t m = 0;
  for (auto l : lanes) m |= lane_bit(l);
  return m;
}

// Only the avoid mask decides. A secondary lane is admitted as well, so a core lane is one that is
// neither avoided nor in the secondary mask.
bool admitted(const LanePolicy& p, StyleLane lane) { return !(p.avoid_mask & lane_bit(lane)); }

TEST(StyleLaneTable, PolicyDefaultsAndMoods) {
  auto r = test::request();
  LanePolicy p = style_lane_table::policy(r, false);
  EXPECT_EQ(p.weight, 0.25);
  EXPECT_EQ(p.secondary_mask, mask({L::DeepHouse, L::MelodicHouse, L::AfroHouse, L::Minimal,
                                    L::Progressive, L::UkGarage, L::Pop, L::Disco, L::Funk}));
  EXPECT_EQ(p.hook_mask, mask({L::Pop, L::Edits}));
  EXPECT_EQ(p.party_hook_mask, 0u);
  EXPECT_TRUE(admitted(p, L::Unknown));
  EXPECT_FALSE(admitted(p, L::Techno));
  EXPECT_FALSE(p.family_safe);

  r.moods = {Mood::Deep};
  p = style_lane_table::policy(r, false);
  // The mood lifts Deep House from secondary to core: it leaves the secondary mask but must not
  // land in the avoid mask.
  EXPECT_FALSE(p.secondary_mask & lane_bit(L::DeepHouse));
  EXPECT_TRUE(admitted(p, L::DeepHouse));
  EXPECT_TRUE(admitted(p, L::OrganicHouse));

  r.moods = {Mood::Dark};
  p = style_lane_table::policy(r, false);
  EXPECT_FALSE(p.secondary_mask & lane_bit(L::Minimal));
  EXPECT_TRUE(admitted(p, L::Minimal));
  // Techno is avoided by default, and this mood lets it in, though only as a secondary lane.
  EXPECT_TRUE(p.secondary_mask & lane_bit(L::Techno));

  // Party: hip-hop admitted as secondary, hooks are hip-hop, pop and edits.
  r.moods = {Mood::HouseParty};
  p = style_lane_table::policy(r, true);
  EXPECT_TRUE(p.secondary_mask & lane_bit(L::HipHop));
  // Pop is secondary by default and loses that bit for a party, where it serves as a hook lane.
  EXPECT_FALSE(p.secondary_mask & lane_bit(L::Pop));
  EXPECT_EQ(p.hook_mask, mask({L::HipHop, L::Pop, L::Edits}));
  EXPECT_EQ(p.party_hook_mask, p.hook_mask);

  // The moods are cleared so that hip-hop can only come from the prompt in the next checks.
  r.moods = {};
  // Mixed letter case checks that prompt words are found whatever their case.
  r.prompt = "Some RAP and a Clean radio edit";
  p = style_lane_table::policy(r, false);
  EXPECT_TRUE(p.secondary_mask & lane_bit(L::HipHop));
  EXPECT_TRUE(p.family_safe);
  r.prompt = "trap-free cleaning";  // "trap" is a whole word here, "clean" is not
  p = style_lane_table::policy(r, false);
  EXPECT_TRUE(p.secondary_mask & lane_bit(L::HipHop));
  EXPECT_FALSE(p.family_safe);
}

TEST(StyleLaneTable, PeakTimeRule) {
  auto r = test::request();
  r.prompt = "PEAK TIME Techno";
  LanePolicy p = style_lane_table::policy(r, false);
  for (auto lane : {L::TechHouse, L::House, L::JackinHouse, L::BassHouse, L::Techno})
    EXPECT_TRUE(admitted(p, lane)) << lane_name(lane);
  EXPECT_FALSE(p.secondary_mask & lane_bit(L::Techno));  // core, not secondary
  for (auto lane : {L::Edits, L::Pop, L::UkGarage, L::Unknown})
    EXPECT_FALSE(admitted(p, lane)) << lane_name(lane);
  // The rule also removes the hook lanes, which are Pop and Edits by default; both are avoided
  // above.
  EXPECT_EQ(p.hook_mask, 0u);

  // The hyphenated spelling triggers the rule too, but this prompt names tech house and not
  // techno, so Techno stays out.
  r.prompt = "peak-time tech house";
  p = style_lane_table::policy(r, false);
  EXPECT_FALSE(admitted(p, L::Techno));
  EXPECT_FALSE(admitted(p, L::Unknown));
  EXPECT_FALSE(admitted(p, L::Edits));
  EXPECT_EQ(p.hook_mask, 0u);

  r.prompt = "peak timer techno";  // "peak time" is not a whole word
  p = style_lane_table::policy(r, false);
  // Unknown is admitted by default and barred by the peak rule, so its return shows that the rule
  // did not fire.
  EXPECT_TRUE(admitted(p, L::Unknown));
}

TEST(CrowdMemory, SongFamilies) {
  // A short leading number such as "07" is taken for a track number and dropped, while "1234"
  // stays, and so does a number that is the whole title. Bracketed parts and punctuation go, and
  // runs of spaces become one.
  const std::pair<const char*, const char*> cases[] = {
      {"07 Losing It (Extended Mix)", "losing it"},
      {"1999 (Remix)", "1999"},
      {"Track 01", "track 01"},
      {"1234 Song", "1234 song"},
      {"  Hello,   World!  ", "hello world"},
      {"Ça Plane Pour Moi", "Ça plane pour moi"},  // ASCII lower case only
      {"", ""},
  };
  for (const auto& [title, family] : cases)
    EXPECT_EQ(crowd_memory::normalize_song_family(title), family) << title;
}

TEST(CrowdMemory, Deltas) {
  CrowdMemoryProfile m;
  m.track_counts = {{"once", 1}, {"twice", 2}, {"zero", 0}, {"opener", 5}};
  m.family_counts = {{"7", 1}, {"8", 3}};
  m.openers = {"opener"};
  struct Case {
    const char* id;
    const char* family;
    bool lenient;
    double track;
    double opener;
  };
  // Track and opener scores are separate columns. One earlier play costs 38, or 18 when lenient,
  // and two cost 55 or 30; five plays cost the same 30 as two. A family heard before costs 12 or
  // 18 in both modes. A stored count of 0 is the same as never played. The bonus of 5 appears only
  // in the lenient row for a new track. Having opened before costs an opener 45 instead of 28.
  const Case cases[] = {
      {"once", "", false, -38, -28},  {"once", "", true, -18, -28},
      {"twice", "", false, -55, -28}, {"twice", "", true, -30, -28},
      {"new", "7", false, -12, -15},  {"new", "8", true, -18, -15},
      {"zero", "", false, 0, 0},      {"new", "", true, 5, 5},
      {"opener", "", true, -30, -45}, {"zero", "8", false, -18, -15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.track_score_delta(c.id, c.family, c.lenient), c.track) << c.id << c.family;
    EXPECT_EQ(m.opener_score_delta(c.id, c.family, c.lenient), c.opener) << c.id << c.family;
  }
}

TEST(StyleLanes, Distance) {
  struct Case {
    StyleLane a, b;
    int d;
  };
  // Equal lanes are 0 apart, and an unknown lane is 1 from the others tried here, so a missing
  // genre costs little. The pairs of known lanes run from 1 to 3.
  const Case cases[] = {
      {L::TechHouse, L::Techno, 2},  {L::TechHouse, L::DrumAndBass, 3},
      {L::Trance, L::Unknown, 1},    {L::Unknown, L::Ambient, 1},
      {L::Ambient, L::Ambient, 0},   {L::Disco, L::HipHop, 2},
      {L::Amapiano, L::House, 1},    {L::Breakbeat, L::Techno, 3},
      {L::Ambient, L::DeepHouse, 3}, {L::Progressive, L::PeakTechno, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StyleLanes::distance(c.a, c.b), c.d) << lane_name(c.a) << "-" << lane_name(c.b);
    // The distance must not depend on the order of its arguments, so a one-sided table entry fails
    // here.
    EXPECT_EQ(StyleLanes::distance(c.b, c.a), c.d);
  }
}

}  // namespace
}  // namespace kavrel::engine::set_plan
