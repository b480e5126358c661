/*
 * Checks the beat grid estimator in two ways. Synthetic drum tracks with known beat times run
 * through the whole estimate, while small hand-built envelopes, novelty curves and onset tracks
 * exercise one stage at a time. Samples become band envelopes of about one frame per millisecond,
 * envelopes become novelty and then onsets, and a line fitted through the onsets gives tempo and
 * phase. Failures come back as a variant or an empty optional, so a test asserts which one it
 * holds before reading it. The last test covers a separate tempo fallback that works straight from
 * samples.
 */
#include "analysis/beat_grid.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/key_chroma.h"
#include "signals.h"

using namespace kavrel::engine::analysis;
using kavrel::test::DrumPattern;
using kavrel::test::drum_track;

namespace {

// Unwraps a result without ending the test. On an error it records a failure and returns a default
// estimate, so callers must still check sizes and optionals before they index or dereference.
BeatGridEstimate expect_estimate(const BeatGridResult& result) {
  if (const auto* error = std::get_if<BeatGridError>(&result)) {
    ADD_FAILURE() << error->message();
    return {};
  }
  return std::get<BeatGridEstimate>(result);
}

// Distance from t to the nearest true beat.
double nearest_beat_distance(double t, const std::vector<double>& beats) {
  // With no true beats the distance stays at 1e9, which fails the callers' upper bounds instead of
  // passing unnoticed.
  double best = 1e9;
  for (double b : beats) best = std::min(best, std::fabs(b - t));
  return best;
}

}  // namespace

struct TempoCase {
  double bpm;          // kick tempo
  const char* genre;   // null: none
  bool offbeat_hats;
  double expected;     // tempo the grid must have
};

class ConstantTempo : public ::testing::TestWithParam<TempoCase> {};

// A pulse has no octave of its own: without a genre the estimator leans towards 125 BPM. A drum &
// bass track (kicks at 87, hats at 174) is told apart from its half tempo by its genre band.
TEST_P(ConstantTempo, FindsTempoOctaveAndPhase) {
  DrumPattern pattern;
  pattern.bpm = GetParam().bpm;
  pattern.offbeat_hats = GetParam().offbeat_hats;
  std::vector<double> truth;
  const auto samples = drum_track(pattern, &truth);
  // Only the drum & bass row gets here: 174 > 1.5 * 87 = 130.5, whereas a row that expects its own
  // kick tempo cannot exceed 1.5 times it.
  if (GetParam().expected > 1.5 * pattern.bpm) {  // double tempo: the hats between kicks are beats
    // The count is taken before the loop because push_back grows the vector; testing truth.size()
    // instead would never end. Each added beat lies half a kick period later, 30 / 87 = 0.345 s.
    // The list is then unsorted, which nearest_beat_distance tolerates because it scans all of it.
    const std::size_t kicks = truth.size();
    for (std::size_t i = 0; i < kicks; ++i) truth.push_back(truth[i] + 30.0 / pattern.bpm);
  }
  const BeatGridEstimator estimator;
  std::optional<std::string> genre;
  // A null genre must leave the optional empty, since building a std::string from a null pointer
  // is undefined.
  if (GetParam().genre != nullptr) genre = GetParam().genre;
  const auto est = expect_estimate(estimator.estimate_mono(samples, pattern.rate, {}, genre));
  EXPECT_NEAR(est.bpm, GetParam().expected, 0.05);
  EXPECT_TRUE(est.constant_tempo);
  EXPECT_FALSE(est.variable_tempo);
  EXPECT_FALSE(est.end_bpm.has_value());
  // Guards front() below, and also stops here when expect_estimate returned its empty default.
  ASSERT_GT(est.beats.size(), 8u);
  // Beats sit on the kicks (within the attack detection's few milliseconds).
  for (std::size_t i = 0; i < est.beats.size(); i += 7) {
    // A step of 7 is odd, so the sample alternates between even and odd beats. At 174 BPM that
    // tests the hats between the kicks as well as the kicks themselves.
    EXPECT_LT(nearest_beat_distance(est.beats[i], truth), 0.015) << "beat " << i;
  }
  // The grid must reach back to the start of the track: at 120 BPM the first beat comes before 0.5
  // s.
  EXPECT_LT(est.beats.front(), 60.0 / est.bpm);
  // Adding 3 rounds the division up, as for a four-beat bar whose first downbeat is beat 0: 8
  // beats give 2 downbeats, 9 give 3.
  EXPECT_EQ(est.downbeats.size(), (est.beats.size() + 3) / 4);
  EXPECT_GT(est.confidence, 0.6);
  EXPECT_GE(est.onset_count, 16u);
}

