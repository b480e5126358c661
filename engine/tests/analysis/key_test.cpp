/*
 * Tests key estimation at three depths. Chord tracks in known keys go through the complete
 * estimate, boundary inputs go to the C function that computes the chroma, and hand-written 12-bin
 * vectors go straight to template matching. Bin 0 stands for C, and a tonic of -1 means that no
 * key was chosen.
 */
#include <gtest/gtest.h>

#include "dsp/analysis_dsp.h"
#include "dsp/analysis_kernels.h"
#include "signals.h"

using kavrel::engine::dsp::AnalysisDsp;
using kavrel::engine::dsp::match_key_templates;

TEST(KeyEstimation, ChordProgressionsInKnownKeys) {
  const double rate = 22050.0;
  // Chords are MIDI notes, a bass note followed by a triad; note modulo 12 gives the pitch class,
  // so 63 is 3, E flat. The C major and A minor rows draw on the same seven notes, so only their
  // relative weight can separate the two keys.
  struct Case {
    const char* name;
    std::vector<std::vector<int>> chords;
    const char* key;
    const char* camelot;
  } cases[] = {
      // I - IV - V - I in C major.
      {"C major", {{48, 60, 64, 67}, {53, 65, 69, 72}, {55, 67, 71, 74}, {48, 60, 64, 67}}, "C", "08B"},
      // i - iv - v - i in A minor (natural).
      {"A minor", {{45, 57, 60, 64}, {50, 62, 65, 69}, {52, 64, 67, 71}, {45, 57, 60, 64}}, "Am", "08A"},
      // I - IV - V - I in E flat major.
      {"Eb major", {{51, 63, 67, 70}, {56, 68, 72, 75}, {58, 70, 74, 77}, {51, 63, 67, 70}}, "Eb", "05B"},
      // i - iv - v - i in F sharp minor.
      {"F# minor", {{54, 66, 69, 73}, {47, 59, 62, 66}, {49, 61, 64, 68}, {54, 66, 69, 73}}, "F#m", "11A"},
  };
  for (const auto& c : cases) {
    const auto samples = kavrel::test::chord_track(c.chords, 2.0, rate, 2);
    const auto key = AnalysisDsp::estimate_key(samples, rate);
    // A failed assertion leaves the whole test, so the remaining keys are then not tried.
    ASSERT_TRUE(key.key_name.has_value()) << c.name;
    EXPECT_EQ(*key.key_name, c.key) << c.name;
    ASSERT_TRUE(key.camelot.has_value());
    EXPECT_EQ(key.camelot->to_string(), c.camelot) << c.name;
    float sum = 0.0f;
    for (float v : key.chroma) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
    EXPECT_GT(key.strength, 0.05);
  }
}

TEST(KeyEstimation, RejectsAndShortInputs) {
  const auto tone = kavrel::test::chord_track({{60, 64, 67}}, 3.0, 4000.0);
  EXPECT_FALSE(AnalysisDsp::estimate_key(tone, 3999.0).key_name.has_value());
  float chroma[12];
  // Starts at a valid pitch class, so a -1 found later must have been written by a call.
  std::int32_t tonic = 7;
  EXPECT_EQ(kavrel_fft_whitened_chroma(tone.data(), tone.size(), chroma, &tonic, nullptr, nullptr,
                                       3999.0),
            -1);
  // The same samples are accepted once the stated rate reaches 4000, which places the limit
  // between 3999 and 4000.
  EXPECT_NE(kavrel_fft_whitened_chroma(tone.data(), tone.size(), chroma, &tonic, nullptr, nullptr,
                                       4000.0),
            -1);
  EXPECT_EQ(kavrel_fft_whitened_chroma(nullptr, 10, chroma, nullptr, nullptr, nullptr, 44100.0), -1);

  // At 11025 Hz nothing is decimated away: 4095 samples are too few, 4096 make one frame.
  const auto longer = kavrel::test::chord_track({{60, 64, 67}}, 1.0, 11025.0);
  std::vector<float> short_input(longer.begin(), longer.begin() + 4095);
  // Too little audio is not a refusal: the call returns 1, not -1, and still writes its outputs,
  // with tonic -1 and a zero chroma.
  EXPECT_EQ(kavrel_fft_whitened_chroma(short_input.data(), 4095, chroma, &tonic, nullptr, nullptr,
                                       11025.0),
            1);
  EXPECT_EQ(tonic, -1);
  for (float v : chroma) EXPECT_EQ(v, 0.0f);
  std::vector<float> one_frame(longer.begin(), longer.begin() + 4096);
  // The chroma is all zero from the previous call, so a sum of 1 proves that this single frame was
  // analysed.
  kavrel_fft_whitened_chroma(one_frame.data(), 4096, chroma, &tonic, nullptr, nullptr, 11025.0);
  float sum = 0.0f;
  for (float v : chroma) sum += v;
  EXPECT_NEAR(sum, 1.0f, 1e-4f);

  // Silence holds no peaks.
  const std::vector<float> silence(44100 * 2, 0.0f);
  const auto key = AnalysisDsp::estimate_key(silence, 44100.0);
  EXPECT_FALSE(key.key_name.has_value());
  EXPECT_EQ(key.strength, 0.0);
}

TEST(KeyEstimation, TemplateMatchingEdgeCases) {
  double single[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto match = match_key_templates(single);
  // A lone C belongs to many keys, so none is chosen and the strength is zero.
  EXPECT_EQ(match.tonic, -1);
  EXPECT_NEAR(match.strength, 0.0, 1e-12);

  double scale[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
  match = match_key_templates(scale);
  EXPECT_EQ(match.tonic, -1);  // C major and A minor tie

  // C, E and G also lie within the F and G major scales, so choosing C takes more than counting
  // scale members.
  double triad[12] = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0};
  match = match_key_templates(triad);
  EXPECT_EQ(match.tonic, 0);
  EXPECT_FALSE(match.minor);
  EXPECT_NEAR(match.strength, 0.139, 0.001);

  // Pitch class 8 is spelled by mode, G# in minor and Ab in major. Indices beyond 11 give null and
  // do not wrap round.
  EXPECT_STREQ(AnalysisDsp::key_name(8, true), "G#m");
  EXPECT_STREQ(AnalysisDsp::key_name(8, false), "Ab");
  EXPECT_EQ(AnalysisDsp::key_name(12, false), nullptr);
}
