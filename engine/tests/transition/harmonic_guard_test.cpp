#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "transition/guards/guards.h"

namespace kavrel::engine::transition {
namespace harmonic_guard_test {

using T = HarmonicTier;
using contracts::CamelotKey;

// A key given by its wheel text ("8A"), found by searching the twelve pitch classes.
KeyFacts key(const std::string& wheel, double confidence = 0.9) {
  const bool minor = wheel.back() == 'A';
  const int number = std::stoi(wheel.substr(0, wheel.size() - 1));
  KeyFacts k;
  k.key_present = 1;
  k.key_mode = minor ? 1 : 0;
  k.key_confidence = confidence;
  for (std::uint8_t pc = 0; pc < 12; ++pc)
    if (HarmonicGuard::camelot_of(pc, minor).number == number) k.pitch_class = pc;
  return k;
}

TrackIntel intel(const KeyFacts& k, std::vector<Chroma> chroma = {}) {
  TrackIntel t;
  t.key_facts = k;
  if (!chroma.empty()) t.bar_features.chroma_windows = std::move(chroma);
  return t;
}

// One chroma window with the first two pitch classes set.
Chroma two(double a, double b) {
  Chroma c{};
  c[0] = static_cast<float>(a);
  c[1] = static_cast<float>(b);
  return c;
}

const DeckPitch plain{1.0, 0.0, false};

TEST(HarmonicGuardTest, EveryKeySitsOnThePublishedWheel) {
  const struct {
    int pc;
    bool minor;
    const char* wheel;
  } keys[] = {
      {0, false, "08B"},  {7, false, "09B"},  {2, false, "10B"}, {9, false, "11B"},
      {4, false, "12B"},  {11, false, "01B"}, {6, false, "02B"}, {1, false, "03B"},
      {8, false, "04B"},  {3, false, "05B"},  {10, false, "06B"}, {5, false, "07B"},
      {9, true, "08A"},   {4, true, "09A"},   {11, true, "10A"}, {6, true, "11A"},
      {1, true, "12A"},   {8, true, "01A"},   {3, true, "02A"},  {10, true, "03A"},
      {5, true, "04A"},   {0, true, "05A"},   {7, true, "06A"},  {2, true, "07A"},
  };
  for (const auto& k : keys)
    EXPECT_EQ(HarmonicGuard::camelot_of(static_cast<std::uint8_t>(k.pc), k.minor).to_string(),
              k.wheel)
        << k.pc << (k.minor ? " minor" : " major");
}

TEST(HarmonicGuardTest, TierOfTwoKeys) {
  const struct {
    const char* out;
    const char* in;
    T tier;
  } cases[] = {
      {"8A", "8A", T::T0},  {"8A", "8B", T::T1},  {"8A", "9A", T::T1},  {"8A", "7A", T::T1},
      {"8A", "9B", T::T2},  {"8B", "9A", T::T2},  {"8A", "10A", T::T2}, {"8A", "11B", T::T2},
      {"8B", "5A", T::T2},  {"8A", "11A", T::T3}, {"8A", "5A", T::T3},  {"8A", "2A", T::T4},
      {"8A", "10B", T::T5}, {"8B", "11A", T::T5}, {"8A", "12A", T::T5}, {"12B", "1B", T::T1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HarmonicGuard::tier(key(c.out), true, key(c.in), true, 1.0, 1.0), c.tier)
        << c.out << " -> " << c.in;
  EXPECT_EQ(tier_text(T::T2), "t2");
  EXPECT_EQ(tier_text(T::Unknown), "unknown");
}

TEST(HarmonicGuardTest, TierHearsRateAndKeyLock) {
  const double semitone = std::pow(2.0, 1.0 / 12.0);
  // A minor one semitone up is heard as A# minor: seven steps round the wheel, 8A to 3A.
  EXPECT_EQ(HarmonicGuard::tier(key("8A"), false, key("3A"), true, semitone, 1.0), T::T0);
  EXPECT_EQ(HarmonicGuard::tier(key("8A"), true, key("8A"), true, semitone, 1.0), T::T0);
  EXPECT_EQ(HarmonicGuard::tier(key("8A"), false, key("8A"), true, semitone, 1.0), T::T5);

  for (double bad : {0.0, -1.0, double{NAN}, double{INFINITY}}) {
    EXPECT_EQ(HarmonicGuard::tier(key("8A"), false, key("8A"), true, bad, 1.0), T::Unknown) << bad;
    EXPECT_EQ(HarmonicGuard::tier(key("8A"), true, key("8A"), true, bad, 1.0), T::T0) << bad;
  }
  KeyFacts distrusted = key("8A");
  distrusted.key_origin = 8;
  KeyFacts absent = key("8A");
  absent.key_mode = 2;
  for (const KeyFacts& k : {key("8A", 0.3), distrusted, absent})
    EXPECT_EQ(HarmonicGuard::tier(k, true, key("8A"), true, 1.0, 1.0), T::Unknown);
}

struct Expect {
  T tier;
  std::optional<double> confidence;
  std::optional<double> limit;
};

void expect(const HarmonicVerdict& v, const Expect& e, const char* what) {
  EXPECT_EQ(v.tier, e.tier) << what;
  EXPECT_EQ(v.confidence, e.confidence) << what;
  EXPECT_EQ(v.limit_beats, e.limit) << what;
}

HarmonicVerdict check(const TrackIntel& out, const TrackIntel& in, bool wide = false,
                      DeckPitch op = plain, DeckPitch ip = plain, double to = 8.0) {
  return HarmonicGuard::check(out, op, in, ip, wide, 0.0, to, 0.0, to);
}

TEST(HarmonicGuardTest, CheckTurnsTierAndConfidenceIntoALimit) {
  // Cosine 1/sqrt(2): between the two thresholds, so the keys decide.
  const std::vector<Chroma> a{two(1, 0)}, b{two(1, 1)};
  expect(check(intel(key("8A"), a), intel(key("8A"), b)), {T::T0, 0.9, std::nullopt}, "same key");
  expect(check(intel(key("8A", 0.5)), intel(key("9B"))), {T::T2, 0.5, 16.0}, "T2 at 0.5");
  expect(check(intel(key("8A", 0.5)), intel(key("8A"))), {T::T0, 0.5, 32.0}, "T0 at 0.5");
  expect(check(intel(key("8A")), intel(key("9B"))), {T::T2, 0.9, 32.0}, "T2 at 0.9");
  expect(check(intel(key("8A")), intel(key("11A"))), {T::T3, 0.9, 4.0}, "T3");
  expect(check(intel(key("8A")), intel(key("11A")), true), {T::T3, 0.9, 8.0}, "wide T3");
  expect(check(intel(key("8A")), intel(key("2A"))), {T::T4, 0.9, 1.0}, "T4");
  expect(check(intel(key("8A", 0.3)), intel(key("8A"))), {T::Unknown, std::nullopt, 8.0},
         "untrusted, nothing measured");

  // One semitone up without key lock; with key lock the same rate changes nothing.
  const DeckPitch up{std::pow(2.0, 1.0 / 12.0), 0.0, false};
  expect(check(intel(key("8A")), intel(key("3A")), false, up), {T::T0, 0.9, std::nullopt},
         "rate moves the key");
  expect(check(intel(key("8A")), intel(key("8A")), false, {up.rate, 0.0, true}),
         {T::T0, 0.9, std::nullopt}, "key lock");
  // A shift of three semitones: nine steps round, a third.
  expect(check(intel(key("8A")), intel(key("8A")), false, {1.0, 3.0, false}),
         {T::T3, 0.9, 4.0}, "shift");
  // A rate of 0 leaves the key unheard even under key lock.
  expect(check(intel(key("8A")), intel(key("8A")), false, {0.0, 0.0, true}),
         {T::Unknown, 0.9, 8.0}, "rate 0");
  expect(check(intel(key("8A")), intel(key("8A")), false, {1.0, 1000.0, false}),
         {T::Unknown, 0.9, 8.0}, "shift out of range");
}

TEST(HarmonicGuardTest, ConsonanceMovesTheTier) {
  const double s = std::sqrt(1.0 - 0.8 * 0.8);
  const std::vector<Chroma> base{two(1, 0)}, close{two(0.8, s)},
      far{two(0.2, std::sqrt(1.0 - 0.04))};
  expect(check(intel(key("8A", 0.3), base), intel(key("8A", 0.3), close)), {T::T1, 0.6, std::nullopt},
         "untrusted, cosine 0.8");
  expect(check(intel(key("8A", 0.3), base), intel(key("8A", 0.3), far)), {T::T4, 0.6, 1.0},
         "untrusted, cosine 0.2");
  expect(check(intel(key("8A"), base), intel(key("8A"), close)), {T::T0, 0.9, std::nullopt},
         "T0 stays T0");
  expect(check(intel(key("8A"), base), intel(key("10B"), far)), {T::T5, 0.9, 1.0}, "T5 stays T5");
  // An empty range measures nothing.
  expect(check(intel(key("8A", 0.3), base), intel(key("8A", 0.3), close), false, plain, plain, 0.0),
         {T::Unknown, std::nullopt, 8.0}, "empty range");

  // A mean per-bar tonalness of 0.1 over the outgoing range ignores the chroma.
  TrackIntel flat = intel(key("8A"), base);
  flat.bar_features.bar_tonalness = {0.1f, 0.1f, 0.9f};
  expect(check(flat, intel(key("9B"), far)), {T::T2, 0.9, 32.0}, "not tonal");
  // Without per-bar values the track's own tonalness gates.
  TrackIntel whole = intel(key("8A"), base);
  whole.key_facts.tonalness = 0.1;
  expect(check(whole, intel(key("9B"), far)), {T::T2, 0.9, 32.0}, "track not tonal");
  // A non-finite bar value lets the side through.
  flat.bar_features.bar_tonalness[1] = NAN;
  expect(check(flat, intel(key("9B"), far)), {T::T4, 0.9, 1.0}, "unknown tonalness");

  // Bar masks win over chroma when both sides have them: the same notes, cosine 1.
  TrackIntel masked_out = intel(key("8A", 0.3), base), masked_in = intel(key("8A", 0.3), far);
  masked_out.bar_features.bar_pitch_masks = {0x0091, 0x0091};
  masked_in.bar_features.bar_pitch_masks = {0xF091, 0x0091};  // bits 12..15 do not count
  expect(check(masked_out, masked_in), {T::T1, 0.6, std::nullopt}, "masks");
  // A window with a non-finite value is skipped.
  std::vector<Chroma> spoiled{two(NAN, 1)};
  expect(check(intel(key("8A", 0.3), spoiled), intel(key("8A", 0.3), close), false, plain, plain, 4.0),
         {T::Unknown, std::nullopt, 8.0}, "spoiled window");
}

TEST(HarmonicGuardTest, DetuneCapsTheLimit) {
  KeyFacts sharp = key("8A"), flat = key("8A");
  sharp.tuning_cents = 20.0;
  flat.tuning_cents = -10.0;
  expect(check(intel(sharp), intel(flat)), {T::T0, 0.9, 4.0}, "30 cents");
  // The same residuals from the decks' shifts, with no tuning on either track: no detune rule.
  expect(check(intel(key("8A")), intel(key("8A")), false, {1.0, 0.2, false}, {1.0, -0.1, false}),
         {T::T0, 0.9, std::nullopt}, "no tunings");
  flat.tuning_cents = 0.0;
  expect(check(intel(sharp), intel(flat)), {T::T0, 0.9, std::nullopt}, "20 cents");
  // 60 cents sharp is heard a semitone up, 40 cents flat of it.
  sharp.tuning_cents = 60.0;
  expect(check(intel(sharp), intel(key("3A"))), {T::T0, 0.9, std::nullopt}, "60 cents");
}

}  // namespace harmonic_guard_test
}  // namespace kavrel::engine::transition