// The first and last rows share the 87 BPM kick. Without a genre the grid stays at 87; with one,
// and with hats, it must double to 174.
INSTANTIATE_TEST_SUITE_P(Tempos, ConstantTempo,
                         ::testing::Values(TempoCase{87.0, nullptr, false, 87.0},
                                           TempoCase{120.0, nullptr, false, 120.0},
                                           TempoCase{128.0, nullptr, true, 128.0},
                                           TempoCase{128.0, "House", false, 128.0},
                                           TempoCase{87.0, "Drum & Bass", true, 174.0}));

TEST(BeatGrid, WholeTempoSnapsToInteger) {
  DrumPattern pattern;
  pattern.bpm = 128.0;
  // The reference binds to a returned temporary, whose lifetime is thereby extended to the end of
  // the test.
  const auto& est =
      expect_estimate(BeatGridEstimator{}.estimate_mono(drum_track(pattern), pattern.rate, {}, {}));
  EXPECT_TRUE(est.integer_snapped);
  // Demands equality to within a few rounding steps, so a close but unsnapped fit such as 127.98
  // would fail here although it passes the 0.05 tolerance used above.
  EXPECT_DOUBLE_EQ(est.bpm, 128.0);
}

TEST(BeatGrid, DriftingTempoBuildsVariableGrid) {
  DrumPattern pattern;
  pattern.bpm = 120.0;
  pattern.end_bpm = 126.0;
  pattern.seconds = 80.0;
  std::vector<double> truth;
  const auto samples = drum_track(pattern, &truth);
  const auto est = expect_estimate(BeatGridEstimator{}.estimate_mono(samples, pattern.rate, {}, {}));
  EXPECT_TRUE(est.variable_tempo);
  // Must come before the dereferences below; a constant grid leaves end_bpm empty.
  ASSERT_TRUE(est.end_bpm.has_value());
  EXPECT_LT(est.bpm, *est.end_bpm);
  // The accepted ranges, 119.5 to 122.5 here and 123.5 to 126.5 for the end, do not overlap, so
  // one average tempo of about 123 cannot satisfy both.
  EXPECT_NEAR(est.bpm, 121.0, 1.5);
  EXPECT_NEAR(*est.end_bpm, 125.0, 1.5);
  // The grid follows the drift: the last beats still sit on kicks.
  const std::size_t n = est.beats.size();
  // The index n - 8 is unsigned and would wrap round to a huge value for a shorter grid.
  ASSERT_GT(n, 10u);
  for (std::size_t i = n - 8; i < n - 1; ++i) {
    EXPECT_LT(nearest_beat_distance(est.beats[i], truth), 0.03) << "beat " << i;
  }
}

TEST(BeatGrid, RefusesUnusableInput) {
  const BeatGridEstimator estimator;
  // NaN compares false with everything, so a plain "rate <= 0" test would let it through. The
  // input is also silent, yet the rate must be the error reported.
  for (double rate : {0.0, -44100.0, std::nan("")}) {
    const auto result = estimator.estimate_mono(std::vector<float>(1000), rate, {}, {});
    ASSERT_TRUE(std::holds_alternative<BeatGridError>(result));
    EXPECT_EQ(std::get<BeatGridError>(result).kind, BeatGridError::Kind::InvalidSampleRate);
  }
  // 900 seconds are accepted (and then fail for lack of onsets); 900.001 are too long.
  const auto at_limit = estimator.estimate_mono(std::vector<float>(900000), 1000.0, {}, {});
  ASSERT_TRUE(std::holds_alternative<BeatGridError>(at_limit));
  EXPECT_EQ(std::get<BeatGridError>(at_limit).kind, BeatGridError::Kind::TooFewOnsets);
  const auto too_long = estimator.estimate_mono(std::vector<float>(900001), 1000.0, {}, {});
  ASSERT_TRUE(std::holds_alternative<BeatGridError>(too_long));
  EXPECT_EQ(std::get<BeatGridError>(too_long).kind, BeatGridError::Kind::TooLong);
  // For TooLong the error carries the duration in seconds: 900001 / 1000 = 900.001.
  EXPECT_NEAR(std::get<BeatGridError>(too_long).value, 900.001, 1e-9);

  const auto short_result = estimator.estimate_mono(std::vector<float>(100), 22050.0, {}, {});
  ASSERT_TRUE(std::holds_alternative<BeatGridError>(short_result));
  EXPECT_EQ(std::get<BeatGridError>(short_result).kind, BeatGridError::Kind::TooFewFrames);
  // For TooFewFrames the value is the number of frames. At 22050 Hz a frame spans 22 samples, so
  // 100 samples hold 4 whole frames.
  EXPECT_EQ(std::get<BeatGridError>(short_result).value, 4.0);
}

