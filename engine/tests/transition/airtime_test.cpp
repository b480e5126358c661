/*
 * Pins how airtime::make turns a request into a window of bars, a deadline beat and a line of
 * text. The random generator and the number rounding are checked on their own first. The
 * whole-track tests then start from the request built by club() and change a few fields at a time,
 * so that each expected number can be traced to its factor. The excerpt test builds its own
 * request around excerpt_end and expects a different phrase length and no jitter in the text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "transition/airtime.h"

namespace kavrel::engine::transition {
namespace {

TEST(AirtimeTest, SplitMix64MatchesTheReferenceSequence) {
  SplitMix64 g{0};
  // The calls must stay in this order, since each next() advances the state.
  EXPECT_EQ(g.next(), 0xe220a8397b1dcdafull);
  EXPECT_EQ(g.next(), 0x6e789e6aa1b965f4ull);
  EXPECT_EQ(g.next(), 0x06c45d188009454full);
  // Mixing alone maps 0 to 0. The generator seeded with 0 still gives a non-zero first value
  // because it adds its increment before mixing.
  EXPECT_EQ(SplitMix64::mix(0), 0u);
}

TEST(AirtimeTest, WholeRoundsHalfAwayFromZero) {
  struct Case {
    double x;
    const char* text;
  };
  // Halves go outwards, and -0.4 gives "0" without a sign. NaN, infinity and values beyond the
  // signed 64-bit range (about 9.22e18) also give "0", while 1e18 still fits and is written in
  // full.
  for (const Case& c : {Case{2.5, "3"}, Case{-2.5, "-3"}, Case{2.4999, "2"}, Case{0.0, "0"},
                        Case{-0.4, "0"}, Case{NAN, "0"}, Case{INFINITY, "0"},
                        Case{9.3e18, "0"}, Case{-9.3e18, "0"}, Case{1e18, "1000000000000000000"}})
    EXPECT_EQ(airtime::whole(c.x), c.text) << c.x;
}

// The base request has a style target of 112 bars in a window of 88 to 144. Its deadline of 989 is
// 1 + 4 * 247, a bar line counted from grid_origin, and leaves more than the 8 tail beats before
// beat 1000.
AirtimeRequest club() {
  AirtimeRequest q;
  q.bpm = 128;
  q.tempo_factor = 1;
  q.last_beat = 1000;
  q.tail_beats = 8;
  q.grid_origin = 1;
  q.style = 1;
  return q;
}

TEST(AirtimeTest, WholeTrackWindows) {
  struct Case {
    const char* name;
    AirtimeRequest request;
    const char* text;
    double target, min, max, deadline;
  };
  AirtimeRequest slot = club();
  // 240 s at 128 bpm are 512 beats, or 128 bars, which replace the 112 as target.
  slot.slot_s = 240;
  AirtimeRequest fast = club();
  // Expected to be held to 1.15, as the factor 0.5 below is held to 0.75, giving 84 bars.
  fast.tempo_factor = 2;
  AirtimeRequest slow = club();
  slow.tempo_factor = 0.5;
  AirtimeRequest last3 = club();
  // The last three tracks get no jitter, so the target is exactly 112.
  last3.queue_left = 2;
  last3.tracks_left = 9;  // the queue decides
  AirtimeRequest clock = club();
  clock.bpm = 120;
  // 30 minutes at 120 bpm are 900 bars: 90 for each of 10 tracks, or 300 for each of 3.
  clock.clock_minutes = 30;
  clock.tracks_left = 10;
  clock.seed = 7;
  clock.stream = 3;
  AirtimeRequest clock_last3 = clock;
  clock_last3.tracks_left = 3;  // k = 300 bars, held to 1.6 x 112 and the maximum with it
  AirtimeRequest no_end = club();
  // Without a last beat the deadline falls back to first_beat, here 16.
  no_end.last_beat = NAN;
  no_end.first_beat = 16;
  AirtimeRequest long_blends = club();
  long_blends.style = 0;
  long_blends.stream = 1;  // jitter from the first value of the generator seeded with 0

  const double w = 0.9 * 112;  // Y = -0.1 for seed and stream 0
  // The top 53 bits become a fraction from 0 to 1, then a jitter from -0.1 to 0.1. This value
  // gives about 0.883, so y1 is about 0.077 and the target about 155 bars.
  const double y1 = static_cast<double>(0xe220a8397b1dcdafull >> 11) * 0x1.0p-53 * 0.2 - 0.1;
  for (const Case& c : {
           Case{"club", club(), "Club · ×1.00 · jitter -10 % · window 79-130 · deadline 989", w,
                w * 88 / 112, w * 144 / 112, 989},
           Case{"slot", slot,
                "Club · slot 240 s → 128 bars · ×1.00 · jitter -10 % · window 91-148 · deadline 989",
                0.9 * 128, 0.9 * 128 * 88 / 112, 0.9 * 128 * 144 / 112, 989},
           Case{"factor above range", fast,
                "Club · ×1.15 · jitter -10 % · window 91-149 · deadline 989", 0.9 * 112 * 1.15,
                0.9 * 112 * 1.15 * 88 / 112, 0.9 * 112 * 1.15 * 144 / 112, 989},
           Case{"factor below range", slow,
                "Club · ×0.75 · jitter -10 % · window 59-97 · deadline 989", 0.9 * 84,
                0.9 * 84 * 88 / 112, 0.9 * 84 * 144 / 112, 989},
           Case{"last three", last3, "Club · ×1.00 · last 3 · window 88-144 · deadline 989", 112,
                88, 144, 989},
           Case{"clock, last three", clock_last3,
                "Club · ×1.00 · clock 300 · last 3 · window 141-179 · deadline 989", 1.6 * 112,
                1.6 * 88, 1.6 * 112, 989},
           Case{"no last beat", no_end, "Club · ×1.00 · jitter -10 % · window 79-130 · deadline 16",
                w, w * 88 / 112, w * 144 / 112, 16},
           Case{"long blends", long_blends, nullptr, (1 + y1) * 144, (1 + y1) * 112,
                (1 + y1) * 192, 989},
       }) {
    const AirtimeWindow win = airtime::make(c.request);
    if (c.text != nullptr) {
      EXPECT_EQ(win.text, c.text) << c.name;
    }
    if (c.target != 0) {
      EXPECT_DOUBLE_EQ(win.target_bars, c.target) << c.name;
      EXPECT_DOUBLE_EQ(win.min_bars, c.min) << c.name;
      EXPECT_DOUBLE_EQ(win.max_bars, c.max) << c.name;
    }
    EXPECT_EQ(win.deadline_beat, c.deadline) << c.name;
    EXPECT_EQ(win.phrase_bars, 32) << c.name;
    EXPECT_FALSE(win.excerpt) << c.name;
  }
  // The club case in exact numbers.
  const AirtimeWindow win = airtime::make(club());
  // Plain literals here, because the table repeats the formulas: 0.9 times 112, 88 and 144.
  EXPECT_NEAR(win.target_bars, 100.8, 1e-12);
  EXPECT_NEAR(win.min_bars, 79.2, 1e-12);
  EXPECT_NEAR(win.max_bars, 129.6, 1e-12);
  EXPECT_EQ(win.start_beat, 0);
  EXPECT_EQ(win.offset, 0);
}

TEST(AirtimeTest, ClockIsClampedAroundTheStyleTarget) {
  AirtimeRequest q = club();
  q.bpm = 120;
  q.clock_minutes = 30;
  q.tracks_left = 10;
  q.queue_left = 9;
  const AirtimeWindow in_range = airtime::make(q);
  EXPECT_NE(in_range.text.find(" · clock 90 · jitter -10 %"), std::string::npos) << in_range.text;
  EXPECT_DOUBLE_EQ(in_range.target_bars, 0.9 * 90);
  q.clock_minutes = 120;  // k = 360 bars, clamped to 1.35 x 112
  const AirtimeWindow clamped = airtime::make(q);
  // The text keeps the raw 360, while the target uses the clamped 151.2 bars, and the jitter takes
  // it to 136.08.
  EXPECT_NE(clamped.text.find(" · clock 360 · "), std::string::npos) << clamped.text;
  EXPECT_DOUBLE_EQ(clamped.target_bars, 0.9 * 1.35 * 112);
  q.tracks_left = 0;  // no tracks to share the clock: not used
  EXPECT_EQ(airtime::make(q).text.find("clock"), std::string::npos);
}

TEST(AirtimeTest, ExcerptWindowEndsOnTheLastUsablePhrase) {
  AirtimeRequest q;
  q.excerpt_end = 200;
  q.tail_beats = 8;
  q.offset = 3;
  const AirtimeWindow w = airtime::make(q);
  EXPECT_EQ(w.text, "excerpt · usable body to 160 · 40 bars");
  // 160 usable beats are 40 bars, which serve as both target and maximum.
  EXPECT_EQ(w.target_bars, 40);
  EXPECT_EQ(w.min_bars, 24);
  EXPECT_EQ(w.max_bars, 40);
  EXPECT_EQ(w.phrase_bars, 24);
  EXPECT_EQ(w.deadline_beat, 188);
  EXPECT_EQ(w.offset, 3);
  EXPECT_TRUE(w.excerpt);

  q.excerpt_end = 30;  // the phrase line at 0 is not after the start: the bar line stays
  const AirtimeWindow short_body = airtime::make(q);
  EXPECT_EQ(short_body.text, "excerpt · usable body to 20 · 5 bars");
  // The body is shorter than the usual minimum of 24 bars, so the minimum shrinks to it.
  EXPECT_EQ(short_body.min_bars, 5);
  // With no known end the body collapses onto first_beat, leaving 0 bars and a deadline at 12.
  q.excerpt_end = NAN;
  q.first_beat = 12;
  const AirtimeWindow unknown_end = airtime::make(q);
  EXPECT_EQ(unknown_end.text, "excerpt · usable body to 12 · 0 bars");
  EXPECT_EQ(unknown_end.deadline_beat, 12);
}

}  // namespace
}  // namespace kavrel::engine::transition