TEST(BeatGrid, SixteenOnsetsAreTheMinimum) {
  // 15 kicks one second apart fail with their count; 16 proceed.
  for (int kicks : {15, 16}) {
    DrumPattern pattern;
    pattern.bpm = 60.0;
    // Kicks fall at 0.5, 1.5 and so on, so a length of 15 s holds exactly 15 of them, the last at
    // 14.5 s, clear of both ends.
    pattern.seconds = kicks;
    pattern.first_beat = 0.5;
    const auto result =
        BeatGridEstimator{}.estimate_mono(drum_track(pattern), pattern.rate, {}, {});
    if (kicks == 15) {
      ASSERT_TRUE(std::holds_alternative<BeatGridError>(result));
      EXPECT_EQ(std::get<BeatGridError>(result).kind, BeatGridError::Kind::TooFewOnsets);
      EXPECT_EQ(std::get<BeatGridError>(result).value, 15.0);
    } else {
      EXPECT_TRUE(std::holds_alternative<BeatGridEstimate>(result));
    }
  }
}

TEST(BeatGrid, GenreBands) {
  // The names overlap on purpose. "Minimal Techno" contains "Techno" but needs its own wider band,
  // 120 to 150 instead of 125 to 145, so the more specific name has to win. "  140" shows that
  // leading blanks are ignored.
  struct Case {
    const char* genre;
    double lo, hi;
  } cases[] = {
      {"Tech House", 115, 135}, {"140 Dubstep", 135, 150},    {"140", 135, 150},
      {"  140", 135, 150},      {"UK Garage", 115, 135},      {"Drum and Bass", 160, 180},
      {"trance / techno", 125, 145}, {"Grime", 135, 150},     {"Minimal Techno", 120, 150},
      {"Nu Disco", 115, 135},   {"Jungle", 160, 180},
  };
  for (const auto& c : cases) {
    const auto band = BeatGridEstimator::genre_band(std::string(c.genre));
    ASSERT_TRUE(band.has_value()) << c.genre;
    EXPECT_EQ(band->first, c.lo) << c.genre;
    EXPECT_EQ(band->second, c.hi) << c.genre;
  }
  // An unknown genre, a blank one and a missing one are treated alike: no band.
  EXPECT_FALSE(BeatGridEstimator::genre_band(std::string("Ambient")).has_value());
  EXPECT_FALSE(BeatGridEstimator::genre_band(std::string("   ")).has_value());
  EXPECT_FALSE(BeatGridEstimator::genre_band(std::nullopt).has_value());
}

TEST(OnsetEnvelopes, FrameRates) {
  // A frame is a whole number of samples, so the frame rate is exactly 1000 only when the rate
  // allows it: 48000 / 48 = 1000, but 44100 / 44 and 22050 / 22 both give 1002.27.
  EXPECT_DOUBLE_EQ(Envelopes::frame_rate_for(48000.0), 1000.0);
  EXPECT_NEAR(Envelopes::frame_rate_for(44100.0), 1002.27, 0.005);
  EXPECT_NEAR(Envelopes::frame_rate_for(22050.0), 1002.27, 0.005);
  const auto env = Envelopes::from_samples(std::vector<float>(48000, 0.1f), 48000.0);
  EXPECT_EQ(env.low.size(), 1000u);
  EXPECT_EQ(env.high.size(), env.low.size());
  EXPECT_DOUBLE_EQ(env.duration, 1.0);
}

TEST(OnsetEnvelopes, NoveltyAndPicking) {
  // Silence: no novelty, no onsets; short envelopes give an all-zero novelty.
  const std::vector<float> silence(200, 0.0f);
  const auto flat = BeatGridEstimator::onset_signal(silence);
  for (float v : flat) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(BeatGridEstimator::band_onsets(silence, flat, true, 1000.0).empty());
  for (float v : BeatGridEstimator::onset_signal(std::vector<float>(9, 1.0f))) EXPECT_EQ(v, 0.0f);
  EXPECT_TRUE(BeatGridEstimator::band_onsets({}, {1.0f, 2.0f}, false, 1000.0).empty());

  // Plateau of two equal values: a peak at its first frame only.
  std::vector<float> novelty(300, 0.0f);
  novelty[100] = novelty[101] = 5.0f;
  const auto plateau = BeatGridEstimator::band_onsets({}, novelty, false, 1000.0);
  ASSERT_EQ(plateau.size(), 1u);
  // The time is the centre of the frame, (100 + 0.5) / 1000 = 0.1005 s, and the weight is the
  // squared strength, 5 * 5 = 25.
  EXPECT_DOUBLE_EQ(plateau.times[0], 100.5 / 1000.0);
  EXPECT_DOUBLE_EQ(plateau.weights[0], 25.0);

  // Peaks 100 ms apart: only the stronger stays; 130 ms apart: both stay.
  for (int gap : {100, 130}) {
    std::vector<float> two(600, 0.0f);
    two[200] = 4.0f;
    // The stronger peak comes second, so at a gap of 100 the picker has to drop a peak it met
    // earlier, not merely skip later ones.
    two[200 + gap] = 6.0f;
    const auto track = BeatGridEstimator::band_onsets({}, two, false, 1000.0);
    if (gap == 100) {
      ASSERT_EQ(track.size(), 1u);
      EXPECT_DOUBLE_EQ(track.strengths[0], 6.0);
    } else {
      EXPECT_EQ(track.size(), 2u);
    }
  }
}

TEST(OnsetEnvelopes, AttackTime) {
  const std::vector<float> zeros(100, 0.0f);
  // Without a rise to follow, the answer is the centre of the peak frame. Frame 400 lies beyond
  // the 100-frame envelope and must give the same fallback without being read.
  EXPECT_DOUBLE_EQ(BeatGridEstimator::attack_time(zeros, 40, 1000.0), 40.5 / 1000.0);
  EXPECT_DOUBLE_EQ(BeatGridEstimator::attack_time(zeros, 400, 1000.0), 400.5 / 1000.0);
  // A ramp from frame 50 to a peak at 60: the attack starts where the ramp leaves the floor.
  std::vector<float> ramp(200, 0.01f);
  for (int i = 50; i <= 60; ++i) ramp[i] = 0.01f + (i - 50) * 0.1f;
  for (int i = 61; i < 120; ++i) ramp[i] = 1.0f;
  const double t = BeatGridEstimator::attack_time(ramp, 60, 1000.0);
  // Frame 50 is the last at the floor of 0.01 and frame 51 is already at 0.11, so the start
  // belongs near 51 ms, well ahead of the peak at 60.
  EXPECT_GT(t, 0.050);
  EXPECT_LT(t, 0.0525);
}

TEST(GridFit, GatesAndPhase) {
  OnsetTrack track;
  for (int i = 0; i < 15; ++i) {
    track.times.push_back(0.1 + i * 0.5);
    track.strengths.push_back(1.0);
    track.weights.push_back(1.0);
  }
  // These fifteen onsets lie exactly on the grid, so only their number can be the reason for
  // refusal.
  EXPECT_FALSE(BeatGridEstimator::gated_fit(track, 120.0, 0.1).has_value());
  track.times.push_back(0.1 + 15 * 0.5);
  track.strengths.push_back(1.0);
  track.weights.push_back(1.0);
  // Starting from 120.2 BPM, the predicted beat 15 is about 12.5 ms early, still inside the 30 ms
  // window. All sixteen onsets therefore take part, and the fit recovers the true 120.
  const auto fit = BeatGridEstimator::gated_fit(track, 120.2, 0.1);
  ASSERT_TRUE(fit.has_value());
  EXPECT_NEAR(fit->first, 120.0, 1e-9);
  EXPECT_NEAR(fit->second, 0.1, 1e-9);

  // The slope gate: sixteen onsets, all within the 30 ms window of the 120 BPM grid (eight on
  // beat 0, eight on beat 2 pulled late), fit a period 1.5 % long (kept) or 2.5 % long (refused).
  const auto two_clusters = [](double stretch) {
    OnsetTrack t;
    for (int i = 0; i < 16; ++i) {
      t.times.push_back(i < 8 ? 0.0 : 2 * 0.5 * stretch);
      t.strengths.push_back(1.0);
      t.weights.push_back(1.0);
    }
    return t;
  };
  const auto kept = BeatGridEstimator::gated_fit(two_clusters(1.015), 120.0, 0.0);
  ASSERT_TRUE(kept.has_value());
  // The second cluster is at 1.015 s, two beats on, so the fitted period is 0.5075 s, or about
  // 118.2 BPM.
  EXPECT_NEAR(kept->first, 120.0 / 1.015, 1e-9);
  EXPECT_FALSE(BeatGridEstimator::gated_fit(two_clusters(1.025), 120.0, 0.0).has_value());

  // Uses the track after its sixteenth onset was added. The phase is folded into one period, from
  // 0 up to but not including 60 / bpm.
  const CoreTempo core = BeatGridEstimator::refine_around_tempo(track, 120.1);
  EXPECT_GE(core.phase, 0.0);
  EXPECT_LT(core.phase, 60.0 / core.bpm);
  EXPECT_TRUE(core.integer_snapped);
  EXPECT_DOUBLE_EQ(core.bpm, 120.0);
}

TEST(GridQuality, ReducedRecordAndPercentile) {
  OnsetTrack track;
  Envelopes env;
  env.low.assign(1000, 0.5f);
  env.high = env.low;
  env.frame_rate = 1000.0;
  // The onset track is empty, so there is nothing to measure offsets against: confidence is 0, the
  // median offset is absent, and downbeat confidence falls back to coherence capped at 1.
  const GridQuality q = BeatGridEstimator::phase_quality({0.1, 0.6, 1.1}, track, env, 7.3, 120.0);
  EXPECT_EQ(q.confidence, 0.0);
  EXPECT_EQ(q.downbeat_confidence, std::min(q.coherence, 1.0));
  EXPECT_FALSE(q.median_offset_ms.has_value());

  EXPECT_EQ(BeatGridEstimator::percentile({}, 0.5), 0.0);
  EXPECT_EQ(BeatGridEstimator::percentile({3.0}, 0.9), 3.0);
  // Input may be unsorted, and a fraction above 1 is clamped, so 1.5 gives the maximum.
  EXPECT_EQ(BeatGridEstimator::percentile({5.0, 1.0, 9.0, 2.0}, 1.5), 9.0);
  EXPECT_EQ(quickselect_median({}), 0.0);
  // An even count averages the two middle values, (2 + 3) / 2 = 2.5.
  EXPECT_EQ(quickselect_median({4.0, 1.0, 3.0, 2.0}), 2.5);
  EXPECT_EQ(quickselect_median({5.0, 1.0, 3.0}), 3.0);
}

TEST(FluxTempo, FallbackFindsPulseAndRefusesUnusableInput) {
  const double rate = 22050.0;
  // These two lengths are one sample short of 2048 and 8192.
  EXPECT_FALSE(KeyChromaAnalyzer::fallback_flux_tempo(std::vector<float>(2047, 0.5f), rate));
  EXPECT_FALSE(KeyChromaAnalyzer::fallback_flux_tempo(std::vector<float>(8191, 0.5f), rate));
  EXPECT_FALSE(KeyChromaAnalyzer::fallback_flux_tempo(std::vector<float>(rate * 10, 0.0f), rate));
  EXPECT_FALSE(KeyChromaAnalyzer::fallback_flux_tempo(std::vector<float>(rate * 10, 0.3f), -1.0));

  DrumPattern pattern;
  pattern.bpm = 124.0;
  pattern.seconds = 30.0;
  // The pattern keeps its own default rate, which has to equal the rate passed here, because the
  // tempo found scales with it.
  const auto result = KeyChromaAnalyzer::fallback_flux_tempo(drum_track(pattern), rate);
  ASSERT_TRUE(result.has_value());
  EXPECT_NEAR(result->first, 124.0, 1.0);
  // The tempo is rounded to two decimals, so a hundred times it must be a whole number.
  EXPECT_DOUBLE_EQ(result->first * 100.0, std::round(result->first * 100.0));
  EXPECT_GE(result->second, 0.0);
  EXPECT_LT(result->second, 60.0 / result->first);
}
